// The list of what an extraction created in its target, for a caller that
// may have to take it back: one line per new folder ("D path") or new file
// ("F path"), paths relative to the target as the archive names them
// (names never hold a line break: control characters are refused). Files
// that replaced an existing one are not listed: their name was there
// before. Off unless the caller names a file for it (kEnvCreatedList).
//
// Lines are gathered in memory and written in large parts, so a list costs
// an extraction of many small files next to nothing.
#pragma once

#include <string>

namespace unzip {
namespace created {

// Creates the list file (a new file, never through a link). False, with
// errno set, when it cannot be created.
bool Open(const char* pPath);
// Notes a new folder or file; nothing when no list is open. Any thread.
void Folder(const std::string& sPath);
void File(const std::string& sPath);
// Writes what is gathered and closes the list; false when a write failed.
bool Close();

}  // namespace created
}  // namespace unzip
