// The run's lifecycle around the steps: the package's lock that keeps two
// runs of one package apart and the ending of a run stopped by a signal.
// The run folders' locks and the sweep of folders left by killed runs are
// PackageRunnerRunFolders.cpp's.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include "common/Convert.h"
#include "common/DataFolders.h"
#include "common/ErrorText.h"
#include "common/FileSystemSafety.h"
#include "common/FileSystemSafetyCodes.h"
#include "common/PathHelpers.h"
#include "common/Trace.h"
#include "package/PackageInfo.h"
#include "platform/windows/Clock.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Interrupts.h"
#include "platform/system/RunLock.h"
#include "platform/errors/LastError.h"
#include "runner/ExtractionSettle.h"
#include "runner/PackageRunner.h"
#include "runner/PayloadHelpers.h"
#include "runner/PayloadTexts.h"
#include "runner/RunnerNames.h"
#include "runner/RunnerTexts.h"

using namespace runnertext;
using namespace runnername;

namespace {

// The lock file's name: the release id with anything but letters, digits,
// dots, dashes and underscores replaced, so no name leaves the folder.
std::wstring LockName(const std::string& sReleaseId) {
  std::wstring sName;
  std::string sId = sReleaseId;
  if (sId.empty()) {
    std::wstring sProgram;
    if (GetModuleNameWithoutExtension(nullptr, sProgram)) sId = ToNarrow(sProgram);
  }
  for (char c : sId) {
    const bool bKept = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    sName += bKept ? static_cast<wchar_t>(c) : L'_';
  }
  if (sName.empty() || sName[0] == L'.') sName.insert(0, L"_");
  return sName;
}

}  // namespace

void PackageRunner::TakePackageLock() {
  TraceScope trace(runnerscope::kTakePackageLock, GetTraceSinks());
  // Reached like every data folder, through folders nobody else can change,
  // and made at most once however many runs start together.
  platform::HeldFolder folder;
  std::wstring sFolder;
  const std::wstring sName =
      LockName(m_pPackageInfo ? m_pPackageInfo->GetReleaseId() : std::string()) + kLockFileSuffix;
  auto pLock = std::make_unique<platform::RunLock>();
  // Without its lock file runs of the package would overlap: the run
  // refuses instead (the failed-run line says why).
  const bool bFolder = OpenDataFolder(kLockSubfolder, folder, sFolder);
  if (!bFolder || !pLock->OpenFileIn(folder, sName)) {
    // Why, in the system's words (a full or read-only data folder, a disk
    // that fails), for the failed-run line too.
    std::wstring sReason;
    GetSystemErrorText(platform::GetLastError(), sReason);
    if (!sReason.empty() && sReason.back() == L'.') sReason.pop_back();
    const std::wstring sData = GetCommonAppDataFolder();
    const std::wstring sWhere = bFolder         ? sFolder + L"/" + sName
                                : sData.empty() ? sData
                                                : sData + L"/" + kLockSubfolder;
    // Without a data folder at all, what failed was finding it: no folder
    // to name.
    if (!sWhere.empty()) m_failedStepError = sWhere + kLockReasonJoinText + sReason;
    trace.Log(kLevelError, kNoLockText + (sWhere.empty() ? sReason : m_failedStepError));
    m_bPackageBusy = true;
    m_bPackageLockRefused = true;
    return;
  }
  if (!pLock->TryLock(true)) {
    trace.Log(kLevelAlways, std::wstring(kLockWaitText));
    // The log opens only after the wait: whoever started this run learns
    // now why nothing happens.
    std::fprintf(stderr, "%s", kLockWaitConsoleLine);
    std::fflush(stderr);
    const bool bSilent = m_behavior == kSilentBehavior;
    const std::uint32_t nWait = bSilent ? platform::ScaledMilliseconds(kSilentLockWaitMs) : platform::kWaitInfinite;
    if (!pLock->Lock(true, nWait)) {
      trace.Log(kLevelError, std::wstring(kLockBusyText));
      m_bPackageBusy = true;
      return;
    }
    trace.Log(kLevelAlways, std::wstring(kLockTakenText));
  }
  m_pPackageLock = std::move(pLock);
}

bool PackageRunner::ReadsOnlyDescriptions() {
  if (m_bCommandLineInvalid || m_behavior.empty()) return true;
  if (m_behavior == kCapabilityBehavior || m_behavior == kHelpBehavior || m_behavior == kUsageBehavior) return true;
  // The dialog comes before the command list when both are asked for.
  return !IsInteractiveBehavior() && IsListCommandsRequested();
}

void PackageRunner::EndInterrupted(int nSignal) {
  TraceScope trace(runnerscope::kEndInterrupted, GetTraceSinks());
  m_nInterruptSignal = nSignal;
  m_bRunFailed = true;
  trace.Log(kLevelAlways, kInterruptedText + platform::InterruptName(nSignal));
  trace.Log(kLevelAlways, std::wstring(kInterruptedRemovingText));
  const auto folders = LockRunFolders();
  // An extraction into a folder of the user's is taken back first, from the
  // list in its tools folder, which goes next.
  const ExtractionOutcome outcome = SettleInterruptedExtraction(trace);
  if (outcome.bSettled) m_extractionOutcome = OutcomeText(outcome);
  for (const auto& pFolder : RunFolderList()) {
    const std::wstring& sFolder = pFolder->sPath;
    // An installer left running past its time-out still works in its folder.
    if (m_bInstallerStillRunning && sFolder == m_extractFolder) continue;
    if (pFolder->bLeftForSweep) continue;
    if (platform::GetFileAttributes(sFolder.c_str()) == platform::kInvalidFileAttributes) continue;
    if (!RemoveRunFolderTree(sFolder, trace)) trace.Log(kLevelError, payloadtext::kWorkFolderNotRemovedText + sFolder);
  }
  // The helper tools written beside a chosen extraction target go too.
  if (m_behavior == kExtractBehavior && !m_extractFolder.empty()) RemoveAppxHelperFiles(CString(m_extractFolder));
  // The target is settled and left alone from here on.
  RemoveTargetLockFile();
}
