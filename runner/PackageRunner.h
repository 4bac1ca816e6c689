// The one object that owns the state of a run.
//
// PackageRunner is one object for the whole process, made when main first
// asks for it (GetPackageRunner, a function-local static) rather than during
// static initialisation, so that a description that does not load is an
// exception main reports instead of an abort. Its constructor does the whole
// start-up set-up (tracing into memory, the three package descriptions, the
// command line, the log file) before the application starts, and its
// destructor closes the log at exit. Its methods are grouped by concern; each group
// lives in a source file of its own (PackageRunner*.cpp). Other parts of the
// program read and write the fields directly, as the run's shared record.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/CList.h"
#include "platform/windows/CString.h"
#include "platform/system/HeldFolder.h"
#include "platform/system/Process.h"
#include "platform/system/RunLock.h"

class BehaviorCatalog;
class TraceScope;
class TraceStream;
class LogFileTraceStream;
class InstallerDescription;
class PackageInfo;
struct HelpEntry;
struct OsDetail;
struct SystemDetail;
class TraceScope;

// The runner's fixed names for the payload run's helpers and installer
// kinds (defined in PackageRunner.cpp).
extern const char* const g_appxInstallerName;  // application-package installer tool
extern const char* const g_appxRollbackName;   // application-package rollback tool
extern const char* const g_kindNameA;          // package grouping kind A
extern const wchar_t* const g_runTextA;        // the maker's installer program
extern const wchar_t* const g_runTextB;        // the alternative maker's installer program
extern const wchar_t* const g_runTextC;        // the payload's sub-folder in the work folder
extern const char* const g_kindNameB;          // package grouping kind B
extern const char* const g_runTextD;           // the maker's installer type

// Where the three descriptions come from: an empty path reads the embedded
// resource. Only tests give paths.
struct DescriptionPaths {
  std::string m_strCommandLineModel;
  std::string m_strInstallerModel;
  std::string m_strPackageInfo;
};

// The platform state as the probe reports it, read by the start-up sequence.
struct PlatformState {
  PlatformState() : m_nKind(0), m_nProbeFlag(0), m_bValid(0), m_bClientChassis(0) {}

  int m_nKind;  // 0 to 4
  CString m_strName;
  CString m_strDetail;
  CString m_strStatus;
  int m_nProbeFlag;
  int m_bValid;          // 1 once the platform query succeeded
  int m_bClientChassis;  // written by the start-up sequence
};

class PackageRunner {
 public:
  // --- state, start-up and the log file (PackageRunner.cpp) ---
  PackageRunner();
  // With a non-empty text the parser works on it instead of the process's
  // command line; the paths replace the embedded descriptions (tests).
  explicit PackageRunner(const std::wstring& sCommandLine, const DescriptionPaths& paths = DescriptionPaths());
  ~PackageRunner();
  PackageRunner(const PackageRunner&) = delete;
  PackageRunner& operator=(const PackageRunner&) = delete;

  // Throws XmlException when a description that must load does not.
  void Initialize(std::wstring sCommandLine, const DescriptionPaths& paths = DescriptionPaths());
  void MatchBehavior();
  void OpenLogFile();

  // --- the run's lifecycle (PackageRunnerLifecycle.cpp) ---
  // One run of a package at a time: waits for another run's lock; a silent
  // run waits a bounded time and then refuses (m_bPackageBusy), and so does
  // every run whose lock file cannot be had safely (m_bPackageLockRefused).
  void TakePackageLock();
  // The request, as matched, runs nothing and writes nothing of the
  // package: the capability query, the help (asked for, or standing in for
  // a command line that matched nothing) and the command list.
  bool ReadsOnlyDescriptions();
  // Removes the work and tool folders of runs that have ended without
  // removing them (killed runs); a live run's folder is never touched.
  // Beside the run folders' locks (PackageRunnerRunFolders.cpp).
  void SweepStaleFolders();
  // The ending of a run stopped by a signal: the line that says so, the
  // run's folders removed, the run marked failed. The caller writes the
  // exit status and ends the process.
  void EndInterrupted(int nSignal);

