// Checks a package description before it goes into a package: well-formed
// XML that keeps the rules the runner applies when it loads it
// (package/DescriptionRules.h), so a package never carries a description its
// runner would refuse. It does not validate the description's content.
#pragma once

#include <string>
#include <vector>

namespace builder {

// False, with the reason (the rule broken, or libxml2's first error and its
// line), when the file is not a description the runner would load.
bool CheckDescription(const std::string& sPath, std::string& sError);

// The result keys the runner picks on its own (a refused or failed request)
// that the command-line model's result table gives no numeric code: a
// package run with such a request would exit 0, as if it had succeeded.
std::vector<std::string> ResultKeysWithoutCode(const std::string& sCmdlinePath);

}  // namespace builder
