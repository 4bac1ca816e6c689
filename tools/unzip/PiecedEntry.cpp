#include "PiecedEntry.h"

#include "EntryRules.h"
#include "PieceTable.h"
#include "UnzipTexts.h"
#include "ZipLayout.h"
#include "platform/system/ExactIo.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace unzip {

namespace {

constexpr std::size_t kSlotInput = kPieceSlotBytes / 2;
// What one write call hands the kernel, as the large entry's writer does
// (LargeEntry.cpp says why).
constexpr std::size_t kWritePiece = 128 * 1024;
// Literals of the final block that follows a piece, each below 144 so that
// its fixed code is 8 bits long.
constexpr std::size_t kCanaryBytes = 16;
constexpr unsigned kCanaryLiterals = 144;

// The final block each piece but the last is followed by: fixed codes for
// literals drawn at random once a run, then the end-of-block code. It is
// Huffman-coded on purpose: a piece that ends inside a stored block would
// copy a stored block's bytes out as they stand, but none copies these
// bytes out as the literals they code, and a piece that ends inside a
// block of codes of its own cannot know them.
struct Terminator {
  unsigned char canary[kCanaryBytes];
  unsigned char bytes[32];
  std::size_t nBytes = 0;
};

std::uint8_t Reversed(std::uint8_t v) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    r = static_cast<std::uint8_t>((r << 1) | ((v >> i) & 1));
  }
  return r;
}

const Terminator& TheTerminator() {
  static Terminator terminator;
  static std::once_flag once;
  std::call_once(once, [] {
    Terminator& t = terminator;
    if (getrandom(t.canary, sizeof t.canary, 0) != static_cast<ssize_t>(sizeof t.canary)) {
      // Without the kernel's bytes the clock and the process vary the
      // literals from run to run all the same.
      std::uint64_t nSeed =
          static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(time(nullptr));
      for (unsigned char& c : t.canary) {
        nSeed = nSeed * 6364136223846793005ULL + 1442695040888963407ULL;
        c = static_cast<unsigned char>(nSeed >> 56);
      }
    }
    std::uint32_t nBits = 0;
    int nCount = 0;
    auto put = [&](std::uint32_t nValue, int nWidth) {
      nBits |= nValue << nCount;
      nCount += nWidth;
      while (nCount >= 8) {
        t.bytes[t.nBytes++] = static_cast<unsigned char>(nBits & 0xFF);
        nBits >>= 8;
        nCount -= 8;
      }
    };
    put(1, 1);  // final
    put(1, 2);  // fixed codes
    for (unsigned char& c : t.canary) {
      c = static_cast<unsigned char>(c % kCanaryLiterals);
      put(Reversed(static_cast<std::uint8_t>(0x30 + c)), 8);  // codes go most significant bit first
    }
    put(0, 7);  // end of block
    if (nCount > 0) {
      put(0, 8 - nCount);
    }
  });
  return terminator;
}

// What the threads share for one entry.
struct PieceRun {
  const ziplayout::PieceTable& table;
  const StoredFacts& facts;
  int nArchiveFd;
  std::uint64_t nDataOffset;
  int nFd;
  const std::string& sShown;
  std::vector<std::uint64_t> vOffsets;  // each piece's first compressed byte, from the data's start
  std::vector<std::uint32_t> vCrcs;
  std::atomic<std::size_t> nNext{0};
  std::atomic<int> nOutcome{0};  // a PiecedResult other than Written ends the run
  std::mutex lock;
  std::string sError;

  PieceRun(const ziplayout::PieceTable& t, const StoredFacts& f, int nArchive, std::uint64_t nData, int nOut,
           const std::string& sName)
      : table(t), facts(f), nArchiveFd(nArchive), nDataOffset(nData), nFd(nOut), sShown(sName) {}

  void End(PiecedResult eResult, const std::string& sWhy = std::string()) {
    std::lock_guard<std::mutex> guard(lock);
    int nExpected = 0;
    if (nOutcome.compare_exchange_strong(nExpected, static_cast<int>(eResult))) {
      sError = sWhy;
    }
  }

  std::uint64_t SizeOf(std::size_t nPiece) const {
    const std::uint64_t nStart = static_cast<std::uint64_t>(nPiece) * table.nPieceSize;
    return std::min<std::uint64_t>(table.nPieceSize, facts.nSize - nStart);
  }

