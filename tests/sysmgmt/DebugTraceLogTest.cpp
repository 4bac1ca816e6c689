#include "sysmgmt/DebugTraceLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TestFolder.h"
#include "sysmgmt/LibraryFolders.h"

namespace sysmgmt {
namespace {

using test::ReadFile;
using test::ScopedEnv;
using test::TestFolder;

// The log is process-wide and, once open, stays open: one test walks its
// whole life, from a closed log to a closed log.
class DebugTraceLogTest : public ::testing::Test {
 protected:
  void SetUp() override { DebugTraceLog::Instance().Close(); }
  void TearDown() override { DebugTraceLog::Instance().Close(); }
};

TEST_F(DebugTraceLogTest, MarkerOpensTheLogAndLinesArePadded) {
  TestFolder data;
  ScopedEnv env("UPDPKG_DATA", data.Path());
  EXPECT_EQ(DebugTraceMarkerPath(), data.Path() + "/sysmgmt/debug.flag");
  EXPECT_EQ(DebugTraceLogPath(), data.Path() + "/sysmgmt/debugtrace.log");
  DebugTraceLog& log = DebugTraceLog::Instance();
  ASSERT_FALSE(log.IsOpen());

  // Without the library folder the marker cannot be made.
  EXPECT_FALSE(CreateDebugTraceMarker());
  mkdir((data / "sysmgmt").c_str(), 0777);

  // No marker: nothing opens, no write makes a file, a stream keeps its text.
  EXPECT_FALSE(OpenDebugTraceWhenMarked());
  log.Write("a.cpp", 1, "dropped");
  std::stringstream pending;
  pending << "kept";
  log.WriteStream("a.cpp", 2, pending);
  EXPECT_EQ(pending.str(), "kept");
  EXPECT_FALSE(std::filesystem::exists(DebugTraceLogPath()));

  // A path that cannot be opened leaves the log closed for a later try.
  log.Open(data / "missing/x.log");
  EXPECT_FALSE(log.IsOpen());

  // The marker is a file: a folder of its name opens nothing.
  mkdir(DebugTraceMarkerPath().c_str(), 0777);
  EXPECT_FALSE(OpenDebugTraceWhenMarked());
  EXPECT_FALSE(log.IsOpen());
  rmdir(DebugTraceMarkerPath().c_str());

  test::WriteFile(DebugTraceLogPath(), "from an earlier run\n");
  ASSERT_TRUE(CreateDebugTraceMarker());
  ASSERT_TRUE(OpenDebugTraceWhenMarked());
  EXPECT_EQ(ReadFile(DebugTraceLogPath()), "");  // each run starts a new file
  log.Write("C:\\src\\lib\\reader.cpp", 7, "first");
  log.Write("/build/src/services.cpp", 12345678, "second");
  log.Write("a_very_long_source_file_name.cpp", 42, "third");
  log.WriteStream("plain.cpp", 100, pending);
  EXPECT_EQ(pending.str(), "");
  // A second opening keeps the first file and appends to it.
  ASSERT_TRUE(OpenDebugTraceWhenMarked());
  log.Write("plain.cpp", 101, "after");

  std::istringstream lines(ReadFile(DebugTraceLogPath()));
  std::vector<std::string> tails;
  std::string sLine;
  while (std::getline(lines, sLine)) {
    ASSERT_GT(sLine.size(), 22u) << sLine;
    EXPECT_EQ(sLine.substr(19, 3), " | ") << sLine;  // after "YYYY-MM-DD HH:MM:SS"
    tails.push_back(sLine.substr(22));
  }
  EXPECT_EQ(tails, (std::vector<std::string>{
                       "               reader.cpp:    7 | first",
                       "             services.cpp:12345678 | second",
                       "a_very_long_source_file_name.cpp:   42 | third",
                       "                plain.cpp:  100 | kept",
                       "                plain.cpp:  101 | after",
                   }));
}

}  // namespace
}  // namespace sysmgmt
