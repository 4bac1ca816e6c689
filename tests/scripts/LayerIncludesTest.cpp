// cmake/LayerIncludes.cmake keeps the platform layer's arrows one way: the
// build of a folder's library fails when one of its files includes a header
// of a folder above it or beside it. A check that let such an include pass
// would leave the layering to review alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kFixtures = UPDPKG_SOURCE_DIR "/tests/fixtures/layer-includes";

struct Check {
  int nStatus = -1;
  std::string sOutput;
  bool bStamped = false;
};

Check RunCheck(const std::string& sFolder, const std::string& sAllowed) {
  Check check;
  // Each case is a process of its own under ctest, so the stamp is the process's.
  const std::string sStamp = ::testing::TempDir() + "layer-includes." + std::to_string(::getpid()) + ".stamp";
  ::unlink(sStamp.c_str());
  const std::string sCommand = "'" UPDPKG_CMAKE "' -DROOT='" + std::string(kFixtures) + "' -DFOLDER=" + sFolder +
                               " -DALLOWED=" + sAllowed + " -DSTAMP='" + sStamp +
                               "' -P '" UPDPKG_SOURCE_DIR "/cmake/LayerIncludes.cmake' 2>&1";
  FILE* pPipe = ::popen(sCommand.c_str(), "r");
  if (!pPipe) return check;
  char buffer[512];
  std::size_t nRead;
  while ((nRead = std::fread(buffer, 1, sizeof buffer, pPipe)) > 0) check.sOutput.append(buffer, nRead);
  const int nWait = ::pclose(pPipe);
  check.nStatus = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : -1;
  struct stat st;
  check.bStamped = ::stat(sStamp.c_str(), &st) == 0;
  ::unlink(sStamp.c_str());
  return check;
}

TEST(LayerIncludesTest, AFolderThatIncludesOnlyItsOwnAndTheSystemsHeadersPasses) {
  const Check check = RunCheck("platform/text", "platform/text");
  EXPECT_EQ(check.nStatus, 0) << check.sOutput;
  EXPECT_TRUE(check.bStamped);
}

TEST(LayerIncludesTest, EachIncludeAgainstTheArrowsFailsTheBuildAndIsNamed) {
  const Check check = RunCheck("platform/system", "platform/system,platform/errors,platform/text");
  EXPECT_NE(check.nStatus, 0);
  EXPECT_FALSE(check.bStamped);
  for (const char* pWrong : {"platform/system/Wrong.h includes platform/windows/MachineProfile.h",
                             "platform/system/Wrong.cpp includes platform/windows/Clock.h",
                             "platform/system/Wrong.cpp includes platform/systemx/Near.h",
                             "platform/system/Wrong.cpp includes common/Trace.h"}) {
    EXPECT_NE(check.sOutput.find(pWrong), std::string::npos) << pWrong << "\n" << check.sOutput;
  }
  EXPECT_EQ(check.sOutput.find("includes platform/errors/"), std::string::npos) << check.sOutput;
  EXPECT_EQ(check.sOutput.find("includes platform/system/Wrong.h"), std::string::npos) << check.sOutput;
}

}  // namespace
