// Writes one large deflated entry on several threads. An entry whose stream
// comes in pieces (PieceTable.h) that agree with it has its pieces inflated
// side by side (PiecedEntry.h); any other is inflated in one piece, with
// its inflating and its writing on two threads. Streamed on one thread, such an entry waits for each piece to be
// copied into the page cache before it inflates the next, and the copy
// costs more than the inflating; here the worker inflates into one of two
// large buffers while a writer thread writes the other. One entry at a time
// in the whole tool takes this way (the buffers count against the tool's
// memory budget); meanwhile the others are streamed as usual.
//
// It checks what the streamed way checks: never more than the declared size
// is written (the inflater's room is one byte more than what is left, and a
// piece past it fails the entry before it reaches the writer), the data may
// not fall short, and the CRC must hold. It does not create, name, replace
// or remove the file: the caller gives an open, empty descriptor and removes
// the file when the entry fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct z_stream_s;

namespace unzip {

struct StoredFacts;

// The memory the one entry taking this way holds (its buffers), kept once
// it was first taken.
extern const std::uint64_t kLargeEntryMemory;

enum class LargeResult {
  Written,   // the whole entry is in the file and its CRC holds
  NotTaken,  // nothing done (another entry holds the way, or no thread): stream it
  Failed,    // sError says why; the file may hold some of the data
};

class LargeEntryWriter {
 public:
  // Deflated entries of at least nFromSize bytes take this way, and those
  // in pieces from 16 MiB when that is less; the pieces of one are
  // inflated on up to nThreads threads.
  LargeEntryWriter(std::uint64_t nFromSize, unsigned nThreads);
  ~LargeEntryWriter();
  LargeEntryWriter(const LargeEntryWriter&) = delete;
  LargeEntryWriter& operator=(const LargeEntryWriter&) = delete;

  bool Wants(const StoredFacts& facts) const;
  LargeResult Write(int nArchiveFd, std::uint64_t nDataOffset, const StoredFacts& facts, int nFd,
                    const std::string& sShown, std::string& sError);

 private:
  struct Pipe;
  bool InflateInto(Pipe& pipe, int nArchiveFd, std::uint64_t nDataOffset, const StoredFacts& facts,
                   const std::string& sShown, std::string& sError);

  std::uint64_t m_nFromSize;
  unsigned m_nThreads;
  std::unique_ptr<struct z_stream_s> m_pStream;
  bool m_bStreamReady = false;
};

}  // namespace unzip
