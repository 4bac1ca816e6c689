#include "runner/PackageRunner.h"

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <exception>
#include <stdexcept>

#include "common/Convert.h"
#include "common/DataFolders.h"
#include "common/DirectoryTree.h"
#include "common/FileSystemSafety.h"
#include "common/FileSystemSafetyCodes.h"
#include "common/FileWrappers.h"
#include "common/PathHelpers.h"
#include "common/Trace.h"
#include "package/BehaviorCatalog.h"
#include "package/InstallerDescription.h"
#include "package/PackageInfo.h"
#include "package/XmlDocument.h"
#include "platform/windows/CTime.h"
#include "platform/system/PrivateFiles.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"
#include "platform/text/TextCodec.h"
#include "runner/CommandLineParser.h"
#include "runner/RunnerNames.h"
#include "runner/RunnerTexts.h"

using namespace runnertext;
using namespace runnername;

const char* const g_appxInstallerName = "appx-install";
const char* const g_appxRollbackName = "appx-rollback";
const char* const g_kindNameA = "maker";
const wchar_t* const g_runTextA = L"maker-setup.run";  // a dot: started programs need one
const wchar_t* const g_runTextB = L"maker-setup2.run";
const wchar_t* const g_runTextC = L"payload";
const char* const g_kindNameB = "maker-bundle";
const char* const g_runTextD = "maker";

namespace {

std::wstring FoldCase(std::wstring sText) {
  for (wchar_t& ch : sText) ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
  return sText;
}

// A log file name must carry an extension; an accepted one stays, any other
// is replaced at the end of the path. Throws for a name without a dot.
void FixLogExtension(std::wstring& sPath) {
  std::wstring::size_type nSeparator = sPath.find_last_of(kPathSeparators);
  std::wstring sName = nSeparator == std::wstring::npos ? sPath : sPath.substr(nSeparator + 1);
  std::wstring::size_type nDot = sName.rfind(L'.');
  if (nDot == std::wstring::npos) throw std::invalid_argument("log file name without extension");
  std::wstring sExtension = sName.substr(nDot);
  std::wstring sFolded = FoldCase(sExtension);
  if (sFolded == kAcceptedExtensionA || sFolded == kAcceptedExtensionB) return;
  sPath.replace(sPath.size() - sExtension.size(), sExtension.size(), kReplacingExtension);
}

bool DefaultLogPath(std::wstring& sFolder, std::wstring& sPath) {
  std::wstring sName;
  if (!GetDefaultLogFolder(sFolder) || !GetDefaultLogFileName(sName)) return false;
  sPath = sFolder;
  return AppendPath(sPath, sName);
}

// Step 1 of the resolution: the folder and the path the option names.
bool ChooseLogPath(const std::wstring& sOption, std::wstring& sFolder, std::wstring& sPath) {
  std::wstring sFullPath, sFileName;
  if (!GetFullPathAndFileName(sOption, sFullPath, sFileName)) return DefaultLogPath(sFolder, sPath);
  if (sFileName.empty()) {
    std::wstring sName;
    if (!GetDefaultLogFileName(sName)) return false;
    sFolder = sPath = sFullPath;
    return AppendPath(sPath, sName);
  }
  sPath = sFolder = sFullPath;
  return RemoveFileSpec(sFolder);
}

// A link in the log file's folders is refused, never replaced: replacing
// would turn a system link such as /lib into an empty folder. The default
// folder is the program's own data, reached through trusted folders only.
int OpenLogFolder(const std::wstring& sFolder, platform::HeldFolder& folder) {
  std::wstring sDefault, sOwn;
  if (GetDefaultLogFolder(sDefault) && sFolder == sDefault) {
    return OpenDataFolder(GetLogSubfolderName().substr(1), folder, sOwn) ? kFsSuccess : kFsLinkNotAllowed;
  }
  return OpenFileFolder(sFolder, folder);
}

}  // namespace

int OpenFileFolder(const std::wstring& sFolder, platform::HeldFolder& folder) {
  // Refused, not missing: the walk's own reason, which no system call gave.
  const int nOpened = OpenDirectoryNoLinks(CString(sFolder), folder);
  if (nOpened == kFsLinkNotAllowed) errno = ELOOP;
  return nOpened;
}

