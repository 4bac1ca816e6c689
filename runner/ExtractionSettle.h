// An extraction into a folder of the user's either stands whole or leaves
// the folder as it found it, however the run ends. The unzip tool lists
// every change before it makes it (platform/system/CreatedEntries.h); this
// settles the extraction from that list: on the run's own road once the
// tool and the payload's digest are done, in the interrupted ending when a
// signal stops the run first, and in the next run's sweep when the run was
// killed outright or could not read its list again. One extraction into a
// folder goes at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/system/CreatedEntries.h"
#include "platform/system/RunLock.h"

namespace platform {
class HeldFolder;
}
class TraceScope;

// How a settled extraction ended for the folder.
struct ExtractionOutcome {
  bool bSettled = false;  // a listed extraction was settled
  bool bStands = false;   // it stands; else it was taken back
  std::size_t nLeft = 0;  // entries that could not be taken back or tidied
  // The replaced files that stay under their kept names.
  std::vector<platform::KeptFile> vKept;
  // The list could not be read whole: it and its folder stay for the next
  // run's sweep, which settles the folder again.
  bool bListKept = false;
};

// Takes the lock that keeps a second extraction out of the held target
// (a private file of the running user's in the program's locks folder,
// named by the folder's device and inode), without waiting. Its file goes
// once the extraction has settled, the lock still held (RunLock::RemoveFile).
enum class TargetLock { kTaken, kBusy, kUnavailable };
TargetLock LockExtractionTarget(const platform::HeldFolder& target, platform::RunLock& lock);

// The run's own extraction lock, from its taking to the end of the
// extraction, when it is let go and its file removed. A run that ends
// interrupted meanwhile removes the file in its ending
// (RemoveTargetLockFile); one killed outright leaves it to the next run's
// settling of its extraction.
class ExtractionTargetLock {
 public:
  ExtractionTargetLock() = default;
  ~ExtractionTargetLock();
  ExtractionTargetLock(const ExtractionTargetLock&) = delete;
  ExtractionTargetLock& operator=(const ExtractionTargetLock&) = delete;

  TargetLock Take(const platform::HeldFolder& target);

 private:
  platform::RunLock m_lock;
};

// For the interrupted ending, once it has done with the target: the file of
// the extraction lock the run holds goes (the lock goes with the process).
// Under LockRunFolders().
void RemoveTargetLockFile();

// One extraction whose changes are listed, from the tool's start until it
// is settled; the interrupted ending settles it when the run's own road
// does not get to.
class ListedExtraction {
 public:
  ListedExtraction(const platform::HeldFolder& target, const platform::HeldFolder& tools, const std::wstring& sTarget);
  ~ListedExtraction();
  ListedExtraction(const ListedExtraction&) = delete;
  ListedExtraction& operator=(const ListedExtraction&) = delete;

  // bStands: the tool succeeded and the digest holds. The extraction is
  // marked as standing and the files kept aside go; when the mark cannot
  // be written, or when !bStands, it is taken back.
  ExtractionOutcome Settle(bool bStands, TraceScope& trace);

 private:
  const platform::HeldFolder& m_target;
  const platform::HeldFolder& m_tools;
  std::wstring m_sTarget;
};

// For the interrupted ending: an extraction still unsettled is taken back
// (or, marked as standing, tidied). Under LockRunFolders().
ExtractionOutcome SettleInterruptedExtraction(TraceScope& trace);

// For the sweep: the list a killed run left in its tools folder settles
// that run's extraction, when its folder is still where it was and no
// extraction holds it; the extraction's lock file goes with it, and also
// when the folder has gone. False when it must wait for a later sweep (the
// folder is busy, or the list could not be read whole): the tools folder
// is then kept.
bool SettleKilledExtraction(const platform::HeldFolder& toolFolder, TraceScope& trace);

// The console's word on the folder after a failed extraction, and after
// one that stands with files it replaced still kept aside; empty when
// nothing was settled or there is nothing to say.
std::wstring OutcomeText(const ExtractionOutcome& outcome);
