// The run's lifecycle around the steps: the package's lock that keeps two
// runs of one package apart, the sweep of folders left by killed runs, and
// the ending of a run stopped by a signal.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "common/Convert.h"
#include "common/DataFolders.h"
#include "common/FileSystemSafety.h"
#include "common/FileSystemSafetyCodes.h"
#include "common/PathHelpers.h"
#include "common/Trace.h"
#include "package/PackageInfo.h"
#include "platform/windows/Clock.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Interrupts.h"
#include "platform/system/RunLock.h"
#include "runner/PackageRunner.h"
#include "runner/PayloadHelpers.h"
#include "runner/PayloadTexts.h"
#include "runner/RunnerNames.h"
#include "runner/RunnerTexts.h"

using namespace runnertext;
using namespace runnername;

namespace {

// A sweep waits this long for runs that are creating their folders, and a
// run creating its folder this long for a sweep that is listing them.
constexpr std::uint32_t kSweepWaitMs = 2000;
constexpr std::uint32_t kCreateWaitMs = 5000;

// Opens the lock that keeps a sweep of the run folders below pSubfolder
// from a folder made but not yet held. It is a file of the running user's
// that nobody else may open (a lock on the folder itself could be taken by
// anyone who can read the folder), named with a leading dot, which no
// package's lock file has.
bool OpenRunFoldersLock(const wchar_t* pSubfolder, platform::RunLock& lock) {
  platform::FolderCursor folder;
  std::wstring sFolder;
  return OpenDataFolder(kLockSubfolder, folder, sFolder) &&
         lock.OpenFileIn(folder, std::wstring(L".") + pSubfolder + kLockFileSuffix);
}

struct HeldFolders {
  std::recursive_mutex mutex;
  std::map<std::wstring, std::unique_ptr<platform::RunLock>> locks;
};

HeldFolders& RunFolders() {
  static HeldFolders folders;
  return folders;
}

// A run folder's name is a UUID as the platform writes it; anything else in
// the parent is not ours to sweep.
bool IsRunFolderName(const std::string& sName) {
  if (sName.size() != 36) return false;
  for (std::size_t i = 0; i < sName.size(); ++i) {
    const bool bDash = i == 8 || i == 13 || i == 18 || i == 23;
    if (bDash ? sName[i] != '-' : !std::isxdigit(static_cast<unsigned char>(sName[i]))) return false;
  }
  return true;
}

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

void SweepParent(const wchar_t* pSubfolder, TraceScope& trace) {
  const std::wstring sCommon = GetCommonAppDataFolder();
  std::wstring sParent = sCommon;
  // Nothing to sweep where no run has made the folder yet.
  if (sCommon.empty() || !AppendPath(sParent, pSubfolder) ||
      platform::GetFileAttributes(sParent.c_str()) == platform::kInvalidFileAttributes) {
    return;
  }
  // A refused folder is reported where a run needs it; a sweep passes it
  // over in silence, so that a query command does not speak of it.
  platform::FolderCursor cursor;
  platform::FolderRefusal refusal;
  if (!platform::OpenTrustedFolder(sCommon, pSubfolder, 0755, cursor, refusal)) return;
  platform::RunLock parent;
  if (!OpenRunFoldersLock(pSubfolder, parent) || !parent.Lock(true, kSweepWaitMs)) return;
  std::vector<std::pair<std::wstring, std::unique_ptr<platform::RunLock>>> vStale;
  std::error_code error;
  for (std::filesystem::directory_iterator it(ToNarrow(sParent), error), end; !error && it != end;
       it.increment(error)) {
    const std::string sName = it->path().filename().string();
    if (!IsRunFolderName(sName) || it->is_symlink(error) || !it->is_directory(error)) continue;
    // A live run holds its folder's lock: only a folder whose run is gone
    // can be had.
    auto pFolder = std::make_unique<platform::RunLock>();
    if (!pFolder->OpenFolder(ToWide(it->path().string())) || !pFolder->TryLock(true)) continue;
    vStale.emplace_back(ToWide(sName), std::move(pFolder));
  }
  // The folders found are held now, so runs starting meanwhile need not
  // wait for their removal.
  parent.Close();
  for (const auto& stale : vStale) {
    const std::wstring sFolder = sParent + L"/" + stale.first;
    if (cursor.RemoveChildTree(stale.first)) {
      trace.Log(kLevelAlways, kSweptText + sFolder);
    } else {
      trace.Log(kLevelError, kSweepFailedText + sFolder);
    }
  }
}

}  // namespace

