// One batch of the files to write: the compact table the extracting pass
// fills from the directory and every worker reads. Its size is bounded
// whatever the archive holds (kBatchFiles files, kBatchNameBytes of names),
// so writing takes the same memory for any number of entries. It holds
// files only: folders are made while the directory is read, before the
// batch that needs them is handed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ziplayout {
struct DirectoryEntry;
}

namespace unzip {

struct EntryPlan;

// Two batches are held: the one the workers extract and the next, read
// meanwhile.
constexpr std::size_t kBatchFiles = 32 * 1024;
constexpr std::size_t kBatchNameBytes = 2 * 1024 * 1024;

// One file to write: 64 bytes, its name's last component in the arena.
struct FileEntry {
  std::int64_t nTime;  // modification time, kNoTime when none is stored
  std::uint64_t nLocalOffset;
  std::uint64_t nDataOffset;  // found by the worker from the local header
  std::uint64_t nCompressedSize;
  std::uint64_t nSize;
  std::uint32_t nCrc;
  std::uint32_t nFolder;  // into its batch's vFolders
  std::uint32_t nLeaf;    // into its batch's vLeaves
  std::uint16_t nLeafLength;
  std::uint16_t nMode;
  std::uint16_t nMethod;
};

struct Batch {
  std::vector<FileEntry> vFiles;
  std::vector<char> vLeaves;
  // The files' folders, '/'-joined, a new one where it changes; their
  // bytes count towards the names' limit of a batch.
  std::vector<std::string> vFolders;
  std::vector<std::uint64_t> vFolderNumbers;  // their numbers in the list of changes
  std::size_t nFolderBytes = 0;

  // The file the entry plans, in the folder numbered nFolderNumber in the
  // list of changes.
  void Add(const ziplayout::DirectoryEntry& entry, const EntryPlan& plan, std::uint64_t nFolderNumber);
  // Whether it is to be handed over: nMaxFiles files, or its names' limit.
  bool IsFull(std::size_t nMaxFiles) const;
  // Empty again, keeping its memory for the next batch.
  void Clear();
};

inline std::string_view LeafOf(const std::vector<char>& vLeaves, const FileEntry& file) {
  return std::string_view(vLeaves.data() + file.nLeaf, file.nLeafLength);
}

}  // namespace unzip
