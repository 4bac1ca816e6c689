// What an extraction listed as created taken back without reaching outside
// the target or taking what was there, and the list's records written and
// read by the same definitions.
#include "platform/system/CreatedEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/CreatedListRecords.h"
#include "platform/system/HeldFolder.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TakeBackFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string sTemplate = (fs::temp_directory_path() / "updpkg-takeback-XXXXXX").string();
    ASSERT_NE(mkdtemp(&sTemplate[0]), nullptr);
    m_sRoot = sTemplate;
    // The folder the list is in, the runner's own.
    fs::create_directories(m_sRoot + "/tools");
    fs::permissions(m_sRoot + "/tools", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override { fs::remove_all(m_sRoot); }
  // The target and the list's folder, held as the runner holds them.
  void Hold(platform::HeldFolder& target, platform::HeldFolder& tools) const {
    ASSERT_TRUE(tools.OpenOwn(std::wstring(m_sRoot.begin(), m_sRoot.end()) + L"/tools"));
    const int nTarget = open((m_sRoot + "/target").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(nTarget, 0);
    ASSERT_TRUE(target.StartAtDescriptor(nTarget));
    close(nTarget);
  }
  void Write(const std::string& sName, const std::string& sBytes) const {
    const int nFd = open((m_sRoot + "/" + sName).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(nFd, 0);
    ASSERT_EQ(write(nFd, sBytes.data(), sBytes.size()), static_cast<ssize_t>(sBytes.size()));
    close(nFd);
  }
  std::string m_sRoot;
};

// " dev ino" of a file, as the list names it.
std::string Inode(const std::string& sPath) {
  struct stat info {};
  EXPECT_EQ(lstat(sPath.c_str(), &info), 0) << sPath;
  return " " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino);
}

// Taking back acts on what the list made, by inode, and on nothing else: a
// file whose name now holds another inode stays, a file announced but never
// recorded goes only when its name was free when announced and it is a
// plain file of ours with one name, a kept name that holds another inode is
// not put back, components that leave the folder (a link, "..") are
// refused, a folder someone filled stays, and a line cut short names
// nothing.
TEST_F(TakeBackFolder, TakingBackActsOnlyOnWhatTheListMade) {
  const std::string sTarget = m_sRoot + "/target";
  for (const char* pFolder : {"/old", "/new/deep", "/filled"}) fs::create_directories(sTarget + pFolder);
  fs::create_directories(m_sRoot + "/outside");
  Write("target/old/mine.txt", "the user's, there before");
  Write("outside/x", "not below the target");
  fs::create_directory_symlink(m_sRoot + "/outside", sTarget + "/link");
  Write("target/old/.updpkg-kept.7.0.1", "the user's, kept");
  Write("target/old/.updpkg-kept.7.0.3", "someone else's");
  Write("target/old/other.txt", "put there meanwhile");
  // A second name of a file outside, planted on a name the tool announced.
  ASSERT_EQ(link((m_sRoot + "/outside/x").c_str(), (sTarget + "/old/linked.txt").c_str()), 0);
  platform::HeldFolder target, tools;
  ASSERT_NO_FATAL_FAILURE(Hold(target, tools));
  ASSERT_TRUE(platform::WriteListHead(tools, L"/created.txt", target, L"/somewhere"));
  Write("target/new/a.txt", "made, recorded");
  Write("target/new/deep/b.txt", "made, never recorded");
  Write("target/old/replaced.txt", "the extraction's");
  Write("target/filled/put-there-meanwhile.txt", "the user's");
  const std::string sOld = sTarget + "/old/";
  std::string sList = ReadText(m_sRoot + "/tools/created.txt");
  sList += "P 0 old\nD 0 new\nD 2 deep\nD 0 filled\nP 0 link\nD 1 ..\n";
  sList += "F 2 a.txt\nF 3 b.txt\nR 1 mine.txt\nR 1 other.txt\nF 5 x\nF 6 x\nF 1 linked.txt\n";
  sList += "I 0" + Inode(sTarget + "/new/a.txt") + "\nI 3" + Inode(sTarget + "/new/a.txt") + "\n";
  sList += "K 1" + Inode(sOld + ".updpkg-kept.7.0.1") + " .updpkg-kept.7.0.1 replaced.txt\n";
  sList += "N 1" + Inode(sOld + "replaced.txt") + " replaced.txt\n";
  sList += "K 1" + Inode(sOld + "mine.txt") + " .updpkg-kept.7.0.3 replaced.txt\n";
  sList += "K 1" + Inode(sOld + "mine.txt") + " ../../outside/x mine.txt\n";
  sList += "F 1 mine";
  Write("tools/created.txt", sList);

  platform::TakenBack taken;
  EXPECT_TRUE(platform::RemoveListedEntries(target, tools, L"/created.txt", taken));

  EXPECT_FALSE(fs::exists(sTarget + "/new"));
  EXPECT_EQ(ReadText(sOld + "replaced.txt"), "the user's, kept");
  EXPECT_EQ(ReadText(sOld + "mine.txt"), "the user's, there before");
  EXPECT_EQ(ReadText(sOld + "other.txt"), "put there meanwhile");
  EXPECT_EQ(ReadText(sOld + ".updpkg-kept.7.0.3"), "someone else's");
  EXPECT_EQ(ReadText(m_sRoot + "/outside/x"), "not below the target");
  EXPECT_EQ(ReadText(sOld + "linked.txt"), "not below the target");
  EXPECT_TRUE(fs::exists(sTarget + "/filled/put-there-meanwhile.txt"));
  EXPECT_TRUE(fs::is_symlink(sTarget + "/link"));
  EXPECT_EQ(taken.nFiles, 3u);     // a.txt, b.txt, replaced.txt
  EXPECT_EQ(taken.nFolders, 2u);   // new/deep, new
  EXPECT_EQ(taken.nRestored, 1u);  // replaced.txt
  EXPECT_EQ(taken.nLeft, 1u);      // filled
}

// An extraction that stands: only the files kept aside go, and only while
// their kept names hold the inodes renamed there.
TEST_F(TakeBackFolder, AnExtractionThatStandsLosesOnlyTheFilesKeptAside) {
  const std::string sTarget = m_sRoot + "/target";
  fs::create_directories(sTarget + "/old");
  Write("target/old/replaced.txt", "the extraction's");
  Write("target/old/.updpkg-kept.7.0.1", "the user's, kept");
  Write("target/old/.updpkg-kept.7.0.2", "someone else's");
  Write("target/old/mine.txt", "the user's");
  Write("target/old/new.txt", "created");
  platform::HeldFolder target, tools;
  ASSERT_NO_FATAL_FAILURE(Hold(target, tools));
  ASSERT_TRUE(platform::WriteListHead(tools, L"/created.txt", target, L"/somewhere"));
  const std::string sOld = sTarget + "/old/";
  Write("tools/created.txt", ReadText(m_sRoot + "/tools/created.txt") + "P 0 old\nF 1 new.txt\nI 0" +
                                 Inode(sOld + "new.txt") + "\nK 1" + Inode(sOld + ".updpkg-kept.7.0.1") +
                                 " .updpkg-kept.7.0.1 replaced.txt\nK 1" + Inode(sOld + "mine.txt") +
                                 " .updpkg-kept.7.0.2 x\nK 1" + Inode(sOld + "mine.txt") + " mine.txt x\n");
  EXPECT_FALSE(platform::ExtractionStands(tools, L"/created.txt"));
  ASSERT_TRUE(platform::MarkExtractionStands(tools, L"/created.txt"));
  EXPECT_TRUE(platform::ExtractionStands(tools, L"/created.txt"));
  std::vector<platform::KeptFile> vKeptLeft(1);
  EXPECT_TRUE(platform::RemoveKeptFiles(target, tools, L"/created.txt", vKeptLeft));
  EXPECT_TRUE(vKeptLeft.empty());
  std::vector<std::string> vLeft;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sTarget)) {
    vLeft.push_back(fs::relative(entry.path(), sTarget).string());
  }
  std::sort(vLeft.begin(), vLeft.end());
  EXPECT_EQ(vLeft, (std::vector<std::string>{"old", "old/.updpkg-kept.7.0.2", "old/mine.txt", "old/new.txt",
                                             "old/replaced.txt"}));
  platform::ListHead head;
  ASSERT_TRUE(platform::ReadListHead(tools, L"/created.txt", head));
  EXPECT_EQ(head.sPath, "/somewhere");
  EXPECT_EQ(Inode(sTarget), " " + std::to_string(head.nDevice) + " " + std::to_string(head.nInode));
}