NewRunFolder::NewRunFolder(const wchar_t* pSubfolder) {
  // Without the lock in time the folder is made all the same: a sweep could
  // then only take it in the moment before Hold locks it.
  if (OpenRunFoldersLock(pSubfolder, m_parent)) m_parent.Lock(false, kCreateWaitMs);
}

void NewRunFolder::Hold(const std::wstring& sFolder) {
  auto pLock = std::make_unique<platform::RunLock>();
  // The installer holds it too: a folder kept for an installer still running
  // after its time-out is not swept from under it.
  if (!pLock->OpenFolder(sFolder, true) || !pLock->TryLock(true)) return;
  HeldFolders& folders = RunFolders();
  std::lock_guard<std::recursive_mutex> lock(folders.mutex);
  folders.locks[sFolder] = std::move(pLock);
}

void ReleaseRunFolder(const std::wstring& sFolder) {
  HeldFolders& folders = RunFolders();
  std::lock_guard<std::recursive_mutex> lock(folders.mutex);
  folders.locks.erase(sFolder);
}

std::vector<std::wstring> HeldRunFolders() {
  HeldFolders& folders = RunFolders();
  std::lock_guard<std::recursive_mutex> lock(folders.mutex);
  std::vector<std::wstring> vFolders;
  for (const auto& entry : folders.locks) vFolders.push_back(entry.first);
  return vFolders;
}

std::unique_lock<std::recursive_mutex> LockRunFolders() { return std::unique_lock<std::recursive_mutex>(RunFolders().mutex); }

void PackageRunner::TakePackageLock() {
  TraceScope trace(runnerscope::kTakePackageLock, GetTraceSinks());
  // Reached like every data folder, through folders nobody else can change,
  // and made at most once however many runs start together.
  platform::FolderCursor folder;
  std::wstring sFolder;
  const std::wstring sName =
      LockName(m_pPackageInfo ? m_pPackageInfo->GetReleaseId() : std::string()) + kLockFileSuffix;
  auto pLock = std::make_unique<platform::RunLock>();
  if (!OpenDataFolder(kLockSubfolder, folder, sFolder) || !pLock->OpenFileIn(folder, sName)) {
    trace.Log(kLevelError, kNoLockText + sFolder + L"/" + sName);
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

void PackageRunner::SweepStaleFolders() {
  TraceScope trace(runnerscope::kSweepStaleFolders, GetTraceSinks());
  for (const wchar_t* pSubfolder : {payloadtext::kWorkSubfolder, payloadtext::kToolSubfolder}) {
    SweepParent(pSubfolder, trace);
  }
}

void PackageRunner::EndInterrupted(int nSignal) {
  TraceScope trace(runnerscope::kEndInterrupted, GetTraceSinks());
  m_nInterruptSignal = nSignal;
  m_bRunFailed = true;
  trace.Log(kLevelAlways, kInterruptedText + platform::InterruptName(nSignal));
  trace.Log(kLevelAlways, std::wstring(kInterruptedRemovingText));
  std::vector<std::wstring> vFolders = HeldRunFolders();
  for (const std::wstring& sFolder : m_vWorkFolders) {
    if (std::find(vFolders.begin(), vFolders.end(), sFolder) == vFolders.end()) vFolders.push_back(sFolder);
  }
  for (const std::wstring& sFolder : vFolders) {
    // An installer left running past its time-out still works in its folder.
    if (m_bInstallerStillRunning && sFolder == m_extractFolder) continue;
    if (platform::GetFileAttributes(sFolder.c_str()) == platform::kInvalidFileAttributes) continue;
    if (!platform::RemoveTree(sFolder)) trace.Log(kLevelError, payloadtext::kWorkFolderNotRemovedText + sFolder);
  }
  // The helper tools written beside a chosen extraction target go too.
  if (m_behavior == kExtractBehavior && !m_extractFolder.empty()) RemoveAppxHelperFiles(CString(m_extractFolder));
}
