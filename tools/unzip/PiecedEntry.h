// Inflates one deflated entry that carries a piece table (PieceTable.h) on
// several threads at once, each piece whole by libdeflate into a slot of
// the caller's memory and written at its own offset in the file (pwrite),
// its CRC taken alone; the entry's CRC is the pieces' CRCs combined.
//
// A table is only a hint: the pieces are taken only while they agree with
// the stream as any reader inflates it. Each piece is inflated with a fresh
// window, so a piece that refers back before its start fails; each piece
// but the last is followed, in its slot, by a final block of its own
// (random literals drawn once a run), which only a piece ending on a block
// boundary of its own, byte-aligned and not after the stream's final block,
// gives back as written: so a piece that inflates with it ends where the
// whole stream's inflater is at that byte too, and the pieces' bytes are
// the stream's bytes. The last piece must end the stream exactly at its
// end. Any piece that does not so agree, a size that differs, or a CRC that
// does not hold makes the entry Disagree: nothing is reported, and the
// caller inflates it again in one piece, as an entry without a table, so
// whatever the data holds is found and reported there. Only a failed write
// (a full disk) fails the entry here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ziplayout {
struct PieceTable;
}

namespace unzip {

struct StoredFacts;

// Pieces of up to this size are taken (the builder writes them so); an
// entry with larger ones is inflated in one piece.
constexpr std::uint32_t kMaxPieceSize = 1024 * 1024;
// Pieces in flight at once, each in one slot of the caller's memory.
constexpr unsigned kPieceSlots = 4;
constexpr std::size_t kPieceSlotBytes = 2 * (kMaxPieceSize + 32 * 1024);
constexpr std::size_t kPiecesMemory = kPieceSlots * kPieceSlotBytes;

enum class PiecedResult {
  Written,    // every byte is in the file and the CRC holds
  Disagrees,  // the table does not fit the stream: inflate in one piece
  Failed,     // sError says why (a write failed); the file may hold some data
};

// The table fits the entry: its count and sizes add up, each piece fits a
// slot. Nothing is read.
bool PiecesFit(const ziplayout::PieceTable& table, const StoredFacts& facts);

// Inflates the entry's pieces on up to nThreads threads (the caller's one
// of them) into the empty file nFd, with pMemory holding kPiecesMemory
// bytes; a table that PiecesFit.
PiecedResult InflatePieces(int nArchiveFd, std::uint64_t nDataOffset, const StoredFacts& facts,
                           const ziplayout::PieceTable& table, int nFd, unsigned nThreads, char* pMemory,
                           const std::string& sShown, std::string& sError);

}  // namespace unzip