// A replaced file whose name holds a file again (the user's, written while
// the extraction ran) is not put back over it: it stays under its kept name,
// and the take-back names both.
TEST_F(TakeBackFolder, AReplacedFileThatCannotBePutBackIsNamed) {
  const std::string sTarget = m_sRoot + "/target";
  fs::create_directories(sTarget + "/old");
  Write("target/old/.updpkg-kept.7.0.1", "the user's, kept");
  Write("target/old/replaced.txt", "the user's, written meanwhile");
  platform::HeldFolder target, tools;
  ASSERT_NO_FATAL_FAILURE(Hold(target, tools));
  ASSERT_TRUE(platform::WriteListHead(tools, L"/created.txt", target, L"/somewhere"));
  const std::string sOld = sTarget + "/old/";
  Write("tools/created.txt", ReadText(m_sRoot + "/tools/created.txt") + "P 0 old\nK 1" +
                                 Inode(sOld + ".updpkg-kept.7.0.1") + " .updpkg-kept.7.0.1 replaced.txt\n");
  platform::TakenBack taken;
  EXPECT_TRUE(platform::RemoveListedEntries(target, tools, L"/created.txt", taken));
  EXPECT_EQ(ReadText(sOld + "replaced.txt"), "the user's, written meanwhile");
  EXPECT_EQ(ReadText(sOld + ".updpkg-kept.7.0.1"), "the user's, kept");
  EXPECT_EQ(taken.nRestored, 0u);
  EXPECT_EQ(taken.nLeft, 1u);
  ASSERT_EQ(taken.vNotPutBack.size(), 1u);
  EXPECT_EQ(taken.vNotPutBack[0].sPath, "old/replaced.txt");
  EXPECT_EQ(taken.vNotPutBack[0].sKept, "old/.updpkg-kept.7.0.1");
  EXPECT_EQ(taken.vNotPutBack[0].nError, EEXIST);
}

