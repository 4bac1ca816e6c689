// Checks that a package description is well-formed XML before it goes into
// a package. It parses without network access and without loading any
// entity or DTD; it does not validate the description's content.
#pragma once

#include <string>
#include <vector>

namespace builder {

// False, with libxml2's first error and its line, when the file is not a
// well-formed XML document.
bool CheckWellFormedXml(const std::string& sPath, std::string& sError);

// The result keys the runner picks on its own (a refused or failed request)
// that the command-line model's result table gives no numeric code: a
// package run with such a request would exit 0, as if it had succeeded.
std::vector<std::string> ResultKeysWithoutCode(const std::string& sCmdlinePath);

}  // namespace builder
