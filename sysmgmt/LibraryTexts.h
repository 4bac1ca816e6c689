// The library's fixed texts, named by role, so that every wording chosen for
// the library stands in one place and is used once.
#pragma once

#include <cinttypes>

namespace sysmgmt {
namespace texts {

// --- Wide text helpers -------------------------------------------------------
// Characters that make a text unsafe to hand to a shell or a file name.
constexpr const char16_t* kListedCharacters = u"\\/:*?\"<>|;&$`'!{}[]()%^~#=+,";
// Characters a single path component may not hold.
constexpr const char16_t* kInvalidNameCharacters = u"\\/:*?\"<>|";
// Number forms of AppendNumber and AppendHexNumber.
constexpr const char16_t* kDecimal32Format = u"%d";
constexpr const char16_t* kDecimal64Format = u"%" PRId64;
constexpr const char16_t* kHex32Format = u"%x";
constexpr const char16_t* kHex64Format = u"%" PRIx64;

// --- Date and time -------------------------------------------------------------
constexpr const char* kShortDateFormat = "%m/%d/%Y";
constexpr const char* kLongDateFormat = "%A, %B %d, %Y";
constexpr const char* kTimeFormatNoSeconds = "%H:%M";

// --- Paths ---------------------------------------------------------------------
constexpr const char16_t* kPathSeparator = u"/";
constexpr const char16_t* kWildcard = u"*";
constexpr const char16_t* kDot = u".";
constexpr const char16_t* kDotEntry = u".";
constexpr const char16_t* kDotDotEntry = u"..";
// Characters no path component may hold (the separator first).
constexpr const char16_t* kForbiddenNameCharacters[] = {u"/", u"/", u"?", u"*", u"<", u"\"", u">", u"|"};
// Names no path component may equal (exact, case-sensitive).
constexpr const char16_t* kReservedNames[] = {u"CON",  u"PRN",  u"AUX",    u"CLOCK$", u"NUL",  u"COM1", u"COM2",
                                              u"COM3", u"COM4", u"COM5",   u"COM6",   u"COM7", u"COM8", u"COM9",
                                              u"LPT1", u"LPT2", u"LPT3",   u"LPT4",   u"LPT5", u"LPT6", u"LPT7",
                                              u"LPT8", u"LPT9", u"CONIN$", u"CONOUT$"};
// Prefix of the names CreateUniqueFile draws before renaming them.
constexpr const char* kUniqueFilePrefix = "smf";
// The folder of temporary files when TMPDIR names none.
constexpr const char* kDefaultTempFolder = "/tmp/";
constexpr const char* kTempFolderVariable = "TMPDIR";

// --- Library data folder -----------------------------------------------------
// The library keeps its marker and log files in a folder of its own below
// the common application-data folder (UPDPKG_DATA, else /var/lib).
constexpr const char* kDataFolderVariable = "UPDPKG_DATA";
constexpr const char* kDefaultDataFolder = "/var/lib";
constexpr const char* kLibraryFolderName = "/sysmgmt";

// --- Debug trace log -----------------------------------------------------------
constexpr const char* kDebugTraceDefaultPath = "debug.log";    // until Open
constexpr const char* kDebugTraceMarkerName = "/debug.flag";   // in the library folder
constexpr const char* kDebugTraceLogName = "/debugtrace.log";  // in the library folder
constexpr const char* kDebugTraceTimeFormat = "%Y-%m-%d %H:%M:%S";
constexpr const char* kDebugTraceSeparatorA = " | ";
constexpr const char* kDebugTraceSeparatorB = ":";
constexpr int kDebugTraceFileWidth = 25;
constexpr int kDebugTraceLineWidth = 5;
// A marker whose folder fails the trust rule is not honoured; standard
// error says so (the marker's path, the folder, why).
constexpr const char* kMarkerRefusedFormat = "debug trace: the marker %s is not honoured: folder %s %s\n";
constexpr const char* kForeignFolderReason = "belongs to another user";
constexpr const char* kWritableFolderReason = "can be written by its group or other users";
constexpr const char* kSharedFolderReason = "is a shared sticky folder";

// --- Library logger ------------------------------------------------------------
// Mode for a log file that exists already: keep it and append.
constexpr const char* kAppendMode = "a";
constexpr const char* kCreateMode = "w";
// name, level, date, time, function, file, line, status
#define SYSMGMT_LOG_HEADER_FORMAT "%s %s %s %s %s %s(%d) [%d]: "
#define SYSMGMT_ECHO_HEADER_FORMAT "%s:%s %s %s %s %s(%d) %d: "
constexpr const char* kOpenErrorFormat = "%s: cannot open %s\n";
constexpr const char* kOpenErrorSource = "library logger";
constexpr const char* kLevelNames[] = {"NONE", "FATAL", "ERROR", "WARN", "INFO", "USER", "DEBUG", "TRACE", "ALL"};
constexpr int kLevelNameCount = sizeof(kLevelNames) / sizeof(kLevelNames[0]);
constexpr const char* kUnknownLevelName = "?";

// --- Log archive ---------------------------------------------------------------
// The archive lives below the folder this variable names; without it there
// is no archive.
constexpr const char* kArchiveVariable = "UPDPKG_DATA";
constexpr const char* kArchiveFolder = "/smlogs";
constexpr const char* kArchiveSubFolder = "/archive/";
constexpr const char* kArchiveStampFormat = "_%Y%m%d_%H%M%S";
// A name already taken in the archive gets the next number after this.
constexpr const char* kArchiveRepeatSeparator = "_";
constexpr unsigned kArchiveNamesTried = 1000;
constexpr unsigned kArchiveFileMode = 0600;  // exactly: the logs stay the owner's

}  // namespace texts
}  // namespace sysmgmt
