#include "runner/ExtractionSettle.h"

#include <cstdint>

#include <sys/stat.h>

#include "common/DataFolders.h"
#include "common/ErrorText.h"
#include "common/Trace.h"
#include "platform/system/CreatedEntries.h"
#include "platform/system/FileSystem.h"
#include "platform/system/HeldFolder.h"
#include "platform/text/OutsideText.h"
#include "platform/text/TextCodec.h"
#include "platform/windows/CString.h"
#include "platform/errors/LastError.h"
#include "runner/PackageRunner.h"
#include "runner/PayloadTexts.h"
#include "runner/RunnerTexts.h"

using namespace payloadtext;

namespace {

// The extraction not yet settled, read and changed under LockRunFolders().
ListedExtraction*& Unsettled() {
  static ListedExtraction* pExtraction = nullptr;
  return pExtraction;
}

// The run's extraction lock while it is held, read and changed under
// LockRunFolders().
platform::RunLock*& HeldTargetLock() {
  static platform::RunLock* pLock = nullptr;
  return pLock;
}

// The user's folder is the one given; the run changes it only while it is.
bool OpenTargetLock(std::uint64_t nDevice, std::uint64_t nInode, platform::RunLock& lock) {
  platform::HeldFolder folder;
  std::wstring sFolder;
  const std::wstring sName =
      kTargetLockPrefix + std::to_wstring(nDevice) + L"-" + std::to_wstring(nInode) + runnertext::kLockFileSuffix;
  return OpenDataFolder(runnertext::kLockSubfolder, folder, sFolder) && lock.OpenFileIn(folder, sName);
}

bool OpenTargetLock(const platform::HeldFolder& target, platform::RunLock& lock) {
  struct stat info;
  return fstat(target.Descriptor(), &info) == 0 &&
         OpenTargetLock(static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), lock);
}

// The system's reason for errno, without the ending a sentence has.
std::wstring ReasonOf(int nErrno) {
  std::wstring sReason;
  GetSystemErrorText(platform::ErrorFromErrno(nErrno), sReason);
  while (!sReason.empty() && (sReason.back() == L'.' || sReason.back() == L'\n' || sReason.back() == L'\r')) {
    sReason.pop_back();
  }
  return sReason;
}

// A path below the target, as the list holds it (bytes from the archive or
// the user's folder), for a line of the log or the console.
std::wstring Shown(const std::string& sPath) { return platform::Utf8ToWide(platform::EscapeOutsideText(sPath)); }

// Each replaced file that stays kept aside, by its name and its kept name.
void LogKept(const std::vector<platform::KeptFile>& vKept, const wchar_t* pFormat, TraceScope& trace) {
  for (const platform::KeptFile& kept : vKept) {
    CString strLine;
    strLine.Format(pFormat, Shown(kept.sPath).c_str(), Shown(kept.sKept).c_str(), ReasonOf(kept.nError).c_str());
    trace.Log(kLevelError, strLine);
  }
}

// The list stays for the next run: a reading that failed may have missed
// what was changed last.
void KeepList(ExtractionOutcome& outcome, const std::wstring& sTarget, TraceScope& trace) {
  trace.Log(kLevelError, std::wstring(kCreatedListUnreadText));
  trace.Log(kLevelError, kCreatedListKeptText + platform::EscapeOutsideText(sTarget));
  outcome.bListKept = true;
}

void LogTakenBack(const platform::TakenBack& taken, TraceScope& trace) {
  CString strLine;
  strLine.Format(kTakenBackFormat, static_cast<unsigned>(taken.nFiles), static_cast<unsigned>(taken.nFolders),
                 static_cast<unsigned>(taken.nRestored), static_cast<unsigned>(taken.nLeft));
  trace.Log(taken.nLeft == 0 ? kLevelAlways : kLevelError, strLine);
}

