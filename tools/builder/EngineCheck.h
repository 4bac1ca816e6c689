// Finds the installer entries of an installer model that need the system's
// installer engine: an .msi package, or the engine itself named as the
// program. Linux systems have no such engine, so a package with such an
// entry builds but its installer cannot start there; the builder warns.
#pragma once

#include <string>
#include <vector>

#include "InstallerPrograms.h"

namespace builder {

// The entries, in document order; none when the file does not parse (the
// description check reports that).
std::vector<InstallerProgram> EntriesNeedingEngine(const std::string& sInstallerPath);

}  // namespace builder