const char* FileOpenReason(int nErrno) {
  if (platform::GetLastError() == platform::kErrorBadFileType) return kNotPlainFileReason;
  if (nErrno == ELOOP) return kLinkOnWayReason;
  // Only the opening's own refusal of another user's file sets this.
  if (nErrno == EPERM && platform::GetLastError() == platform::kErrorAccessDenied) return kForeignFileReason;
  return std::strerror(nErrno != 0 ? nErrno : EIO);
}

PackageRunner& GetPackageRunner() {
  static PackageRunner runner;
  return runner;
}

PackageRunner::PackageRunner() : m_bProcessRun(true) {
  Initialize(std::wstring());
  TraceScope trace(runnerscope::kConstructor, GetTraceSinks());
  trace.Log(kLevelTrace, std::wstring(kRunnerReadyText));
}

PackageRunner::PackageRunner(const std::wstring& sCommandLine, const DescriptionPaths& paths) {
  Initialize(sCommandLine, paths);
  TraceScope trace(runnerscope::kConstructor, GetTraceSinks());
  trace.Log(kLevelTrace, std::wstring(kRunnerReadyText));
}

void PackageRunner::Initialize(std::wstring sCommandLine, const DescriptionPaths& paths) {
  // Library search hardening has its equivalent where children start:
  // platform::Process strips LD_PRELOAD and LD_LIBRARY_PATH.
  std::set_terminate(LogUnhandledException);
  StartMemoryTracing();
  TraceScope trace(runnerscope::kInitialize, GetTraceSinks());
  trace.Log(kLevelAlways, std::wstring(kStartText));
  ResetState();
  LoadDescriptions(paths);
  ParseCommandLine(sCommandLine);
  if (!m_bCommandLineInvalid && m_behavior.empty()) {
    m_switches = m_parsedSwitches;
    TakeOutSwitches(trace);
    MatchBehavior();
  }
  m_logFilePath.clear();
  // A request that only reads the descriptions (the capability query, the
  // help, the command list) must answer while an install runs, so it takes
  // no lock and leaves the folders of other runs alone.
  const bool bGuarded = m_bProcessRun && !ReadsOnlyDescriptions();
  // The lock comes before the log file: a run that waits must not write
  // into the log of the run it waits for, and one that refuses writes none.
  if (bGuarded) TakePackageLock();
  if (m_bPackageBusy) return;
  OpenLogFile();
  if (bGuarded) SweepStaleFolders();
}

void PackageRunner::StartMemoryTracing() {
  // The registry owns both streams until the run ends (the destructor); a
  // run starts from an empty registry, releasing what an earlier one left.
  ReleaseTraceSinks();
  TraceStream* pVerbose = AdoptTraceStream(std::make_unique<StartupTraceBuffer>());
  TraceStream* pBrief = AdoptTraceStream(std::make_unique<StartupTraceBuffer>());
  GetTraceSinks().push_back(TraceSink(pVerbose, 1, 0, false));
  GetTraceSinks().push_back(TraceSink(pBrief, 0, 0, false));
}

void PackageRunner::KeepStepError(const wchar_t* pFallback) {
  if (!m_failedStepError.empty()) return;
  m_failedStepError = StepTraceError();
  if (m_failedStepError.empty() && pFallback) m_failedStepError = pFallback;
}

void PackageRunner::ResetState() {
  m_pPackageInfo = nullptr;
  m_pInstallerDescription = nullptr;
  m_pBehaviorCatalog = nullptr;
  m_bCommandLineInvalid = m_bUnsupported = m_bExtractFailed = m_bInvalidPath = m_bFolderMissing = false;
  m_bPackageDamaged = false;
  m_bDebug = m_bNotApplicable = m_bLaunchFailed = m_bMarkerForm = m_bRunFailed = false;
  m_applicabilityMiss = ApplicabilityMiss::None;
  m_nExitCode = 0;
  m_installerEnd = InstallerEnd::NotRun;
  m_nInstallerTimeoutSeconds = 0;
  m_installerStartError.clear();
  m_commandListFailure.clear();
  m_failedStepError.clear();
  m_commandLineRefusal.clear();
}

void PackageRunner::LoadDescriptions(const DescriptionPaths& paths) {
  // A description that must load and does not ends the start-up; what was
  // created so far is released, since no destructor will run.
  try {
    m_pBehaviorCatalog = new BehaviorCatalog(paths.m_strCommandLineModel);
    m_pInstallerDescription = new InstallerDescription(paths.m_strInstallerModel);
    m_pPackageInfo = new PackageInfo(paths.m_strPackageInfo);
  } catch (...) {
    ReleaseDescriptions();
    throw;
  }
}

