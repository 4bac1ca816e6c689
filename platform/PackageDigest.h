// The digest that seals a package file: everything after the program image
// (the resource block and the payload, to the end of the file) as built.
//
// The covered bytes are cut into pieces of kDigestPieceSize; each piece gets
// its SHA-256 and the digest is the SHA-256 of those piece digests in order,
// so the pieces are hashed on every core (small pieces share the work out
// evenly) and a check keeps pace with the disk. The 32 bytes of the block header that hold the digest are read as
// zeros. This only computes and compares digests; where the field lies and
// when a check runs is the resource block's business (docs/package-format.md).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

constexpr std::size_t kPackageDigestSize = 32;
constexpr std::uint64_t kDigestPieceSize = 1024 * 1024;
using PackageDigest = std::array<unsigned char, kPackageDigestSize>;

// Reads exactly nSize bytes at nOffset of the package file; false when the
// file ends first or cannot be read. Called from several threads at once.
using PackageReader = std::function<bool(std::uint64_t nOffset, void* pBuffer, std::size_t nSize)>;

// The digest of the bytes [nStart, nEnd) with the digest field at
// nFieldOffset read as zeros. False when a read fails.
bool ComputePackageDigest(const PackageReader& read, std::uint64_t nStart, std::uint64_t nEnd,
                          std::uint64_t nFieldOffset, PackageDigest& digest);

}  // namespace platform
