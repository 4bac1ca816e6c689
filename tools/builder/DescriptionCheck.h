// Checks a package description before it goes into a package: well-formed
// XML that keeps the rules the runner applies when it loads it
// (package/DescriptionRules.h), so a package never carries a description its
// runner would refuse. It does not validate the description's content.
#pragma once

#include <string>

namespace builder {

// False, with the reason (the rule broken, or libxml2's first error and its
// line), when the file is not a description the runner would load.
bool CheckDescription(const std::string& sPath, std::string& sError);

}  // namespace builder
