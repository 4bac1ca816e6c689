/*
 * Checks the Windows-style command-line helpers: SplitCommandLine against a table of quoting and
 * backslash cases, QuoteArgument against the quoting it must produce, and GetProcessCommandLine on
 * real processes. The process tests spawn this same binary through /proc/self/exe with a chosen
 * argument vector and a gtest filter that runs only the child test. The child writes the rebuilt
 * line of its own process to the file an environment variable names. The parent compares that line
 * with expected text, or splits it and compares it with the vector it spawned.
 */
#include "platform/windows/CommandLine.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text/TextCodec.h"

extern char** environ;

namespace {

// An empty line gives no arguments, but a line of blanks gives one empty program name, since the
// program name ends at the first blank.
TEST(SplitCommandLineTest, FollowsTheWindowsRules) {
  struct Case {
    const wchar_t* pText;
    std::vector<std::wstring> vExpected;
  };
  const std::vector<Case> vCases = {
      {L"", {}},
      {L"   \t ", {L""}},  // a leading blank: empty program name
      {L"prog", {L"prog"}},
      {L"prog a b", {L"prog", L"a", L"b"}},
      {L"prog\ta\t\tb  ", {L"prog", L"a", L"b"}},
      {L"  prog a", {L"", L"prog", L"a"}},
      {L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
      {L"prog \"\" x \"\"", {L"prog", L"", L"x", L""}},
      {L"prog a\"b c\"d", {L"prog", L"ab cd"}},
      {L"prog \"unterminated arg", {L"prog", L"unterminated arg"}},
      {L"prog a\\\\b\\c", {L"prog", L"a\\\\b\\c"}},      // backslashes alone stay
      {L"prog a\\\"b", {L"prog", L"a\"b"}},              // 1 + quote: literal quote
      {L"prog a\\\\\"b c\"", {L"prog", L"a\\b c"}},      // 2 + quote: one backslash, grouping
      {L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},        // 3 + quote: one backslash, literal quote
      {L"prog \"a\\\\\" b", {L"prog", L"a\\", L"b"}},    // trailing backslash in a group
      {L"prog \"a\"\"b\" c", {L"prog", L"a\"b", L"c"}},  // "" inside a group: literal quote
      {L"prog \"a\"\"\"b\"", {L"prog", L"a\"b"}},        // the literal quote keeps the group open
      // The program name knows no backslash rule and ends at its closing quote.
      {L"\"C:\\Program Files\\x.exe\" -s", {L"C:\\Program Files\\x.exe", L"-s"}},
      {L"C:\\dir\\\"x.exe a", {L"C:\\dir\\\"x.exe", L"a"}},
      {L"\"a b\"c d", {L"a b", L"c", L"d"}},
      {L"\"unterminated name", {L"unterminated name"}},
      {L"-o /pkg -d \"/tmp/with space\"", {L"-o", L"/pkg", L"-d", L"/tmp/with space"}},
  };
  for (const Case& c : vCases) {
    EXPECT_EQ(platform::SplitCommandLine(c.pText), c.vExpected)
        << "text: " << std::string(c.pText, c.pText + std::wcslen(c.pText));
  }
}

// Set only while spawning, so that the child and not this process runs the writing test.
constexpr const char* kOutputVariable = "UPDPKG_TEST_COMMAND_LINE_OUT";

// An argument is quoted only when it is empty or holds a blank, tab or quote; backslashes are
// doubled only before a quote or the closing quote, as the "dir with\" and a\"b rows show.
TEST(QuoteArgument, QuotesOnlyWhatSplittingWouldBreak) {
  struct Case {
    const wchar_t* pArgument;
    const wchar_t* pExpected;
  };
  const Case cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"a\tb", L"\"a\tb\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"back\\slash", L"back\\slash"},      // no quoting, no escaping
      {L"dir with\\", L"\"dir with\\\\\""},  // trailing backslash doubled
      {L"a\\\"b", L"\"a\\\\\\\"b\""},        // backslash before a quote
      {L"a\\\\ b", L"\"a\\\\ b\""},          // backslashes not before a quote
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::QuoteArgument(c.pArgument), c.pExpected) << c.pArgument;
  }
}

// Helper run as a child process by the test below: writes its own command
// line to the file the parent names.
TEST(GetProcessCommandLine, ChildWritesItsOwnLine) {
  // Run directly, the variable is unset and the test skips, so a normal run writes nothing.
  const char* pOut = std::getenv(kOutputVariable);
  if (pOut == nullptr) GTEST_SKIP() << "runs only as a child of the test below";
  std::ofstream(pOut, std::ios::binary) << platform::WideToUtf8(platform::GetProcessCommandLine());
}

