// The fixed texts of the runner's start-up, log file, result mapping, help
// collection and display texts: log lines, the log file's place and name
// rules, and scope names, kept together so their wording is seen at once.
#pragma once

#include <cstdint>

namespace runnertext {

// The log file's place: <common application-data folder><sub-folder>/
// <program name><suffix>. The sub-folder text begins with its separator.
constexpr const char* kLogSubfolder = "/updpkg/logs";
constexpr unsigned kLogFileMode = 0644;  // exactly, whatever the umask
constexpr const wchar_t* kLogFileSuffix = L".log";
// A log option's file name must have an extension; one of the accepted ones
// (compared without regard to letter case) is kept, any other is replaced.
constexpr const wchar_t* kPathSeparators = L"/";
constexpr const wchar_t* kAcceptedExtensionA = L".log";
constexpr const wchar_t* kAcceptedExtensionB = L".txt";
constexpr const wchar_t* kReplacingExtension = L".log";
constexpr wchar_t kByteOrderMark = 0xFEFF;

// Why a log file or command list was not opened, where the program refused
// it rather than the system (FileOpenReason).
constexpr const char* kNotPlainFileReason = "it is not a plain file";
constexpr const char* kLinkOnWayReason = "a symbolic link on its way is not followed";
constexpr const char* kForeignFileReason = "it belongs to another user";
// The command list named by its option could not be written: the path, then
// the reason (log and console).
constexpr const wchar_t* kListNotWrittenText = L"The command list cannot be written: ";
constexpr const wchar_t* kListReasonJoinText = L": ";

// Start-up and shutdown.
constexpr const wchar_t* kStartText = L"Update package run started";
constexpr const wchar_t* kRunnerReadyText = L"Runner ready";
constexpr const wchar_t* kFreshIgnoredText =
    L"The package does not support a fresh install; the fresh-install switch is ignored.";
constexpr const wchar_t* kForceIgnoredText = L"The package does not list the force switch; the switch is ignored.";
constexpr const wchar_t* kNoLogFileText = L"No log file: bad name";
constexpr const wchar_t* kUnhandledText = L"Unhandled exception";
constexpr const wchar_t* kReleasingText = L"Releasing the package data";
constexpr const wchar_t* kXmlReleasedText = L"XML state released";
constexpr const wchar_t* kEndText = L"Update package run ended: ";
constexpr const wchar_t* kEndTimeFormat = L"%c";
constexpr const wchar_t* kDoneText = L"Done.";

// The run's lifecycle: one run of a package at a time, the folders of runs
// that were killed, and a run ended by a signal.
// The package's lock file: <common application-data folder><folder>/<name>.lock,
// the name being the package's release id (the program's name without one).
constexpr const wchar_t* kLockSubfolder = L"updpkg/locks";
constexpr const wchar_t* kLockFileSuffix = L".lock";
// A silent run waits this long for another run of the package to end, then
// refuses (shortened by the machine profile's clock factor).
constexpr std::uint32_t kSilentLockWaitMs = 60 * 1000;
constexpr const wchar_t* kLockWaitText = L"Another run of this package is in progress; waiting for it to end";
constexpr const char* kLockWaitConsoleLine = "updpkg: waiting for another run of this package to end\n";
constexpr const wchar_t* kLockTakenText = L"The other run of this package has ended";
constexpr const wchar_t* kLockBusyText =
    L"Another run of this package is still in progress; this silent run does not start";
constexpr const wchar_t* kNoLockText = L"No lock file for this package, so this run does not start: ";
constexpr const wchar_t* kLockReasonJoinText = L": ";
constexpr const wchar_t* kSweptText = L"Removed the folder of a run that has ended: ";
constexpr const wchar_t* kSweepFailedText = L"Could not remove the folder of a run that has ended: ";
constexpr const wchar_t* kMountKeptText = L"Left in place, another file system is mounted there: ";
constexpr const wchar_t* kInterruptedText = L"The run was interrupted by ";
constexpr const wchar_t* kInterruptedRemovingText = L"Removing the run's folders";

// Result mapping.
constexpr const wchar_t* kResultKeyText = L"Result key: ";
constexpr const wchar_t* kNoResultKeyText = L"No result key for exit code: ";
// A failure whose key the table gives no code, or 0: the key, then the
// code used in its place.
constexpr const wchar_t* kFailureWithoutCodeText = L"No failure code other than 0 for result key: ";
constexpr const wchar_t* kFailureCodeUsedText = L"; result code used: ";
constexpr const wchar_t* kExitCodeText = L"Exit code: ";
constexpr const wchar_t* kExitCodeHexText = L" (0x";
constexpr const wchar_t* kExitCodeCloseText = L")";
constexpr const wchar_t* kCategoryText = L"Result: ";

// Help decision and collection.
constexpr const wchar_t* kUsageInvalidText = L"Help shown: the command line is not valid";
constexpr const wchar_t* kUsageNoBehaviorText = L"Help shown: no behavior matches the command line";
constexpr const wchar_t* kUsageUnsupportedText = L"Help shown: the behavior or a parameter is not supported";
constexpr const wchar_t* kUsageInvalidPathText = L"Help shown: the behavior's folder cannot be resolved";
constexpr const wchar_t* kUsageCheckText = L"Checking for help";
constexpr const wchar_t* kUsageWantedText = L"Help requested";
constexpr const wchar_t* kUsageNotWantedText = L"No help requested";
constexpr const wchar_t* kHelpBehaviorsText = L"Collecting behavior help";
constexpr const wchar_t* kHelpParametersText = L"Collecting parameter help";
// Programs carry no extension here, so the program name needs no suffix.
constexpr const wchar_t* kProgramNameSuffix = L"";

// Version lines.
constexpr const wchar_t* kFileVersionText = L"Program file version: ";
constexpr const wchar_t* kReleaseIdText = L"Release id: ";

// Showing the log and the extracted folder to the user.
constexpr const wchar_t* kOpenVerb = L"open";
constexpr const wchar_t* kFolderViewer = L"xdg-open";
constexpr const wchar_t* kShownText = L"ok";
constexpr const wchar_t* kNotShownText = L"fail";

// Display texts and lists (level-0 prefixes).
constexpr const wchar_t* kNamePrefix = L"Name: ";
constexpr const wchar_t* kTitlePrefix = L"Title: ";
constexpr const wchar_t* kReleasePrefix = L"Id: ";
constexpr const wchar_t* kVendorPrefix = L"Vers: ";
constexpr const wchar_t* kMakerPrefix = L"Maker: ";
constexpr const wchar_t* kSummaryPrefix = L"Text: ";
constexpr const wchar_t* kPagePrefix = L"Page: ";
constexpr const wchar_t* kDevicePrefix = L"Dev: ";
constexpr const wchar_t* kOsPrefix = L"OS: ";
constexpr const wchar_t* kDetailPrefix = L"Part: ";

}  // namespace runnertext

