/*
 * Parses updpkg-build's command line into BuilderOptions, taking each value option as
 * "--name=value" or "--name value" and --help and --store as bare flags. After the loop it refuses
 * --level given with --store. It also refuses a missing --package or --out unless --help was
 * given. It then fills each unset path from the program's own location.
 */
#include "BuilderOptions.h"

#include <cstring>
#include <filesystem>

#include "BuilderTexts.h"
#include "platform/system/OwnImage.h"

namespace builder {
namespace {

std::string FolderOf(const std::string& sPath) { return std::filesystem::path(sPath).parent_path().string(); }

std::string Beside(const std::string& sFile, const char* szName) {
  std::string sFolder = FolderOf(sFile);
  // A path without a folder resolves to the current one, e.g. a runner "updpkg" gives
  // "./updpkg-unzip".
  return (sFolder.empty() ? std::string(".") : sFolder) + "/" + szName;
}

void FillDefaults(BuilderOptions& options) {
  // The runner is filled first because the unzip tool and dialog host defaults take its folder.
  if (options.sRunner.empty()) options.sRunner = Beside(platform::OwnProgramPath(), kRunnerName);
  if (options.sUnzip.empty()) options.sUnzip = Beside(options.sRunner, kUnzipName);
  if (options.sZlib.empty()) options.sZlib = UPDPKG_ZLIB_PATH;
  if (options.sDialogHost.empty()) options.sDialogHost = Beside(options.sRunner, kDialogHostName);
}

}  // namespace

bool ParseBuilderOptions(int argc, char** argv, BuilderOptions& options, std::string& sError) {
  std::string sLevel;
  struct ValueOption {
    const char* szName;
    std::string* pValue;
  } valueOptions[] = {
      {"--package", &options.sPackageDir},
      {"--out", &options.sOutFile},
      {"--runner", &options.sRunner},
      {"--unzip", &options.sUnzip},
      {"--zlib", &options.sZlib},
      {"--resources", &options.sResourcesDir},
      {"--dialog-host", &options.sDialogHost},
      {"--level", &sLevel},
  };
  // An option given twice keeps its last value.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      options.bHelp = true;
      continue;
    }
    if (std::strcmp(argv[i], "--store") == 0) {
      options.zip.bStore = true;
      continue;
    }

    // "--name=value" as GNU options take it, or "--name value".
    const char* pEquals = std::strchr(argv[i], '=');
    const std::string sName =
        pEquals ? std::string(argv[i], static_cast<std::size_t>(pEquals - argv[i])) : std::string(argv[i]);
    ValueOption* pMatch = nullptr;
    for (ValueOption& option : valueOptions) {
      if (sName == option.szName) pMatch = &option;
    }
    if (!pMatch) return sError = std::string(kMsgUnknownOption) + argv[i], false;
    // Only an empty or absent word counts as missing, so "--out --store" takes "--store" as the
    // output file.
    if (pEquals ? pEquals[1] == '\0' : i + 1 >= argc || argv[i + 1][0] == '\0') {
      return sError = std::string(kMsgMissingValue) + sName, false;
    }
    *pMatch->pValue = pEquals ? pEquals + 1 : argv[++i];
    if (pMatch->pValue == &sLevel) {
      // Exactly one digit 1 to 9: "10" or "06" is refused.
      if (sLevel.size() != 1 || sLevel[0] < '1' || sLevel[0] > '9') return sError = kMsgBadLevel + sLevel, false;
      options.zip.nLevel = sLevel[0] - '0';
    }
  }
  // Checked after the loop so the order of --level and --store does not matter.
  if (!sLevel.empty() && options.zip.bStore) return sError = kMsgLevelAndStore, false;
  // With --help, neither the required options nor the defaults are looked at.
  if (options.bHelp) return true;
  if (options.sPackageDir.empty() || options.sOutFile.empty()) return sError = kMsgRequired, false;
  FillDefaults(options);
  return true;
}

}  // namespace builder
