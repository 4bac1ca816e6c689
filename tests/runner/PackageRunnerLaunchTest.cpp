// The direct start and the shell open: what they refuse, what they log and
// what they return when the system fails them; and the fixed texts of the
// extraction, run and launch within their lengths.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>

#include "package/PackageTexts.h"
#include "platform/errors/ErrorCodes.h"
#include "runner/PayloadTexts.h"
#include "tests/runner/RunnerTestSupport.h"

using namespace runnertest;

namespace {

class Launch : public ::testing::Test {
 protected:
  std::wstring LogText() const { return DecodeUtf16(ReadBytes(m_data.DefaultLog()), 2); }
  // A script that leaves a mark beside itself when it runs.
  std::string Script() const {
    const std::string sPath = m_data.Sub("mark.sh");
    std::ofstream(sPath) << "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n";
    std::filesystem::permissions(sPath, std::filesystem::perms(0755));
    return sPath;
  }
  DataFolder m_data;
};

TEST_F(Launch, RunProcessRefusesAnEmptyStartFolder) {
  Script();
  PackageRunner runner(L"prog /s", SamplePaths());
  EXPECT_EQ(runner.RunProcess(L"mark.sh", L"", L"", false), platform::kErrorPathNotFound);
  EXPECT_FALSE(std::filesystem::exists(m_data.Sub("ran")));
  EXPECT_EQ(runner.RunProcess(L"mark.sh", L"", ToWideText(m_data.Sub("")).c_str(), false), 0u);
  EXPECT_TRUE(std::filesystem::exists(m_data.Sub("ran")));
}

// With SIGCHLD ignored the system reaps the program itself, so its exit
// code cannot be read: the result is the system's error, not a fixed code.
TEST_F(Launch, RunProcessReturnsTheSystemErrorWhenTheExitCodeIsLost) {
  Script();
  PackageRunner runner(L"prog /s", SamplePaths());
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &previous);
  const std::uint32_t nResult = runner.RunProcess(L"mark.sh", L"", ToWideText(m_data.Sub("")).c_str(), false);
  sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_EQ(nResult, platform::kErrorWaitNoChildren);
}

// A start the system refuses names its own reason: a script the system
// cannot start, or the interpreter its #! line names, shown escaped.
TEST_F(Launch, StartFailuresNameTheSystemsReason) {
  struct Case {
    const char* pName;
    const char* pText;
    const wchar_t* pReason;
  } cases[] = {
      {"plain.sh", "echo no interpreter line\n", L"The file is not a program or a script with a #! line."},
      {"crlf.sh", "#!/bin/sh\r\necho hi\r\n",
       L"The interpreter \"/bin/sh\\x0D\" that its #! line names cannot be found."},
      {"gone.sh", "#! /nonexistent/sh -e\n",
       L"The interpreter \"/nonexistent/sh\" that its #! line names cannot be found."},
  };
  for (const Case& c : cases) {
    const std::string sPath = m_data.Sub(c.pName);
    std::ofstream(sPath) << c.pText;
    std::filesystem::permissions(sPath, std::filesystem::perms(0755));
    {
      PackageRunner runner(L"prog /s", SamplePaths());
      EXPECT_NE(runner.RunProcess(ToWideText(c.pName).c_str(), L"", ToWideText(m_data.Sub("")).c_str(), false), 0u);
    }
    EXPECT_NE(LogText().find(c.pReason), std::wstring::npos) << c.pName;
  }
}

TEST_F(Launch, ShellOpenLogsTheFileItOpens) {
  const char* pPath = std::getenv("PATH");
  const std::string sPath = pPath ? pPath : "";
  setenv("PATH", m_data.Sub("empty").c_str(), 1);  // no desktop opener
  {
    PackageRunner runner(L"prog /s", SamplePaths());
    EXPECT_FALSE(runner.ShellOpen(L"/viewer", L"/the/folder", nullptr));
  }
  setenv("PATH", sPath.c_str(), 1);
  EXPECT_NE(LogText().find(L"Opening: /viewer"), std::wstring::npos) << LogText();
}

}  // namespace
