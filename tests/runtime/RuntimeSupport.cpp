/*
 * Helpers for run-time tests: FindProgram walks PATH for an executable, Output runs a program
 * inside a fresh e2e sandbox and returns its standard output, and BracketedValues collects
 * bracketed text from tagged lines of such output.
 */
#include "tests/runtime/RuntimeSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <unistd.h>

#include "tests/e2e/E2eSupport.h"

namespace runtime {

std::string FindProgram(const std::string& sName) {
  const char* pPath = std::getenv("PATH");
  std::stringstream folders(pPath ? pPath : "/usr/bin:/bin");
  std::string sFolder;
  while (std::getline(folders, sFolder, ':')) {
    std::string sCandidate = sFolder + "/" + sName;
    // An empty entry, such as the one between the colons of "a::b", is skipped rather than read as
    // the current folder.
    if (!sFolder.empty() && access(sCandidate.c_str(), X_OK) == 0) return sCandidate;
  }
  return std::string();
}

std::string Output(const std::string& sProgram, const std::vector<std::string>& args) {
  e2e::Sandbox scratch;
  e2e::RunResult result = scratch.Run(sProgram, args);
  EXPECT_EQ(result.nExitStatus, 0) << sProgram << ": " << result.sErr;
  return result.sOut;
}

std::vector<std::string> BracketedValues(const std::string& sText, const std::string& sTag) {
  std::vector<std::string> vValues;
  std::stringstream lines(sText);
  std::string sLine;
  while (std::getline(lines, sLine)) {
    if (sLine.find(sTag) == std::string::npos) continue;
    std::size_t nOpen = sLine.find('[');
    // The ']' is searched from the '[' onward, so "x] [y]" yields y.
    std::size_t nClose = sLine.find(']', nOpen);
    if (nOpen != std::string::npos && nClose != std::string::npos)
      vValues.push_back(sLine.substr(nOpen + 1, nClose - nOpen - 1));
  }
  return vValues;
}

}  // namespace runtime