namespace runnerscope {
constexpr const wchar_t* kTakePackageLock = L"PackageRunner::TakePackageLock";
constexpr const wchar_t* kSweepStaleFolders = L"PackageRunner::SweepStaleFolders";
constexpr const wchar_t* kEndInterrupted = L"PackageRunner::EndInterrupted";
constexpr const wchar_t* kConstructor = L"PackageRunner::PackageRunner";
constexpr const wchar_t* kDestructor = L"PackageRunner::~PackageRunner";
constexpr const wchar_t* kInitialize = L"PackageRunner::Initialize";
constexpr const wchar_t* kMatchBehavior = L"PackageRunner::MatchBehavior";
constexpr const wchar_t* kOpenLogFile = L"PackageRunner::OpenLogFile";
constexpr const wchar_t* kResolveLogFilePath = L"ResolveLogFilePath";
constexpr const wchar_t* kUnhandled = L"LogUnhandledException";
constexpr const wchar_t* kLookupResult = L"PackageRunner::LookupResult";
constexpr const wchar_t* kGetResultKind = L"PackageRunner::GetResultKind";
constexpr const wchar_t* kIsUsageRequested = L"PackageRunner::IsUsageRequested";
constexpr const wchar_t* kPrintHelp = L"PackageRunner::PrintHelp";
constexpr const wchar_t* kLogVersionInfo = L"PackageRunner::LogVersionInfo";
constexpr const wchar_t* kViewLog = L"PackageRunner::ViewLog";
constexpr const wchar_t* kOpenExtractedFolder = L"PackageRunner::OpenExtractedFolder";
constexpr const wchar_t* kWriteCommandList = L"PackageRunner::WriteCommandList";
constexpr const wchar_t* kGetPackageName = L"PackageRunner::GetPackageName";
constexpr const wchar_t* kGetDisplayTextB = L"PackageRunner::GetDisplayTextB";
constexpr const wchar_t* kGetReleaseId = L"PackageRunner::GetReleaseId";
constexpr const wchar_t* kGetVendorVersion = L"PackageRunner::GetVendorVersion";
constexpr const wchar_t* kGetZelkVersion = L"PackageRunner::GetZelkVersion";
constexpr const wchar_t* kGetDisplayTextC = L"PackageRunner::GetDisplayTextC";
constexpr const wchar_t* kGetPageText = L"PackageRunner::GetPageText";
constexpr const wchar_t* kGetDevices = L"PackageRunner::GetDevices";
constexpr const wchar_t* kGetOperatingSystems = L"PackageRunner::GetOperatingSystems";
constexpr const wchar_t* kGetConstituentDetails = L"PackageRunner::GetConstituentDetails";
}  // namespace runnerscope
