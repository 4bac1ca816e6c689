// The run step and the payload run: which behaviors run anything, the work
// folder's extraction, the choice of the installer command, its start under
// the time-out, the copy of its log and the removal of the work folder.
#include "runner/PackageRunner.h"

#include <algorithm>
#include <cstdlib>

#include "common/Convert.h"
#include "common/DirectoryTree.h"
#include "common/FileWrappers.h"
#include "common/LogDump.h"
#include "common/PathHelpers.h"
#include "common/Trace.h"
#include "package/InstallerCommand.h"
#include "package/InstallerDescription.h"
#include "platform/windows/Clock.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Interrupts.h"
#include "platform/system/Process.h"
#include "runner/PayloadHelpers.h"
#include "runner/PayloadTexts.h"
#include "runner/RunnerNames.h"

using namespace payloadtext;
using namespace runnername;

// The working values of one payload run.
struct PackageRunner::PayloadRun {
  std::wstring sWorkFolder;  // the work folder
  std::wstring sLogDir;      // the installer log folder
  std::wstring sLogFile;     // the installer log file
  bool bLogFolder = false;   // the installer writes a log folder
  std::string sPackGroup;
  std::wstring sExe, sArgs, sDir;
  std::wstring sTempPayloadDir;  // the work folder, also when sDir stays there
  std::string sExtDriversPath;
  bool bTypeIsMaker = false;
  bool bAltExists = false;
  InstallerCommand command;
};

