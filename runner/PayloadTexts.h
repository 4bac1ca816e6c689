// The fixed texts of the payload groups: the work folder and extraction
// (PackageRunnerExtract.cpp), the run step and payload run
// (PackageRunnerRun.cpp) and the installer launch (PackageRunnerLaunch.cpp).
// Behavior names here must match behaviors of the package's command-line
// model; docs/package-format.md lists the ones the sample uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A static_assert after a text holds it to the length its reader (the
// installer, the log's scope column, the fixed buffers they are copied
// into) allows.
namespace payloadtext {

// --- behavior roles (the shared ones are in runner/RunnerNames.h) ---
constexpr const wchar_t* kKindAInstallBehavior = L"makerinstall";
constexpr const wchar_t* kSubFolderBehavior = L"payloadsub";
constexpr const wchar_t* kFollowUpBehavior = L"followup";
constexpr const wchar_t* kFolderCheckBehavior = L"oscheck";
constexpr const wchar_t* kLongRunBehavior = L"longrun";

// --- work folder and extraction ---
constexpr const wchar_t* kHelperResourceType = L"BIN";
constexpr int kZlibResource = 187;
constexpr int kUnzipResource = 188;
constexpr int kAppxInstallerResource = 190;
constexpr int kAppxRollbackResource = 191;
// The soname the unzip tool asks for, and the tool itself.
constexpr const wchar_t* kZlibFileName = L"/libz.so.1";
constexpr const wchar_t* kUnzipFileName = L"/updpkg-unzip";
constexpr const wchar_t* kAppxInstallerFileName = L"/appx-install";
constexpr const wchar_t* kAppxRollbackFileName = L"/appx-rollback";
constexpr const wchar_t* kTopLibraryFolders = L"/lib*";  // the root folder's lib, lib32, lib64, libx32
// The unzip tool and its zlib run from a fresh owner-only folder of the
// program's own under the common data folder, never from the target: the
// target may not allow programs to run, and they never meet a file of the
// user's there.
constexpr const wchar_t* kToolSubfolder = L"updpkg-tools";
// The name the unzip tool is started under, which begins its messages.
constexpr const wchar_t* kUnzipToolName = L"updpkg-unzip";
// Its standard error, kept in its folder and copied into the log.
constexpr const wchar_t* kUnzipErrorFileName = L"/stderr.txt";
// The tool's list of what it created in a target of the user's.
constexpr const wchar_t* kCreatedListFileName = L"/created.txt";
// The lock that keeps two extractions out of one folder: a file of the
// running user's in the locks folder, named by the folder's device and inode.
constexpr const wchar_t* kTargetLockPrefix = L".target-";
constexpr const wchar_t* kCreatedListVariable = L"UPDPKG_UNZIP_CREATED";
constexpr std::size_t kUnzipErrorLimit = 64 * 1024;
constexpr const char* kHelperSeparator = "/";
constexpr const wchar_t* kWorkSubfolder = L"updpkg-work";
// Ends with the separator: the module name is appended directly.
constexpr const wchar_t* kFallbackSubfolder = L"updpkg-x/";

constexpr const char* kUnzipOption = "-o ";
constexpr const char* kUnzipFolderOption = " -d ";

constexpr const wchar_t* kScopeGetFallbackFolder = L"Runner::GetFallbackFolder";
static_assert(std::char_traits<wchar_t>::length(kScopeGetFallbackFolder) <= 29);
constexpr const wchar_t* kScopeCreateTempFolder = L"Runner::CreateTempFolder";
static_assert(std::char_traits<wchar_t>::length(kScopeCreateTempFolder) <= 28);
constexpr const wchar_t* kScopeExtractPayload = L"Runner::ExtractPayload";
static_assert(std::char_traits<wchar_t>::length(kScopeExtractPayload) <= 25);
constexpr const wchar_t* kScopeRunEmbeddedUnzip = L"EmbeddedUnzip";
static_assert(std::char_traits<wchar_t>::length(kScopeRunEmbeddedUnzip) <= 15);
constexpr const wchar_t* kScopeRemoveExtracted = L"Runner::RemoveExtractedFolder";
static_assert(std::char_traits<wchar_t>::length(kScopeRemoveExtracted) <= 29);
constexpr const wchar_t* kScopeRemoveAppx = L"RemoveAppxHelperFiles";
static_assert(std::char_traits<wchar_t>::length(kScopeRemoveAppx) <= 25);
constexpr const wchar_t* kScopeSettleExtraction = L"SettleExtraction";

constexpr const wchar_t* kNoCommonFolderText = L"No common data folder";
constexpr const wchar_t* kPathJoinFailedText = L"Path join failed";
constexpr const wchar_t* kFolderText = L"Folder: ";
constexpr const wchar_t* kProtectedFailedText = L"Work folder not created, code:";
constexpr const wchar_t* kModulePathFailedText = L"The program's own path is unknown";
constexpr const wchar_t* kModulePathText = L"Program: ";
constexpr const wchar_t* kShortTargetText = L"Target: ";
constexpr const wchar_t* kShortSourceFailedText = L"Short form of the program path failed";
constexpr const wchar_t* kNarrowSourceFailedText = L"Narrow copy of the program path failed";
constexpr const wchar_t* kShortTargetFailedText = L"Short form of the target failed";
constexpr const wchar_t* kNarrowTargetFailedText = L"Narrow copy of the target failed";
constexpr const wchar_t* kSystemFolderText = L"Refused: the target lies in a system folder: ";
constexpr const wchar_t* kTreeFailedText = L"Target folder not created: ";
constexpr const wchar_t* kTargetNotWritableText = L"The target folder cannot be written: ";
constexpr const wchar_t* kTargetReasonJoinText = L": ";
constexpr const wchar_t* kUnzipFailedText = L"Unzip failed: ";
constexpr const wchar_t* kPayloadDamagedText = L"Payload check failed: ";
constexpr const wchar_t* kTakenBackFormat =
    L"The extraction was taken back: %u files and %u folders it made removed, %u replaced files put back, "
    L"%u entries left";
constexpr const wchar_t* kKeptLeftFormat =
    L"Files this extraction replaced and kept aside that could not be removed: %u";
// A replaced file that stays under its kept name: its name, its kept name
// (both below the target) and the system's reason.
constexpr const wchar_t* kNotPutBackFormat = L"A replaced file could not be put back: %s stays as %s: %s";
constexpr const wchar_t* kKeptNotRemovedFormat =
    L"A replaced file kept aside could not be removed: the old %s stays as %s: %s";
constexpr const wchar_t* kCreatedListUnreadText = L"The list of what the extraction changed cannot be read";
constexpr const wchar_t* kCreatedListKeptText =
    L"The list of what the extraction changed is kept, so that the next run settles the folder: ";
constexpr const wchar_t* kListHeadFailedText = L"The list of what the extraction changes cannot be made: ";
constexpr const wchar_t* kStandsText = L"The extraction stands: ";
constexpr const wchar_t* kStandMarkFailedText = L"The extraction cannot be marked as standing, so it is taken back: ";
constexpr const wchar_t* kTargetBusyText =
    L"Another extraction into this folder is going on; try again when it has ended: ";
constexpr const wchar_t* kTargetLockFailedText =
    L"The lock that keeps extractions into one folder apart cannot be had, so nothing is extracted: ";
constexpr const wchar_t* kKilledTakenBackText = L"An extraction that was killed before it ended was settled in ";
constexpr const wchar_t* kKilledTargetGoneText =
    L"An extraction that was killed before it ended cannot be settled: its folder is not where it was: ";
// The console's word on the user's folder after a failed extraction.
constexpr const wchar_t* kFolderAsItWasText = L"the folder was left as it was";
constexpr const wchar_t* kFolderNotAsItWasFormat =
    L"%u entries of the folder could not be put back as they were (see the log)";
// The replaced files it names, each "NAME is kept as KEPT (REASON)", the
// first few.
constexpr const wchar_t* kKeptNameFormat = L"%s is kept as %s (%s)";
constexpr const wchar_t* kKeptNamesJoinText = L": ";
constexpr const wchar_t* kKeptNameSeparator = L", ";
constexpr const wchar_t* kMoreKeptFormat = L" and %u more";
constexpr std::size_t kKeptNamesShown = 4;
constexpr const wchar_t* kFolderUnsettledText =
    L"the folder could not be settled now; the next run of a package settles it";
constexpr const wchar_t* kStandsKeptLeftFormat = L"the extraction stands, but %u files it replaced stay kept aside";
constexpr const wchar_t* kStandsUnsettledText =
    L"the extraction stands; the files it replaced stay kept aside until the next run of a package removes them";
constexpr const wchar_t* kExtractDoneText = L"Extraction finished";
constexpr const wchar_t* kUnzipPathText = L"Unzip tool: ";
constexpr const wchar_t* kUnzipArgumentsText = L"Unzip arguments: ";
constexpr const wchar_t* kUnzipExitFormat = L"Unzip exit code: %u";
constexpr const wchar_t* kUnzipQueryFailedFormat = L"Unzip exit code unknown, error: %u";
constexpr const wchar_t* kUnzipStartFailedFormat = L"Unzip tool not started, error: %u";
constexpr const wchar_t* kUnzipErrorText = L"Unzip: ";
constexpr const wchar_t* kHelperClashFormat = L"Helper not written (%u): %s: %s";
// A folder of the program's own, or a file in it, that the system would
// not make: the folder, then the system's reason.
constexpr const wchar_t* kToolFolderFailedFormat = L"The unzip tool's folder cannot be made in %s: %s";
constexpr const wchar_t* kToolNotWrittenFormat = L"The unzip tool cannot be written in %s: %s";
constexpr const wchar_t* kWorkFolderFailedFormat = L"The work folder cannot be made in %s: %s";
constexpr const wchar_t* kNoFolderToRemoveText = L"No extracted folder to remove";
constexpr const wchar_t* kNotWorkFolderText = L"Not a work folder, kept: ";
constexpr const wchar_t* kRemovedText = L"OK";
constexpr const wchar_t* kNotRemovedText = L"FAIL";
constexpr const wchar_t* kWorkFolderNotRemovedText = L"The work folder was not removed: ";
constexpr const wchar_t* kAppxInstallerNotRemovedText = L"The application-package installer was not removed";
static_assert(std::char_traits<wchar_t>::length(kAppxInstallerNotRemovedText) <= 51);
constexpr const wchar_t* kAppxRollbackNotRemovedText = L"Application-package rollback tool not removed";
static_assert(std::char_traits<wchar_t>::length(kAppxRollbackNotRemovedText) <= 47);

// --- run step and payload run ---
constexpr const wchar_t* kScopeRun = L"PackageRunner::Run";
static_assert(std::char_traits<wchar_t>::length(kScopeRun) <= 23);
constexpr const wchar_t* kScopeRunPayload = L"Runner::RunPayload";
static_assert(std::char_traits<wchar_t>::length(kScopeRunPayload) <= 23);
constexpr const wchar_t* kScopeLogLabel = L"PackageRunner::LogLabel";

constexpr const wchar_t* kNoRunText = L"Behavior runs nothing";
constexpr const wchar_t* kExtractStartText = L"Extracting the payload";
constexpr const wchar_t* kExtractFailedRunText = L"Extraction failed";
constexpr const wchar_t* kGuardedSkipText = L"Not applicable: skipped";
constexpr const wchar_t* kPayloadRunText = L"Running the payload";

constexpr const wchar_t* kBehaviorText = L"Payload run, behavior: ";
constexpr const wchar_t* kNoWorkFolderText = L"No work folder, nothing run";
constexpr const wchar_t* kRunExtractFailedText = L"The payload could not be extracted";
constexpr const wchar_t* kLogFolderCopyFailedText = L"Installer log folder too long";
constexpr const wchar_t* kLogFolderAppendFailedText = L"Installer log folder not joined";
constexpr const wchar_t* kLogFolderCreateFailedText = L"Installer log folder not created";
constexpr const wchar_t* kInstallerLogText = L"Installer log file: ";
constexpr const wchar_t* kProgramText = L"Program: ";
constexpr const wchar_t* kArgumentsText = L"Arguments: ";
constexpr const wchar_t* kStartFolderText = L"Folder: ";
constexpr const wchar_t* kMakerInstallerText1 = L"The maker's installer is used";
constexpr const wchar_t* kMakerInstallerText2 = L"Specification 3 or later";
constexpr const wchar_t* kMakerInstallerText3 = L"Grouping and type match";
constexpr const wchar_t* kKindAText = L"Grouping A: maker's installer";
constexpr const wchar_t* kNoBuildNumberText = L"No build number of the system";
constexpr const wchar_t* kMajorVersionLabel = L"System major: ";
constexpr const wchar_t* kBuildNumberLabel = L"System build: ";
constexpr const wchar_t* kBaseBuildLabel = L"Base build result: ";
constexpr const wchar_t* kBaseBuildsMissingText = L"Base build numbers missing or invalid";
constexpr const wchar_t* kBuildNumbersInvalidText = L"Supported build numbers invalid";
constexpr const wchar_t* kBaseBuildFoundText = L"Base build found: maker's installer";
constexpr const wchar_t* kNoBaseBuildText = L"No base build: the package's own installer";
constexpr const wchar_t* kDefaultPathText1 = L"Starting the installer";
constexpr const wchar_t* kDefaultPathText2 = L"Waiting for the installer under the time-out";
constexpr const wchar_t* kLaunchFailedTraceText = L"Nothing was started";
constexpr const wchar_t* kLaunchFailedText = L"The installer could not be started: ";
// Nothing to start: the package description gave no installer command.
constexpr const wchar_t* kNoCommandText = L"The installer's command could not be built";
constexpr const wchar_t* kUntrustedProgramFormat =
    L"the installer %s is not started: another user could have changed it (%s)";
constexpr const wchar_t* kTimeoutTooLargeText = L"Execution time-out too large, ignored";
constexpr const wchar_t* kTimeoutReachedText = L"Installer still running after the time-out";
constexpr const wchar_t* kAfterWaitText1 = L"Installer wait over";
constexpr const wchar_t* kAfterWaitText2 = L"Copying the installer's log";
constexpr const wchar_t* kBeforeExitCodeText = L"Reading the installer's exit code";
constexpr const wchar_t* kExitCodeText = L"Installer exit code: ";
constexpr const wchar_t* kExitCodeUnknownText = L"unknown";
constexpr const wchar_t* kFoldersPresentText = L"Every system folder exists";
constexpr const wchar_t* kFoldersMissingText = L"System folders missing for codes: ";
constexpr const wchar_t* kFolderCheckDoneText = L"Folder check done";
constexpr const wchar_t* kFollowUpText = L"Grouping B: maker's installer follows";
constexpr const wchar_t* kUnsafeLayoutValueText = L"Value refused, it would split the maker's arguments";
constexpr const wchar_t* kDebugKeepText = L"Debug: the work folder is kept";
constexpr const wchar_t* kStillRunningKeepText = L"The installer still runs: work folder kept";
constexpr const wchar_t* kLogSubfolder = L"/logs";
constexpr const wchar_t* kTempLogPrefix = L"ins";
constexpr const wchar_t* kTempLogExtension = L".tmp";
constexpr const wchar_t* kFolderCheckPath = L"/os-";
constexpr const wchar_t* kFolderCheckSeparator = L", ";

// The time-out rule.
constexpr std::uint32_t kDefaultTimeoutMs = 900000;
constexpr std::uint32_t kLongRunTimeoutMs = 7200000;
constexpr long long kLongRunTimeoutSeconds = 7200;
constexpr long long kMaxTimeoutMs = 0x7FFFFFFF;
constexpr const char* kDefaultTimeoutMessage = "Time-out: default, 900 s";
constexpr const char* kLongRunTimeoutMessage = "Time-out: long run, 7200 s";
constexpr const wchar_t* kLongRunTimeoutFormat = L"Time-out: long run %d s, %u ms";
constexpr const wchar_t* kPackageTimeoutFormat = L"Time-out: package %d s, %u ms";

// Argument layouts of the maker's installer.
constexpr const char* kLayoutA1 = "/log=\"";
static_assert(std::char_traits<char>::length(kLayoutA1) <= 11);
constexpr const char* kLayoutA2 = "\" /folder=\"";
static_assert(std::char_traits<char>::length(kLayoutA2) <= 11);
constexpr const char* kLayoutA3 = "\" /driver=\"";
static_assert(std::char_traits<char>::length(kLayoutA3) <= 11);
constexpr const char* kLayoutA4 = "\" /silent";
static_assert(std::char_traits<char>::length(kLayoutA4) <= 27);
constexpr const char* kLayoutA5 = "";
static_assert(std::char_traits<char>::length(kLayoutA5) <= 7);
constexpr const char* kFollowA1 = "/log=\"";
static_assert(std::char_traits<char>::length(kFollowA1) <= 11);
constexpr const char* kFollowA2 = "\" /folder=\"";
static_assert(std::char_traits<char>::length(kFollowA2) <= 11);
constexpr const char* kFollowA3 = "\" /driver=\"";
static_assert(std::char_traits<char>::length(kFollowA3) <= 11);
constexpr const char* kFollowA4 = "\" /silent";
static_assert(std::char_traits<char>::length(kFollowA4) <= 27);
constexpr const char* kFollowA5 = " /followup";
static_assert(std::char_traits<char>::length(kFollowA5) <= 11);
constexpr const wchar_t* kLayoutB1 = L"/folder=\"";
constexpr const wchar_t* kLayoutB2 = L"\" /base";
constexpr const wchar_t* kLayoutB3 = L"=";

// --- installer launch ---
constexpr const wchar_t* kScopeShellOpen = L"ShellOpen";
static_assert(std::char_traits<wchar_t>::length(kScopeShellOpen) <= 15);
constexpr const wchar_t* kScopeShellLaunch = L"ShellLaunch";
static_assert(std::char_traits<wchar_t>::length(kScopeShellLaunch) <= 15);
constexpr const wchar_t* kScopeRunProcess = L"PackageRunner::RunProcess";
static_assert(std::char_traits<wchar_t>::length(kScopeRunProcess) <= 25);
constexpr const wchar_t* kScopeRunInstaller = L"PackageRunner::RunInstaller";
static_assert(std::char_traits<wchar_t>::length(kScopeRunInstaller) <= 31);

// Stands in for the system installer engine's program, taken from the
// system's program folder instead of the start folder.
constexpr const wchar_t* kInstallerEngineName = L"msiexec";
constexpr const wchar_t* kSystemProgramFolder = L"/usr/bin";
constexpr const wchar_t* kNoParameters = L"";
constexpr const wchar_t* kSeparator = L" ";
constexpr const wchar_t* kPathSeparator = L"/";

constexpr const wchar_t* kOpenFileText = L"Open: ";
constexpr const wchar_t* kOpenVerbText = L"Verb: ";
constexpr const wchar_t* kOpeningText = L"Opening: ";
constexpr const wchar_t* kShellFailedText = L"The request could not be carried out: ";
constexpr const wchar_t* kLaunchFolderText = L"Start folder: ";
constexpr const wchar_t* kNoDotText = L"Program name without an extension, not started: ";
// The engine's program is missing (then its path): a package built for the
// engine cannot install here.
constexpr const wchar_t* kNoEngineText = L"No installer engine on this system, an .msi installer cannot run: ";
constexpr const wchar_t* kNoEngineLaunchText = L"The installer could not be started, no installer engine: ";
// Why an installer could not be started, for the line a failed run prints:
// its name, then the reason.
constexpr const wchar_t* kStartErrorJoinText = L": ";
// A script whose #! line names a program the system does not have.
constexpr const wchar_t* kNoInterpreterFormat = L"The interpreter \"%s\" that its #! line names cannot be found.";
constexpr std::size_t kInterpreterLineBytes = 256;
constexpr const wchar_t* kNoDotReasonText = L"a program name without an extension is not started";
constexpr const wchar_t* kNoEngineReasonText = L"no installer engine on this system";
constexpr const wchar_t* kRunFolderText = L"Start folder and program: ";
constexpr const wchar_t* kProgramPathText = L"Path: ";
constexpr const wchar_t* kCommandLineText = L"Line: ";
constexpr const wchar_t* kStartFailedText = L"Not started: ";
constexpr const wchar_t* kNoStartFolderText = L"No start folder, not started: ";
constexpr const wchar_t* kProcessExitFormat = L"Exit code: %u";
constexpr const wchar_t* kProcessQueryFailedFormat = L"Exit code unknown, error: %u";
constexpr const wchar_t* kInstallerProgramText = L"Installer program: ";
static_assert(std::char_traits<wchar_t>::length(kInstallerProgramText) <= 25);
constexpr const wchar_t* kInstallerFolderText = L"Installer dir: ";
static_assert(std::char_traits<wchar_t>::length(kInstallerFolderText) <= 17);
constexpr const wchar_t* kInstallerBehaviorText = L"Installer behavior: ";
static_assert(std::char_traits<wchar_t>::length(kInstallerBehaviorText) <= 23);
constexpr const wchar_t* kInstallerLogPathText = L"Installer log: ";
static_assert(std::char_traits<wchar_t>::length(kInstallerLogPathText) <= 17);
constexpr const wchar_t* kRemovingWorkFolderText = L"Removing the work folder";
constexpr const wchar_t* kKeepingWorkFolderText = L"Debug: the work folder is kept";
constexpr const wchar_t* kNonZeroExitText = L"Installer failed, code: ";
constexpr const wchar_t* kZeroExitText = L"Installer succeeded";

}  // namespace payloadtext
