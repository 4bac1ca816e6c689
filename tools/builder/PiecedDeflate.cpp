/*
 * Deflates one file in pieces on several threads: DeflatePieces builds one PieceQueue on its
 * stack, starts extra threads on its Work and runs Work itself as well. Each worker claims the
 * next piece number from an atomic counter. It reads and deflates that piece with its own zlib
 * stream, then blocks in HandOver until every earlier piece has gone to the sink. This way the
 * sink sees the pieces in file order and the CRC is combined in that order. The first failure is
 * recorded under the lock, and each thread stops at its next hand-over.
 */
#include "PiecedDeflate.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include "BuilderTexts.h"
#include "PieceTable.h"
#include "platform/packagefile/PackageDigest.h"
#include "platform/system/WholeFiles.h"

namespace builder {
namespace {

// More threads gain little and each holds two pieces and a deflate state.
constexpr unsigned kMaxThreads = 16;

// What the threads share: the next piece to take, the next to hand over,
// the first failure.
struct PieceQueue {
  int nFileFd;
  std::uint64_t nSize;
  std::uint32_t nPieceSize;
  std::uint64_t nPieces;
  int nLevel;
  // These refer to the caller's objects; the queue lives only inside DeflatePieces, which joins
  // every thread before it returns.
  const std::string& sName;
  const std::function<bool(const char*, std::size_t, std::string&)>& sink;
  PiecedResult& result;
  // Fetch-and-increment hands each piece number to exactly one thread; numbers past nPieces only
  // end a worker's loop.
  std::atomic<std::uint64_t> nNext{0};
  std::mutex lock;
  std::condition_variable turn;
  // The piece whose turn it is at the sink; it is read and changed only under lock.
  std::uint64_t nHandOver = 0;
  bool bFailed = false;
  std::string sError;

  PieceQueue(int nFd, std::uint64_t nBytes, std::uint32_t nPiece, int nDeflateLevel, const std::string& sFile,
             const std::function<bool(const char*, std::size_t, std::string&)>& out, PiecedResult& r)
      : nFileFd(nFd),
        nSize(nBytes),
        nPieceSize(nPiece),
        nPieces(ziplayout::PieceCount(nBytes, nPiece)),
        nLevel(nDeflateLevel),
        sName(sFile),
        sink(out),
        result(r) {}

  // Only the first reason is kept; later failures just set the flag again.
  void Fail(const std::string& sWhy) {
    std::lock_guard<std::mutex> guard(lock);
    if (!bFailed) sError = sWhy;
    bFailed = true;
    turn.notify_all();
  }

  // Waits for the piece's turn and hands its bytes over.
  bool HandOver(std::uint64_t nPiece, const char* pData, std::size_t nBytes, std::uint32_t nCrc, std::size_t nPlain) {
    std::unique_lock<std::mutex> guard(lock);
    // The sink takes pieces strictly as 0, 1, 2 and so on. A failure also ends the wait, or a
    // thread could wait forever for a piece no one will hand over.
    turn.wait(guard, [&] { return bFailed || nHandOver == nPiece; });
    if (bFailed) return false;
    std::string sWhy;
    if (!sink(pData, nBytes, sWhy)) {
      sError = sWhy;
      bFailed = true;
      turn.notify_all();
      return false;
    }
    // crc32_combine64 joins the CRC of all earlier bytes with this piece's CRC over its nPlain
    // bytes, and piece 0 starts the chain; for example, a second piece of 524288 bytes gives
    // combine(crc0, crc1, 524288).
    result.nCrc = nPiece == 0 ? nCrc : static_cast<std::uint32_t>(crc32_combine64(result.nCrc, nCrc, nPlain));
    result.nCompressedSize += nBytes;
    result.vCompressed[nPiece] = static_cast<std::uint32_t>(nBytes);
    // notify_all, since several threads may be waiting, each for a different piece.
    ++nHandOver;
    turn.notify_all();
    return true;
  }

