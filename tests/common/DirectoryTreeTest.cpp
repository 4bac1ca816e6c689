/*
 * Checks creating, copying, deleting and listing directory trees on disk, and the error lines each
 * operation writes through the trace system. The fixture points the global trace sinks at an
 * in-memory stream for each test and clears them afterwards, so Log() holds only what the current
 * test wrote. Copy and delete are run against read-only entries and symbolic links. Links are
 * copied as links and deleted without being followed. DeleteDirectoryTree's second flag decides
 * whether the root folder itself goes, and its third whether files are deleted.
 */
#include "common/DirectoryTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "TempFolder.h"
#include "common/Trace.h"

namespace fs = std::filesystem;

namespace {

class DirectoryTreeTest : public ::testing::Test {
 protected:
  // Assigning a one-element list leaves the memory stream as the only sink, so no other output
  // mixes into the test's log.
  void SetUp() override { g_traceSinks.assign(1, TraceSink(&m_log, 0, 0, false)); }
  // Clearing the sinks before m_log is destroyed leaves no global sink pointing at a dead stream.
  void TearDown() override { g_traceSinks.clear(); }
  std::wstring Log() const { return m_log.Text(); }

  TempFolder m_temp;
  MemoryTraceStream m_log;
};

TEST_F(DirectoryTreeTest, CreateMakesEveryMissingFolderAndToleratesTrailingSeparators) {
  // The doubled trailing separator must not cause an empty component or a failure.
  EXPECT_TRUE(CreateDirectoryTree(m_temp.WSub("a/b/c//")));
  EXPECT_TRUE(fs::is_directory(m_temp.Sub("a/b/c")));
  EXPECT_TRUE(CreateDirectoryTree(m_temp.WSub("a/b/c")));  // all there: nothing to do
  // Neither call may log anything, the second because every folder already exists.
  EXPECT_EQ(Log(), L"");
}

TEST_F(DirectoryTreeTest, CreateFailsWithTheComponentAndSystemTextWhenAFileIsInTheWay) {
  WriteFileBytes(m_temp.Sub("file"), "x");
  // 'file' stands where a folder is needed, so creation fails and the log line names the full
  // requested path.
  EXPECT_FALSE(CreateDirectoryTree(m_temp.WSub("file/sub")));
  EXPECT_NE(Log().find(L"ERROR: Cannot create directory '" + m_temp.WSub("file/sub") + L"': "), std::wstring::npos)
      << Log();
}

TEST_F(DirectoryTreeTest, CopyCopiesFilesAndFoldersAndLinksAsLinks) {
  fs::create_directories(m_temp.Sub("src/sub"));
  fs::create_directories(m_temp.Sub("outside"));
  WriteFileBytes(m_temp.Sub("src/top.txt"), "top");
  WriteFileBytes(m_temp.Sub("src/sub/inner.txt"), "inner");
  WriteFileBytes(m_temp.Sub("outside/secret.txt"), "secret");
  // A read-only source file checks that copying reads it and that the copy stays read-only.
  chmod(m_temp.Sub("src/top.txt").c_str(), 0444);
  fs::create_directory_symlink(m_temp.Sub("outside"), m_temp.Sub("src/out"));
  fs::create_symlink("top.txt", m_temp.Sub("src/filelink"));
  // dst/deeper does not exist yet, so the copy must create its own destination folders.
  ASSERT_TRUE(CopyDirectoryTree(m_temp.WSub("src"), m_temp.WSub("dst/deeper"), false)) << Log();
  EXPECT_EQ(ReadFileBytes(m_temp.Sub("dst/deeper/top.txt")), "top");
  EXPECT_EQ(ReadFileBytes(m_temp.Sub("dst/deeper/sub/inner.txt")), "inner");
  EXPECT_EQ(fs::status(m_temp.Sub("dst/deeper/top.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
  ASSERT_TRUE(fs::is_symlink(m_temp.Sub("dst/deeper/out")));
  // Both links keep their targets exactly, absolute or relative, so nothing from outside is copied
  // into the tree.
  EXPECT_EQ(fs::read_symlink(m_temp.Sub("dst/deeper/out")), m_temp.Sub("outside"));
  EXPECT_EQ(fs::read_symlink(m_temp.Sub("dst/deeper/filelink")), "top.txt");
}

TEST_F(DirectoryTreeTest, CopyWithFailIfExistsStopsAtTheFirstExistingFile) {
  fs::create_directories(m_temp.Sub("src"));
  fs::create_directories(m_temp.Sub("dst"));
  WriteFileBytes(m_temp.Sub("src/a.txt"), "new");
  WriteFileBytes(m_temp.Sub("dst/a.txt"), "old");
  // With the third argument true, the existing a.txt stops the copy and keeps its old content; the
  // later call with false overwrites it.
  EXPECT_FALSE(CopyDirectoryTree(m_temp.WSub("src"), m_temp.WSub("dst"), true));
  EXPECT_EQ(ReadFileBytes(m_temp.Sub("dst/a.txt")), "old");
  EXPECT_NE(Log().find(L"ERROR: Cannot copy a file: The file exists."), std::wstring::npos) << Log();
  EXPECT_TRUE(CopyDirectoryTree(m_temp.WSub("src"), m_temp.WSub("dst"), false));
  EXPECT_EQ(ReadFileBytes(m_temp.Sub("dst/a.txt")), "new");
}

TEST_F(DirectoryTreeTest, CopyOfAMissingSourceFailsWithALogLine) {
  EXPECT_FALSE(CopyDirectoryTree(m_temp.WSub("missing"), m_temp.WSub("dst"), false));
  EXPECT_NE(Log().find(L"ERROR: Cannot list the source directory: "), std::wstring::npos) << Log();
}

TEST_F(DirectoryTreeTest, DeleteRemovesReadOnlyEntriesAndLinksButNeverWhatLinksPointAt) {
  fs::create_directories(m_temp.Sub("tree/sub/ro"));
  fs::create_directories(m_temp.Sub("outside"));
  WriteFileBytes(m_temp.Sub("outside/keep.txt"), "keep");
  WriteFileBytes(m_temp.Sub("tree/sub/ro/file.txt"), "x");
  chmod(m_temp.Sub("tree/sub/ro/file.txt").c_str(), 0444);
  // The read-only file inside a read-only folder checks that deletion gets past permissions that
  // would otherwise block removal.
  chmod(m_temp.Sub("tree/sub/ro").c_str(), 0555);
  fs::create_directory_symlink(m_temp.Sub("outside"), m_temp.Sub("tree/sub/out"));
  fs::create_symlink(m_temp.Sub("outside/keep.txt"), m_temp.Sub("tree/filelink"));
  // With the second argument false, the contents go but tree itself stays, empty; the later call
  // with true removes the root too.
  ASSERT_TRUE(DeleteDirectoryTree(m_temp.WSub("tree"), false, true)) << Log();
  EXPECT_TRUE(fs::is_directory(m_temp.Sub("tree")));
  EXPECT_TRUE(fs::is_empty(m_temp.Sub("tree")));
  EXPECT_EQ(ReadFileBytes(m_temp.Sub("outside/keep.txt")), "keep");
  ASSERT_TRUE(DeleteDirectoryTree(m_temp.WSub("tree"), true, true));
  EXPECT_FALSE(fs::exists(m_temp.Sub("tree")));
}

TEST_F(DirectoryTreeTest, DeleteOfALinkRootNeverGoesThroughIt) {
  fs::create_directories(m_temp.Sub("outside"));
  WriteFileBytes(m_temp.Sub("outside/keep.txt"), "keep");
  fs::create_directory_symlink(m_temp.Sub("outside"), m_temp.Sub("link"));
  // A root that is itself a link is refused instead of being emptied through it.
  EXPECT_FALSE(DeleteDirectoryTree(m_temp.WSub("link"), true, true));
  EXPECT_EQ(ReadFileBytes(m_temp.Sub("outside/keep.txt")), "keep");
}

TEST_F(DirectoryTreeTest, DeleteWithoutDeletingFilesKeepsThemAndFailsToRemoveTheirFolder) {
  fs::create_directories(m_temp.Sub("tree/empty"));
  fs::create_directories(m_temp.Sub("tree/full"));
  WriteFileBytes(m_temp.Sub("tree/full/f.txt"), "x");
  // Third argument false keeps f.txt, so its folder cannot be removed and the whole call reports
  // failure.
  EXPECT_FALSE(DeleteDirectoryTree(m_temp.WSub("tree"), true, false));
  EXPECT_TRUE(fs::exists(m_temp.Sub("tree/full/f.txt")));
  EXPECT_NE(Log().find(L"ERROR: Cannot remove the directory: The directory is not empty."), std::wstring::npos)
      << Log();
}

TEST_F(DirectoryTreeTest, DeleteOfAMissingFolderFails) {
  EXPECT_FALSE(DeleteDirectoryTree(m_temp.WSub("missing"), true, true));
  EXPECT_NE(Log().find(L"ERROR: Cannot list the directory: "), std::wstring::npos);
}

TEST_F(DirectoryTreeTest, CollectFindsEveryFileDepthFirstAndStopsAtOverlongPaths) {
  fs::create_directories(m_temp.Sub("t/a/b"));
  WriteFileBytes(m_temp.Sub("t/1.txt"), "");
  WriteFileBytes(m_temp.Sub("t/a/2.txt"), "");
  WriteFileBytes(m_temp.Sub("t/a/b/3.txt"), "");
  std::vector<std::wstring> files;
  CollectFilesRecursive(m_temp.WSub("t").c_str(), files);
  // Sorting makes the checks independent of the order the listing returns.
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], m_temp.WSub("t/1.txt"));
  EXPECT_EQ(files[2], m_temp.WSub("t/a/b/3.txt"));

  std::string sLong = m_temp.Sub("t/" + std::string(200, 'd'));
  // A 200-character folder plus a 100-character subfolder push deep.txt's full path past what the
  // listing takes, and it must be left out, not cut short.
  fs::create_directories(sLong + "/" + std::string(100, 'e'));
  WriteFileBytes(sLong + "/" + std::string(100, 'e') + "/deep.txt", "");
  files.clear();
  CollectFilesRecursive(m_temp.WSub("t").c_str(), files);  // no crash, no cut path
  for (const std::wstring& sFile : files) EXPECT_EQ(sFile.find(L"deep.txt"), std::wstring::npos);
  files.clear();
  // A missing root simply leaves the list empty.
  CollectFilesRecursive(m_temp.WSub("missing").c_str(), files);
  EXPECT_TRUE(files.empty());
}

}  // namespace
