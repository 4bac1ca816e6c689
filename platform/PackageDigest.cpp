#include "platform/PackageDigest.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <nettle/sha2.h>
#include <sched.h>

namespace platform {
namespace {

// Each thread reads a piece in parts that stay in its core's cache while they
// are hashed; a part of a whole piece or more waits on memory and on faulting
// in its own buffer. (Hashing a mapping of the file instead saves the copy
// but costs more than it: a page fault for every few pages and a hash that
// reads memory, not cache.)
constexpr std::size_t kReadSize = 128 * 1024;

unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Hashes every piece with hashPiece on up to nMaxThreads threads (this one
// among them) and combines the piece digests; false when a piece fails.
// hashPiece gets the thread's own buffer of kReadSize bytes.
using PieceHasher = std::function<bool(std::size_t, PackageDigest&, std::vector<unsigned char>&)>;

bool HashAllPieces(std::size_t nPieces, unsigned nMaxThreads, const PieceHasher& hashPiece, PackageDigest& digest) {
  std::vector<PackageDigest> pieces(nPieces);
  std::atomic<std::size_t> nNext{0};
  std::atomic<bool> bFailed{false};
  // The last piece first: whoever reads the file from the front beside the
  // hash (the unzip tool) finds, on a cold cache, the back half read in
  // for it, and leaves the front half for the hash, instead of the two
  // waiting on the same pages.
  auto work = [&] {
    std::vector<unsigned char> buffer(kReadSize);
    for (std::size_t nTaken = nNext++; nTaken < nPieces && !bFailed; nTaken = nNext++) {
      const std::size_t nPiece = nPieces - 1 - nTaken;
      if (!hashPiece(nPiece, pieces[nPiece], buffer)) bFailed = true;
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

}  // namespace

bool ComputePackageDigest(const PackageReader& read, std::uint64_t nStart, std::uint64_t nEnd,
                          std::uint64_t nFieldOffset, PackageDigest& digest, unsigned nMaxThreads) {
  if (nEnd < nStart) return false;
  auto hashPiece = [&](std::size_t nPiece, PackageDigest& piece, std::vector<unsigned char>& buffer) {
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
  return HashAllPieces(PieceCount(nStart, nEnd), nMaxThreads, hashPiece, digest);
}

}  // namespace platform
