/*
 * Reads and writes the piece table's extra field: WritePieceTable builds the field's bytes, and
 * AppendLocalExtra adds them to a local header and raises its extra length. ReadPieceTable reads a
 * local header's fixed 30 bytes and then its extra bytes from the archive, and FindPieceTable
 * walks those fields until the table's id.
 */
#include "PieceTable.h"

#include "ZipLayout.h"
#include "platform/system/ExactIo.h"
#include "platform/system/LittleEndian.h"

namespace ziplayout {
namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kFieldHead = 4;      // id and length
constexpr std::size_t kTableHead = 1 + 4;  // version and piece size
constexpr std::size_t kMaxExtra = 0xFFFF;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kExtraLengthAt = 28;
constexpr std::uint32_t kLocalSignature = 0x04034b50;

using platform::AppendLe;
using platform::ReadLe;
using platform::exact::ReadAt;

}  // namespace

// The field's data length is 2 bytes, minus the 4-byte field head and the 5-byte table head:
// (65535 - 9) / 4 gives 16381 pieces.
std::size_t MaxPieces() { return (kMaxExtra - kFieldHead - kTableHead) / 4; }

std::uint64_t PieceCount(std::uint64_t nSize, std::uint32_t nPieceSize) {
  // Rounds up: 10 bytes in pieces of 4 give 3 pieces; a zero piece size gives 0.
  return nPieceSize == 0 ? 0 : (nSize + nPieceSize - 1) / nPieceSize;
}

std::string WritePieceTable(const PieceTable& table) {
  std::string s;
  AppendLe(s, kPieceTableId, 2);
  // The length counts only the data after the id and length: the version byte, the piece size and
  // 4 bytes per piece.
  AppendLe(s, static_cast<std::uint32_t>(kTableHead + 4 * table.vCompressed.size()), 2);
  s.push_back(static_cast<char>(kVersion));
  AppendLe(s, table.nPieceSize, 4);
  for (const std::uint32_t nSize : table.vCompressed) AppendLe(s, nSize, 4);
  return s;
}

bool AppendLocalExtra(std::string& sHeader, const std::string& sField) {
  if (sHeader.size() < kLocalHeaderSize) return false;
  // The extra length sits at offset 28 of the fixed header, and the new total must still fit its 2
  // bytes.
  const std::size_t nExtra = ReadLe(&sHeader[kExtraLengthAt], 2) + sField.size();
  if (nExtra > kMaxExtra) return false;
  sHeader[kExtraLengthAt] = static_cast<char>(nExtra & 0xFF);
  sHeader[kExtraLengthAt + 1] = static_cast<char>(nExtra >> 8);
  sHeader += sField;
  return true;
}

bool FindPieceTable(const char* pExtra, std::size_t nExtra, PieceTable& table) {
  for (std::size_t nPos = 0; nPos + kFieldHead <= nExtra;) {
    const std::size_t nLength = ReadLe(pExtra + nPos + 2, 2);
    // A field that runs past the extra bytes ends the walk as false.
    if (nPos + kFieldHead + nLength > nExtra) return false;
    const char* p = pExtra + nPos + kFieldHead;
    if (ReadLe(pExtra + nPos, 2) == kPieceTableId) {
      // The data must hold the head plus whole 4-byte sizes, with version 1.
      if (nLength < kTableHead || (nLength - kTableHead) % 4 != 0 || static_cast<unsigned char>(p[0]) != kVersion) {
        return false;
      }
      table.nPieceSize = ReadLe(p + 1, 4);
      table.vCompressed.resize((nLength - kTableHead) / 4);
      for (std::size_t i = 0; i < table.vCompressed.size(); ++i)
        table.vCompressed[i] = ReadLe(p + kTableHead + 4 * i, 4);
      return table.nPieceSize > 0;
    }
    nPos += kFieldHead + nLength;
  }
  return false;
}

bool ReadPieceTable(int nFd, std::uint64_t nLocalOffset, PieceTable& table) {
  char fixed[kLocalHeaderSize];
  if (!ReadAt(nFd, nLocalOffset, fixed, sizeof fixed) || ReadLe(fixed, 4) != kLocalSignature) return false;
  // The name length is at offset 26; the extra fields follow the name.
  const std::size_t nName = ReadLe(fixed + 26, 2), nExtra = ReadLe(fixed + kExtraLengthAt, 2);
  std::string sExtra(nExtra, '\0');
  // An empty extra area holds no table and is not read.
  return nExtra > 0 && ReadAt(nFd, nLocalOffset + kLocalHeaderSize + nName, &sExtra[0], nExtra) &&
         FindPieceTable(sExtra.data(), nExtra, table);
}

}  // namespace ziplayout