// Puts the folder back as the list says it was.
ExtractionOutcome TakeBack(const platform::HeldFolder& target, const platform::HeldFolder& tools,
                           const std::wstring& sTarget, TraceScope& trace) {
  ExtractionOutcome outcome;
  outcome.bSettled = true;
  platform::TakenBack taken;
  if (!platform::RemoveListedEntries(target, tools, kCreatedListFileName, taken)) {
    KeepList(outcome, sTarget, trace);
    ++taken.nLeft;
  }
  LogKept(taken.vNotPutBack, kNotPutBackFormat, trace);
  LogTakenBack(taken, trace);
  outcome.nLeft = taken.nLeft;
  outcome.vKept = std::move(taken.vNotPutBack);
  return outcome;
}

// The extraction stands: the files it replaced and kept aside go.
ExtractionOutcome Tidy(const platform::HeldFolder& target, const platform::HeldFolder& tools,
                       const std::wstring& sTarget, TraceScope& trace) {
  ExtractionOutcome outcome;
  outcome.bSettled = true;
  outcome.bStands = true;
  const bool bRead = platform::RemoveKeptFiles(target, tools, kCreatedListFileName, outcome.vKept);
  if (!bRead) KeepList(outcome, sTarget, trace);
  trace.Log(kLevelAlways, kStandsText + platform::EscapeOutsideText(sTarget));
  LogKept(outcome.vKept, kKeptNotRemovedFormat, trace);
  outcome.nLeft = outcome.vKept.size();
  if (outcome.nLeft != 0) {
    CString strLine;
    strLine.Format(kKeptLeftFormat, static_cast<unsigned>(outcome.nLeft));
    trace.Log(kLevelError, strLine);
  }
  return outcome;
}

// The folder by its path, entered one component at a time without
// following a link; only the very folder the list was made for.
bool OpenListedTarget(const platform::ListHead& head, platform::HeldFolder& target) {
  if (head.sPath.empty() || head.sPath[0] != '/' || !platform::EnterPath(head.sPath, target)) return false;
  struct stat info;
  return fstat(target.Descriptor(), &info) == 0 && static_cast<std::uint64_t>(info.st_dev) == head.nDevice &&
         static_cast<std::uint64_t>(info.st_ino) == head.nInode;
}

}  // namespace

TargetLock LockExtractionTarget(const platform::HeldFolder& target, platform::RunLock& lock) {
  if (!OpenTargetLock(target, lock)) return TargetLock::kUnavailable;
  return lock.TryLock(true) ? TargetLock::kTaken : TargetLock::kBusy;
}

TargetLock ExtractionTargetLock::Take(const platform::HeldFolder& target) {
  // Taken and made known in one step: an interrupted ending finds the lock
  // whose file it is to remove, or this run has made no file.
  const auto folders = LockRunFolders();
  const TargetLock eLock = LockExtractionTarget(target, m_lock);
  if (eLock == TargetLock::kTaken) HeldTargetLock() = &m_lock;
  return eLock;
}

ExtractionTargetLock::~ExtractionTargetLock() {
  const auto folders = LockRunFolders();
  if (HeldTargetLock() != &m_lock) return;
  HeldTargetLock() = nullptr;
  m_lock.RemoveFile();
  m_lock.Close();
}

void RemoveTargetLockFile() {
  if (HeldTargetLock() != nullptr) HeldTargetLock()->RemoveFile();
}

ListedExtraction::ListedExtraction(const platform::HeldFolder& target, const platform::HeldFolder& tools,
                                   const std::wstring& sTarget)
    : m_target(target), m_tools(tools), m_sTarget(sTarget) {
  const auto folders = LockRunFolders();
  Unsettled() = this;
}

ListedExtraction::~ListedExtraction() {
  const auto folders = LockRunFolders();
  if (Unsettled() == this) Unsettled() = nullptr;
}

