// Checks that a package description is well-formed XML before it goes into
// a package. It parses without network access and without loading any
// entity or DTD; it does not validate the description's content.
#pragma once

#include <string>

namespace builder {

// False, with libxml2's first error and its line, when the file is not a
// well-formed XML document.
bool CheckWellFormedXml(const std::string& sPath, std::string& sError);

}  // namespace builder
