// The run folders' locks: a work or tool folder is created under its
// parent's shared lock and held with an exclusive lock of its own while its
// run lives, and the sweep of folders left by killed runs takes the
// parent's lock exclusively and removes only the folders whose lock it can
// take. Each folder is one record in one list; the extraction makes and
// releases the folders, the lifecycle's ending removes what is listed.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Convert.h"
#include "common/DataFolders.h"
#include "common/PathHelpers.h"
#include "common/Trace.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"
#include "platform/system/FileSystem.h"
#include "platform/system/RunLock.h"
#include "runner/ExtractionSettle.h"
#include "runner/PackageRunner.h"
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
  platform::HeldFolder folder;
  std::wstring sFolder;
  return OpenDataFolder(kLockSubfolder, folder, sFolder) &&
         lock.OpenFileIn(folder, std::wstring(L".") + pSubfolder + kLockFileSuffix);
}

// The list and its lock live and go together.
struct RunFolderState {
  std::recursive_mutex mutex;
  std::vector<std::unique_ptr<RunFolder>> folders;
};

RunFolderState& RunFolders() {
  static RunFolderState state;
  return state;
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
  platform::HeldFolder cursor;
  platform::FolderRefusal refusal;
  if (!platform::OpenTrustedFolder(sCommon, pSubfolder, 0755, cursor, refusal)) return;
  platform::RunLock parent;
  if (!OpenRunFoldersLock(pSubfolder, parent) || !parent.Lock(true, kSweepWaitMs)) return;
  std::vector<std::pair<std::wstring, std::unique_ptr<platform::RunLock>>> vStale;
  std::vector<std::string> names;
  cursor.List(names);
  for (const std::string& sName : names) {
    if (!IsRunFolderName(sName) || cursor.ChildKind(sName) != platform::EntryKind::kFolder) continue;
    // A live run holds its folder's lock: only a folder whose run is gone
    // can be had. It is opened without a link, through the held parent.
    platform::HeldFolder folder;
    auto pFolder = std::make_unique<platform::RunLock>();
    if (!folder.OpenInside(cursor, sName) || !pFolder->OpenHeld(folder) || !pFolder->TryLock(true)) continue;
    vStale.emplace_back(ToWide(sName), std::move(pFolder));
  }
  // The folders found are held now, so runs starting meanwhile need not
  // wait for their removal.
  parent.Close();
  for (const auto& stale : vStale) {
    const std::wstring sFolder = sParent + L"/" + stale.first;
    // A killed extraction into a folder of the user's is settled from the
    // list its tools folder holds before that list goes; one whose folder
    // another extraction holds now waits for a later sweep.
    platform::HeldFolder stray;
    if (stray.OpenInside(cursor, L"/" + stale.first, sFolder) && !SettleKilledExtraction(stray, trace)) {
      continue;
    }
    stray.Close();
    std::vector<std::wstring> vMounts;
    const bool bRemoved = cursor.RemoveChildTree(stale.first, &vMounts);
    for (const std::wstring& sMount : vMounts) trace.Log(kLevelError, kMountKeptText + sParent + L"/" + sMount);
    if (bRemoved) {
      trace.Log(kLevelAlways, kSweptText + sFolder);
    } else {
      trace.Log(kLevelError, kSweepFailedText + sFolder);
    }
  }
}

}  // namespace

bool RemoveRunFolderTree(const std::wstring& sFolder, TraceScope& trace) {
  std::vector<std::wstring> vMounts;
  const bool bRemoved = platform::RemoveTree(sFolder, &vMounts);
  const std::wstring sParent = sFolder.substr(0, sFolder.rfind(L'/'));
  for (const std::wstring& sMount : vMounts) trace.Log(kLevelError, kMountKeptText + sParent + L"/" + sMount);
  return bRemoved;
}

NewRunFolder::NewRunFolder(const wchar_t* pSubfolder) {
  // Without the lock in time the folder is made all the same: a sweep could
  // then only take it in the moment before Hold locks it.
  if (OpenRunFoldersLock(pSubfolder, m_parent)) m_parent.Lock(false, kCreateWaitMs);
}

std::uint32_t NewRunFolder::Hold(const std::wstring& sFolder, bool bWork, RunFolder*& pFolder) {
  const auto folders = LockRunFolders();
  RunFolderList().push_back(std::make_unique<RunFolder>());
  pFolder = RunFolderList().back().get();
  pFolder->sPath = sFolder;
  if (!pFolder->held.OpenOwn(sFolder)) return platform::GetLastError();
  pFolder->bWork = bWork;
  // The installer holds it too: a folder kept for an installer still running
  // after its time-out is not swept from under it.
  if (pFolder->lock.OpenHeld(pFolder->held, true)) pFolder->lock.TryLock(true);
  return platform::kErrorSuccess;
}

std::vector<std::unique_ptr<RunFolder>>& RunFolderList() { return RunFolders().folders; }

RunFolder* FindRunFolder(const std::wstring& sFolder) {
  const auto folders = LockRunFolders();
  for (const auto& pFolder : RunFolderList()) {
    if (pFolder->sPath == sFolder) return pFolder.get();
  }
  return nullptr;
}

void ListWorkFolder(const std::wstring& sFolder) {
  const auto folders = LockRunFolders();
  auto pFolder = std::make_unique<RunFolder>();
  pFolder->sPath = sFolder;
  pFolder->bWork = true;
  RunFolderList().push_back(std::move(pFolder));
}

void ReleaseRunFolder(const std::wstring& sFolder) {
  const auto folders = LockRunFolders();
  auto& list = RunFolderList();
  const auto it =
      std::find_if(list.begin(), list.end(), [&](const auto& pFolder) { return pFolder->sPath == sFolder; });
  if (it != list.end()) list.erase(it);
}

std::unique_lock<std::recursive_mutex> LockRunFolders() {
  return std::unique_lock<std::recursive_mutex>(RunFolders().mutex);
}

void PackageRunner::SweepStaleFolders() {
  TraceScope trace(runnerscope::kSweepStaleFolders, GetTraceSinks());
  for (const wchar_t* pSubfolder : {payloadtext::kWorkSubfolder, payloadtext::kToolSubfolder}) {
    SweepParent(pSubfolder, trace);
  }
}
