// Deflates one large file as one standard deflate stream cut into pieces
// that inflate on their own, on several threads: each piece of the file is
// deflated by a stream of its own (zlib, the level asked), every piece but
// the last ending with a full flush, so that it ends on a byte boundary and
// the next one starts with an empty window; one after the other, the pieces
// make one stream any reader inflates. Each thread reads its piece itself
// (pread) and hands its result over in order, so at most one piece per
// thread is held. The pieces' compressed sizes make the entry's piece table
// (tools/unzip/PieceTable.h). What is done with the bytes (the archive) is
// the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace builder {

// The pieces' size: their cost in size, measured on a concatenation of
// shared libraries at level 6, was 0.16 % (0.54 % at 256 KiB, 0.05 % at
// 4 MiB), and the unzip tool holds four of them at once in its budget.
constexpr std::uint32_t kPieceSize = 1024 * 1024;
// Files from this size are deflated so.
constexpr std::uint64_t kPiecedFrom = 16 * 1024 * 1024;

struct PiecedSettings {
  int nLevel = 6;
  std::uint32_t nPieceSize = kPieceSize;
  unsigned nThreads = 0;  // 0: the cores this process may run on
};

struct PiecedResult {
  std::uint32_t nCrc = 0;
  std::uint64_t nCompressedSize = 0;
  std::vector<std::uint32_t> vCompressed;  // each piece's compressed size
};

// The piece size for a file of nSize bytes: the settings' one, doubled
// while the table would list more pieces than its field holds.
std::uint32_t PieceSizeFor(std::uint64_t nSize, std::uint32_t nPieceSize);

// Deflates exactly nSize bytes of nFileFd (from its start) in pieces of
// nPieceSize, handing each piece's bytes to sink in order. A file that is
// no longer nSize bytes fails (sError names sName).
bool DeflatePieces(int nFileFd, std::uint64_t nSize, std::uint32_t nPieceSize, const PiecedSettings& settings,
                   const std::string& sName, const std::function<bool(const char*, std::size_t, std::string&)>& sink,
                   PiecedResult& result, std::string& sError);

}  // namespace builder
