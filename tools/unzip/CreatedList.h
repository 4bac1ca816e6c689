// The list of what an extraction created in its target, for a caller that
// may have to take it back: one line per new folder ("D path") or new file
// ("F path"), paths relative to the target as the archive names them
// (names never hold a line break or a tab: control characters are
// refused). A file that replaced an existing one is listed as "R path<TAB>
// kept", kept being the name in the same folder the existing file was
// moved to, for the caller to put back or remove. Off unless the caller
// names a file for it (kEnvCreatedList).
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
void Replaced(const std::string& sPath, const std::string& sKeptName);
// Whether a list is being kept: a file to be replaced is then moved aside.
bool Keeping();
// Writes what is gathered and closes the list; false when a write failed.
bool Close();

}  // namespace created
}  // namespace unzip
