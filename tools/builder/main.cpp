// updpkg-build: makes a package file from a bare updpkg and a package folder.
// See docs/package-format.md for the file it writes.
#include <cstdio>
#include <string>

#include "BuilderOptions.h"
#include "BuilderResults.h"
#include "BuilderTexts.h"
#include "PackageBuilder.h"

int main(int argc, char** argv) {
  builder::BuilderOptions options;
  std::string sError;
  if (!builder::ParseBuilderOptions(argc, argv, options, sError)) {
    std::fprintf(stderr, "%s%s\n", builder::kMsgPrefix, sError.c_str());
    return builder::kBuildBadUsage;
  }
  if (options.bHelp) {
    std::fputs(builder::kUsage, stdout);
    return builder::kBuildSucceeded;
  }
  builder::PackageBuilder packageBuilder(options);
  if (!packageBuilder.Build()) {
    std::fprintf(stderr, "%s%s\n", builder::kMsgPrefix, packageBuilder.Error().c_str());
    return builder::kBuildFailed;
  }
  return builder::kBuildSucceeded;
}
