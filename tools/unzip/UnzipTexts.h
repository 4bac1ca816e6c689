// Fixed texts of updpkg-unzip: its options, its help and the messages it
// writes on standard error (one line each, after the tool's name). The
// package builder reports a payload entry the tool would refuse with the
// same messages.
#pragma once

namespace unzip {

// The name messages begin with when the program name is no name (the runner
// may start the tool with "-o" in its place).
constexpr const char* kToolName = "updpkg-unzip";

// Options. The runner builds "-o <archive> -d <folder>" and may hand that text
// over as the whole command line, so "-o" can arrive as the program name; the
// tool therefore replaces existing files whether or not "-o" is given.
constexpr const char* kOptionOverwrite = "-o";
constexpr const char* kOptionFolder = "-d";
constexpr const char* kOptionHelp = "--help";
constexpr const char* kOptionWorkers = "-j";
// Files in one batch, fewer than the usual; for tests, never in the help.
constexpr const char* kEnvBatchFiles = "UPDPKG_UNZIP_BATCH_FILES";
// The size from which a deflated entry is inflated and written on two
// threads; for tests (small entries that way) and measurements (none), never
// in the help.
constexpr const char* kEnvLargeEntry = "UPDPKG_UNZIP_LARGE_ENTRY";
// A new file to list what the extraction creates in (tools/unzip/CreatedList.h);
// the runner names one when the target is not its own, never in the help.
constexpr const char* kEnvCreatedList = "UPDPKG_UNZIP_CREATED";
// The count of files whose data once written the tool stops itself
// (SIGSTOP), before the last of them gets its name: a moment mid-extraction
// a test holds it at, never by chance; for tests, never in the help.
constexpr const char* kEnvStopAfter = "UPDPKG_UNZIP_STOP_AFTER";
constexpr unsigned kMaxWorkers = 64;

constexpr const char* kHelpText =
    "Usage: updpkg-unzip [-o] [-j N] ARCHIVE -d FOLDER\n"
    "Extracts the zip archive at the end of ARCHIVE (a plain zip file, or a\n"
    "file with data in front of an archive whose offsets count from the\n"
    "file's start, as in a package) into FOLDER, which is created when\n"
    "missing. Zip64 archives are read.\n"
    "\n"
    "  -o         replace existing files (always done; accepted for clarity)\n"
    "  -j N       extract with N workers (default: up to four, fewer for an\n"
    "             archive of very many entries; -j 1 extracts on one)\n"
    "  -d FOLDER  the folder to extract into\n"
    "  --help     show this text\n"
    "\n"
    "Entries with absolute paths, '..' components, control characters or\n"
    "invalid UTF-8 in their names, names longer than NAME_MAX or PATH_MAX,\n"
    "symbolic links, entries that share data with another, a path that is\n"
    "both a file and a folder, and entries that are encrypted, neither\n"
    "stored nor deflated, larger than declared or whose local header\n"
    "disagrees with the central directory are refused, as is an archive\n"
    "whose end record miscounts its entries or whose files would not fit the\n"
    "free space of FOLDER; nothing is written outside FOLDER, and nothing at\n"
    "all when an entry is refused. An entry of another file type (such as a\n"
    "FIFO) is written as a regular file. Files keep the permission bits\n"
    "stored for them less group and others' write (else 0644), folders get\n"
    "0755, whatever the umask. Exit status: 0 success, 1 extraction failed,\n"
    "2 wrong command line.\n";

// Command-line messages.
constexpr const char* kMsgUnknownOption = "unknown option";
constexpr const char* kMsgMissingFolder = "missing folder after -d";
constexpr const char* kMsgBadWorkers = "-j needs a number from 1 to 64";
constexpr const char* kMsgExtraArgument = "unexpected argument";
constexpr const char* kMsgUsage = "usage: updpkg-unzip [-o] [-j N] ARCHIVE -d FOLDER (see --help)";

// Extraction messages; most are followed by ": " and a name or a reason.
constexpr const char* kMsgOpenArchive = "cannot open archive";
constexpr const char* kMsgOpenFolder = "cannot open target folder";
constexpr const char* kMsgAbsoluteEntry = "refused entry with an absolute path";
constexpr const char* kMsgParentEntry = "refused entry with a '..' component";
constexpr const char* kMsgEmptyEntry = "refused entry without a name";
constexpr const char* kMsgUtf8Entry = "refused entry whose name is not valid UTF-8";
constexpr const char* kMsgControlEntry = "refused entry with a control character in its name";
constexpr const char* kMsgLongNameEntry = "refused entry with a name component longer than NAME_MAX (255 bytes)";
constexpr const char* kMsgLongPathEntry = "refused entry whose path is longer than PATH_MAX (4095 bytes)";
constexpr const char* kMsgClashEntry = "refused entry whose path is both a file and a folder";
constexpr const char* kMsgOverlapEntry = "refused entry whose data overlaps another entry or the central directory";
constexpr const char* kMsgNoSpace = "refused archive larger than the free space of the target";
constexpr const char* kMsgLinkEntry = "refused symbolic link entry";
constexpr const char* kMsgEncryptedEntry = "refused encrypted entry";
constexpr const char* kMsgMethodEntry = "refused entry with a compression method this tool does not read";
constexpr const char* kMsgLocalHeader = "refused entry whose local header disagrees with the central directory on";
constexpr const char* kFieldSignature = "the signature";
constexpr const char* kFieldMethod = "the method";
constexpr const char* kFieldCrc = "the CRC";
constexpr const char* kFieldSizes = "the sizes";
constexpr const char* kFieldName = "the name";
constexpr const char* kMsgEntryTooLarge = "refused entry whose data exceeds its declared size";
constexpr const char* kMsgEntryTooSmall = "refused entry whose data falls short of its declared size";
constexpr const char* kMsgDirectory = "cannot read the archive's central directory";
constexpr const char* kMsgWorker = "cannot start an extraction worker";
constexpr const char* kMsgLinkInTarget = "refused to follow a link or non-folder in the target";
constexpr const char* kMsgCreateFolder = "cannot create folder";
constexpr const char* kMsgCreateFile = "cannot create file";
constexpr const char* kMsgReadEntry = "cannot read entry";
constexpr const char* kMsgWriteFile = "cannot write file";
constexpr const char* kMsgReplaceFile = "cannot put file in place";
constexpr const char* kMsgCreatedList = "cannot write the list of created files";
// What went wrong inside an entry's data, after kMsgReadEntry and the name.
constexpr const char* kDetailCrc = "CRC error";
constexpr const char* kDetailCutShort = "the archive ends inside the entry's data";
constexpr const char* kDetailInflate = "invalid compressed data";
// What is wrong with the directory, after kMsgDirectory.
constexpr const char* kDetailMemory = "not enough memory for its index";
constexpr const char* kMsgEntryCount = "cannot read the archive's entries";

}  // namespace unzip