// Folders the extraction made that the user renamed away, and folders of
// the user's made in their places under the same names: the user's stay,
// whether empty or not, and none counts as an entry left.
TEST_F(TakeBackFolder, MadeFoldersRenamedAwayLeaveTheUsersFoldersOfTheirNames) {
  const std::string sTarget = m_sRoot + "/target";
  fs::create_directories(sTarget + "/new/deep");
  fs::create_directories(sTarget + "/full");
  platform::HeldFolder target, tools;
  ASSERT_NO_FATAL_FAILURE(Hold(target, tools));
  ASSERT_TRUE(platform::WriteListHead(tools, L"/created.txt", target, L"/somewhere"));
  Write("tools/created.txt", ReadText(m_sRoot + "/tools/created.txt") + "D 0 new\nM 1" + Inode(sTarget + "/new") +
                                 "\nD 1 deep\nM 2" + Inode(sTarget + "/new/deep") + "\nD 0 full\nM 3" +
                                 Inode(sTarget + "/full") + "\n");
  fs::rename(sTarget + "/new", sTarget + "/moved");
  fs::rename(sTarget + "/full", sTarget + "/moved-too");
  fs::create_directories(sTarget + "/new/deep");
  fs::create_directories(sTarget + "/full");
  Write("target/full/mine.txt", "the user's");
  platform::TakenBack taken;
  EXPECT_TRUE(platform::RemoveListedEntries(target, tools, L"/created.txt", taken));
  EXPECT_TRUE(fs::is_directory(sTarget + "/new/deep"));
  EXPECT_TRUE(fs::exists(sTarget + "/full/mine.txt"));
  EXPECT_EQ(taken.nFolders, 0u);
  EXPECT_EQ(taken.nLeft, 0u);
}

// A file the tool announced on a free name and did not live to record is
// judged by no clock: here the head's moment lies after the file's birth,
// as when the clock was stepped back during the extraction; the partial
// file goes all the same, and a file on a name that was taken when
// announced stays.
TEST_F(TakeBackFolder, AnAnnouncedFileIsJudgedByNoClock) {
  const std::string sTarget = m_sRoot + "/target";
  fs::create_directories(sTarget);
  Write("target/partial.txt", "half written");
  Write("target/mine.txt", "the user's");
  platform::HeldFolder target, tools;
  ASSERT_NO_FATAL_FAILURE(Hold(target, tools));
  const std::string sTomorrow = std::to_string(time(nullptr) + 86400);
  Write("tools/created.txt", "H" + Inode(sTarget) + " " + sTomorrow + " 0 /somewhere\nF 0 partial.txt\nR 0 mine.txt\n");
  platform::TakenBack taken;
  EXPECT_TRUE(platform::RemoveListedEntries(target, tools, L"/created.txt", taken));
  EXPECT_FALSE(fs::exists(sTarget + "/partial.txt"));
  EXPECT_EQ(ReadText(sTarget + "/mine.txt"), "the user's");
  EXPECT_EQ(taken.nFiles, 1u);
  EXPECT_EQ(taken.nLeft, 0u);
}

