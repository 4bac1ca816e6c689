// The program's string table: texts looked up by a numeric id, as the
// framework loads them from a program's resources.
//
// The table's source (resources/strings.txt) is UTF-8 text of "ID = TEXT"
// lines; the package builder checks it and packs it into the resource "#6"/
// "#1" of the package file, and the program reads that resource once. The
// source format and the packed layout are in docs/package-format.md. This
// header parses, packs and reads the table; it does not format texts.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform {

constexpr std::uint32_t kMaxStringId = 0xFFFF;
// The resource name of the packed table within type "#6".
constexpr int kStringTableResourceId = 1;

using StringTableEntries = std::map<std::uint32_t, std::string>;  // id -> UTF-8 text

// Parses the source text. False, with the line and the reason, for a line
// that is not "ID = TEXT", an id outside 0..65535 or given twice, an unknown
// escape, or text that is not UTF-8.
bool ParseStringTableSource(const std::string& sSource, StringTableEntries& entries, std::string& sError);
// The packed resource bytes, entries in ascending id order.
std::string PackStringTable(const StringTableEntries& entries);
// Reads packed bytes; false for bytes that do not hold a whole, well-formed
// table (every bound is checked).
bool UnpackStringTable(const std::string& sPacked, StringTableEntries& entries);

// The running program's string of that id. False when the program carries
// no string table or the table has no such id; the text is then emptied.
bool LoadProgramString(std::uint32_t nId, std::wstring& sText);

}  // namespace platform
