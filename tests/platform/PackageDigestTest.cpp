// The package digest's format.
#include "platform/packagefile/PackageDigest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>
#include <string>

#include <nettle/sha2.h>

#include "platform/packagefile/Sha256Lanes.h"

namespace {

// The format the builder and every runner must agree on, computed here the
// plain way: the SHA-256 of the 1 MiB pieces' SHA-256s, a field read as
// zeros; the same on one thread or several, wherever the range starts.
TEST(PackageDigest, IsTheDigestOfThePiecesDigests) {
  const std::uint64_t nPiece = platform::kDigestPieceSize;
  std::string sBytes(3 * nPiece + 5000, '\0');
  for (std::size_t i = 0; i < sBytes.size(); ++i) sBytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  const platform::PackageReader read = [&sBytes](std::uint64_t nOffset, void* pBuffer, std::size_t nSize) {
    if (nOffset > sBytes.size() || nSize > sBytes.size() - nOffset) return false;
    std::memcpy(pBuffer, sBytes.data() + nOffset, nSize);
    return true;
  };
  auto reference = [&sBytes](std::uint64_t nStart, std::uint64_t nEnd, std::uint64_t nField) {
    std::string sRange = sBytes.substr(nStart, nEnd - nStart);
    if (nField != platform::kNoDigestField) sRange.replace(nField - nStart, platform::kPackageDigestSize, 32, '\0');
    sha256_ctx whole;
    sha256_init(&whole);
    for (std::size_t nAt = 0; nAt < sRange.size(); nAt += nPiece) {
      const std::string sPiece = sRange.substr(nAt, nPiece);
      sha256_ctx piece;
      sha256_init(&piece);
      sha256_update(&piece, sPiece.size(), reinterpret_cast<const std::uint8_t*>(sPiece.data()));
      std::uint8_t digest[32];
      sha256_digest(&piece, 32, digest);
      sha256_update(&whole, 32, digest);
    }
    platform::PackageDigest digest{};
    sha256_digest(&whole, 32, digest.data());
    return digest;
  };
  const struct {
    const char* szCase;
    std::uint64_t nStart, nEnd, nField;
  } ranges[] = {
      {"empty", 777, 777, platform::kNoDigestField},
      {"one byte", 4097, 4098, platform::kNoDigestField},
      {"one whole piece", 1234, 1234 + nPiece, platform::kNoDigestField},
      {"a piece and a byte", 1234, 1235 + nPiece, platform::kNoDigestField},
      {"a field across a piece's end", 0, sBytes.size(), nPiece - 7},
      // Pieces hashed in pairs: one left alone, and a pair of a whole and a
      // short piece.
      {"three pieces, the last short", 100, 100 + 2 * nPiece + 5000, platform::kNoDigestField},
      {"two pieces, the last short", 100, 100 + nPiece + 64, platform::kNoDigestField},
  };
  for (const auto& range : ranges) {
    for (auto hashing : {platform::PieceHashing::kFastest, platform::PieceHashing::kLibraryOnly}) {
      const platform::PackageDigest expected = reference(range.nStart, range.nEnd, range.nField);
      for (unsigned nThreads : {1u, 4u}) {
        platform::PackageDigest digest{};
        ASSERT_TRUE(
            platform::ComputePackageDigest(read, range.nStart, range.nEnd, range.nField, digest, nThreads, hashing));
        EXPECT_EQ(digest, expected) << range.szCase << ", " << nThreads;
      }
      // Begun on threads beside other work, finished on more.
      for (unsigned nBeside : {1u, 3u}) {
        platform::PackageDigestRun run(read, range.nStart, range.nEnd, range.nField, nBeside, hashing);
        platform::PackageDigest digest{};
        ASSERT_TRUE(run.Finish(digest));
        EXPECT_EQ(digest, expected) << range.szCase << ", " << nBeside << " beside";
      }
    }
  }
  platform::PackageDigest digest{};
  EXPECT_FALSE(platform::ComputePackageDigest(read, 0, sBytes.size() + 1, platform::kNoDigestField, digest));
  platform::PackageDigestRun cut(read, 0, sBytes.size() + 1, platform::kNoDigestField, 2);
  EXPECT_FALSE(cut.Finish(digest));
}

// A run nobody finishes (an extraction that ends early) stops its threads at
// their next piece instead of hashing the rest of a large payload.
TEST(PackageDigest, ARunDroppedUnfinishedStopsItsThreads) {
  std::atomic<std::uint64_t> nRead{0};
  const platform::PackageReader read = [&nRead](std::uint64_t, void* pBuffer, std::size_t nSize) {
    std::memset(pBuffer, 0, nSize);
    nRead += nSize;
    return true;
  };
  const std::uint64_t nSize = std::uint64_t{16} * 1024 * 1024 * 1024;
  { platform::PackageDigestRun run(read, 0, nSize, platform::kNoDigestField, 4); }
  EXPECT_LT(nRead.load(), nSize / 64);
}

// The hash on the processor's SHA instructions against the library's, fed
// the same bytes in every way the digest feeds it: lengths around the block
// and padding edges, cut at odd places, one stream or two side by side
// (also two whose buffered tails differ, which must not share a block run).
TEST(Sha256Lanes, AgreeWithTheLibrary) {
  if (!platform::HaveSha256Instructions()) GTEST_SKIP() << "this processor has no SHA instructions";
  std::string sBytes(70000, '\0');
  for (std::size_t i = 0; i < sBytes.size(); ++i) sBytes[i] = static_cast<char>((i * 2246822519u) >> 11);
  const auto* pBytes = reinterpret_cast<const unsigned char*>(sBytes.data());
  auto library = [pBytes](std::size_t nFrom, std::size_t nSize) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, nSize, pBytes + nFrom);
    platform::PackageDigest digest{};
    sha256_digest(&context, 32, digest.data());
    return digest;
  };
  auto end = [](platform::Sha256State& state) {
    platform::PackageDigest digest{};
    platform::Sha256End(state, digest.data());
    return digest;
  };
  for (std::size_t nSize : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 4096, 65536 + 17}) {
    for (std::size_t nCut : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, nSize / 2 + 3}) {
      if (nCut > nSize) continue;
      // One stream, fed in two parts.
      platform::Sha256State one;
      platform::Sha256Begin(one);
      platform::Sha256Add(one, pBytes, nCut);
      platform::Sha256Add(one, pBytes + nCut, nSize - nCut);
      EXPECT_EQ(end(one), library(0, nSize)) << nSize << " cut at " << nCut;
      // Two streams side by side over different bytes, the first part fed
      // to one alone so the two carry different tails into the pair.
      platform::Sha256State a, b;
      platform::Sha256Begin(a);
      platform::Sha256Begin(b);
      platform::Sha256Add(a, pBytes + 3, nCut % 64);
      platform::Sha256AddTwo(a, pBytes + 3 + nCut % 64, b, pBytes + 1000, nSize);
      EXPECT_EQ(end(a), library(3, nCut % 64 + nSize)) << nSize << " with " << nCut % 64 << " ahead";
      EXPECT_EQ(end(b), library(1000, nSize)) << nSize << " beside";
    }
  }
}

}  // namespace