  void Work() {
    z_stream stream{};
    // Negative window bits give raw deflate with no zlib header or trailer, as a zip entry holds
    // it.
    if (deflateInit2(&stream, nLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      Fail(std::string(kMsgZipFailed) + kMsgZipDeflate);
      return;
    }
    // A flush adds a few bytes to what the bound allows for the whole input.
    const std::size_t nOutRoom = deflateBound(&stream, nPieceSize) + 64;
    // nothrow lets a failed allocation be reported through Fail instead of an exception leaving
    // the thread.
    std::unique_ptr<char[]> pIn(new (std::nothrow) char[nPieceSize]);
    std::unique_ptr<char[]> pOut(new (std::nothrow) char[nOutRoom]);
    if (!pIn || !pOut) {
      deflateEnd(&stream);
      Fail(std::string(kMsgZipFailed) + std::strerror(ENOMEM));
      return;
    }
    for (;;) {
      const std::uint64_t nPiece = nNext++;
      if (nPiece >= nPieces) break;
      const std::uint64_t nAt = nPiece * nPieceSize;
      // The last piece may be short: 2621440 bytes in 1048576-byte pieces gives three pieces, the
      // last with 2621440 - 2097152 = 524288 bytes.
      const std::size_t nPlain = static_cast<std::size_t>(std::min<std::uint64_t>(nPieceSize, nSize - nAt));
      if (!platform::ReadExactAt(nFileFd, nAt, pIn.get(), nPlain)) {
        Fail(std::string(kMsgZipFailed) +
             (errno == EIO ? kMsgZipChanged + sName : sName + ": " + std::strerror(errno)));
        break;
      }
      const std::uint32_t nCrc = static_cast<std::uint32_t>(libdeflate_crc32(0, pIn.get(), nPlain));
      const bool bLast = nPiece + 1 == nPieces;
      stream.next_in = reinterpret_cast<Bytef*>(pIn.get());
      stream.avail_in = static_cast<uInt>(nPlain);
      stream.next_out = reinterpret_cast<Bytef*>(pOut.get());
      stream.avail_out = static_cast<uInt>(nOutRoom);
      // A full flush byte-aligns the output and empties the history, so the next piece inflates on
      // its own; only the last piece finishes the stream.
      const int nResult = deflate(&stream, bLast ? Z_FINISH : Z_FULL_FLUSH);
      // One call must take all the input and leave output room, since avail_out at 0 may mean the
      // output was cut; the reset readies the stream for whatever piece this thread claims next.
      if ((bLast ? nResult != Z_STREAM_END : nResult != Z_OK) || stream.avail_in != 0 || stream.avail_out == 0 ||
          deflateReset(&stream) != Z_OK) {
        Fail(std::string(kMsgZipFailed) + kMsgZipDeflate);
        break;
      }
      // nOutRoom minus what is left of avail_out is the number of bytes deflate wrote.
      if (!HandOver(nPiece, pOut.get(), nOutRoom - stream.avail_out, nCrc, nPlain)) break;
    }
    deflateEnd(&stream);
  }
};

}  // namespace

// Doubles the piece size until the count fits, so 1 MiB pieces that would be twice too many become
// 2 MiB pieces.
std::uint32_t PieceSizeFor(std::uint64_t nSize, std::uint32_t nPieceSize) {
  while (ziplayout::PieceCount(nSize, nPieceSize) > ziplayout::MaxPieces()) nPieceSize *= 2;
  return nPieceSize;
}

bool DeflatePieces(int nFileFd, std::uint64_t nSize, std::uint32_t nPieceSize, const PiecedSettings& settings,
                   const std::string& sName, const std::function<bool(const char*, std::size_t, std::string&)>& sink,
                   PiecedResult& result, std::string& sError) {
  result = PiecedResult();
  PieceQueue queue(nFileFd, nSize, nPieceSize, settings.nLevel, sName, sink, result);
  result.vCompressed.assign(static_cast<std::size_t>(queue.nPieces), 0);
  // The thread count comes from the settings or the usable cores, capped at kMaxThreads and at the
  // piece count, and is at least 1; for example, 8 cores and 3 pieces give 3.
  const unsigned nThreads = static_cast<unsigned>(
      std::min<std::uint64_t>({settings.nThreads > 0 ? settings.nThreads : platform::UsableCores(), kMaxThreads,
                               std::max<std::uint64_t>(1, queue.nPieces)}));
  std::vector<std::thread> vThreads;
  // The count starts at 1 because the calling thread is a worker too.
  for (unsigned i = 1; i < nThreads; ++i) {
    try {
      vThreads.emplace_back(&PieceQueue::Work, &queue);
    } catch (const std::system_error&) {
      break;  // the threads that did start share the pieces
    }
  }
  // The caller works as well, so the pieces still get done when no thread could be started.
  queue.Work();
  for (std::thread& thread : vThreads) thread.join();
  if (queue.bFailed) {
    sError = queue.sError;
    return false;
  }
  // The file must end where its size said it would.
  char cPast = 0;
  // pread returns 0 only at end of file; 1 means the file grew past nSize, and -1 is an error.
  if (pread(nFileFd, &cPast, 1, static_cast<off_t>(nSize)) != 0) {
    sError = std::string(kMsgZipFailed) + kMsgZipChanged + sName;
    return false;
  }
  return true;
}

}  // namespace builder
