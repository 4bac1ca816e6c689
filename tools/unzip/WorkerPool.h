// The workers that write the files of a batch, each on a thread of its own,
// while the next batch is read. A batch's files are shared out in runs of
// neighbouring entries (neighbours share folders, one open folder per
// worker, and archive pieces); each worker takes the next run until none is
// left. The first failure in any worker stops the others and is the one
// reported. With a list of changes, every file of a run is announced in
// one write before any of them is made (CreatedList.h).
//
// The pool does not read the directory nor make folders: each batch's
// folders are made before it is handed over.
#pragma once

#include "ExtractBatch.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace unzip {

class ExtractWorker;
class BatchRun;

// How many workers to write with: nAsked, or for 0 as many as the cores
// and the memory budget allow; never more than the tool's limit.
unsigned WorkerCount(unsigned nAsked);

class WorkerPool {
 public:
  WorkerPool(unsigned nWorkers, int nArchiveFd, int nRootFd, unsigned nUmask, std::uint64_t nLargeEntry);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Waits for the batch before, then starts the workers on this one,
  // which must stay as it is until the next call or Finish. bLast: no
  // batch follows (fewer workers may do). False, with the batch before's
  // first failure in sError, when that batch failed.
  bool HandOver(const Batch& batch, bool bLast, std::string& sError);
  // Waits for the batch running; false with its first failure.
  bool Finish(std::string& sError);

 private:
  unsigned m_nWorkers;
  int m_nArchiveFd;
  int m_nRootFd;
  unsigned m_nUmask;
  std::uint64_t m_nLargeEntry;
  // Declared before the run, which its workers outlive.
  std::vector<std::unique_ptr<ExtractWorker>> m_vWorkers;
  std::unique_ptr<BatchRun> m_pRunning;
};

}  // namespace unzip