// Every kind of record, written by the one writer, reads back as written:
// its numbers whole (the largest too), its names, a last name with blanks
// and an empty head path.
TEST(CreatedListRecords, EveryKindReadsBackAsWritten) {
  namespace lr = platform::listrecord;
  const std::uint64_t kLargest = ~std::uint64_t{0};
  for (const char cKind :
       {lr::kEntered, lr::kFolderNew, lr::kFolderThere, lr::kFileFree, lr::kFileTaken, lr::kFileMade, lr::kFileNotMade,
        lr::kNaming, lr::kKept, lr::kFolderTimes, lr::kFolderMade, lr::kHead, lr::kStands}) {
    SCOPED_TRACE(cKind);
    int nNumbers = 0, nNames = 0;
    ASSERT_TRUE(lr::ShapeOf(cKind, nNumbers, nNames));
    for (const std::string_view sLast : {std::string_view("a name.txt"), std::string_view()}) {
      if (sLast.empty() && (nNames == 0 || cKind != lr::kHead)) continue;
      const std::uint64_t values[lr::kMostNumbers] = {kLargest, 0, 7, 1234567890123, 42, 999999999, 1};
      std::string sLine;
      const std::string sKept = std::string(lr::kKeptPrefix) + "7.0.1";
      switch (nNumbers * 10 + nNames) {
        case 0:
          lr::Append(sLine, cKind, {});
          break;
        case 10:
          lr::Append(sLine, cKind, {values[0]});
          break;
        case 11:
          lr::Append(sLine, cKind, {values[0]}, {sLast});
          break;
        case 30:
          lr::Append(sLine, cKind, {values[0], values[1], values[2]});
          break;
        case 31:
          lr::Append(sLine, cKind, {values[0], values[1], values[2]}, {sLast});
          break;
        case 32:
          lr::Append(sLine, cKind, {values[0], values[1], values[2]}, {sKept, sLast});
          break;
        case 41:
          lr::Append(sLine, cKind, {values[0], values[1], values[2], values[3]}, {sLast});
          break;
        case 70:
          lr::Append(sLine, cKind, {values[0], values[1], values[2], values[3], values[4], values[5], values[6]});
          break;
        default:
          FAIL() << "a shape this test does not write: " << nNumbers << " " << nNames;
      }
      ASSERT_EQ(sLine.find('\n'), sLine.size() - 1) << sLine;
      lr::Fields fields;
      ASSERT_TRUE(lr::Parse(std::string_view(sLine).substr(0, sLine.size() - 1), fields)) << sLine;
      EXPECT_EQ(fields.cKind, cKind);
      for (int i = 0; i < nNumbers; ++i) EXPECT_EQ(fields.n[i], values[i]) << i;
      EXPECT_EQ(fields.sName, nNames > 0 ? sLast : std::string_view());
      EXPECT_EQ(fields.sKept, nNames == 2 ? std::string_view(sKept) : std::string_view());
    }
  }
}

// Lines that are none of the list's records are refused whole, never read
// as a record with a number or a name missing.
TEST(CreatedListRecords, LinesThatAreNoRecordAreRefused) {
  for (const char* pLine :
       {"", "Z 1", "P", "P 1", "P x name", "P -1 name", "P 18446744073709551616 name", "P  1 name", "I 1 2",
        "I 1 2 3 4", "I 1 2 3 ", "X 1 name", "C 1", "T 1 2 3 4 5 6", "K 1 2 3 kept", "K 1 2 3", "H 1 2 3 4"}) {
    SCOPED_TRACE(pLine);
    platform::listrecord::Fields fields;
    EXPECT_FALSE(platform::listrecord::Parse(pLine, fields));
  }
}

// A target whose times lie before 1970 gets them back: the head's times
// are written as the tool writes its own, so the reader takes them.
TEST_F(TakeBackFolder, ATargetGetsBackTimesBeforeNineteenSeventy) {
  const std::string sTarget = m_sRoot + "/target";
  fs::create_directories(sTarget);
  const struct timespec before[2] = {{-86400, 5}, {-172800, 7}};
  ASSERT_EQ(utimensat(AT_FDCWD, sTarget.c_str(), before, 0), 0);
  platform::HeldFolder target, tools;
  ASSERT_NO_FATAL_FAILURE(Hold(target, tools));
  ASSERT_TRUE(platform::WriteListHead(tools, L"/created.txt", target, L"/somewhere"));
  Write("target/tool.bin", "the caller's");
  ASSERT_TRUE(platform::ListCallersFile(tools, L"/created.txt", target, L"tool.bin"));

  platform::TakenBack taken;
  EXPECT_TRUE(platform::RemoveListedEntries(target, tools, L"/created.txt", taken));

  EXPECT_FALSE(fs::exists(sTarget + "/tool.bin"));
  struct stat info {};
  ASSERT_EQ(stat(sTarget.c_str(), &info), 0);
  EXPECT_EQ(info.st_atim.tv_sec, -86400);
  EXPECT_EQ(info.st_atim.tv_nsec, 5);
  EXPECT_EQ(info.st_mtim.tv_sec, -172800);
  EXPECT_EQ(info.st_mtim.tv_nsec, 7);
  EXPECT_EQ(taken.nLeft, 0u);
}

}  // namespace
