// Filling a batch from the directory, one file entry at a time.
#include "ExtractBatch.h"

#include "EntryRules.h"
#include "EntryTime.h"
#include "ZipLayout.h"

namespace unzip {

namespace {

// Bits a file never gets, whatever the archive stored: what a package puts
// in place may run as root, and only its owner may change it (zippers store
// 0666 for every file they were not told a mode of).
constexpr unsigned kOthersWrite = 0022;

}  // namespace

void Batch::Add(const ziplayout::DirectoryEntry& entry, const EntryPlan& plan, std::uint64_t nFolderNumber) {
  std::string sFolder = JoinedPath(plan.vParts, plan.vParts.size() - 1);
  if (vFolders.empty() || vFolders.back() != sFolder) {
    nFolderBytes += sFolder.size();
    vFolders.push_back(std::move(sFolder));
    vFolderNumbers.push_back(nFolderNumber);
  }
  const std::string& sLeaf = plan.vParts.back();
  FileEntry file;
  file.nTime = TimeOf(entry);
  file.nLocalOffset = entry.nLocalOffset;
  file.nDataOffset = 0;
  file.nCompressedSize = entry.nCompressedSize;
  file.nSize = entry.nSize;
  file.nCrc = entry.nCrc;
  file.nFolder = static_cast<std::uint32_t>(vFolders.size() - 1);
  file.nLeaf = static_cast<std::uint32_t>(vLeaves.size());
  file.nLeafLength = static_cast<std::uint16_t>(sLeaf.size());
  file.nMode = static_cast<std::uint16_t>(plan.nMode & ~kOthersWrite);
  file.nMethod = entry.nMethod;
  vLeaves.insert(vLeaves.end(), sLeaf.begin(), sLeaf.end());
  vFiles.push_back(file);
}

bool Batch::IsFull(std::size_t nMaxFiles) const {
  return vFiles.size() >= nMaxFiles || vLeaves.size() + nFolderBytes >= kBatchNameBytes;
}

void Batch::Clear() {
  vFiles.clear();
  vLeaves.clear();
  vFolders.clear();
  vFolderNumbers.clear();
  nFolderBytes = 0;
}

}  // namespace unzip
