#include "LargeEntry.h"

#include "EntryRules.h"
#include "PieceTable.h"
#include "PiecedEntry.h"
#include "UnzipTexts.h"
#include "ZipLayout.h"
#include "platform/system/ExactIo.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace unzip {

namespace {

constexpr std::uint16_t kMethodDeflate = 8;
// Large enough that a write call's fixed cost vanishes and the two threads
// rarely wait for each other; two of them for the one entry taking this way.
constexpr std::size_t kPipeBuffer = 4 * 1024 * 1024;
constexpr std::size_t kPipeInput = 256 * 1024;
// What one write call hands the kernel. The page cache sizes its folios by
// the write: a few MiB at once asks for large ones, which memory that many
// files came and went through often has to be compacted for (seen as
// seconds of system time); this size is served at once and costs no more.
constexpr std::size_t kWritePiece = 128 * 1024;

// An entry whose stream comes in pieces takes this way from the size the
// builder starts cutting at: its pieces gain from the first few on.
constexpr std::uint64_t kPiecedFrom = 16 * 1024 * 1024;
constexpr std::size_t kPipeMemory = kPipeInput + 2 * kPipeBuffer;

// Held while an entry takes this way: one at a time in the whole tool.
std::atomic<bool> g_bPipeInUse{false};
// The holder's memory, kept from entry to entry (fresh memory costs its
// page faults again each time): the pipe's buffers, or the pieces' slots.
std::unique_ptr<char[]> g_pMemory;

class PipeClaim {
 public:
  PipeClaim() : m_bHeld(!g_bPipeInUse.exchange(true)) {}
  ~PipeClaim() {
    if (m_bHeld) {
      g_bPipeInUse = false;
    }
  }
  PipeClaim(const PipeClaim&) = delete;
  PipeClaim& operator=(const PipeClaim&) = delete;
  bool Held() const { return m_bHeld; }

 private:
  bool m_bHeld;
};

}  // namespace

const std::uint64_t kLargeEntryMemory = std::max(kPipeMemory, kPiecesMemory);

// The two buffers and the hand-over between the inflater and the writer: a
// buffer is full while the writer owns it.
struct LargeEntryWriter::Pipe {
  char* pIn = nullptr;
  char* pOut[2] = {nullptr, nullptr};
  std::size_t nFill[2] = {0, 0};
  bool bFull[2] = {false, false};
  bool bDone = false;    // the inflater hands over nothing more
  bool bFailed = false;  // the writer met an error (sError)
  std::string sError;
  std::mutex lock;
  std::condition_variable changed;

  // The writer thread: buffer after buffer, in order, until done.
  void WriteAll(int nFd, const std::string& sShown) {
    for (int k = 0;; k ^= 1) {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return bFull[k] || bDone; });
      if (!bFull[k]) {
        return;
      }
      guard.unlock();
      if (!platform::exact::WriteAll(nFd, pOut[k], nFill[k], kWritePiece)) {
        const std::string sWhy = Describe(kMsgWriteFile, ErrnoText(sShown));
        guard.lock();
        sError = sWhy;
        bFailed = true;
        changed.notify_all();
        return;
      }
      guard.lock();
      bFull[k] = false;
      changed.notify_all();
    }
  }

  // The inflater's wait for buffer k to be free; false once the writer failed.
  bool Claim(int k) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return !bFull[k] || bFailed; });
    return !bFailed;
  }

  void HandOver(int k, std::size_t nSize) {
    std::lock_guard<std::mutex> guard(lock);
    nFill[k] = nSize;
    bFull[k] = true;
    changed.notify_all();
  }

  void Finish() {
    std::lock_guard<std::mutex> guard(lock);
    bDone = true;
    changed.notify_all();
  }
};

LargeEntryWriter::LargeEntryWriter(std::uint64_t nFromSize, unsigned nThreads)
    : m_nFromSize(std::max<std::uint64_t>(1, nFromSize)), m_nThreads(nThreads), m_pStream(new z_stream()) {}

LargeEntryWriter::~LargeEntryWriter() {
  if (m_bStreamReady) {
    inflateEnd(m_pStream.get());
  }
}

bool LargeEntryWriter::Wants(const StoredFacts& facts) const {
  return facts.nMethod == kMethodDeflate && facts.nSize >= std::min(m_nFromSize, kPiecedFrom);
}

