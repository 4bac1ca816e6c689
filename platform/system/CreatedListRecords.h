// The records of the list of what an extraction changes in its target: their
// kinds, their shapes, the tool's prefix for the files it keeps aside, and
// the one writer and reader of a record's line. The unzip tool writes the
// list (tools/unzip/CreatedList.h: when each record goes out), the runner
// writes its head and its own lines and reads it back to take the
// extraction back or let it stand (platform/system/CreatedEntries.h).
// Header-only and free of the rest of the platform layer, like UniqueFd.h,
// so the tool, which carries no platform layer, writes what the runner
// reads from the same definitions.
//
// Each record is one line: its kind, its numbers, then its names, blank-
// separated. Names never hold a line break (the tool refuses control
// characters) and come last, so the last may hold blanks. A folder is named
// by a number: 0 is the target, and every P or D record makes the next
// number, so a record names its folder's number and one component, and the
// list grows with the names' bytes, never with a deep name's depth squared.
//   P parent name          a folder that was there, entered
//   D parent name          a folder about to be made
//   U folder               that folder was there after all (not made)
//   F folder name          a file about to be made on its name, which was
//                          free when announced; the Nth F or R record is
//                          file N (counted from 0)
//   R folder name          a file about to be made on a name that was taken
//                          when announced (numbered as F records are)
//   I n dev ino            file N was made, and is this inode
//   X n                    file N was not made (its name was taken)
//   N folder dev ino name  this (already written) inode is about to get
//                          the name
//   K folder dev ino kept name
//                          the file name, this inode, is about to be
//                          renamed aside to kept (kKeptPrefix and the
//                          tool's numbers, no blank), to be put back or
//                          removed by the caller
//   T folder dev ino asec ansec msec mnsec
//                          that folder, this inode, had these access and
//                          modification times before the extraction
//                          changed anything in it
//   M folder dev ino       the folder made is this inode (folder 0: the
//                          caller made the target for the extraction)
// The caller's own: its head before the tool's records, and its mark once
// the extraction stands.
//   H dev ino sec nsec path
//                          the target (this inode), the moment the
//                          extraction began, and the target's path then
//   C                      the extraction stands
#pragma once

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {
namespace listrecord {

constexpr char kEntered = 'P';
constexpr char kFolderNew = 'D';
constexpr char kFolderThere = 'U';
constexpr char kFileFree = 'F';
constexpr char kFileTaken = 'R';
constexpr char kFileMade = 'I';
constexpr char kFileNotMade = 'X';
constexpr char kNaming = 'N';
constexpr char kKept = 'K';
constexpr char kFolderTimes = 'T';
constexpr char kFolderMade = 'M';
constexpr char kHead = 'H';
constexpr char kStands = 'C';

// The start of every name the tool keeps a replaced file under.
constexpr char kKeptPrefix[] = ".updpkg-kept.";

constexpr int kMostNumbers = 7;

// How many numbers a kind carries and how many names follow them (K: the
// kept name, then the name); false for a kind the list does not have.
inline bool ShapeOf(char cKind, int& nNumbers, int& nNames) {
  switch (cKind) {
    case kEntered:
    case kFolderNew:
    case kFileFree:
    case kFileTaken:
      nNumbers = 1;
      nNames = 1;
      return true;
    case kFolderThere:
    case kFileNotMade:
      nNumbers = 1;
      nNames = 0;
      return true;
    case kFileMade:
    case kFolderMade:
      nNumbers = 3;
      nNames = 0;
      return true;
    case kFolderTimes:
      nNumbers = 7;
      nNames = 0;
      return true;
    case kNaming:
      nNumbers = 3;
      nNames = 1;
      return true;
    case kKept:
      nNumbers = 3;
      nNames = 2;
      return true;
    case kHead:
      nNumbers = 4;
      nNames = 1;
      return true;
    case kStands:
      nNumbers = 0;
      nNames = 0;
      return true;
    default:
      return false;
  }
}

// Appends one record's line: its kind, its numbers, then its names, as
// ShapeOf gives them for the kind.
inline void Append(std::string& s, char cKind, std::initializer_list<std::uint64_t> numbers,
                   std::initializer_list<std::string_view> names = {}) {
  s += cKind;
  for (const std::uint64_t n : numbers) {
    s += ' ';
    s += std::to_string(n);
  }
  for (const std::string_view sName : names) {
    s += ' ';
    s += sName;
  }
  s += '\n';
}

// One line cut into its fields; the names point into the line.
struct Fields {
  char cKind = 0;
  std::uint64_t n[kMostNumbers] = {};
  std::string_view sName;  // the last name (a head's path)
  std::string_view sKept;  // K: the kept name
};

namespace detail {

inline bool TakeNumber(std::string_view& sRest, std::uint64_t& nValue) {
  if (sRest.empty() || sRest[0] != ' ') return false;
  sRest.remove_prefix(1);
  const auto result = std::from_chars(sRest.data(), sRest.data() + sRest.size(), nValue);
  if (result.ec != std::errc() || result.ptr == sRest.data()) return false;
  sRest.remove_prefix(static_cast<std::size_t>(result.ptr - sRest.data()));
  return true;
}

}  // namespace detail

// Cuts sLine (without its line break) into fields; false when it is none
// of the list's records: an unknown kind, a number missing or malformed, a
// name missing, or bytes after a record that ends with its numbers. Whether
// a name may be acted on is the reader's to judge.
inline bool Parse(std::string_view sLine, Fields& fields) {
  int nNumbers = 0, nNames = 0;
  if (sLine.empty() || !ShapeOf(sLine[0], nNumbers, nNames)) return false;
  fields = Fields();
  fields.cKind = sLine[0];
  sLine.remove_prefix(1);
  for (int i = 0; i < nNumbers; ++i) {
    if (!detail::TakeNumber(sLine, fields.n[i])) return false;
  }
  if (nNames == 0) return sLine.empty();
  if (sLine.empty() || sLine[0] != ' ') return false;
  sLine.remove_prefix(1);
  if (nNames == 2) {
    const std::size_t nBlank = sLine.find(' ');
    if (nBlank == std::string_view::npos) return false;
    fields.sKept = sLine.substr(0, nBlank);
    sLine.remove_prefix(nBlank + 1);
  }
  fields.sName = sLine;
  return true;
}

}  // namespace listrecord
}  // namespace platform