namespace {

std::string LowerCase(std::string sText) {
  std::transform(sText.begin(), sText.end(), sText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return sText;
}

// A new empty file named prefix + four hex digits + ".tmp" in the folder, as
// the system's temporary-name call makes it; empty when none can be made.
std::wstring CreateTempLogFile(const std::wstring& sFolder) {
  static unsigned nCounter = static_cast<unsigned>(std::rand());
  for (int nTry = 0; nTry < 0x10000; ++nTry) {
    wchar_t szName[16];
    std::swprintf(szName, 16, L"%ls%04X%ls", kTempLogPrefix, (++nCounter) & 0xFFFF, kTempLogExtension);
    const std::wstring sPath = sFolder + L"/" + szName;
    platform::FileHandle hFile = platform::CreateNewFile(sPath.c_str());
    if (hFile != nullptr) {
      platform::CloseHandle(hFile);
      return sPath;
    }
    if (platform::GetFileAttributes(sPath.c_str()) == platform::kInvalidFileAttributes) break;
  }
  return std::wstring();
}

// The three values layout A puts between quotes, each of which must leave
// the maker's installer splitting its arguments where the layout does.
bool LayoutValuesSafe(TraceScope& trace, const std::wstring& sLogPath, const std::wstring& sFolder,
                      const std::string& sDrivers) {
  for (const std::string& sValue : {ToNarrow(sLogPath), ToNarrow(sFolder), sDrivers}) {
    if (IsSafeQuotedValue(sValue)) continue;
    trace.Log(kLevelError, std::wstring(kUnsafeLayoutValueText) + L": " + ToWide(sValue));
    return false;
  }
  return true;
}

std::wstring LayoutA(bool bFollowUp, const std::wstring& sLogPath, const std::wstring& sFolder,
                     const std::string& sDrivers) {
  const std::string sText = std::string(bFollowUp ? kFollowA1 : kLayoutA1) + ToNarrow(sLogPath) +
                            (bFollowUp ? kFollowA2 : kLayoutA2) + ToNarrow(sFolder) +
                            (bFollowUp ? kFollowA3 : kLayoutA3) + sDrivers + (bFollowUp ? kFollowA4 : kLayoutA4) +
                            (bFollowUp ? kFollowA5 : kLayoutA5);
  return ToWide(sText);
}

// The payload's sub-folder of the work folder.
std::wstring SubFolderOf(const std::wstring& sFolder) {
  const std::wstring sName = g_runTextC;
  return (!sName.empty() && sName[0] == L'/') ? sFolder + sName : sFolder + L"/" + sName;
}

std::wstring LayoutB(const std::wstring& sFolder, long nBest) {
  return kLayoutB1 + sFolder + kLayoutB2 + kLayoutB3 + std::to_wstring(nBest);
}

// How long the shell-started installer is waited for.
std::uint32_t ChooseTimeout(const PackageRunner& runner, TraceScope& trace) {
  const bool bLongRun = runner.m_behavior == kLongRunBehavior;
  std::uint32_t nTimeout = bLongRun ? kLongRunTimeoutMs : kDefaultTimeoutMs;
  std::wstring sMessage = ToWide(std::string(bLongRun ? kLongRunTimeoutMessage : kDefaultTimeoutMessage));
  const std::string sExecutionTimeout =
      runner.m_pInstallerDescription ? runner.m_pInstallerDescription->GetExecutionTimeout() : std::string();
  if (!sExecutionTimeout.empty()) {
    const long long nSeconds = std::strtoll(sExecutionTimeout.c_str(), nullptr, 10);
    if (nSeconds > 0 && nSeconds < kMaxTimeoutMs / 1000 + 1 && nSeconds * 1000 < kMaxTimeoutMs) {
      CString strMessage;
      if (!bLongRun || nSeconds > kLongRunTimeoutSeconds) {
        nTimeout = static_cast<std::uint32_t>(nSeconds * 1000);
        strMessage.Format(bLongRun ? kLongRunTimeoutFormat : kPackageTimeoutFormat, static_cast<int>(nSeconds),
                          nTimeout);
        sMessage = strMessage.Str();
      }
    } else if (nSeconds > 0) {
      trace.Log(kLevelAlways, std::wstring(kTimeoutTooLargeText));
    }
  }
  trace.Log(kLevelTrace, sMessage);
  return nTimeout;
}

}  // namespace

void PackageRunner::Run() {
  TraceScope trace(kScopeRun, GetTraceSinks());
  if (m_behavior == kCapabilityBehavior || m_behavior == kHelpBehavior || m_behavior == kUsageBehavior) {
    trace.Log(kLevelTrace, std::wstring(kNoRunText));
    return;
  }
  if (m_behavior == kExtractBehavior) {
    ForgetTraceError();
    trace.Log(kLevelTrace, std::wstring(kExtractStartText));
    if (!ExtractPayload(CString(m_behaviorValue))) {
      trace.Log(kLevelTrace, std::wstring(kExtractFailedRunText));
      m_bExtractFailed = true;
      KeepStepError();
    }
    RemoveAppxHelperFiles(CString(m_behaviorValue));
    return;
  }
  // Every behavior left installs something: none of them runs where a
  // binding check found that the package does not apply.
  if (m_bNotApplicable) {
    trace.Log(kLevelTrace, std::wstring(kGuardedSkipText));
    return;
  }
  trace.Log(kLevelTrace, std::wstring(kPayloadRunText));
  RunPayload(nullptr);
}

void PackageRunner::FailPayloadRun(TraceScope& trace, const wchar_t* pText) {
  m_bRunFailed = true;
  KeepStepError(pText);
  // A damaged payload's files are no help to anyone debugging.
  if (!m_bDebug || m_bPackageDamaged) {
    trace.Log(kLevelAlways, std::wstring(pText));
    RemoveExtractedFolder();
  }
}

void PackageRunner::StopPayloadRun(TraceScope& trace, const wchar_t* pText) {
  trace.Log(kLevelAlways, std::wstring(pText));
  m_bRunFailed = true;
  KeepStepError(pText);
}

bool PackageRunner::ChooseInstallerCommand(TraceScope& trace, PayloadRun& run) {
  InstallerDescription* pModel = m_pInstallerDescription;
  if (m_behavior == kMarkerBehavior) {
    if (pModel) run.command = pModel->GetPayloadCommand(ToNarrow(m_behaviorValue));
    return true;
  }
  // A driver copy that succeeds is the whole run: nothing is installed.
  if (m_behavior == kDriverCopyBehavior && pModel) {
    const std::string sArchive = pModel->GetDriverArchive();
    std::wstring sSource = run.sWorkFolder;
    if (!sArchive.empty() && AppendPath(sSource, ToWide(sArchive)) &&
        CopyDirectoryTree(sSource, m_behaviorValue, false)) {
      RemoveExtractedFolder();
      return false;
    }
  }
  // The installer logs into the work folder, or into a folder of its own
  // there when the package writes a log folder or is grouped.
  run.sLogDir = run.sWorkFolder;
  if (run.sLogDir.size() >= platform::kMaxPath) {
    StopPayloadRun(trace, kLogFolderCopyFailedText);
    return false;
  }
  run.bLogFolder = pModel && pModel->HasAttributeValue();
  run.sPackGroup = GetPackageGrouping(pModel);
  if (run.bLogFolder || IsGroupingOfKind(run.sPackGroup)) {
    run.sLogDir += kLogSubfolder;
    if (run.sLogDir.size() >= platform::kMaxPath) {
      StopPayloadRun(trace, kLogFolderAppendFailedText);
      return false;
    }
    if (!CreateOneDirectory(run.sLogDir, nullptr)) {
      StopPayloadRun(trace, kLogFolderCreateFailedText);
      return false;
    }
  }
  run.sLogFile = CreateTempLogFile(run.sLogDir);
  m_parameters[kInstallerLogParameter] = run.sLogFile;
  trace.Log(kLevelAlways, kInstallerLogText + run.sLogFile);
  if (pModel) {
    run.command = pModel->GetInstallerCommand(ToNarrow(m_behavior), ToNarrow(m_behaviorValue), ToNarrow(m_parameters));
  }
  return true;
}

bool PackageRunner::RunMakerInstaller(TraceScope& trace, const PayloadRun& run) {
  InstallerDescription* pModel = m_pInstallerDescription;
  trace.Log(kLevelAlways, std::wstring(kMakerInstallerText1));
  trace.Log(kLevelAlways, std::wstring(kMakerInstallerText2));
  trace.Log(kLevelAlways, std::wstring(kMakerInstallerText3));
  const std::wstring sMakerExe = run.bAltExists ? g_runTextB : g_runTextA;
  if (m_behavior == kKindAInstallBehavior && IsGroupingKindA(run.sPackGroup)) {
    trace.Log(kLevelAlways, std::wstring(kKindAText));
    if (!LayoutValuesSafe(trace, run.sLogDir, run.sDir, run.sExtDriversPath)) {
      FailPayloadRun(trace, kUnsafeLayoutValueText);
      return true;
    }
    RunInstaller(sMakerExe, LayoutA(false, run.sLogDir, run.sDir, run.sExtDriversPath), run.sDir, run.sLogDir, false);
    return true;
  }
  std::string sBuild;
  int nMajor = -1;
  GetOsBuildInfo(sBuild, nMajor);
  if (sBuild.empty()) {
    FailPayloadRun(trace, kNoBuildNumberText);
    return true;
  }
  LogLabelNumberC(kMajorVersionLabel, nMajor);
  LogLabelText(kBuildNumberLabel, sBuild);
  // Before major version 10 the payload's own installer is started the
  // default way.
  if (nMajor < 10) return false;
  std::vector<int> vBaseBuilds;
  const int nBaseResult = GetBaseOsBuildNumber(pModel, vBaseBuilds);
  LogLabelNumberB(kBaseBuildLabel, nBaseResult);
  if (nBaseResult == -2) {
    FailPayloadRun(trace, kBaseBuildsMissingText);
    return true;
  }
  if (!ValidateSupportedOsBuildNumbers(pModel)) {
    FailPayloadRun(trace, kBuildNumbersInvalidText);
    return true;
  }
  // The maker's installer is given the highest listed base build the
  // system's build has reached; below every one of them, the payload's
  // installer starts from the sub-folder instead.
  const long nBuild = std::strtol(sBuild.c_str(), nullptr, 10);
  long nBest = -1;
  for (int nBase : vBaseBuilds) {
    if (nBase <= nBuild && nBase > nBest) nBest = nBase;
  }
  if (IsWithinLimit(static_cast<int>(nBuild), static_cast<int>(nBest))) {
    trace.Log(kLevelAlways, std::wstring(kBaseBuildFoundText));
    RunInstaller(sMakerExe, LayoutB(run.sDir, nBest), run.sDir, run.sLogDir, false);
    return true;
  }
  trace.Log(kLevelAlways, std::wstring(kNoBaseBuildText));
  if (!HasInstallerCommand(trace, run.sExe)) {
    if (!m_bDebug) RemoveExtractedFolder();
    return true;
  }
  RunInstaller(run.sExe, run.sArgs, SubFolderOf(run.sWorkFolder), run.sLogDir, true);
  return true;
}

bool PackageRunner::HasInstallerCommand(TraceScope& trace, const std::wstring& sExe) {
  if (!sExe.empty()) return true;
  // The description's own error (an unsafe value, no installer) comes
  // first and is the cause the failure line gives.
  trace.Log(kLevelError, std::wstring(kNoCommandText));
  m_bLaunchFailed = true;
  m_installerEnd = InstallerEnd::NoCommand;
  KeepStepError(kNoCommandText);
  return false;
}

void PackageRunner::StartAndWaitForInstaller(TraceScope& trace, const PayloadRun& run,
                                             const std::wstring* pInstallerPath) {
  InstallerDescription* pModel = m_pInstallerDescription;
  if (!HasInstallerCommand(trace, pInstallerPath ? *pInstallerPath : run.sExe)) return;
  trace.Log(kLevelAlways, std::wstring(kDefaultPathText1));
  trace.Log(kLevelAlways, std::wstring(kDefaultPathText2));
  const std::wstring sLaunchExe = pInstallerPath ? *pInstallerPath : run.sExe;
  // Held until the installer's log is copied, so that a signal meanwhile
  // still lets this thread write the log before the run ends.
  auto pChild = std::make_unique<platform::InterruptibleChild>();
  std::unique_ptr<platform::Process> pProcess = ShellLaunch(sLaunchExe.c_str(), run.sArgs.c_str(), run.sDir.c_str());
  pChild->Attach(pProcess ? pProcess->GetId() : 0);
  if (!pProcess) {
    trace.Log(kLevelTrace, std::wstring(kLaunchFailedTraceText));
    trace.Log(kLevelError, (IsMissingInstallerEngine(sLaunchExe) ? kNoEngineLaunchText : kLaunchFailedText) + run.sExe);
    m_bLaunchFailed = true;
    m_installerEnd = InstallerEnd::NotStarted;
    return;
  }
  // On the machine profile's clock, so that tests can run the rule's
  // minutes and hours.
  const std::uint32_t nChosen = ChooseTimeout(*this, trace);
  const std::uint32_t nTimeout = platform::ScaledMilliseconds(nChosen);
  m_installerEnd = InstallerEnd::Exited;
  if (pProcess->Wait(nTimeout) == platform::WaitResult::TimedOut) {
    trace.Log(kLevelError, std::wstring(kTimeoutReachedText));
    // Past its time-out the installer runs to its own end, this run's end
    // included; a signal to the run until its log is copied still ends it.
    pProcess->OutliveStarter();
    const auto folders = LockRunFolders();
    m_bInstallerStillRunning = true;
    m_installerEnd = InstallerEnd::StillRunning;
    m_nInstallerTimeoutSeconds = (nChosen + 999) / 1000;
  }
  trace.Log(kLevelAlways, std::wstring(kAfterWaitText1));
  trace.Log(kLevelAlways, std::wstring(kAfterWaitText2));
  const std::wstring& sDump = run.bLogFolder ? run.sLogDir : run.sLogFile;
  if (!sDump.empty()) DumpFilesToLog(sDump.c_str());
  pChild.reset();
  platform::EndRunIfInterrupted();
  trace.Log(kLevelAlways, std::wstring(kBeforeExitCodeText));
  std::uint32_t nExitCode = 0;
  if (pProcess->GetExitCode(nExitCode)) {
    m_nExitCode = static_cast<int>(nExitCode);
    trace.Log(kLevelAlways, kExitCodeText + std::to_wstring(m_nExitCode));
  } else {
    trace.Log(kLevelAlways, std::wstring(kExitCodeText) + kExitCodeUnknownText);
  }
  pProcess.reset();
  // The folder-check behavior logs which of the package's systems (by
  // code) have no folder below the folder it names.
  if (m_behavior == kFolderCheckBehavior && pModel) {
    std::wstring sMissing;
    for (const std::string& sCode : pModel->GetOsCodes()) {
      if (!FileExistsW(CString(m_behaviorValue + kFolderCheckPath + ToWide(sCode)))) {
        sMissing += ToWide(sCode) + kFolderCheckSeparator;
      }
    }
    trace.Log(kLevelAlways, sMissing.empty() ? std::wstring(kFoldersPresentText) : kFoldersMissingText + sMissing);
  }
  trace.Log(kLevelTrace, std::wstring(kFolderCheckDoneText));
}

void PackageRunner::RunPayload(const std::wstring* pInstallerPath) {
  TraceScope trace(kScopeRunPayload, GetTraceSinks());
  ForgetTraceError();
  PayloadRun run;
  run.sWorkFolder = CreateTempFolder().Str();
  trace.Log(kLevelAlways, kBehaviorText + m_behavior);
  if (run.sWorkFolder.empty()) return StopPayloadRun(trace, kNoWorkFolderText);
  if (!ExtractPayload(CString(run.sWorkFolder))) return FailPayloadRun(trace, kRunExtractFailedText);

  if (!ChooseInstallerCommand(trace, run)) return;

  // The command's program and arguments, started in the work folder.
  run.sExe = ToWide(run.command.m_strExe);
  run.sArgs = ToWide(run.command.m_strArgs);
  run.sDir = run.sWorkFolder;
  // The follow-up starts the maker's installer here whether or not the
  // payload's installer moved to the sub-folder.
  run.sTempPayloadDir = run.sWorkFolder;
  trace.Log(kLevelAlways, kProgramText + run.sExe);
  trace.Log(kLevelAlways, kArgumentsText + run.sArgs);
  trace.Log(kLevelAlways, kStartFolderText + run.sDir);

  // Whether the maker makes the installer, which of its two programs the
  // payload carries, and whether the installer starts in the payload's
  // sub-folder (the sub-folder behavior, for the second grouping kind).
  InstallerDescription* pModel = m_pInstallerDescription;
  run.bTypeIsMaker = LowerCase(GetInstallerType(pModel)) == g_runTextD;
  run.sExtDriversPath = ToNarrow(m_behaviorValue);
  run.bAltExists = FileExists(ToNarrow(run.sWorkFolder + kPathSeparator + g_runTextB));
  const bool bUseSubFolder = m_behavior == kSubFolderBehavior && IsGroupingKindB(run.sPackGroup) && run.bTypeIsMaker;
  if (bUseSubFolder) run.sDir = SubFolderOf(run.sDir);

  // A grouped package whose installer is the maker's, described by version
  // 3 or later, starts the maker's installer in place of the payload's,
  // except where the sub-folder behavior moved the start.
  if (IsSpecificationVersionAtLeast(pModel, 3) && IsGroupingOfKind(run.sPackGroup) && run.bTypeIsMaker &&
      !bUseSubFolder && RunMakerInstaller(trace, run)) {
    return;
  }

  StartAndWaitForInstaller(trace, run, pInstallerPath);

  // The follow-up behavior then starts the maker's installer in the work
  // folder, with the payload's installer's log folder.
  if (m_behavior == kFollowUpBehavior && IsGroupingKindB(run.sPackGroup) && run.bTypeIsMaker) {
    trace.Log(kLevelAlways, std::wstring(kFollowUpText));
    if (!LayoutValuesSafe(trace, run.sLogDir, run.sTempPayloadDir, run.sExtDriversPath)) {
      return FailPayloadRun(trace, kUnsafeLayoutValueText);
    }
    const std::wstring sMakerExe = run.bAltExists ? g_runTextB : g_runTextA;
    RunInstaller(sMakerExe, LayoutA(true, run.sLogDir, run.sTempPayloadDir, run.sExtDriversPath), run.sTempPayloadDir,
                 run.sLogDir, false);
    return;
  }

  // The work folder goes, unless the run is debugged or the installer is
  // still running: deleting it would pull the files from under it.
  if (m_bDebug) {
    trace.Log(kLevelTrace, std::wstring(kDebugKeepText));
  } else if (m_bInstallerStillRunning) {
    trace.Log(kLevelAlways, std::wstring(kStillRunningKeepText));
  } else {
    RemoveExtractedFolder();
  }
}

std::string PackageRunner::GetInstallerType(InstallerDescription* pInstallerDescription) {
  return pInstallerDescription ? pInstallerDescription->GetInstallerType() : std::string();
}

std::string PackageRunner::GetPackageGrouping(InstallerDescription* pInstallerDescription) {
  return pInstallerDescription ? pInstallerDescription->GetPackageGrouping() : std::string();
}

bool PackageRunner::IsSpecificationVersionAtLeast(InstallerDescription* pInstallerDescription, int nMinimum) {
  return pInstallerDescription && pInstallerDescription->GetSpecificationMajorVersion() >= nMinimum;
}

bool PackageRunner::ValidateSupportedOsBuildNumbers(InstallerDescription* pInstallerDescription) {
  return pInstallerDescription && pInstallerDescription->ValidateSupportedOsBuildNumbers();
}

bool PackageRunner::IsGroupingKindA(const std::string& sGrouping) { return sGrouping == g_kindNameA; }

bool PackageRunner::IsGroupingKindB(const std::string& sGrouping) { return sGrouping == g_kindNameB; }

bool PackageRunner::IsGroupingOfKind(const std::string& sGrouping) {
  return IsGroupingKindA(sGrouping) || IsGroupingKindB(sGrouping);
}

void PackageRunner::LogLabelText(const wchar_t* pLabel, const std::string& sValue) {
  TraceScope trace(kScopeLogLabel, GetTraceSinks());
  trace.Log(kLevelAlways, pLabel + ToWide(sValue));
}

void PackageRunner::LogLabelNumberB(const wchar_t* pLabel, long nValue) {
  TraceScope trace(kScopeLogLabel, GetTraceSinks());
  trace.Log(kLevelAlways, pLabel + std::to_wstring(nValue));
}

void PackageRunner::LogLabelNumberC(const wchar_t* pLabel, int nValue) {
  TraceScope trace(kScopeLogLabel, GetTraceSinks());
  trace.Log(kLevelAlways, pLabel + std::to_wstring(nValue));
}
