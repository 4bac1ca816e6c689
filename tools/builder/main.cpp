// updpkg-build: makes a package file from a bare updpkg and a package folder.
// See docs/package-format.md for the file it writes.
#include <cstdio>
#include <string>

#include "BuilderOptions.h"
#include "BuilderResults.h"
#include "BuilderTexts.h"
#include "DescriptionCheck.h"
#include "EngineCheck.h"
#include "PackageBuilder.h"
#include "platform/text/OutsideText.h"

namespace {

void WarnAboutEngineEntries(const builder::BuilderOptions& options) {
  for (const builder::InstallerProgram& entry :
       builder::EntriesNeedingEngine(options.sPackageDir + "/" + builder::kInstallerFile)) {
    std::fprintf(stderr, "%s%s", builder::kMsgPrefix, builder::kMsgWarning);
    // The entry's text may run over several lines; its warning stays one.
    std::fprintf(stderr, builder::kMsgEngineEntryFormat, builder::kInstallerFile, entry.nLine,
                 platform::EscapeOutsideText(entry.sValue).c_str(), builder::kEngineName);
  }
}

}  // namespace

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
  const bool bBuilt = packageBuilder.Build();
  // A refused build keeps its warnings: they often say why.
  for (const std::string& sWarning : packageBuilder.Warnings()) {
    std::fprintf(stderr, "%s%s%s\n", builder::kMsgPrefix, builder::kMsgWarning, sWarning.c_str());
  }
  if (!bBuilt) {
    std::fprintf(stderr, "%s%s\n", builder::kMsgPrefix, packageBuilder.Error().c_str());
    return builder::kBuildFailed;
  }
  WarnAboutEngineEntries(options);
  return builder::kBuildSucceeded;
}
