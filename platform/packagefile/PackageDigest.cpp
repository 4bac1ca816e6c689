#include "platform/packagefile/PackageDigest.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>

#include <nettle/sha2.h>
#include <sched.h>

#include "platform/packagefile/Sha256Lanes.h"

namespace platform {
namespace {

// Each thread reads a piece in parts that stay in its core's cache while they
// are hashed; a part of a whole piece or more waits on memory and on faulting
// in its own buffer. (Hashing a mapping of the file instead saves the copy
// but costs more than it: a page fault for every few pages and a hash that
// reads memory, not cache.)
constexpr std::size_t kReadSize = 128 * 1024;

void BlankDigestField(std::uint64_t nFieldOffset, std::uint64_t nOffset, unsigned char* pData, std::size_t nSize) {
  if (nFieldOffset == kNoDigestField) return;
  const std::uint64_t nFrom = std::max(nOffset, nFieldOffset);
  const std::uint64_t nTo = std::min(nOffset + nSize, nFieldOffset + kPackageDigestSize);
  if (nFrom < nTo) std::memset(pData + (nFrom - nOffset), 0, static_cast<std::size_t>(nTo - nFrom));
}

}  // namespace

unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The work the threads share: units of one piece, or of two pieces hashed
// side by side, taken from the back. Whoever reads the file from the front
// beside the hash (the unzip tool) finds, on a cold cache, the back half
// read in for it, and leaves the front half for the hash, instead of the two
// waiting on the same pages.
struct PackageDigestRun::Shared {
  PackageReader read;
  std::uint64_t nStart = 0, nEnd = 0, nFieldOffset = kNoDigestField;
  bool bLanes = false;
  std::vector<PackageDigest> pieces;
  std::size_t nUnits = 0;
  std::atomic<std::size_t> nNext{0};
  std::atomic<bool> bFailed{false};

  std::size_t PiecesPerUnit() const { return bLanes ? 2 : 1; }

  // Reads the next part of a piece into pBuffer; its size, or 0 at the
  // piece's end. Sets bFailed when the read fails.
  std::size_t ReadPart(std::size_t nPiece, std::uint64_t nDone, unsigned char* pBuffer) {
    const std::uint64_t nPieceStart = nStart + nPiece * kDigestPieceSize;
    const std::uint64_t nPieceSize = std::min(nEnd - nPieceStart, kDigestPieceSize);
    if (nDone >= nPieceSize) return 0;
    const std::size_t nWant = static_cast<std::size_t>(std::min<std::uint64_t>(nPieceSize - nDone, kReadSize));
    if (!read(nPieceStart + nDone, pBuffer, nWant)) {
      bFailed = true;
      return 0;
    }
    BlankDigestField(nFieldOffset, nPieceStart + nDone, pBuffer, nWant);
    return nWant;
  }

  void HashByLibrary(std::size_t nPiece, unsigned char* pBuffer) {
    sha256_ctx context;
    sha256_init(&context);
    std::uint64_t nDone = 0;
    while (std::size_t nPart = ReadPart(nPiece, nDone, pBuffer)) {
      sha256_update(&context, nPart, pBuffer);
      nDone += nPart;
    }
    sha256_digest(&context, kPackageDigestSize, pieces[nPiece].data());
  }

  // Pieces nFirst and nFirst - 1 side by side (nFirst alone when it is the
  // first piece); only the range's last piece may be shorter.
  void HashByLanes(std::size_t nFirst, unsigned char* pBuffer) {
    const std::size_t nCount = std::min<std::size_t>(2, nFirst + 1);
    Sha256State states[2];
    std::uint64_t nDone = 0;
    for (std::size_t i = 0; i < nCount; ++i) Sha256Begin(states[i]);
    for (;;) {
      std::size_t parts[2] = {0, 0};
      for (std::size_t i = 0; i < nCount; ++i) parts[i] = ReadPart(nFirst - i, nDone, pBuffer + i * kReadSize);
      if (bFailed || (parts[0] == 0 && parts[1] == 0)) break;
      if (nCount == 2 && parts[0] == parts[1]) {
        Sha256AddTwo(states[0], pBuffer, states[1], pBuffer + kReadSize, parts[0]);
      } else {
        for (std::size_t i = 0; i < nCount; ++i) Sha256Add(states[i], pBuffer + i * kReadSize, parts[i]);
      }
      nDone += kReadSize;
    }
    for (std::size_t i = 0; i < nCount; ++i) Sha256End(states[i], pieces[nFirst - i].data());
  }

