// The workers, the runs of a batch they share, and how many of them a run
// of the tool gets within its memory budget.
#include "WorkerPool.h"

#include "CreatedList.h"
#include "EntryRules.h"
#include "FileWriter.h"
#include "FolderWalker.h"
#include "LargeEntry.h"
#include "UnzipTexts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace unzip {

namespace {

// A run of neighbouring entries that one worker takes at a time: neighbours
// share folders (one open folder per worker) and archive pieces. Its bytes
// are those read and written: counted by compressed bytes alone, entries that
// compress well gather into one run that one worker writes while the rest
// idle. Small runs keep the workers' shares even; a large entry is a run of
// its own.
constexpr std::size_t kRunEntries = 128;
constexpr std::uint64_t kRunBytes = 4 * 1024 * 1024;
// The whole tool stays near this much memory: the two batches' tables, the
// large entry's buffers and the workers' buffers share it.
constexpr std::uint64_t kMemoryBudget = 24 * 1024 * 1024;
constexpr std::uint64_t kWorkerMemory = 2 * kWorkerBuffer + 64 * 1024;  // with zlib's state
// More workers than this cost CPU and gain nothing measurable on a local
// disk; -j asks for more. The runner leaves the cores beyond these to the
// payload's hash (kUnzipToolThreads there).
constexpr unsigned kDefaultMaxWorkers = 4;

unsigned AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  const long nOnline = sysconf(_SC_NPROCESSORS_ONLN);
  return nOnline > 0 ? static_cast<unsigned>(nOnline) : 1;
}

}  // namespace

unsigned WorkerCount(unsigned nAsked) {
  if (nAsked == 0) {
    const std::uint64_t nHeld = 2 * (kBatchFiles * sizeof(FileEntry) + kBatchNameBytes) + kLargeEntryMemory;
    const std::uint64_t nLeft = nHeld < kMemoryBudget ? kMemoryBudget - nHeld : 0;
    nAsked = static_cast<unsigned>(std::min<std::uint64_t>(
        {AvailableCores(), kDefaultMaxWorkers, std::max<std::uint64_t>(1, nLeft / kWorkerMemory)}));
  }
  return std::min(nAsked, kMaxWorkers);
}

// What the workers share: the index, the next run to take, the first failure.
struct WorkQueue {
  const std::vector<FileEntry>& vFiles;
  const std::vector<char>& vLeaves;
  const std::vector<std::string>& vFolders;
  const std::vector<std::uint64_t>& vFolderNumbers;        // the folders' numbers in the list
  std::vector<std::pair<std::size_t, std::size_t>> vRuns;  // [first, end) into vFiles
  std::atomic<std::size_t> nNextRun{0};
  std::atomic<bool> bFailed{false};
  std::mutex lock;
  std::string sError;

  void Fail(const std::string& sWhy) {
    std::lock_guard<std::mutex> guard(lock);
    if (!bFailed.exchange(true)) {
      sError = sWhy;
    }
  }
};

class ExtractWorker {
 public:
  ExtractWorker(unsigned nId, int nArchiveFd, int nRootFd, unsigned nUmask, std::uint64_t nLargeEntry,
                unsigned nWorkers)
      : m_walker(nRootFd, false),
        m_nArchiveFd(nArchiveFd),
        m_writer(nId, nArchiveFd, nUmask, nLargeEntry, nWorkers, m_bKeepReplaced, m_records) {}

  // Takes runs of the batch until none is left or a worker failed.
  void Run(WorkQueue* pQueue) {
    WorkQueue& queue = *pQueue;
    std::string sError;
    while (!queue.bFailed) {
      const std::size_t nRun = queue.nNextRun++;
      if (nRun >= queue.vRuns.size()) {
        break;
      }
      const auto& run = queue.vRuns[nRun];
      std::uint64_t nFirstNumber = 0;
      if (!AnnounceRun(queue, run.first, run.second, nFirstNumber)) {
        queue.Fail(Describe(kMsgCreatedList, std::strerror(errno)));
        return;
      }
      for (std::size_t i = run.first; i < run.second; ++i) {
        if (queue.bFailed) {
          break;
        }
        if (!Extract(queue, queue.vFiles[i], nFirstNumber + (i - run.first), sError)) {
          queue.Fail(sError);
          break;
        }
      }
    }
    // What became of the files announced goes out whatever happened:
    // the caller then knows each by its inode.
    if (m_bKeepReplaced && !m_records.Flush()) {
      queue.Fail(Describe(kMsgCreatedList, std::strerror(errno)));
    }
  }