void PackageRunner::ReleaseDescriptions() {
  delete m_pPackageInfo;
  m_pPackageInfo = nullptr;
  delete m_pInstallerDescription;
  m_pInstallerDescription = nullptr;
  delete m_pBehaviorCatalog;
  m_pBehaviorCatalog = nullptr;
}

void PackageRunner::ParseCommandLine(const std::wstring& sCommandLine) {
  // Whatever goes wrong inside the parser, the line is never taken as valid.
  CommandLineParser parser;
  try {
    m_bCommandLineInvalid = !parser.ExtractMarkerArguments(m_behaviorValue, sCommandLine);
    if (!m_bCommandLineInvalid) {
      m_behavior = kMarkerBehavior;
    } else {
      m_behaviorValue.clear();
      bool bParsed = sCommandLine.empty() ? parser.ParseProcessCommandLine() : parser.ParseArguments(sCommandLine);
      m_bCommandLineInvalid = !bParsed;
      if (bParsed)
        m_parsedSwitches = parser.GetArguments();
      else
        m_commandLineRefusal = parser.GetRefusal();
    }
  } catch (...) {
    m_bCommandLineInvalid = true;
    m_behavior.clear();
    m_behaviorValue.clear();
    m_parsedSwitches.clear();
  }
  m_bMarkerForm = parser.m_bMarkerFound;
}

void PackageRunner::TakeOutSwitches(TraceScope& trace) {
  if (m_switches.erase(kDebugSwitch) != 0) m_bDebug = true;
  if (m_switches.count(kFreshSwitch) != 0 &&
      !(m_pInstallerDescription && m_pInstallerDescription->IsPackGroupSupported(kFreshGroupId))) {
    trace.Log(kLevelAlways, std::wstring(kFreshIgnoredText));
    m_switches.erase(kFreshSwitch);
  }
  if (m_switches.count(kForceSwitch) != 0 &&
      !(m_pInstallerDescription && m_pInstallerDescription->IsListed(kForceListedId))) {
    trace.Log(kLevelAlways, std::wstring(kForceIgnoredText));
    m_switches.erase(kForceSwitch);
  }
}

void PackageRunner::MatchBehavior() {
  TraceScope trace(runnerscope::kMatchBehavior, GetTraceSinks());
  if (!m_pBehaviorCatalog) return;
  m_behavior = ToWide(m_pBehaviorCatalog->MatchBehavior(ToNarrow(m_switches)));
  m_behaviorValue = ToWide(m_pBehaviorCatalog->GetBehaviorValue());
  m_parameters = ToWide(m_pBehaviorCatalog->GetParameterValues());
}

void PackageRunner::OpenLogFile() {
  TraceScope trace(runnerscope::kOpenLogFile, GetTraceSinks());
  // A failure's reason is read from the last error: none left from before.
  platform::SetLastError(platform::kErrorSuccess);
  try {
    std::wstring sOption;
    auto it = m_parameters.find(kLogFileParameter);
    if (it != m_parameters.end()) {
      sOption = it->second;
      FixLogExtension(sOption);
    }
    SetTraceLogFilePath(sOption);
    platform::HeldFolder folder;
    std::wstring sTried;
    int nErrno = 0;
    m_logFilePath = ResolveLogFilePath(sOption, folder, &sTried, &nErrno);
    if (m_logFilePath.empty()) {
      // A refused data folder has been named, with why; a log that cannot be
      // had there adds nothing to that line.
      if (DataFolderRefusalTold()) return;
      if (!sTried.empty()) SetTraceLogFilePath(sTried);
      ReportLogFileFailure(FileOpenReason(nErrno));
      return;
    }
    SetTraceLogFilePath(m_logFilePath);
    int nVerbose = m_bDebug ? 1 : 0;
    std::unique_ptr<LogFileTraceStream> pStream =
        OpenLogStream(folder, m_logFilePath.substr(m_logFilePath.rfind(L'/') + 1));
    if (!pStream) {
      ReportLogFileFailure(FileOpenReason(errno));
      m_logFilePath.clear();
      return;
    }
    CopyMemoryTrace(*pStream, nVerbose);
    if (!pStream->IsGood()) ReportLogFileFailure(pStream->Error());
    GetTraceSinks().push_back(TraceSink(AdoptTraceStream(std::move(pStream)), nVerbose, 0, true));
  } catch (...) {
    trace.Log(kLevelWarning, std::wstring(kNoLogFileText));
    m_logFilePath.clear();
  }
}

