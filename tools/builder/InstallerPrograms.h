// The programs an installer model names for the runner to start, as the
// text and line of their `exe` elements: the installer entries' and the
// payload command's. It only reads them; what is checked or done with them
// is the caller's.
#pragma once

#include <string>
#include <vector>

namespace builder {

struct InstallerProgram {
  long nLine = 0;      // the `exe` element's line in the file
  std::string sValue;  // its text
};

// The `exe` elements the XPath query selects (prefix "i" for the installer
// model's namespace), in document order; none when the file does not parse
// (the description check reports that).
std::vector<InstallerProgram> InstallerPrograms(const std::string& sInstallerPath, const char* szQuery);

}  // namespace builder
