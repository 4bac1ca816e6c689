// The digests that seal a package file: one over its head (the program
// image and the resource block, which hold every piece of code the package
// runs) and one over its payload (everything after the block, to the end of
// the file), so the small head is checked at every start and the payload
// only while it is read.
//
// The covered bytes are cut into pieces of kDigestPieceSize; each piece gets
// its SHA-256 and the digest is the SHA-256 of those piece digests in order,
// so the pieces are hashed on several cores (small pieces share the work out
// evenly) and a check keeps pace with the disk. A field of 32 bytes that
// holds the digest itself is read as zeros. This only computes digests;
// where the fields lie and when a check runs is the resource block's
// business (docs/package-format.md).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

constexpr std::size_t kPackageDigestSize = 32;
constexpr std::uint64_t kDigestPieceSize = 1024 * 1024;
using PackageDigest = std::array<unsigned char, kPackageDigestSize>;
// No field to read as zeros.
constexpr std::uint64_t kNoDigestField = ~std::uint64_t{0};

// Reads exactly nSize bytes at nOffset of the package file; false when the
// file ends first or cannot be read. Called from several threads at once.
using PackageReader = std::function<bool(std::uint64_t nOffset, void* pBuffer, std::size_t nSize)>;

// The most threads a digest is computed on; beyond this the pieces wait on
// memory, not on the hash.
constexpr unsigned kMaxDigestThreads = 8;

// How pieces are hashed: two at a time on the processor's SHA instructions
// where it has them, else by the library; or by the library alone.
enum class PieceHashing { kFastest, kLibraryOnly };

// A digest of the bytes [nStart, nEnd), the digest field at nFieldOffset
// (or kNoDigestField) read as zeros, hashed on threads of its own while the
// caller does other work: on nThreads from construction on (none: all the
// work waits for Finish). Each thread reads a piece in parts that stay in
// its core's cache while they are hashed. A run dropped unfinished stops
// its threads at their next piece.
class PackageDigestRun {
 public:
  PackageDigestRun(PackageReader read, std::uint64_t nStart, std::uint64_t nEnd, std::uint64_t nFieldOffset,
                   unsigned nThreads, PieceHashing hashing = PieceHashing::kFastest);
  ~PackageDigestRun();
  PackageDigestRun(const PackageDigestRun&) = delete;
  PackageDigestRun& operator=(const PackageDigestRun&) = delete;
  // Waits for the digest; the calling thread and more, up to nMaxThreads in
  // all (fewer when the process may run on fewer cores), take on what is
  // left. False when a read fails or the range is reversed.
  bool Finish(PackageDigest& digest, unsigned nMaxThreads = kMaxDigestThreads);
  // Gives the digest up from any thread: the threads stop at their next
  // piece and are waited for, so none is left behind when the process ends
  // at once. Finish then fails.
  void Stop();

 private:
  struct Shared;
  void StartThreads(unsigned nCount);
  void JoinThreads();
  std::unique_ptr<Shared> m_pShared;
  std::mutex m_threadsLock;  // Finish, Stop and the destructor wait for the threads under it
  std::vector<std::thread> m_threads;
};

// The digest computed at once, on at most nMaxThreads threads.
bool ComputePackageDigest(const PackageReader& read, std::uint64_t nStart, std::uint64_t nEnd,
                          std::uint64_t nFieldOffset, PackageDigest& digest, unsigned nMaxThreads = kMaxDigestThreads,
                          PieceHashing hashing = PieceHashing::kFastest);

// The cores this process may run on.
unsigned UsableCores();

}  // namespace platform