 private:
  // With a list, every file of the run is announced, in one write, before
  // any of them is made.
  bool AnnounceRun(const WorkQueue& queue, std::size_t nFirst, std::size_t nEnd, std::uint64_t& nFirstNumber) {
    if (!m_bKeepReplaced) {
      return true;
    }
    std::string sIgnored;
    for (std::size_t i = nFirst; i < nEnd; ++i) {
      const FileEntry& entry = queue.vFiles[i];
      const std::string sLeaf(LeafOf(queue.vLeaves, entry));
      // Whether the name is free now: a file announced on a free name
      // and never recorded can only be one made after this moment.
      const int nFolderFd = m_walker.Open(queue.vFolders[entry.nFolder], sIgnored);
      struct stat info;
      const bool bFree =
          nFolderFd >= 0 && fstatat(nFolderFd, sLeaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
      m_records.Announce(queue.vFolderNumbers[entry.nFolder], sLeaf, bFree);
    }
    return m_records.Write(nFirstNumber);
  }

  bool Extract(const WorkQueue& queue, const FileEntry& entry, std::uint64_t nNumber, std::string& sError) {
    const std::string& sFolder = queue.vFolders[entry.nFolder];
    const std::string sLeaf(LeafOf(queue.vLeaves, entry));
    const std::string sShown = sFolder.empty() ? sLeaf : sFolder + "/" + sLeaf;
    // The local header was held against the directory before anything
    // was created; read again here, where the data is read next, it
    // costs the batch no memory and the reading thread no time.
    FileEntry file = entry;
    if (!CheckLocalHeader(m_nArchiveFd, FactsOf(entry), sShown, sError, &file.nDataOffset)) {
      return false;
    }
    const int nFolderFd = m_walker.Open(sFolder, sError);
    const FileWriter::Place place{nFolderFd, queue.vFolderNumbers[entry.nFolder], nNumber};
    return nFolderFd >= 0 && m_writer.Write(file, sLeaf, place, sShown, sError);
  }

  FolderWalker m_walker;
  int m_nArchiveFd;
  const bool m_bKeepReplaced = created::Keeping();
  created::FileRecords m_records;
  FileWriter m_writer;
};

// One batch shared out among the workers on threads of their own, while
// the next batch is read.
class BatchRun {
 public:
  explicit BatchRun(const Batch& batch)
      : m_queue{batch.vFiles, batch.vLeaves, batch.vFolders, batch.vFolderNumbers, {}, {}, {}, {}, {}} {
    std::size_t nFirst = 0;
    std::uint64_t nBytes = 0;
    for (std::size_t i = 0; i < batch.vFiles.size(); ++i) {
      nBytes += batch.vFiles[i].nCompressedSize + batch.vFiles[i].nSize;
      if (i + 1 - nFirst >= kRunEntries || nBytes >= kRunBytes || i + 1 == batch.vFiles.size()) {
        m_queue.vRuns.emplace_back(nFirst, i + 1);
        nFirst = i + 1;
        nBytes = 0;
      }
    }
  }
  ~BatchRun() { Wait(); }
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  std::size_t RunCount() const { return m_queue.vRuns.size(); }

  void Start(std::vector<std::unique_ptr<ExtractWorker>>& vWorkers) {
    const std::size_t nWorkers = std::min(vWorkers.size(), m_queue.vRuns.size());
    for (std::size_t i = 0; i < nWorkers; ++i) {
      try {
        m_vThreads.emplace_back(&ExtractWorker::Run, vWorkers[i].get(), &m_queue);
      } catch (const std::system_error&) {
        break;  // the workers that did start share the remaining runs
      }
    }
    if (m_vThreads.empty() && nWorkers > 0) {
      vWorkers[0]->Run(&m_queue);
    }
  }

  // The batch done; false with the first failure.
  bool Finish(std::string& sError) {
    Wait();
    if (m_queue.bFailed) {
      sError = m_queue.sError;
    }
    return !m_queue.bFailed;
  }

 private:
  void Wait() {
    for (std::thread& thread : m_vThreads) {
      thread.join();
    }
    m_vThreads.clear();
  }

  WorkQueue m_queue;
  std::vector<std::thread> m_vThreads;
};

WorkerPool::WorkerPool(unsigned nWorkers, int nArchiveFd, int nRootFd, unsigned nUmask, std::uint64_t nLargeEntry)
    : m_nWorkers(nWorkers),
      m_nArchiveFd(nArchiveFd),
      m_nRootFd(nRootFd),
      m_nUmask(nUmask),
      m_nLargeEntry(nLargeEntry) {}

WorkerPool::~WorkerPool() = default;

bool WorkerPool::HandOver(const Batch& batch, bool bLast, std::string& sError) {
  if (m_pRunning && !m_pRunning->Finish(sError)) {
    return false;
  }
  m_pRunning.reset(new BatchRun(batch));
  // Fewer runs than workers would leave some idle.
  const std::size_t nWanted =
      bLast && m_vWorkers.empty() ? std::min<std::size_t>(m_nWorkers, m_pRunning->RunCount()) : m_nWorkers;
  while (m_vWorkers.size() < nWanted) {
    m_vWorkers.emplace_back(new ExtractWorker(static_cast<unsigned>(m_vWorkers.size()), m_nArchiveFd, m_nRootFd,
                                              m_nUmask, m_nLargeEntry, m_nWorkers));
  }
  m_pRunning->Start(m_vWorkers);
  return true;
}

bool WorkerPool::Finish(std::string& sError) { return !m_pRunning || m_pRunning->Finish(sError); }

}  // namespace unzip