LargeResult LargeEntryWriter::Write(int nArchiveFd, std::uint64_t nDataOffset, const StoredFacts& facts, int nFd,
                                    const std::string& sShown, std::string& sError) {
  PipeClaim claim;
  if (!claim.Held()) {
    return LargeResult::NotTaken;
  }
  if (!g_pMemory) {
    g_pMemory.reset(new (std::nothrow) char[kLargeEntryMemory]);
    if (!g_pMemory) {
      return LargeResult::NotTaken;
    }
  }
  ziplayout::PieceTable table;
  if (ziplayout::ReadPieceTable(nArchiveFd, facts.nLocalOffset, table) && PiecesFit(table, facts)) {
    switch (InflatePieces(nArchiveFd, nDataOffset, facts, table, nFd, m_nThreads, g_pMemory.get(), sShown, sError)) {
      case PiecedResult::Written:
        return LargeResult::Written;
      case PiecedResult::Failed:
        return LargeResult::Failed;
      case PiecedResult::Disagrees:
        // Inflated again in one piece, from an empty file.
        if (ftruncate(nFd, 0) != 0) {
          sError = Describe(kMsgWriteFile, ErrnoText(sShown));
          return LargeResult::Failed;
        }
        break;
    }
  }
  if (facts.nSize < m_nFromSize) {
    return LargeResult::NotTaken;
  }
  Pipe pipe;
  pipe.pIn = g_pMemory.get();
  pipe.pOut[0] = pipe.pIn + kPipeInput;
  pipe.pOut[1] = pipe.pOut[0] + kPipeBuffer;
  std::thread writer;
  try {
    writer = std::thread(&Pipe::WriteAll, &pipe, nFd, std::cref(sShown));
  } catch (const std::system_error&) {
    return LargeResult::NotTaken;
  }
  const bool bInflated = InflateInto(pipe, nArchiveFd, nDataOffset, facts, sShown, sError);
  pipe.Finish();
  writer.join();
  if (pipe.bFailed) {
    sError = pipe.sError;
    return LargeResult::Failed;
  }
  return bInflated ? LargeResult::Written : LargeResult::Failed;
}

// Inflates into the pipe's buffers in turn, each handed to the writer when
// full; the CRC is taken here while a buffer is still in the cache.
bool LargeEntryWriter::InflateInto(Pipe& pipe, int nArchiveFd, std::uint64_t nDataOffset, const StoredFacts& facts,
                                   const std::string& sShown, std::string& sError) {
  z_stream& stream = *m_pStream;
  if (!(m_bStreamReady ? inflateReset(&stream) == Z_OK
                       : (m_bStreamReady = inflateInit2(&stream, -MAX_WBITS) == Z_OK))) {
    sError = Describe(kMsgReadEntry, sShown + ": " + kDetailInflate);
    return false;
  }
  stream.avail_in = 0;
  std::uint64_t nInLeft = facts.nCompressedSize;
  std::uint64_t nOutLeft = facts.nSize;
  std::uint64_t nOffset = nDataOffset;
  std::uint32_t nCrc = 0;
  int nResult = Z_OK;
  for (int k = 0; nResult != Z_STREAM_END; k ^= 1) {
    if (!pipe.Claim(k)) {
      return false;  // the writer's error is the one reported
    }
    // Room for one byte more than is left shows data past the declared
    // size before any of it reaches the writer.
    const std::size_t nRoom = static_cast<std::size_t>(std::min<std::uint64_t>(kPipeBuffer, nOutLeft + 1));
    stream.next_out = reinterpret_cast<Bytef*>(pipe.pOut[k]);
    stream.avail_out = static_cast<uInt>(nRoom);
    while (stream.avail_out > 0 && nResult != Z_STREAM_END) {
      if (stream.avail_in == 0 && nInLeft > 0) {
        const std::size_t nWant = static_cast<std::size_t>(std::min<std::uint64_t>(kPipeInput, nInLeft));
        if (!platform::exact::ReadAt(nArchiveFd, nOffset, pipe.pIn, nWant)) {
          sError = Describe(kMsgReadEntry, sShown + ": " + kDetailCutShort);
          return false;
        }
        stream.next_in = reinterpret_cast<Bytef*>(pipe.pIn);
        stream.avail_in = static_cast<uInt>(nWant);
        nOffset += nWant;
        nInLeft -= nWant;
      }
      nResult = inflate(&stream, Z_NO_FLUSH);
      if (nResult == Z_BUF_ERROR && stream.avail_in == 0 && nInLeft == 0) {
        // The compressed data ended before its stream did.
        sError = Describe(kMsgEntryTooSmall, sShown);
        return false;
      }
      if (nResult != Z_OK && nResult != Z_STREAM_END && nResult != Z_BUF_ERROR) {
        sError = Describe(kMsgReadEntry, sShown + ": " + kDetailInflate);
        return false;
      }
    }
    const std::size_t nMade = nRoom - stream.avail_out;
    if (nMade > nOutLeft) {
      sError = Describe(kMsgEntryTooLarge, sShown);
      return false;
    }
    if (nMade > 0) {
      nCrc = libdeflate_crc32(nCrc, pipe.pOut[k], nMade);
      nOutLeft -= nMade;
      pipe.HandOver(k, nMade);
    }
  }
  if (nOutLeft != 0) {
    sError = Describe(kMsgEntryTooSmall, sShown);
    return false;
  }
  if (nCrc != facts.nCrc) {
    sError = Describe(kMsgReadEntry, sShown + ": " + kDetailCrc);
    return false;
  }
  return true;
}

}  // namespace unzip