std::unique_ptr<LogFileTraceStream> PackageRunner::OpenLogStream(const platform::HeldFolder& folder,
                                                                 const std::wstring& sName) {
  // Opened relative to the folder the walk holds, never through a link and
  // never waiting on a FIFO; a link at the name gives way to a plain file.
  bool bExisted = false;
  platform::UniqueFd file = platform::OpenAppendFileAt(folder, sName, kLogFileMode, true, &bExisted);
  if (!file) return nullptr;
  auto pStream = std::make_unique<LogFileTraceStream>(std::move(file));
  // A file that already holds an earlier run gets two line breaks first,
  // in the same write as the byte-order mark.
  static const char kLineBreaks[] = {'\r', 0, '\n', 0, '\r', 0, '\n', 0};
  std::string sStart = bExisted ? std::string(kLineBreaks, sizeof kLineBreaks) : std::string();
  sStart += platform::WideToUtf16Le(std::wstring(1, kByteOrderMark));
  pStream->WriteBytes(sStart);
  if (pStream->IsGood()) return pStream;
  const int nError = pStream->Error();
  pStream.reset();
  errno = nError;
  return nullptr;
}

void PackageRunner::CopyMemoryTrace(TraceStream& file, int nVerbose) {
  for (const TraceSink& sink : GetTraceSinks()) {
    auto* pMemory = dynamic_cast<StartupTraceBuffer*>(sink.m_pStream);
    if (sink.m_nVerbose != nVerbose || !pMemory) continue;
    file.Write(pMemory->Text());
  }
}

std::wstring ResolveLogFilePath(const std::wstring& sOption, platform::HeldFolder& folder, std::wstring* pTried,
                                int* pErrno) {
  TraceScope trace(runnerscope::kResolveLogFilePath, GetTraceSinks());
  static const std::wstring sNone;
  std::wstring sFolder, sPath;
  // Taken at once: the scope's own lines read the clock, which may set errno.
  auto failed = [&]() {
    if (pErrno) *pErrno = errno;
    if (pTried) *pTried = sPath;
    return sNone;
  };
  if (!ChooseLogPath(sOption, sFolder, sPath)) return failed();
  // The folders are made by the link-safe walk: a link on the way is refused
  // before anything is created through it.
  int nCreated = OpenLogFolder(sFolder, folder);
  if (nCreated == kFsLinkNotAllowed) return failed();
  if (nCreated != kFsSuccess) {
    if (!GetDefaultLogFolder(sFolder) || !DefaultLogPath(sFolder, sPath)) return failed();
    if (OpenLogFolder(sFolder, folder) != kFsSuccess) return failed();
  }
  return sPath;
}

bool GetDefaultLogFolder(std::wstring& sFolder) {
  std::wstring sCommon = GetCommonAppDataFolder();
  if (sCommon.empty()) return false;
  sFolder = sCommon + GetLogSubfolderName();
  return true;
}

bool GetDefaultLogFileName(std::wstring& sName) {
  std::wstring sProgram;
  if (!GetModuleNameWithoutExtension(nullptr, sProgram)) return false;
  sName = sProgram + kLogFileSuffix;
  return true;
}

std::wstring GetLogSubfolderName() {
  static const std::wstring sSubfolder = ToWide(std::string(kLogSubfolder));
  return sSubfolder;
}

void LogUnhandledException() {
  {
    TraceScope trace(runnerscope::kUnhandled, GetTraceSinks());
    trace.Log(kLevelError, std::wstring(kUnhandledText));
  }
  std::abort();
}

PackageRunner::~PackageRunner() {
  {
    TraceScope trace(runnerscope::kDestructor, GetTraceSinks());
    if (m_pPackageInfo) trace.Log(kLevelTrace, std::wstring(kReleasingText));
    ReleaseDescriptions();
    XmlDocument::Cleanup();
    trace.Log(kLevelTrace, std::wstring(kXmlReleasedText));
    trace.Log(kLevelAlways, std::wstring(kEndText) + CTime::GetCurrentTime().Format(kEndTimeFormat).Str());
    trace.Log(kLevelAlways, std::wstring(kDoneText));
  }
  ReleaseTraceSinks();
}
