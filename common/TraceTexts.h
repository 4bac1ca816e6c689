// The fixed texts of a log line, in one place so their wording is seen at a
// glance. A line reads:
//   "[" time "] " [ "(" scope ") " ] level-text message "\r\n"
// Entry and exit lines end with a single line feed instead.
#pragma once

namespace tracetext {

constexpr const char* kOpenMark = "[";
constexpr const char* kTimeFormat = "%c";
constexpr const char* kCloseMark = "] ";
constexpr const wchar_t* kLabelOpen = L"(";
constexpr const wchar_t* kLabelClose = L") ";
constexpr const char* kErrorText = "ERROR: ";
constexpr const char* kWarningText = "W: ";
constexpr const char* kNoticeText = "* ";
constexpr const wchar_t* kEntryText = L"Enter";
constexpr const wchar_t* kExitText = L"Leave";
constexpr const wchar_t* kMessageLineEnd = L"\r\n";

// Standard error, once, when the log file cannot be written: its path and
// the system's reason.
constexpr const char* kLogFileFailedFormat =
    "updpkg: the log file %s cannot be written (%s); the run goes on without it\n";
// The same when no path could be made for it (the data folder is unusable).
constexpr const char* kNoLogFileFormat = "updpkg: no log file can be written (%s); the run goes on without it\n";

}  // namespace tracetext