  void Work() {
    std::vector<unsigned char> buffer(PiecesPerUnit() * kReadSize);
    for (std::size_t nTaken = nNext++; nTaken < nUnits && !bFailed; nTaken = nNext++) {
      const std::size_t nFirst = pieces.size() - 1 - nTaken * PiecesPerUnit();
      if (bLanes) {
        HashByLanes(nFirst, buffer.data());
      } else {
        HashByLibrary(nFirst, buffer.data());
      }
    }
  }
};

PackageDigestRun::PackageDigestRun(PackageReader read, std::uint64_t nStart, std::uint64_t nEnd,
                                   std::uint64_t nFieldOffset, unsigned nThreads, PieceHashing hashing)
    : m_pShared(std::make_unique<Shared>()) {
  Shared& shared = *m_pShared;
  shared.read = std::move(read);
  shared.nStart = nStart;
  shared.nEnd = std::max(nStart, nEnd);
  shared.nFieldOffset = nFieldOffset;
  shared.bLanes = hashing == PieceHashing::kFastest && HaveSha256Instructions();
  shared.pieces.resize(static_cast<std::size_t>((shared.nEnd - nStart + kDigestPieceSize - 1) / kDigestPieceSize));
  shared.nUnits = (shared.pieces.size() + shared.PiecesPerUnit() - 1) / shared.PiecesPerUnit();
  if (nEnd < nStart) shared.bFailed = true;
  StartThreads(std::min(nThreads, UsableCores()));
}

PackageDigestRun::~PackageDigestRun() {
  // Not finished (a run ending early): nobody waits for the digest, so the
  // threads stop at their next piece instead of hashing the rest.
  Stop();
}

void PackageDigestRun::Stop() {
  m_pShared->bFailed = true;
  JoinThreads();
}

void PackageDigestRun::JoinThreads() {
  const std::lock_guard<std::mutex> lock(m_threadsLock);
  for (std::thread& thread : m_threads) thread.join();
  m_threads.clear();
}

void PackageDigestRun::StartThreads(unsigned nCount) {
  Shared& shared = *m_pShared;
  const std::lock_guard<std::mutex> lock(m_threadsLock);
  // A run given up starts none: Stop has waited for those there were.
  if (shared.bFailed) return;
  for (unsigned i = 0; i < nCount && shared.nNext + m_threads.size() < shared.nUnits; ++i) {
    // Fewer threads only make the digest slower.
    try {
      m_threads.emplace_back([&shared] { shared.Work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

bool PackageDigestRun::Finish(PackageDigest& digest, unsigned nMaxThreads) {
  Shared& shared = *m_pShared;
  const unsigned nAll = std::min(std::max(1u, nMaxThreads), UsableCores());
  unsigned nRunning = 1;
  {
    const std::lock_guard<std::mutex> lock(m_threadsLock);
    nRunning += static_cast<unsigned>(m_threads.size());
  }
  if (nAll > nRunning) StartThreads(nAll - nRunning);
  shared.Work();
  JoinThreads();
  if (shared.bFailed) return false;
  sha256_ctx context;
  sha256_init(&context);
  for (const PackageDigest& piece : shared.pieces) sha256_update(&context, piece.size(), piece.data());
  sha256_digest(&context, kPackageDigestSize, digest.data());
  return true;
}

bool ComputePackageDigest(const PackageReader& read, std::uint64_t nStart, std::uint64_t nEnd,
                          std::uint64_t nFieldOffset, PackageDigest& digest, unsigned nMaxThreads,
                          PieceHashing hashing) {
  PackageDigestRun run(read, nStart, nEnd, nFieldOffset, 0, hashing);
  return run.Finish(digest, nMaxThreads);
}

}  // namespace platform
