// Folder listing for the library's own walks (internal; not part of the
// library's interface). Entries are read whole before anyone acts on them,
// so removing or adding entries never makes a walk skip one.
#pragma once

#include <string>
#include <vector>

namespace sysmgmt {
namespace walk {

// The names in the folder, less the two dot entries. False when the folder
// cannot be opened or the listing ends in an error.
bool ListFolder(const std::string& sFolder, std::vector<std::string>& names);
// The same for a folder already opened as fd; fd stays open.
bool ListFolderAt(int fd, std::vector<std::string>& names);

}  // namespace walk
}  // namespace sysmgmt
