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
//   Option     Description
//   ------     -----------
//   then per entry:  USAGE  DESCRIPTION, the NOTE below the description
//   when there is one, a blank line
//   Examples:
//   then every example, with {app} replaced by the program name
// The description column starts two blanks after the longest option, so
// the columns line up whatever the package's options are.
#pragma once

#include <cstddef>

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
constexpr const wchar_t* kHelpOptionHeading = L"Option";
constexpr const wchar_t* kHelpDescriptionHeading = L"Description";
constexpr const wchar_t* kHelpOptionRule = L"------";
constexpr const wchar_t* kHelpDescriptionRule = L"-----------";
constexpr std::size_t kHelpColumnGap = 2;
constexpr const wchar_t* kHelpLineEnd = L"\n";
constexpr const wchar_t* kHelpEntryEndText = L"\n";
constexpr const wchar_t* kHelpExamplesText = L"Examples";
constexpr const wchar_t* kHelpExamplesEndText = L":\n";
constexpr const wchar_t* kProgramPlaceholder = L"{app}";
constexpr const wchar_t* kExampleLineEnd = L"\n";

// The line on standard error that says why a command line was refused,
// before the help that follows it.
constexpr const char* kRefusedFormat = "updpkg: %s; the options follow\n";
constexpr const wchar_t* kRefusedInvalidText = L"the command line is not valid";
constexpr const wchar_t* kUnknownOptionText = L"unknown option:";
constexpr const wchar_t* kOptionsApartText = L"these options make no request together:";
constexpr const wchar_t* kOptionPrefix = L" /";
// A run without options where every behavior needs one: then the options
// that show the help (each after kOptionPrefix) and kHelpListsEndText.
constexpr const wchar_t* kNeedsOptionText = L"this package needs an option";
constexpr const wchar_t* kHelpListsText = L", and";
constexpr const wchar_t* kHelpListsEndText = L" lists them";
constexpr const wchar_t* kUnsupportedRequestText = L"this package does not support the request";
constexpr const wchar_t* kInvalidFolderText = L"the folder given cannot be used";
constexpr const wchar_t* kNoFolderGivenText = L"no folder was given: write it after the option's =";

// The capability mask never fits the 8 bits of an exit status (standard
// error; the mask itself goes to standard output).
constexpr const char* kCapabilityNoteFormat =
    "updpkg: capability mask %u (0x%X), also written above; the exit status is %d, since an exit status "
    "holds only 0 to 255\n";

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
constexpr const char* kNoPackageFormat = "updpkg: this program carries no package (%s); build one with updpkg-build\n";
constexpr const char* kDamagedPackageFormat = "updpkg: the package file is damaged or truncated (%s)\n";
// A run holds some 30 descriptors at once (its own file, the log, the
// locks, the held folders, a child's pipes, the unzip tool's workers); below
// this limit its steps would fail one by one for a reason nobody set out.
constexpr unsigned long long kLeastOpenFiles = 64;
constexpr const char* kTooFewFilesFormat =
    "updpkg: cannot start: this process may open only %llu files at once (ulimit -n), and a run needs %llu\n";

// A run that ends in failure (standard error, one line, silent runs too):
// what failed (for the installer, how it ended, never the result its code
// maps to), the error of the step that failed when it logged one, the
// package's result, and where the log is.
constexpr const char* kFailedFormat = "updpkg: the update failed: %s%s; %s; %s\n";
constexpr const char* kFailedDetailFormat = " (%s)";
constexpr const char* kFolderOutcomeFormat = "; %s";
// A run that succeeded, whose extraction stands with files it replaced
// still kept aside: which, and where (the extraction's folder).
constexpr const char* kExtractionNoteFormat = "updpkg: %s, in %s\n";
constexpr const char* kResultFormat = "result %s (code %d)";
constexpr const char* kLogPlaceFormat = "the log is %s";
constexpr const char* kNoLogPlaceText = "no log file was written";
constexpr const char* kInterruptedReason = "the run was interrupted by ";
constexpr const char* kBusyReason = "another run of this package is in progress";
constexpr const char* kLockRefusedReason =
    "this package's lock file cannot be had, and without it runs of the package could overlap";
constexpr const char* kInvalidReason = "the command line is not valid";
constexpr const char* kUnsupportedReason = "the package does not support this request";
constexpr const char* kNotApplicableReason = "the package does not apply to this machine";
// After kNotApplicableReason, in its bracket: the part of the check that
// did not match, or that the check could not be made, before its error.
constexpr const char* kSystemMissText = "its system is not supported";
constexpr const char* kOsMissText = "its operating system is not supported";
constexpr const char* kLanguageMissText = "its language is not supported";
constexpr const char* kCheckFailedText = "the check could not be made";
constexpr const char* kCheckFailedFormat = "the check could not be made: %s";
constexpr const char* kExtractReason = "the payload could not be extracted";
constexpr const char* kDamagedReason = "the package file is damaged or truncated";
constexpr const char* kPathReason = "a folder named on the command line cannot be used";
constexpr const char* kLaunchReason = "the installer could not be started";
constexpr const char* kNotStartedReason = "the installer could not be started: ";
constexpr const char* kStillRunningFormat = "the installer was still running after its time-out of %d s";
constexpr const char* kExitedReason = "the installer exited with code ";
constexpr const char* kRunReason = "the run did not complete";
constexpr const char* kListReason = "the command list could not be written: ";
constexpr const char* kNoCommandReason = "the installer's command could not be built from the package description";

// Scope names.
constexpr const wchar_t* kScopeMain = L"main";
constexpr const wchar_t* kScopeInitInstance = L"UpdateApp::InitInstance";
constexpr const wchar_t* kScopeExitInstance = L"UpdateApp::ExitInstance";

}  // namespace apptext
