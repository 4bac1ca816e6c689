#include "platform/PackageDigest.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <nettle/sha2.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Each thread reads a piece in parts that stay in its core's cache while they
// are hashed; a part of a whole piece or more waits on memory and on faulting
// in its own buffer.
constexpr std::size_t kReadSize = 128 * 1024;
// Beyond this the pieces wait on memory, not on the hash.
constexpr unsigned kMaxThreads = 8;

unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Hashes every piece with hashPiece on up to nMaxThreads threads (this one
// among them) and combines the piece digests; false when a piece fails.
bool HashAllPieces(std::size_t nPieces, unsigned nMaxThreads,
                   const std::function<bool(std::size_t, PackageDigest&)>& hashPiece, PackageDigest& digest) {
  std::vector<PackageDigest> pieces(nPieces);
  std::atomic<std::size_t> nNext{0};
  std::atomic<bool> bFailed{false};
  auto work = [&] {
    for (std::size_t nPiece = nNext++; nPiece < nPieces && !bFailed; nPiece = nNext++) {
      if (!hashPiece(nPiece, pieces[nPiece])) bFailed = true;
    }
  };
  const unsigned nThreads = static_cast<unsigned>(
      std::min<std::size_t>({UsableCores(), std::max(1u, nMaxThreads), std::max<std::size_t>(nPieces, 1)}));
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < nThreads; ++i) {
    // Fewer threads only make the check slower.
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& worker : workers) worker.join();
  if (bFailed) return false;
  sha256_ctx context;
  sha256_init(&context);
  for (const PackageDigest& piece : pieces) sha256_update(&context, piece.size(), piece.data());
  sha256_digest(&context, kPackageDigestSize, digest.data());
  return true;
}

std::size_t PieceCount(std::uint64_t nStart, std::uint64_t nEnd) {
  return static_cast<std::size_t>((nEnd - nStart + kDigestPieceSize - 1) / kDigestPieceSize);
}

void BlankDigestField(std::uint64_t nFieldOffset, std::uint64_t nOffset, unsigned char* pData, std::size_t nSize) {
  if (nFieldOffset == kNoDigestField) return;
  const std::uint64_t nFrom = std::max(nOffset, nFieldOffset);
  const std::uint64_t nTo = std::min(nOffset + nSize, nFieldOffset + kPackageDigestSize);
  if (nFrom < nTo) std::memset(pData + (nFrom - nOffset), 0, static_cast<std::size_t>(nTo - nFrom));
}

// A mapped file cut short while it is hashed faults with SIGBUS; the thread
// that hashes leaves the piece through its own jump, any other fault keeps
// the action it had.
thread_local sigjmp_buf* t_pPieceJump = nullptr;
struct sigaction g_previousBusAction;

void OnBusError(int nSignal) {
  if (t_pPieceJump != nullptr) siglongjmp(*t_pPieceJump, 1);
  sigaction(nSignal, &g_previousBusAction, nullptr);
}

void CatchBusErrors() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = OnBusError;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    sigaction(SIGBUS, &action, &g_previousBusAction);
  });
}

bool HashMapped(const void* pData, std::size_t nSize, sha256_ctx& context) {
  sigjmp_buf jump;
  volatile bool bDone = false;
  if (sigsetjmp(jump, 1) == 0) {
    t_pPieceJump = &jump;
    sha256_update(&context, nSize, static_cast<const std::uint8_t*>(pData));
    bDone = true;
  }
  t_pPieceJump = nullptr;
  return bDone;
}

}  // namespace

bool ComputePackageDigest(const PackageReader& read, std::uint64_t nStart, std::uint64_t nEnd,
                          std::uint64_t nFieldOffset, PackageDigest& digest) {
  if (nEnd < nStart) return false;
  auto hashPiece = [&](std::size_t nPiece, PackageDigest& piece) {
    thread_local std::vector<unsigned char> buffer;
    buffer.resize(kReadSize);
    sha256_ctx context;
    sha256_init(&context);
    std::uint64_t nOffset = nStart + nPiece * kDigestPieceSize;
    const std::uint64_t nPieceEnd = std::min(nEnd, nOffset + kDigestPieceSize);
    while (nOffset < nPieceEnd) {
      const std::size_t nWant = static_cast<std::size_t>(std::min<std::uint64_t>(nPieceEnd - nOffset, buffer.size()));
      if (!read(nOffset, buffer.data(), nWant)) return false;
      BlankDigestField(nFieldOffset, nOffset, buffer.data(), nWant);
      sha256_update(&context, nWant, buffer.data());
      nOffset += nWant;
    }
    sha256_digest(&context, kPackageDigestSize, piece.data());
    return true;
  };
  return HashAllPieces(PieceCount(nStart, nEnd), kMaxThreads, hashPiece, digest);
}

bool ComputeMappedDigest(int nFd, std::uint64_t nStart, std::uint64_t nEnd, unsigned nMaxThreads,
                         PackageDigest& digest, std::string& sError) {
  struct stat info {};
  if (nEnd < nStart || fstat(nFd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) < nEnd) {
    sError = "the package file is shorter than it was built";
    return false;
  }
  CatchBusErrors();
  const std::uint64_t nPage = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  std::atomic<bool> bCutShort{false};
  auto hashPiece = [&](std::size_t nPiece, PackageDigest& piece) {
    const std::uint64_t nOffset = nStart + nPiece * kDigestPieceSize;
    const std::uint64_t nPieceEnd = std::min(nEnd, nOffset + kDigestPieceSize);
    const std::uint64_t nMapStart = nOffset - nOffset % nPage;
    const std::size_t nMapSize = static_cast<std::size_t>(nPieceEnd - nMapStart);
    void* pMap = mmap(nullptr, nMapSize, PROT_READ, MAP_SHARED, nFd, static_cast<off_t>(nMapStart));
    if (pMap == MAP_FAILED) return false;
    // The kernel reads ahead more for a mapping read from front to back.
    madvise(pMap, nMapSize, MADV_SEQUENTIAL);
    sha256_ctx context;
    sha256_init(&context);
    const bool bHashed = HashMapped(static_cast<const char*>(pMap) + (nOffset - nMapStart),
                                    static_cast<std::size_t>(nPieceEnd - nOffset), context);
    munmap(pMap, nMapSize);
    if (!bHashed) bCutShort = true;
    sha256_digest(&context, kPackageDigestSize, piece.data());
    return bHashed;
  };
  if (HashAllPieces(PieceCount(nStart, nEnd), nMaxThreads, hashPiece, digest)) return true;
  sError = bCutShort ? "the package file was cut short while it was read" : "the package file cannot be read";
  return false;
}

}  // namespace platform
