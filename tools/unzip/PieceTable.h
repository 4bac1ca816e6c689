// The piece table: an extra field of a deflated entry that says where its
// one deflate stream was cut into pieces that inflate on their own. The
// writer ends every piece but the last with a full flush (the piece then
// ends on a byte boundary after an empty stored block, and the next one
// starts with an empty window), so the stream stays one standard stream
// that every zip reader inflates as it is, skipping the field it does not
// know; a reader that knows it may inflate the pieces side by side.
//
// The field, little-endian: id 0x6970, its data length, then a version
// byte (1), the pieces' uncompressed size (4 bytes; the last piece holds
// what is left), and each piece's compressed size (4 bytes each), in
// order. The count follows from the entry's size. This file only reads and
// writes those bytes: whether a table agrees with its stream is for the
// one who inflates it to find out, and a table never decides what an
// entry holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ziplayout {

constexpr std::uint16_t kPieceTableId = 0x6970;

struct PieceTable {
  std::uint32_t nPieceSize = 0;
  std::vector<std::uint32_t> vCompressed;  // each piece's compressed bytes
};

// The most pieces one field can list.
std::size_t MaxPieces();

// The pieces an entry of nSize bytes has in pieces of nPieceSize.
std::uint64_t PieceCount(std::uint64_t nSize, std::uint32_t nPieceSize);

// The whole field (id, length, data) for the table.
std::string WritePieceTable(const PieceTable& table);

// Adds a whole extra field to a local header written by WriteLocalHeader
// (its extra fields' length grows by the field's). False when the header's
// extra fields would pass 65,535 bytes.
bool AppendLocalExtra(std::string& sHeader, const std::string& sField);

// The table among an entry's extra fields (the bytes after its name); false
// when there is none or its own bytes do not hold together.
bool FindPieceTable(const char* pExtra, std::size_t nExtra, PieceTable& table);

// The table of the local header at nLocalOffset; false when the header
// cannot be read or holds none.
bool ReadPieceTable(int nFd, std::uint64_t nLocalOffset, PieceTable& table);

}  // namespace ziplayout
