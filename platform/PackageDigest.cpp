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

struct DigestJob {
  const PackageReader& read;
  std::uint64_t nStart;
  std::uint64_t nEnd;
  std::uint64_t nFieldOffset;
  std::vector<PackageDigest> pieces;
  std::atomic<std::size_t> nNext{0};
  std::atomic<bool> bFailed{false};
};

void BlankDigestField(const DigestJob& job, std::uint64_t nOffset, unsigned char* pData, std::size_t nSize) {
  const std::uint64_t nFrom = std::max(nOffset, job.nFieldOffset);
  const std::uint64_t nTo = std::min(nOffset + nSize, job.nFieldOffset + kPackageDigestSize);
  if (nFrom < nTo) std::memset(pData + (nFrom - nOffset), 0, static_cast<std::size_t>(nTo - nFrom));
}

bool HashPiece(DigestJob& job, std::size_t nPiece, std::vector<unsigned char>& buffer) {
  sha256_ctx context;
  sha256_init(&context);
  std::uint64_t nOffset = job.nStart + nPiece * kDigestPieceSize;
  const std::uint64_t nPieceEnd = std::min(job.nEnd, nOffset + kDigestPieceSize);
  while (nOffset < nPieceEnd) {
    const std::size_t nWant = static_cast<std::size_t>(std::min<std::uint64_t>(nPieceEnd - nOffset, buffer.size()));
    if (!job.read(nOffset, buffer.data(), nWant)) return false;
    BlankDigestField(job, nOffset, buffer.data(), nWant);
    sha256_update(&context, nWant, buffer.data());
    nOffset += nWant;
  }
  sha256_digest(&context, kPackageDigestSize, job.pieces[nPiece].data());
  return true;
}

void HashPieces(DigestJob& job) {
  std::vector<unsigned char> buffer(kReadSize);
  for (std::size_t nPiece = job.nNext++; nPiece < job.pieces.size() && !job.bFailed; nPiece = job.nNext++) {
    if (!HashPiece(job, nPiece, buffer)) job.bFailed = true;
  }
}

}  // namespace

bool ComputePackageDigest(const PackageReader& read, std::uint64_t nStart, std::uint64_t nEnd,
                          std::uint64_t nFieldOffset, PackageDigest& digest) {
  if (nEnd < nStart) return false;
  DigestJob job{read, nStart, nEnd, nFieldOffset, {}, {}, {}};
  job.pieces.resize(static_cast<std::size_t>((nEnd - nStart + kDigestPieceSize - 1) / kDigestPieceSize));
  const unsigned nThreads =
      static_cast<unsigned>(std::min<std::size_t>({UsableCores(), kMaxThreads, job.pieces.size()}));
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < nThreads; ++i) {
    // Fewer threads only make the check slower.
    try {
      workers.emplace_back(HashPieces, std::ref(job));
    } catch (const std::system_error&) {
      break;
    }
  }
  HashPieces(job);
  for (std::thread& worker : workers) worker.join();
  if (job.bFailed) return false;
  sha256_ctx context;
  sha256_init(&context);
  for (const PackageDigest& piece : job.pieces) sha256_update(&context, piece.size(), piece.data());
  sha256_digest(&context, kPackageDigestSize, digest.data());
  return true;
}

}  // namespace platform
