// scripts/test.sh ends with the tests ctest counted as passed but that
// skipped themselves; a skip that hides a missing display or a missing root
// must show on the console with its reason, not only under ctest -V.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

std::string RunScript(const std::string& sLog, int& nStatus) {
  const std::string sCommand = "bash '" UPDPKG_SOURCE_DIR "/scripts/skipped-tests.sh' '" + sLog + "'";
  FILE* pPipe = ::popen(sCommand.c_str(), "r");
  std::string sOutput;
  if (!pPipe) return sOutput;
  char buffer[512];
  std::size_t nRead;
  while ((nRead = std::fread(buffer, 1, sizeof buffer, pPipe)) > 0) sOutput.append(buffer, nRead);
  const int nWait = ::pclose(pPipe);
  nStatus = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : -1;
  return sOutput;
}

TEST(SkippedTestsTest, NamesEachSkippedTestWithItsReasonOnOneLine) {
  int nStatus = -1;
  const std::string sOutput = RunScript(UPDPKG_SOURCE_DIR "/tests/fixtures/scripts/last-test-skipped.log", nStatus);
  EXPECT_EQ(nStatus, 0);
  EXPECT_EQ(sOutput,
            "2 tests skipped:\n"
            "  Display/OnScreen.OpensTheMainPage/Bare: no X server: Xvfb is not installed; the dialog module "
            "needs a display\n"
            "  RootTest.RunsInABareRoot: (no reason given)\n");
}

TEST(SkippedTestsTest, SaysNothingWhenNoTestWasSkipped) {
  int nStatus = -1;
  const std::string sOutput = RunScript(UPDPKG_SOURCE_DIR "/tests/fixtures/scripts/last-test-passed.log", nStatus);
  EXPECT_EQ(nStatus, 0);
  EXPECT_EQ(sOutput, "");
}

}  // namespace