  // One piece, inflated in its slot and written; false once the run ends.
  bool Piece(std::size_t nPiece, libdeflate_decompressor* pInflater, char* pSlot) {
    const Terminator& t = TheTerminator();
    const bool bLast = nPiece + 1 == table.vCompressed.size();
    const std::size_t nIn = table.vCompressed[nPiece];
    const std::size_t nSize = static_cast<std::size_t>(SizeOf(nPiece));
    char* pIn = pSlot;
    char* pOut = pSlot + kSlotInput;
    if (!platform::exact::ReadAt(nArchiveFd, nDataOffset + vOffsets[nPiece], pIn, nIn)) {
      End(PiecedResult::Disagrees);
      return false;
    }
    const std::size_t nTail = bLast ? 0 : t.nBytes;
    const std::size_t nMade = nSize + (bLast ? 0 : kCanaryBytes);
    std::memcpy(pIn + nIn, t.bytes, nTail);
    std::size_t nInUsed = 0, nOutUsed = 0;
    if (libdeflate_deflate_decompress_ex(pInflater, pIn, nIn + nTail, pOut, nMade, &nInUsed, &nOutUsed) !=
            LIBDEFLATE_SUCCESS ||
        nInUsed != nIn + nTail || nOutUsed != nMade || std::memcmp(pOut + nSize, t.canary, nMade - nSize) != 0) {
      End(PiecedResult::Disagrees);
      return false;
    }
    vCrcs[nPiece] = libdeflate_crc32(0, pOut, nSize);
    if (!platform::exact::WriteAllAt(nFd, static_cast<std::uint64_t>(nPiece) * table.nPieceSize, pOut, nSize,
                                     kWritePiece)) {
      End(PiecedResult::Failed, Describe(kMsgWriteFile, ErrnoText(sShown)));
      return false;
    }
    return true;
  }

  void Work(char* pSlot) {
    libdeflate_decompressor* pInflater = libdeflate_alloc_decompressor();
    if (pInflater == nullptr) {
      return;  // the other threads take its pieces
    }
    while (nOutcome == 0) {
      const std::size_t nPiece = nNext++;
      if (nPiece >= table.vCompressed.size() || !Piece(nPiece, pInflater, pSlot)) {
        break;
      }
    }
    libdeflate_free_decompressor(pInflater);
  }
};

}  // namespace

bool PiecesFit(const ziplayout::PieceTable& table, const StoredFacts& facts) {
  if (table.nPieceSize == 0 || table.nPieceSize > kMaxPieceSize || facts.nSize == 0 ||
      ziplayout::PieceCount(facts.nSize, table.nPieceSize) != table.vCompressed.size()) {
    return false;
  }
  const std::size_t nRoom = kSlotInput - TheTerminator().nBytes;
  std::uint64_t nTotal = 0;
  for (const std::uint32_t nCompressed : table.vCompressed) {
    if (nCompressed == 0 || nCompressed > nRoom) {
      return false;
    }
    nTotal += nCompressed;
  }
  return nTotal == facts.nCompressedSize;
}

PiecedResult InflatePieces(int nArchiveFd, std::uint64_t nDataOffset, const StoredFacts& facts,
                           const ziplayout::PieceTable& table, int nFd, unsigned nThreads, char* pMemory,
                           const std::string& sShown, std::string& sError) {
  PieceRun run(table, facts, nArchiveFd, nDataOffset, nFd, sShown);
  const std::size_t nPieces = table.vCompressed.size();
  run.vOffsets.resize(nPieces);
  run.vCrcs.resize(nPieces);
  std::uint64_t nAt = 0;
  for (std::size_t i = 0; i < nPieces; ++i) {
    run.vOffsets[i] = nAt;
    nAt += table.vCompressed[i];
  }
  const unsigned nWanted = static_cast<unsigned>(std::min<std::size_t>({std::max(1U, nThreads), kPieceSlots, nPieces}));
  std::vector<std::thread> vHelpers;
  for (unsigned k = 1; k < nWanted; ++k) {
    try {
      vHelpers.emplace_back(&PieceRun::Work, &run, pMemory + k * kPieceSlotBytes);
    } catch (const std::system_error&) {
      break;  // the threads that did start share the pieces
    }
  }
  run.Work(pMemory);
  for (std::thread& helper : vHelpers) {
    helper.join();
  }
  if (run.nOutcome != 0) {
    sError = run.sError;
    return static_cast<PiecedResult>(run.nOutcome.load());
  }
  if (run.nNext < nPieces) {
    return PiecedResult::Disagrees;  // no thread could inflate
  }
  std::uint32_t nCrc = run.vCrcs[0];
  for (std::size_t i = 1; i < nPieces; ++i) {
    nCrc = static_cast<std::uint32_t>(crc32_combine64(nCrc, run.vCrcs[i], static_cast<z_off64_t>(run.SizeOf(i))));
  }
  return nCrc == facts.nCrc ? PiecedResult::Written : PiecedResult::Disagrees;
}

}  // namespace unzip
