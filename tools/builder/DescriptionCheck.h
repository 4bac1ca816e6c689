// Checks the package descriptions before they go into a package: each must
// be well-formed XML that keeps the rules the runner applies when it loads
// it, root element and namespace included (package/DescriptionRules.h), so a
// package never carries a description its runner would refuse. Then the
// three are read together with the payload for what would make every run
// of some request fail, or read a result wrongly, for certain (refused), and
// for what is only doubtful (warned about). It does not judge what only the
// target machine decides (its system, its files, the command line given).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "package/DescriptionRules.h"

namespace builder {

// False, with the reason (the rule broken, or libxml2's first error and its
// line), when the file is not the description the runner would load.
bool CheckDescription(const std::string& sPath, descriptionrules::Description kind, std::string& sError);

// One thing found in a description: "FILE:LINE: what, naming the value".
struct Finding {
  bool bRefused;  // a run would fail or misreport for certain; else doubtful
  std::string sText;
};

// Whether a relative path names a file of the payload; null when the
// payload cannot be searched.
using PayloadHasFile = std::function<bool(const std::string&)>;

// The start of a payload file and its permission bits, for the checks of
// an installer script.
struct PayloadFileHead {
  std::string sBytes;  // the file's first bytes (its first line at least, when it has a short one)
  unsigned nMode = 0;  // the permission bits
};

// Fills the head of a relative path of the payload; false when it cannot be
// read that way (null: the payload's files are not read).
using PayloadReadHead = std::function<bool(const std::string&, PayloadFileHead&)>;

// The findings of the three descriptions of a package folder, each of which
// has passed CheckDescription.
std::vector<Finding> CheckDescriptionContent(const std::string& sPackageDir, const PayloadHasFile& hasFile,
                                             const PayloadReadHead& readHead = nullptr);

}  // namespace builder
