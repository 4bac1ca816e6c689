// The fixed texts of the start-up sequence: its log lines, the help text's
// layout, the interactive fallback's console lines and the messages of a
// start that fails, kept together so the console output reads at a glance.
//
// The help text:
//   RELEASE-ID - Package name
//   Usage: PROGRAM [/option[=value] ...]
//   Options (names are not case-sensitive):
//   A value with blanks goes in double quotes: /option="a value".
//   <blank line>
//   Option<TAB>Description
//   ------<TAB>-----------
//   then per entry:  USAGE<TAB>DESCRIPTION, <TAB>NOTE when there is one, a blank line
//   Examples:
//   then every example, with {app} replaced by the program name
#pragma once

namespace apptext {

// Log lines.
constexpr const wchar_t* kStartText = L"Start-up sequence";
constexpr const wchar_t* kExitStatusText = L"Exit status: ";
constexpr const wchar_t* kExitCodeText = L", result code: ";

// The help text.
constexpr const wchar_t* kHelpHeaderFormat = L"%s - %s\n";
constexpr const wchar_t* kHelpUsageFormat = L"Usage: %s [/option[=value] ...]\n";
constexpr const wchar_t* kHelpIntroText = L"Options (names are not case-sensitive):\n";
constexpr const wchar_t* kHelpQuotingText = L"A value with blanks goes in double quotes: /option=\"a value\".\n";
constexpr const wchar_t* kHelpGapText = L"\n";
constexpr const wchar_t* kHelpColumnsText = L"Option\tDescription\n";
constexpr const wchar_t* kHelpRuleText = L"------\t-----------\n";
constexpr const wchar_t* kHelpEntryFormat = L"%s\t%s\n";
constexpr const wchar_t* kHelpNoteFormat = L"\t%s\n";
constexpr const wchar_t* kHelpEntryEndText = L"\n";
constexpr const wchar_t* kHelpExamplesText = L"Examples";
constexpr const wchar_t* kHelpExamplesEndText = L":\n";
constexpr const wchar_t* kProgramPlaceholder = L"{app}";
constexpr const wchar_t* kExampleLineEnd = L"\n";

// The interactive behavior without a dialog.
constexpr const wchar_t* kNoDialogHeaderFormat = L"%s - %s\n";
constexpr const wchar_t* kNoDialogText =
    L"No dialog can be shown here, so the update runs without one. Run with /? to see the command-line options.\n";

// The on-screen dialog module: its resource and the file it is written to
// in a private work folder, to be loaded from there.
constexpr int kDialogHostResource = 192;
constexpr const wchar_t* kDialogHostFileName = L"/updpkg-webhost.so";

// A start that fails before the application runs (standard error).
constexpr const char* kCannotStartFormat = "updpkg: cannot start: a package description does not load (%s)\n";
constexpr const char* kNoPackageFormat =
    "updpkg: this program carries no package (%s); build one with updpkg-build\n";
constexpr const char* kDamagedPackageFormat = "updpkg: the package file is damaged or truncated (%s)\n";

// A run that ends in failure (standard error, one line, silent runs too):
// the reason, the last error the log holds when there is one, and where
// the log is.
constexpr const char* kFailedFormat = "updpkg: the update failed: %s%s; %s\n";
constexpr const char* kFailedDetailFormat = " (%s)";
constexpr const char* kLogPlaceFormat = "the log is %s";
constexpr const char* kNoLogPlaceText = "no log file was written";
constexpr const char* kInterruptedReason = "the run was interrupted by ";
constexpr const char* kBusyReason = "another run of this package is in progress";
constexpr const char* kInvalidReason = "the command line is not valid";
constexpr const char* kUnsupportedReason = "the package does not support this request";
constexpr const char* kNotApplicableReason = "the package does not apply to this machine";
constexpr const char* kExtractReason = "the payload could not be extracted";
constexpr const char* kPathReason = "a folder named on the command line cannot be used";
constexpr const char* kLaunchReason = "the installer could not be started";
constexpr const char* kRunReason = "the installer did not complete";
constexpr const char* kResultReason = "the installer ended with code ";

// Scope names.
constexpr const wchar_t* kScopeMain = L"main";
constexpr const wchar_t* kScopeInitInstance = L"UpdateApp::InitInstance";
constexpr const wchar_t* kScopeExitInstance = L"UpdateApp::ExitInstance";

}  // namespace apptext