TEST(GetProcessCommandLine, RebuildsTheArgumentsOfARealProcess) {
  std::string sOut = testing::TempDir() + "cmdline-out-" + std::to_string(getpid()) + ".txt";
  std::remove(sOut.c_str());
  // argv[0] is chosen freely, so the program name also goes through the rebuilding.
  std::string sSelf = "/proc/self/exe";
  std::vector<std::string> vArgs = {"runner with space",
                                    "--gtest_filter=GetProcessCommandLine.Child*",
                                    "a b",
                                    "say \"hi\"",
                                    "",
                                    "/e=Ü",
                                    "/e=/tmp/my folder",
                                    "/l=a \"b\"",
                                    "x/y=a b"};
  std::vector<char*> argv;
  // The pointers point into vArgs, which must stay alive until posix_spawn returns.
  for (std::string& s : vArgs) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  // The child inherits the variable through environ; removing it at once keeps the parent from
  // acting as the child.
  setenv(kOutputVariable, sOut.c_str(), 1);
  pid_t pid = 0;
  int nSpawn = posix_spawn(&pid, sSelf.c_str(), nullptr, nullptr, argv.data(), environ);
  unsetenv(kOutputVariable);
  ASSERT_EQ(nSpawn, 0);
  int nStatus = 0;
  ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
  // The child's exit status is its gtest result, so a failed write shows here as a nonzero status.
  ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
  std::ifstream in(sOut, std::ios::binary);
  std::string sLine((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(sOut.c_str());
  // Arguments with blanks or quotes are quoted with inner quotes escaped, an empty one becomes "",
  // and Ü passes unquoted as UTF-8; in /e= only the value is quoted, while the /l= and x/y=
  // arguments are quoted whole.
  EXPECT_EQ(sLine,
            "\"runner with space\" --gtest_filter=GetProcessCommandLine.Child* "
            "\"a b\" \"say \\\"hi\\\"\" \"\" /e=Ü "
            "/e=\"/tmp/my folder\" \"/l=a \\\"b\\\"\" \"x/y=a b\"");
}

// The rebuilt line of a real process splits back into its very argument
// vector, whatever backslashes, quotes and blanks the arguments hold.
TEST(GetProcessCommandLine, SplitsBackIntoTheSameArgumentsForEveryVector) {
  // Each row follows the program name and the filter and mixes trailing or doubled backslashes,
  // quotes, blanks, tabs and empty arguments.
  const std::vector<std::vector<std::string>> table = {
      {"/e=FOLDER\\", "/s"},  {"/e=my folder\\", "/s"}, {"/e=my folder\\\\", "next"}, {"/e=\\\\server\\share dir\\"},
      {"/e= ", "/l=\\"},      {"a b\\", "c"},           {"\\", "\\\\ \\\\"},          {"/l=a \"b\\\"", "say \"hi\\\""},
      {"/e=a\\\"b c\\", "x"}, {"", " ", "\t", "\"\""},  {"tab\tend\\", "/e=\t\\"},
  };
  const std::string sOut = testing::TempDir() + "cmdline-table-out-" + std::to_string(getpid()) + ".txt";
  for (const std::vector<std::string>& vTail : table) {
    std::vector<std::string> vArgs = {"runner with space", "--gtest_filter=GetProcessCommandLine.Child*"};
    vArgs.insert(vArgs.end(), vTail.begin(), vTail.end());
    // Removing the file before each spawn keeps a child that writes nothing from passing with the
    // previous row's line.
    std::remove(sOut.c_str());
    std::vector<char*> argv;
    for (std::string& s : vArgs) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    setenv(kOutputVariable, sOut.c_str(), 1);
    pid_t pid = 0;
    const int nSpawn = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
    unsetenv(kOutputVariable);
    ASSERT_EQ(nSpawn, 0);
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    std::ifstream in(sOut, std::ios::binary);
    const std::string sLine((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(sOut.c_str());
    std::vector<std::wstring> vExpected;
    // The expected vector holds the program name and the filter too, so argv[0] must also survive
    // the round trip.
    for (const std::string& s : vArgs) vExpected.push_back(platform::Utf8ToWide(s));
    EXPECT_EQ(platform::SplitCommandLine(platform::Utf8ToWide(sLine)), vExpected) << sLine;
  }
}

}  // namespace
