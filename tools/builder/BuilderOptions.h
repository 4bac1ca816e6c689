// The command line of updpkg-build, with its defaults filled in.
#pragma once

#include <string>

#include "PayloadZip.h"

namespace builder {

struct BuilderOptions {
  std::string sPackageDir;
  std::string sOutFile;
  std::string sRunner;        // default: updpkg beside this tool
  std::string sUnzip;         // default: updpkg-unzip beside the runner
  std::string sZlib;          // default: the zlib found when this tool was built
  std::string sDialogHost;    // default: the on-screen dialog module beside the runner, when built
  std::string sResourcesDir;  // default (empty): the resources this tool carries
  ZipSettings zip;            // how a payload folder is zipped (a payload.zip is carried as it is)
  bool bHelp = false;
};

// False, with the reason, for an unknown option, an option without its value,
// a level other than 1 to 9, --level with --store, or a missing required
// option (unless --help is given).
bool ParseBuilderOptions(int argc, char** argv, BuilderOptions& options, std::string& sError);

}  // namespace builder