  // --- preparation and applicability checks (PackageRunnerChecks.cpp) ---
  // An extraction (the extract behavior, or the dialog's extraction asked
  // for with bExtraction) installs nothing, so a binding applicability
  // check never stops it; the check still runs and logs.
  void ValidateRequest(bool bExtraction = false);
  // After ValidateRequest: the request may not run (invalid, unsupported,
  // not applicable, or its folder value unresolved).
  bool IsRequestRefused() const;
  std::uint32_t ComputeCapabilityMask();
  bool CheckApplicability();
  void GetOsBuildInfo(std::string& sBuild, int& nMajor);
  bool IsWithinLimit(int nValue, int nLimit);
  int GetBaseOsBuildNumber(InstallerDescription* pInstallerDescription, std::vector<int>& vBuildNumbers);
  // Steps of the two above, each logging into its caller's scope.
  bool ValidateBehaviorSupport(TraceScope& trace, std::uint32_t dwMask);
  bool ResolveFolderValue(TraceScope& trace);
  void ValidateParameters(TraceScope& trace, std::uint32_t dwMask);
  bool CheckSystemId(TraceScope& trace, bool& bMatch);
  bool FindSystemId(TraceScope& trace, const std::vector<SystemDetail>& vSystems, const std::string& sIdText,
                    const std::string& sPaddedId);
  // False when COM cannot be initialised: the check then ends at once.
  bool CheckOperatingSystem(TraceScope& trace, OsDetail& matchedOs, bool& bMatch);
  bool CheckLanguage(TraceScope& trace, const OsDetail* pMatchedOs);

  // --- work folder and extraction (PackageRunnerExtract.cpp) ---
  CString GetFallbackFolder();
  CString CreateTempFolder();
  // A work folder this runner created, held open since; null for any other.
  const platform::HeldFolder* HeldWorkFolder(const std::wstring& sFolder) const;
  // Opens sFolder through the held work folder it is or lies in; false when
  // it lies in none (or cannot be reached inside it).
  bool HoldFolderOf(const std::wstring& sFolder, platform::HeldFolder& held) const;
  bool ExtractPayload(CString strTarget);
  void RemoveExtractedFolder();
  // Under the run folders' lock: the interrupted ending reads it.
  void SetExtractFolder(const std::wstring& sFolder);

  // --- run step and payload run (PackageRunnerRun.cpp) ---
  void Run();
  void RunPayload(const std::wstring* pInstallerPath = nullptr);
  // The payload run's steps, each logging into its caller's scope; the
  // working values of one run travel in a PayloadRun.
  struct PayloadRun;
  // The run fails with pText as its error; unless a sound payload is being
  // debugged, the line is logged and the work folder removed.
  void FailPayloadRun(TraceScope& trace, const wchar_t* pText);
  // The run fails with pText logged as its error; the work folder stays.
  void StopPayloadRun(TraceScope& trace, const wchar_t* pText);
  // The installer's command and, unless the behavior runs a marker's
  // command, its log file; false when the run ends here (a driver copy
  // done, or no log folder).
  bool ChooseInstallerCommand(TraceScope& trace, PayloadRun& run);
  // The maker's installer in place of the payload's, by layout A for the
  // first grouping kind's install, else by layout B from the system's base
  // build; false when the system is too old for it and the payload's
  // installer is to start as usual.
  bool RunMakerInstaller(TraceScope& trace, const PayloadRun& run);
  // False, the run's launch failed for want of a command, when the package
  // description gave no installer to start (sExe empty).
  bool HasInstallerCommand(TraceScope& trace, const std::wstring& sExe);
  // The installer started and waited for under the time-out, its log
  // copied and its exit code kept.
  void StartAndWaitForInstaller(TraceScope& trace, const PayloadRun& run, const std::wstring* pInstallerPath);
  std::string GetInstallerType(InstallerDescription* pInstallerDescription);
  std::string GetPackageGrouping(InstallerDescription* pInstallerDescription);
  bool IsSpecificationVersionAtLeast(InstallerDescription* pInstallerDescription, int nMinimum);
  bool ValidateSupportedOsBuildNumbers(InstallerDescription* pInstallerDescription);
  bool IsGroupingKindA(const std::string& sGrouping);
  bool IsGroupingKindB(const std::string& sGrouping);
  bool IsGroupingOfKind(const std::string& sGrouping);
  void LogLabelText(const wchar_t* pLabel, const std::string& sValue);
  void LogLabelNumberB(const wchar_t* pLabel, long nValue);
  void LogLabelNumberC(const wchar_t* pLabel, int nValue);

  // --- installer launch (PackageRunnerLaunch.cpp) ---
  bool ShellOpen(const wchar_t* pFile, const wchar_t* pParameters, const wchar_t* pVerb);
  // The started installer, owned by the caller; null when nothing started.
  std::unique_ptr<platform::Process> ShellLaunch(const wchar_t* pFile, const wchar_t* pParameters,
                                                 const wchar_t* pFolder);
  std::uint32_t RunProcess(const wchar_t* pProgram, const wchar_t* pArguments, const wchar_t* pFolder,
                           bool bFullPathFirst);
  std::uint32_t RunInstaller(const std::wstring& sProgram, const std::wstring& sArguments, const std::wstring& sFolder,
                             const std::wstring& sLogPath, bool bFullPathFirst);

