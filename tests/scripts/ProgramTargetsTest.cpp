// scripts/program-targets.sh chooses what the README's set-up command builds
// into the sample package; a package built without the dialog module shows
// no dialog, so the list must name it wherever WebKitGTK is installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/wait.h>

#include "tests/SanitizerSupport.h"

namespace {

struct Output {
  int nStatus = -1;
  std::set<std::string> lines;
};

Output RunLines(const std::string& sCommand) {
  Output output;
  FILE* pPipe = ::popen(sCommand.c_str(), "r");
  if (!pPipe) return output;
  std::string sLine;
  int c;
  while ((c = std::fgetc(pPipe)) != EOF) {
    if (c == '\n') {
      output.lines.insert(sLine);
      sLine.clear();
    } else {
      sLine += static_cast<char>(c);
    }
  }
  const int nWait = ::pclose(pPipe);
  output.nStatus = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : -1;
  return output;
}

TEST(ProgramTargetsTest, NamesTheProgramsAndTheDialogModuleWhereWebKitGtkIsInstalled) {
  const Output targets =
      RunLines("bash -o pipefail '" UPDPKG_SOURCE_DIR "/scripts/program-targets.sh' '" UPDPKG_BUILD_DIR "'");
  ASSERT_EQ(targets.nStatus, 0);
  for (const char* pTarget : {"updpkg", "updpkg-unzip", "updpkg-build"}) {
    EXPECT_EQ(targets.lines.count(pTarget), 1u) << pTarget;
  }
  // The sanitizer build leaves the dialog module out on purpose.
  const bool bWebKit = !testsupport::kAddressSanitizer && std::system("pkg-config --exists webkit2gtk-4.1") == 0;
  EXPECT_EQ(targets.lines.count("updpkg-webhost"), bWebKit ? 1u : 0u);
}

}  // namespace
