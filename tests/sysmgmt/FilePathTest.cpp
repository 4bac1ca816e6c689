/*
 * Exercises FilePath and the free file functions around it, first as text operations on path
 * strings and then on real files inside a TestFolder. Members and copy helpers answer true or
 * false, while RemoveFolderTree and FindMatchingFiles return 0 for success and 1 for failure.
 * Cases where permissions must bind run through HoldsWithoutPrivilege, which drops rights in a
 * child process when run as the superuser.
 */
#include "sysmgmt/FilePath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "TestFolder.h"

namespace sysmgmt {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TestFolder;
using test::WriteFile;

// W reads narrow UTF-8 text into a WideString and P wraps that as a FilePath, so the std::string
// paths that TestFolder builds with / can be passed straight in.
WideString W(const std::string& s) { return WideString(s.c_str(), kEncodingUtf8); }
FilePath P(const std::string& s) { return FilePath(W(s)); }

// A trailing separator makes the last name the file name and the path itself the parent. A name
// with no separator is its own parent without a separator and has an empty parent with one. Only
// the last dot of the last name starts the extension, so b.tar.gz has base b.tar.
TEST(FilePathTest, PathTexts) {
  struct Case {
    const char* pPath;
    const char* pFileName;
    const char* pParent;
    const char* pParentWithSeparator;
    const char* pBaseName;
    const char* pExtension;
  } cases[] = {
      {"/a/b.txt", "b.txt", "/a", "/a/", "b", "txt"},
      {"/a/b/", "b", "/a/b", "/a/b/", "b", ""},
      {"b.txt", "b.txt", "b.txt", "", "b", "txt"},
      {"/a", "a", "/", "/", "a", ""},  // an entry of the root folder
      {"/a/b.tar.gz", "b.tar.gz", "/a", "/a/", "b.tar", "gz"},
      {"/a.d/readme", "readme", "/a.d", "/a.d/", "readme", ""},
      {"", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    FilePath path = P(c.pPath);
    EXPECT_EQ(path.GetFileName(), W(c.pFileName)) << c.pPath;
    EXPECT_EQ(path.GetParent(false), W(c.pParent)) << c.pPath;
    EXPECT_EQ(path.GetParent(true), W(c.pParentWithSeparator)) << c.pPath;
    EXPECT_EQ(path.GetBaseName(), W(c.pBaseName)) << c.pPath;
    EXPECT_EQ(path.GetExtension(), W(c.pExtension)) << c.pPath;
  }
}

// Append refuses empty names, names with ':' or '/', and an empty path, and it does not double a
// trailing separator. ChangeExtension swaps only the last extension. RemoveFileName leaves a bare
// name as it is yet returns true, and it takes /a to the root.
TEST(FilePathTest, PathChanges) {
  struct Case {
    const char* pPath;
    const char* pOperation;
    const char* pArgument;
    bool bResult;
    const char* pAfter;
  } cases[] = {
      {"/a", "append", "b", true, "/a/b"},
      {"/a/", "append", "b", true, "/a/b"},
      {"/a", "append", "", false, "/a"},
      {"/a", "append", "b:c", false, "/a"},
      {"/a", "append", "b/c", false, "/a"},
      {"", "append", "b", false, ""},
      {"/a.d/readme", "extension", "txt", true, "/a.d/readme.txt"},
      {"/a/b.tar.gz", "extension", "zip", true, "/a/b.tar.zip"},
      {"/a/b.txt", "extension", "", false, "/a/b.txt"},
      {"/a/b.txt", "filename", "c.log", true, "/a/c.log"},
      {"/a/b/", "filename", "c", true, "/a/c/"},
      {"/a/b.txt", "filename", "", false, "/a/b.txt"},
      {"/a/b.txt", "remove", "", true, "/a"},
      {"/a/b/", "remove", "", true, "/a"},
      {"b.txt", "remove", "", true, "b.txt"},
      {"/a", "remove", "", true, "/"},
  };
  for (const Case& c : cases) {
    FilePath path = P(c.pPath);
    std::string sOp = c.pOperation;
    bool bResult = sOp == "append"      ? path.Append(W(c.pArgument))
                   : sOp == "extension" ? path.ChangeExtension(W(c.pArgument))
                   : sOp == "filename"  ? path.ChangeFileName(W(c.pArgument))
                                        : path.RemoveFileName();
    EXPECT_EQ(bResult, c.bResult) << sOp << " " << c.pPath << " " << c.pArgument;
    EXPECT_EQ(path.ToWideString(), W(c.pAfter)) << sOp << " " << c.pPath << " " << c.pArgument;
  }
}

TEST(FilePathTest, Validity) {
  EXPECT_TRUE(P("/data/file.txt").IsValid());
  EXPECT_TRUE(P("/data/CONX/file").IsValid());
  EXPECT_FALSE(P("").IsValid());
  // Any of ? * < > | or the double quote makes a path invalid. So do CON, LPT1 and CONOUT$ as
  // whole components, while CONX, which only starts with CON, passes.
  for (const char* pBad :
       {"/data/a?b", "/data/a*", "/a<b", "/a\"b", "/a>b", "/a|b", "/data/CON", "/LPT1/x", "/x/CONOUT$"}) {
    EXPECT_FALSE(P(pBad).IsValid()) << pBad;
  }
  EXPECT_TRUE(P("/a/b.txt").HasValidFileName());
  EXPECT_FALSE(P("/a/b?.txt").HasValidFileName());
  EXPECT_FALSE(P("").HasValidFileName());
}

TEST(FilePathTest, TestsOnDisk) {
  TestFolder dir;
  WriteFile(dir / "f.txt", "12345");
  WriteFile(dir / ".hidden", "");
  mkdir((dir / "sub").c_str(), 0777);
  // IsReadable holds here only for an existing regular file: a folder, a missing entry and an
  // empty path all fail.
  EXPECT_TRUE(P(dir / "f.txt").IsReadable());
  EXPECT_FALSE(P(dir / "sub").IsReadable());
  EXPECT_FALSE(P(dir / "missing").IsReadable());
  EXPECT_FALSE(P("").IsReadable());
  EXPECT_TRUE(P(dir / "f.txt").ParentExists());
  EXPECT_FALSE(P(dir / "missing/f.txt").ParentExists());
  EXPECT_TRUE(P("/f.txt").ParentExists());
  EXPECT_TRUE(IsFolderPath(W(dir / "sub/")));
  EXPECT_FALSE(IsFolderPath(W(dir / "f.txt")));
  EXPECT_TRUE(P(dir / "sub").HasAttribute(kAttributeDirectory));
  EXPECT_FALSE(P(dir / "f.txt").HasAttribute(kAttributeDirectory));
  // A leading dot reads as the hidden attribute.
  EXPECT_TRUE(P(dir / ".hidden").HasAttribute(kAttributeHidden));
  EXPECT_FALSE(P(dir / "f.txt").HasAttribute(kAttributeHidden));
  EXPECT_EQ(P(dir / "f.txt").GetSize(), 5u);
  // f.txt, .hidden and sub make the 3.
  EXPECT_EQ(P(dir.Path()).GetSize(), 3u);  // entries but the dot entries
  EXPECT_TRUE(P(dir / "sub").IsEmpty());
  EXPECT_FALSE(P(dir / "f.txt").GetTime().IsSet());
}

TEST(FilePathTest, SizeIsSixtyFourBits) {
  TestFolder dir;
  std::string sPath = dir / "big";
  WriteFile(sPath, "");
  // This is 5368709127, which 32 bits would wrap to 1073741831.
  std::uint64_t nSize = 5ULL * 1024 * 1024 * 1024 + 7;  // sparse, past 4 GiB
  ASSERT_EQ(truncate(sPath.c_str(), static_cast<off_t>(nSize)), 0);
  EXPECT_EQ(P(sPath).GetSize(), nSize);
}

TEST(FilePathTest, CreateDirectoryAndFiles) {
  TestFolder dir;
  mkdir((dir / "x").c_str(), 0777);
  EXPECT_FALSE(P(dir / "x/y/z").CreateDirectory(false));  // parent missing
  // With true, the missing parent y is made first. A folder that already exists counts as a
  // failure.
  EXPECT_TRUE(P(dir / "x/y/z").CreateDirectory(true));
  EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
  EXPECT_FALSE(P(dir / "x/y/z").CreateDirectory(true));  // already a folder
  EXPECT_TRUE(P(dir / "x/w").CreateDirectory(false));

  EXPECT_TRUE(P(dir / "x/new.txt").CreateEmptyFile(false));
  EXPECT_FALSE(P(dir / "x/new.txt").CreateEmptyFile(false));  // exists
  EXPECT_FALSE(P(dir / "p/q/new.txt").CreateEmptyFile(false));
  EXPECT_TRUE(P(dir / "p/q/new.txt").CreateEmptyFile(true));
  EXPECT_TRUE(fs::is_regular_file(dir / "p/q/new.txt"));
  // A parent that is a file cannot hold anything.
  EXPECT_FALSE(P(dir / "x/new.txt/z").CreateDirectory(true));
}

TEST(FilePathTest, BareNameIsCreatedInTheCurrentFolder) {
  TestFolder dir;
  std::string sOld = fs::current_path().string();
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  // The results are kept and the old working folder is restored before any check, so nothing after
  // this runs inside the test folder.
  bool bWithFolders = P("bare.txt").CreateEmptyFile(true);
  bool bWithout = P("other.txt").CreateEmptyFile(false);
  bool bAgain = P("other.txt").CreateEmptyFile(false);
  ASSERT_EQ(chdir(sOld.c_str()), 0);
  EXPECT_TRUE(bWithFolders);
  EXPECT_TRUE(fs::is_regular_file(dir / "bare.txt"));
  EXPECT_TRUE(bWithout);
  EXPECT_TRUE(fs::is_regular_file(dir / "other.txt"));
  EXPECT_FALSE(bAgain);  // exists
}

TEST(FilePathTest, RemoveTreeTakesHiddenFilesAndSubFolders) {
  TestFolder dir;
  std::string sTree = dir / "tree";
  fs::create_directories(sTree + "/a/b");
  WriteFile(sTree + "/.hidden", "h");
  WriteFile(sTree + "/a/b/f", "f");
  for (int i = 0; i < 50; ++i) WriteFile(sTree + "/n" + std::to_string(i), "");
  // 0 means the whole tree was removed, hidden entries included.
  EXPECT_EQ(RemoveFolderTree(P(sTree), true), 0);
  EXPECT_FALSE(fs::exists(sTree));
}

TEST(FilePathTest, RemoveTreeLeavesLinkTargetsOutside) {
  TestFolder dir;
  std::string sOutside = dir / "outside";
  fs::create_directories(sOutside);
  WriteFile(sOutside + "/keep.txt", "keep");
  std::string sTree = dir / "tree";
  fs::create_directories(sTree);
  fs::create_directory_symlink(sOutside, sTree + "/linkdir");
  fs::create_symlink(sOutside + "/keep.txt", sTree + "/linkfile");
  // Links inside the tree are removed as links, so the folder and file they point to survive.
  EXPECT_EQ(RemoveFolderTree(P(sTree), true), 0);
  EXPECT_FALSE(fs::exists(sTree));
  EXPECT_EQ(ReadFile(sOutside + "/keep.txt"), "keep");
  // A link named as the tree itself is not walked.
  fs::create_directory_symlink(sOutside, dir / "rootlink");
  EXPECT_EQ(RemoveFolderTree(P(dir / "rootlink"), true), 1);
  EXPECT_TRUE(fs::exists(sOutside + "/keep.txt"));
}

TEST(FilePathTest, RemoveTreeWithoutRecursion) {
  TestFolder dir;
  std::string sTree = dir / "tree";
  fs::create_directories(sTree + "/sub");
  WriteFile(sTree + "/f", "");
  WriteFile(sTree + "/sub/g", "");
  // The folder must stay for its sub-folder: not done.
  EXPECT_EQ(RemoveFolderTree(P(sTree), false), 1);
  EXPECT_TRUE(fs::exists(sTree + "/sub/g"));
  // Without recursion the plain file still goes, while the sub-folder and its file stay.
  EXPECT_FALSE(fs::exists(sTree + "/f"));
  // Delete fails while a sub-folder remains, but it succeeds below with only a file left inside.
  EXPECT_FALSE(P(sTree).Delete());
  fs::remove_all(sTree + "/sub");
  WriteFile(sTree + "/f", "");
  EXPECT_TRUE(P(sTree).Delete());
  EXPECT_FALSE(fs::exists(sTree));
  EXPECT_EQ(RemoveFolderTree(P(dir / "missing"), true), 1);
  // A missing folder and an empty path both give 1.
  EXPECT_EQ(RemoveFolderTree(P(""), true), 1);
}

// Runs a check where permissions bind: as the superuser, in a child process
// that has given up its rights. The check answers whether it held.
bool HoldsWithoutPrivilege(bool (*pCheck)()) {
  // Without superuser rights, permissions already bind, so the check runs in this process.
  if (geteuid() != 0) return pCheck();
  pid_t pid = fork();
  if (pid == 0) {
    // The group is dropped before the user, because after setuid the child could no longer change
    // its group. If either step fails, the check counts as not held.
    bool bDropped = setgid(65534) == 0 && setuid(65534) == 0;
    // _exit ends the child without running the exit handlers inherited from the parent, so the
    // test framework does not finish a second time.
    _exit(bDropped && pCheck() ? 0 : 1);
  }
  int nStatus = 0;
  waitpid(pid, &nStatus, 0);
  // Only a normal exit with status 0 counts as held.
  return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

bool RemovalFailsHalfWay() {
  char buffer[] = "/tmp/sysmgmt-perm-XXXXXX";
  if (!mkdtemp(buffer)) return false;
  std::string sTree = std::string(buffer) + "/tree";
  fs::create_directories(sTree + "/locked");
  WriteFile(sTree + "/locked/f", "");
  chmod((sTree + "/locked").c_str(), 0500);
  bool bHeld = RemoveFolderTree(P(sTree), true) == 0;  // a read-only folder is made writable
  fs::create_directories(sTree + "/sealed");
  WriteFile(sTree + "/sealed/f", "");
  chmod((sTree + "/sealed").c_str(), 0000);  // cannot even be listed
  // A 0000 folder cannot be listed, so the removal must stop with 1 and leave the tree in place.
  bHeld = bHeld && RemoveFolderTree(P(sTree), true) == 1 && fs::exists(sTree);
  // Rights are given back so remove_all can clean up the temporary folder.
  chmod((sTree + "/sealed").c_str(), 0700);
  fs::remove_all(buffer);
  return bHeld;
}

TEST(FilePathTest, RemoveTreeReportsAFailureHalfWay) { EXPECT_TRUE(HoldsWithoutPrivilege(RemovalFailsHalfWay)); }

TEST(FilePathTest, CopyFolderContents) {
  TestFolder dir;
  std::string sSource = dir / "src", sTarget = dir / "dst";
  fs::create_directories(sSource + "/sub/deeper");
  fs::create_directories(sTarget);
  WriteFile(sSource + "/.first", "1");
  WriteFile(sSource + "/a.txt", "a");
  WriteFile(sSource + "/sub/deeper/d.txt", "d");
  WriteFile(dir / "outside.txt", "outside");
  fs::create_symlink(dir / "outside.txt", sSource + "/link");
  // Hidden files and nested folders are copied with their contents.
  EXPECT_TRUE(CopyFolderContents(P(sSource), P(sTarget), true, false));
  EXPECT_EQ(ReadFile(sTarget + "/.first"), "1");
  EXPECT_EQ(ReadFile(sTarget + "/a.txt"), "a");
  EXPECT_EQ(ReadFile(sTarget + "/sub/deeper/d.txt"), "d");
  EXPECT_TRUE(fs::is_symlink(sTarget + "/link"));  // copied as a link, not as the file

  // Copying fails onto the folder itself, into its own sub-folder, from a missing source, and with
  // the last flag set.
  EXPECT_FALSE(CopyFolderContents(P(sSource), P(sSource), true, false));
  EXPECT_FALSE(CopyFolderContents(P(sSource), P(sTarget), true, true));
  EXPECT_FALSE(CopyFolderContents(P(sSource), P(sSource + "/sub"), true, false));  // into itself
  EXPECT_FALSE(CopyFolderContents(P(dir / "missing"), P(sTarget), true, false));
}

TEST(FilePathTest, CopyReportsAFailureHalfWay) {
  TestFolder dir;
  std::string sSource = dir / "src", sTarget = dir / "dst";
  fs::create_directories(sSource);
  fs::create_directories(sTarget);
  WriteFile(sSource + "/ok.txt", "ok");
  ASSERT_EQ(mkfifo((sSource + "/pipe").c_str(), 0600), 0);  // cannot be copied
  // The fifo makes the copy report failure, but files copied before it stay in the target.
  EXPECT_FALSE(CopyFolderContents(P(sSource), P(sTarget), false, false));
  EXPECT_EQ(ReadFile(sTarget + "/ok.txt"), "ok");
}

TEST(FilePathTest, FileCopyMoveRename) {
  TestFolder dir;
  WriteFile(dir / "a", "alpha");
  WriteFile(dir / "b", "beta");
  // With the third argument true, an existing target is refused and keeps its bytes. With false,
  // it is overwritten.
  EXPECT_FALSE(CopyFileTo(P(dir / "a"), P(dir / "b"), true));
  EXPECT_EQ(ReadFile(dir / "b"), "beta");
  EXPECT_TRUE(CopyFileTo(P(dir / "a"), P(dir / "b"), false));
  EXPECT_EQ(ReadFile(dir / "b"), "alpha");
  EXPECT_FALSE(CopyFileTo(P(dir / "missing"), P(dir / "c"), false));
  EXPECT_FALSE(CopyFileTo(P(dir / "a"), P(dir.Path()), false));
  // Neither end is taken through a link: the link's target keeps its bytes.
  WriteFile(dir / "elsewhere", "kept");
  fs::create_symlink(dir / "elsewhere", dir / "link");
  EXPECT_FALSE(CopyFileTo(P(dir / "a"), P(dir / "link"), false));
  EXPECT_FALSE(CopyFileTo(P(dir / "link"), P(dir / "d"), false));
  EXPECT_EQ(ReadFile(dir / "elsewhere"), "kept");
  EXPECT_FALSE(fs::exists(dir / "d"));
  fs::remove(dir / "link");

  EXPECT_TRUE(MoveFileTo(P(dir / "a"), P(dir / "c"), true));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(ReadFile(dir / "c"), "alpha");

  EXPECT_TRUE(RenameFileTo(P(dir / "c"), W("d.txt")));
  EXPECT_EQ(ReadFile(dir / "d.txt"), "alpha");
  EXPECT_FALSE(RenameFileTo(P(dir / "d.txt"), W("b")));  // never replaces
  EXPECT_EQ(ReadFile(dir / "b"), "alpha");
  // Invalid characters and an empty name are refused.
  EXPECT_FALSE(RenameFileTo(P(dir / "d.txt"), W("e?.txt")));
  EXPECT_FALSE(RenameFileTo(P(dir / "d.txt"), W("")));
  // Only a plain name: the file never leaves its folder.
  fs::create_directories(dir / "sub");
  for (const char* pName : {"../moved", "sub/moved", "moved/", "/tmp/moved", "..", "."}) {
    EXPECT_FALSE(RenameFileTo(P(dir / "d.txt"), W(pName))) << pName;
  }
  EXPECT_EQ(ReadFile(dir / "d.txt"), "alpha");
  EXPECT_FALSE(fs::exists(dir / "sub/moved"));

  EXPECT_EQ(ClearCopyTarget(W(dir / "d.txt"), P(dir / "b")), 1);
  EXPECT_FALSE(fs::exists(dir / "b"));
}

TEST(FilePathTest, CopyOntoItselfKeepsTheFile) {
  TestFolder dir;
  fs::create_directories(dir / "src");
  WriteFile(dir / "src/a", "alpha");
  fs::create_directory_symlink(dir / "src", dir / "alias");
  EXPECT_FALSE(CopyFileTo(P(dir / "src/a"), P(dir / "src/a"), false));
  // The same file reached through the alias link is refused too, and its bytes stay.
  EXPECT_FALSE(CopyFileTo(P(dir / "src/a"), P(dir / "alias/a"), false));
  EXPECT_EQ(ReadFile(dir / "src/a"), "alpha");
  // The same folder under another name: its files are not emptied.
  EXPECT_FALSE(CopyFolderContents(P(dir / "src"), P(dir / "alias"), false, false));
  EXPECT_EQ(ReadFile(dir / "src/a"), "alpha");
}

TEST(FilePathTest, UniqueNamesAndSpecialFolders) {
  TestFolder dir;
  // The new folder's name starts with the prefix, and a missing parent gives an unset path.
  FilePath folder = CreateUniqueFolder(P(dir.Path()), W("pre-"));
  ASSERT_TRUE(folder.IsSet());
  EXPECT_TRUE(IsFolderPath(folder.ToWideString()));
  EXPECT_EQ(folder.GetFileName().substr(0, 4), u"pre-");
  EXPECT_FALSE(CreateUniqueFolder(P(dir / "missing"), W("")).IsSet());

  // The file name starts with the base and ends in the extension, and a missing folder gives an
  // unset path.
  FilePath file = CreateUniqueFile(W(dir.Path()), W("log"), W("txt"));
  ASSERT_TRUE(file.IsSet());
  EXPECT_TRUE(file.IsReadable());
  EXPECT_EQ(file.GetExtension(), u"txt");
  EXPECT_EQ(file.GetFileName().substr(0, 3), u"log");
  EXPECT_FALSE(CreateUniqueFile(W(dir / "missing"), W("log"), W("txt")).IsSet());

  {
    test::ScopedEnv env("TMPDIR", dir.Path());
    // LibraryTempFolder follows TMPDIR and ends with a separator, and the unique temp folder is
    // made directly inside it.
    EXPECT_EQ(LibraryTempFolder(), W(dir.Path() + "/"));
    FilePath temp = CreateUniqueTempFolder();
    EXPECT_EQ(temp.GetParent(false), W(dir.Path()));
  }
  WideString sModule = LibraryModulePath(true);
  // With true, LibraryModulePath names the running test program; with false, it names that
  // program's folder.
  EXPECT_EQ(FilePath(sModule).GetFileName(), u"sysmgmt_tests");
  EXPECT_EQ(LibraryModulePath(false), FilePath(sModule).GetParent(false));
}

TEST(FilePathTest, FindMatchingFiles) {
  TestFolder dir;
  for (const char* pName : {"log1.txt", "log-b.txt", "log.dat", "other.txt", "logx"}) {
    WriteFile(dir / pName, "");
  }
  mkdir((dir / "logdir.txt").c_str(), 0777);
  std::vector<WideString> files;
  // Base log with extension txt takes log1.txt and log-b.txt and leaves out log.dat, other.txt,
  // logx and the folder logdir.txt. The result is sorted before comparing.
  EXPECT_EQ(FindMatchingFiles(W(dir.Path()), W("log"), W(""), W("txt"), files, false), 0);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<WideString>{W("log-b.txt"), W("log1.txt")}));
  files.clear();
  EXPECT_EQ(FindMatchingFiles(W(dir.Path()), W("log"), W(""), W(""), files, true), 0);
  EXPECT_EQ(files.size(), 4u);  // every log* file, with or without an extension
  // With the last flag true, the names come back as full paths.
  EXPECT_EQ(FilePath(files[0]).GetParent(false), W(dir.Path()));
  files.clear();
  // 1 answers no match, an empty folder name and a missing folder alike.
  EXPECT_EQ(FindMatchingFiles(W(dir.Path()), W("none"), W(""), W("txt"), files, false), 1);
  EXPECT_EQ(FindMatchingFiles(W(""), W("log"), W(""), W("txt"), files, false), 1);
  EXPECT_EQ(FindMatchingFiles(W(dir / "missing"), W(""), W(""), W(""), files, false), 1);
}

TEST(FilePathTest, TouchAndAttributes) {
  TestFolder dir;
  WriteFile(dir / "f", "");
  struct timespec old[2] = {{1000, 0}, {1000, 0}};
  utimensat(AT_FDCWD, (dir / "f").c_str(), old, 0);
  EXPECT_TRUE(P(dir / "f").Touch());
  struct stat st;
  stat((dir / "f").c_str(), &st);
  // Touch moves the modification time forward and leaves the access time at 1000.
  EXPECT_GT(st.st_mtime, 1000);
  EXPECT_EQ(st.st_atime, 1000);
  EXPECT_FALSE(P(dir.Path()).Touch());
  EXPECT_FALSE(P(dir / "missing").Touch());
  EXPECT_TRUE(P(dir / "f").SetAttribute(kAttributeHidden, false));
  // Clearing hidden on a name without a dot succeeds. Setting it, or setting the folder attribute,
  // on a plain file fails.
  EXPECT_FALSE(P(dir / "f").SetAttribute(kAttributeHidden, true));
  EXPECT_FALSE(P(dir / "f").SetAttribute(kAttributeDirectory, true));
}

}  // namespace
}  // namespace sysmgmt