  // --- result mapping, help and command list (PackageRunnerResult.cpp) ---
  int LookupResult();
  int GetResultKind();
  bool IsInteractiveBehavior();
  bool IsUsageRequested();
  bool IsLegacyWindows();
  void PrintHelp(CList<HelpEntry>& helpEntries);
  bool GetProgramName(CString& strName);
  void LogVersionInfo();
  bool ViewLog();
  bool OpenExtractedFolder();
  bool IsListCommandsRequested();
  void WriteCommandList();

  // --- platform query (PackageRunnerPlatform.cpp) ---
  // Asks the platform-state probe with AutoPlay switched off; true with the
  // state filled when the probe answered, else the state is left as it was.
  bool QueryPmInfo(PlatformState& state, std::wstring strFolder);

  // --- display texts and lists (PackageRunnerDisplay.cpp) ---
  CString GetPackageName();
  CString GetDisplayTextB();
  CString GetReleaseId();
  CString GetVendorVersion();
  CString GetZelkVersion();
  CString GetDisplayTextC();
  CString GetPageText();
  void GetDevices(CList<CString>& list);
  void GetOperatingSystems(CList<CString>& list);
  void GetConstituentDetails(CList<CString>& list);

  // --- the run's state, in declaration order ---
  PlatformState m_platformState;
  std::wstring m_logFilePath;
  std::wstring m_extractFolder;
  std::map<std::wstring, std::wstring> m_switches;
  std::wstring m_behavior;
  std::wstring m_behaviorValue;
  std::map<std::wstring, std::wstring> m_parameters;
  bool m_bCommandLineInvalid = false;
  std::wstring m_commandLineRefusal;  // why the parser refused the line, for the user
  bool m_bRefusalShown = false;       // the console already said why the request was refused
  bool m_bUnsupported = false;
  bool m_bExtractFailed = false;
  bool m_bPackageDamaged = false;  // the payload did not match the package digest
  // After an extraction into a folder of the user's that failed: whether
  // the folder was left as it was (empty when nothing was listed); after
  // one that stands: the files it replaced that stay kept aside.
  std::wstring m_extractionOutcome;
  bool m_bInvalidPath = false;
  bool m_bFolderMissing = false;  // with m_bInvalidPath: the option named no folder at all
  bool m_bDebug = false;
  bool m_bNotApplicable = false;
  // Which part of the last applicability check did not match, the first in
  // the check's order; CheckFailed: the check could not be made (its error
  // is the step's). None after a check that matched, or none made.
  enum class ApplicabilityMiss { None, System, OperatingSystem, Language, CheckFailed };
  ApplicabilityMiss m_applicabilityMiss = ApplicabilityMiss::None;
  bool m_bLaunchFailed = false;
  bool m_bMarkerForm = false;
  bool m_bRunFailed = false;
  bool m_bPackageBusy = false;         // the package's lock was not had; nothing ran
  bool m_bPackageLockRefused = false;  // with m_bPackageBusy: its lock file could not be had safely
  int m_nInterruptSignal = 0;          // the signal that ended the run, or 0
  int m_nExitCode = 0;
  // How the installer's run ended, for the line a failed run prints: it
  // tells the installer's own code apart from the result the package maps
  // it to.
  // NoCommand: the installer's command could not be built from the package
  // description (an unsafe value, no installer for the behavior).
  enum class InstallerEnd { NotRun, Exited, StillRunning, NotStarted, NoCommand };
  InstallerEnd m_installerEnd = InstallerEnd::NotRun;
  std::uint32_t m_nInstallerTimeoutSeconds = 0;  // with StillRunning
  std::wstring m_installerStartError;            // with NotStarted: "NAME: reason"
  // The command list asked for and not written: "PATH: reason".
  std::wstring m_commandListFailure;
  // Why the last ShellOpen failed, in the system's words; empty after one
  // that succeeded. The dialog says it in a box, which the log alone would not.
  std::wstring m_openFailure;
  // The error the step that failed logged last (the applicability check,
  // the extraction, the payload run before its installer), for the same line.
  std::wstring m_failedStepError;
  // Keeps the first failing step's error; pFallback when it logged none.
  void KeepStepError(const wchar_t* pFallback = nullptr);
  std::wstring m_resultCategory;
  PackageInfo* m_pPackageInfo = nullptr;
  InstallerDescription* m_pInstallerDescription = nullptr;
  BehaviorCatalog* m_pBehaviorCatalog = nullptr;

 private:
  // Start-up steps (PackageRunner.cpp).
  void StartMemoryTracing();
  void ResetState();
  void LoadDescriptions(const DescriptionPaths& paths);
  void ReleaseDescriptions();
  void ParseCommandLine(const std::wstring& sCommandLine);
  void TakeOutSwitches(TraceScope& trace);
  std::unique_ptr<LogFileTraceStream> OpenLogStream(const platform::HeldFolder& folder, const std::wstring& sName);
  // Result mapping steps (PackageRunnerResult.cpp).
  std::string ChooseResultKey();
  std::string LookupCode(const std::string& strKey);
  void CopyMemoryTrace(TraceStream& file, int nVerbose);

