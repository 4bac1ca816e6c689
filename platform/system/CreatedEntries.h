// Taking back what an extraction created below a held folder, from the list
// the unzip tool keeps of it (tools/unzip/CreatedList.h): "F path" for a new
// file, "D path" for a new folder, "R path<TAB>kept" for a file that
// replaced one the tool kept aside as "kept" in the same folder; paths
// relative to the folder.
//
// Every path is walked from the held folder one open folder at a time,
// never through a link, so the list cannot reach outside it. Taking back
// puts every kept file back in its place first, then removes new files,
// then folders deepest first and only while empty: a folder that someone
// filled meanwhile stays, with what they put there. Nothing that was there
// before the extraction is on the list, so nothing of it goes.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

class HeldFolder;

struct TakenBack {
  std::size_t nFiles = 0;     // files removed
  std::size_t nFolders = 0;   // folders removed
  std::size_t nRestored = 0;  // replaced files put back
  std::size_t nLeft = 0;      // listed entries still there
};

// False when the list cannot be read; what was read is taken back anyway.
bool RemoveListedEntries(const HeldFolder& target, const HeldFolder& listFolder, const std::wstring& sListName,
                         TakenBack& taken);

// For an extraction that stands: the files the tool kept aside go.
// nLeft counts those that could not be removed. False when the list cannot
// be read.
bool RemoveKeptFiles(const HeldFolder& target, const HeldFolder& listFolder, const std::wstring& sListName,
                     std::size_t& nLeft);

}  // namespace platform