ExtractionOutcome ListedExtraction::Settle(bool bStands, TraceScope& trace) {
  // Settled once, whichever of the run's road and the interrupted ending
  // comes first.
  const auto folders = LockRunFolders();
  if (Unsettled() != this) return ExtractionOutcome();
  Unsettled() = nullptr;
  if (bStands && !platform::MarkExtractionStands(m_tools, kCreatedListFileName)) {
    std::wstring sReason;
    GetSystemErrorText(platform::GetLastError(), sReason);
    trace.Log(kLevelError, kStandMarkFailedText + sReason);
    bStands = false;
  }
  ExtractionOutcome outcome =
      bStands ? Tidy(m_target, m_tools, m_sTarget, trace) : TakeBack(m_target, m_tools, m_sTarget, trace);
  // The list stays for the next run, whichever ending removes the run's
  // folders.
  if (outcome.bListKept) {
    for (const auto& pFolder : RunFolderList()) {
      if (&pFolder->held == &m_tools) pFolder->bLeftForSweep = true;
    }
  }
  return outcome;
}

ExtractionOutcome SettleInterruptedExtraction(TraceScope& trace) {
  ListedExtraction* pExtraction = Unsettled();
  if (pExtraction == nullptr) return ExtractionOutcome();
  return pExtraction->Settle(false, trace);
}

bool SettleKilledExtraction(const platform::HeldFolder& toolFolder, TraceScope& trace) {
  platform::ListHead head;
  if (!platform::ReadListHead(toolFolder, kCreatedListFileName, head)) {
    // A list that is there but cannot be read now waits for a later sweep.
    if (!head.bReadable) trace.Log(kLevelError, std::wstring(kCreatedListUnreadText));
    return head.bReadable;
  }
  const std::wstring sTarget = platform::Utf8ToWide(head.sPath);
  platform::HeldFolder target;
  if (!OpenListedTarget(head, target)) {
    trace.Log(kLevelError, kKilledTargetGoneText + platform::EscapeOutsideText(sTarget));
    // Its lock file goes all the same, unless a folder that has its device
    // and inode now is being extracted into.
    platform::RunLock lock;
    if (OpenTargetLock(head.nDevice, head.nInode, lock) && lock.TryLock(true)) lock.RemoveFile();
    return true;
  }
  platform::RunLock lock;
  if (LockExtractionTarget(target, lock) != TargetLock::kTaken) return false;
  trace.Log(kLevelAlways, kKilledTakenBackText + platform::EscapeOutsideText(sTarget));
  const ExtractionOutcome outcome = platform::ExtractionStands(toolFolder, kCreatedListFileName)
                                        ? Tidy(target, toolFolder, sTarget, trace)
                                        : TakeBack(target, toolFolder, sTarget, trace);
  lock.RemoveFile();
  return !outcome.bListKept;
}

namespace {

// The first few replaced files that stay kept aside, named.
std::wstring KeptNames(const std::vector<platform::KeptFile>& vKept) {
  std::wstring sNames;
  for (std::size_t i = 0; i < vKept.size() && i < kKeptNamesShown; ++i) {
    CString strName;
    strName.Format(kKeptNameFormat, Shown(vKept[i].sPath).c_str(), Shown(vKept[i].sKept).c_str(),
                   ReasonOf(vKept[i].nError).c_str());
    sNames += (i == 0 ? kKeptNamesJoinText : kKeptNameSeparator) + strName.Str();
  }
  if (vKept.size() > kKeptNamesShown) {
    CString strMore;
    strMore.Format(kMoreKeptFormat, static_cast<unsigned>(vKept.size() - kKeptNamesShown));
    sNames += strMore.Str();
  }
  return sNames;
}

}  // namespace

std::wstring OutcomeText(const ExtractionOutcome& outcome) {
  if (!outcome.bSettled) return std::wstring();
  CString strText;
  if (outcome.bStands) {
    if (outcome.bListKept) return kStandsUnsettledText;
    if (outcome.vKept.empty()) return std::wstring();
    strText.Format(kStandsKeptLeftFormat, static_cast<unsigned>(outcome.vKept.size()));
    return strText.Str() + KeptNames(outcome.vKept);
  }
  if (outcome.bListKept) return kFolderUnsettledText;
  if (outcome.nLeft == 0) return kFolderAsItWasText;
  strText.Format(kFolderNotAsItWasFormat, static_cast<unsigned>(outcome.nLeft));
  return strText.Str() + KeptNames(outcome.vKept);
}