  std::map<std::wstring, std::wstring> m_parsedSwitches;  // the parser's map, before the switches go

  // The run of the process itself (GetPackageRunner), not one a test makes:
  // only it takes the package's lock and sweeps old folders.
  bool m_bProcessRun = false;
  std::unique_ptr<platform::RunLock> m_pPackageLock;

  // The last installer started under a time-out was still running.
  bool m_bInstallerStillRunning = false;
};

// The one runner of the process, constructed on the first call (at the
// start of main, so a description that does not load is reported there).
// Throws what the constructor throws; a later call tries again.
PackageRunner& GetPackageRunner();

// The full log path for a log option's value (empty: the default place);
// empty when no usable log file can be had. The cursor is left in the log
// file's folder, which the file is opened relative to.
// On failure, *pTried is the path last tried and *pErrno why it failed.
std::wstring ResolveLogFilePath(const std::wstring& sOption, platform::HeldFolder& folder,
                                std::wstring* pTried = nullptr, int* pErrno = nullptr);
// Why a log file or command list was not opened, for the console: the
// system's words (nErrno), but the program's own where it refused the entry
// (not a plain file, a link on the way), where the system's would mislead.
const char* FileOpenReason(int nErrno);
// Opens the folder of a log file or command list by the link-safe walk; a
// link on the way is refused (kFsLinkNotAllowed) with errno ELOOP.
int OpenFileFolder(const std::wstring& sFolder, platform::HeldFolder& folder);
bool GetDefaultLogFolder(std::wstring& sFolder);
bool GetDefaultLogFileName(std::wstring& sName);
std::wstring GetLogSubfolderName();
// A folder the run made: a work folder (the payload's, the dialog
// module's) or a tool folder (the unzip tool's). Opened once, right after
// its creation, and held from then on; its lock is taken on a duplicate of
// that descriptor, which the programs the run starts inherit.
struct RunFolder {
  std::wstring sPath;
  // A work folder of the runner's (CreateTempFolder). Only these are ever
  // deleted as the extraction's folder, never a folder the user chose.
  bool bWork = false;
  platform::HeldFolder held;  // not open for the fallback folder, which is only named
  platform::RunLock lock;
  // A tools folder whose list of an extraction's changes could not be read
  // whole: left for the next run's sweep, never removed by this run.
  bool bLeftForSweep = false;
};
// The run's folders, in the order they were made: what the interrupted
// ending removes. Read and changed under LockRunFolders() only.
std::vector<std::unique_ptr<RunFolder>>& RunFolderList();
// The run folder at sFolder, null when there is none; under LockRunFolders().
RunFolder* FindRunFolder(const std::wstring& sFolder);
// The run folders are locked while their run lives, so that a later run's
// sweep passes them over. A folder is created under the parent's shared
// lock (NewRunFolder) and held until its removal (ReleaseRunFolder); the
// sweep takes the parent's exclusive lock. The parent's lock is a file
// beside the packages' lock files that only the running user can open
// (PackageRunnerRunFolders.cpp).
class NewRunFolder {
 public:
  // pSubfolder: the parent below the common data folder.
  explicit NewRunFolder(const wchar_t* pSubfolder);
  // Lists the folder just created at sFolder, holds it (HeldFolder::OpenOwn)
  // and locks it, under LockRunFolders(). A folder that cannot be held stays
  // listed, for the interrupted ending, but is no work folder; the error is
  // OpenOwn's.
  std::uint32_t Hold(const std::wstring& sFolder, bool bWork, RunFolder*& pFolder);

 private:
  platform::RunLock m_parent;
};
// Lists a work folder the run names but neither made nor holds.
void ListWorkFolder(const std::wstring& sFolder);
void ReleaseRunFolder(const std::wstring& sFolder);
class TraceScope;
// Removes the run folder sFolder (platform::RemoveTree) and names each mount
// inside that kept it, at level 3; false when anything stays.
bool RemoveRunFolderTree(const std::wstring& sFolder, TraceScope& trace);
// The one lock on what the interrupted ending removes: the run's folders
// (held, listed, the extraction target, an installer still working in one)
// and the helper files written. The ending may run on the signal watcher's
// thread while the main thread goes on; it takes this lock and keeps it
// until the process ends, and every change to those takes it too (briefly,
// waiting on nothing but the log), a new folder from its creation to its
// listing, so the ending sees each whole and nothing changes after it has
// looked.
std::unique_lock<std::recursive_mutex> LockRunFolders();
// Writes one line on a failure no one handled; installed as the process's
// terminate handler.
void LogUnhandledException();
