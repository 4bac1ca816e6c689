// The library's own files against another local user: its folders get
// exact modes whatever the umask, the files it writes are never written
// through a link, and the files that steer it are read only from where
// nobody but root or the running user can have put them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "InterfaceFixture.h"
#include "sysmgmt/CallingInterface.h"
#include "sysmgmt/DebugTraceLog.h"
#include "sysmgmt/FolderCommands.h"
#include "sysmgmt/LibraryFolders.h"
#include "sysmgmt/ProbeTexts.h"

namespace sysmgmt {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

constexpr uid_t kOtherUser = 65534;

unsigned ModeOf(const std::string& sPath) {
  struct stat st {};
  return lstat(sPath.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class LibraryFilesTest : public test::InterfaceFixture {
 protected:
  std::string Library() const { return m_data / "sysmgmt"; }
};

TEST_F(LibraryFilesTest, FoldersAndFilesGetExactModesUnderAnyUmask) {
  const mode_t nUmask = umask(0);
  const std::uint32_t nCreated =
      RunFolderCommand({"", {texts::kHelperCreateFolder, "-p", Library() + "/platform"}}, 1000);
  const std::uint32_t nMarked = RunFolderCommand(
      {"", {texts::kHelperBusyMarker, "--switch", Library() + "/platform" + texts::kInFolderSeparator}}, 1000);
  const bool bTraceMarked = CreateDebugTraceMarker();
  const bool bTraceOpen = OpenDebugTraceWhenMarked();
  DebugTraceLog::Instance().Close();
  umask(nUmask);
  EXPECT_EQ(nCreated, 0u);
  EXPECT_EQ(nMarked, 0u);
  EXPECT_TRUE(bTraceMarked);
  EXPECT_TRUE(bTraceOpen);
  EXPECT_EQ(ModeOf(Library()), 0755u);
  EXPECT_EQ(ModeOf(Library() + "/platform"), 0755u);
  EXPECT_EQ(ModeOf(Library() + "/platform/" + texts::kBusyMarkerName), 0644u);
  EXPECT_EQ(ModeOf(DebugTraceMarkerPath()), 0644u);
  EXPECT_EQ(ModeOf(DebugTraceLogPath()), 0644u);
  RunFolderCommand({"", {texts::kHelperBusyMarker, "--switch", texts::kBusyReleaseOption}}, 1000);
}

// A marker planted by another user in a folder others may write (as a root
// run under umask 000 used to leave it), or a link at the trace log's or the
// marker's name: the library opens no log, and the link's target keeps its
// bytes.
TEST_F(LibraryFilesTest, APlantedMarkerOrLinkNeverWritesThroughTheLink) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's file needs root";
  const std::string sVictim = m_profile / "victim";
  const struct {
    const char* pName;
    unsigned nFolderMode;
    uid_t nMarkerOwner;
    bool bMarkerLink;  // the marker's name is the link, else the log's
  } cases[] = {
      {"another user's marker in a folder all may write", 0777, kOtherUser, false},
      {"a link at the log's name in the library's own folder", 0755, 0, false},
      {"a link at the marker's name", 0755, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pName);
    fs::remove_all(Library());
    ASSERT_EQ(mkdir(Library().c_str(), 0700), 0);
    ASSERT_EQ(chmod(Library().c_str(), c.nFolderMode), 0);
    WriteFile(sVictim, "root's own file");
    if (c.bMarkerLink) {
      fs::create_symlink(sVictim, DebugTraceMarkerPath());
      EXPECT_FALSE(CreateDebugTraceMarker());
    } else {
      WriteFile(DebugTraceMarkerPath(), "");
      ASSERT_EQ(lchown(DebugTraceMarkerPath().c_str(), c.nMarkerOwner, c.nMarkerOwner), 0);
      fs::create_symlink(sVictim, DebugTraceLogPath());
    }
    EXPECT_FALSE(OpenDebugTraceWhenMarked());
    DebugTraceLog::Instance().Close();
    EXPECT_EQ(ReadFile(sVictim), "root's own file");
  }
}

// A marker whose folder others may write asked for a trace that will not
// come: standard error says so, once however often the library looks.
TEST_F(LibraryFilesTest, AMarkerInAFolderOthersMayWriteIsSaidNotHonoured) {
  fs::remove_all(Library());
  ASSERT_EQ(mkdir(Library().c_str(), 0700), 0);
  ASSERT_EQ(chmod(Library().c_str(), 0775), 0);
  WriteFile(DebugTraceMarkerPath(), "");
  testing::internal::CaptureStderr();
  const bool bFirst = IsDebugTraceMarked();
  const bool bSecond = OpenDebugTraceWhenMarked();
  const std::string sErr = testing::internal::GetCapturedStderr();
  DebugTraceLog::Instance().Close();
  EXPECT_FALSE(bFirst);
  EXPECT_FALSE(bSecond);
  EXPECT_EQ(sErr, "debug trace: the marker " + DebugTraceMarkerPath() + " is not honoured: folder " + Library() +
                      " can be written by its group or other users\n");
}

std::string Description(int nRetryDelay) {
  return "<interface><group name=\"BiosCall\"><x/><settings name=\"BiosCall\"><RetryDelay>" +
         std::to_string(nRetryDelay) + "</RetryDelay></settings></group></interface>";
}

// A description file another user could have put or changed (theirs, or in
// a folder they may write) is not read: its retry delay would stall root's
// runs.
TEST_F(LibraryFilesTest, ADescriptionFileAnotherUserCouldChangeIsNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's file needs root";
  const struct {
    const char* pName;
    unsigned nFolderMode;
    uid_t nOwner;
    bool bRead;
  } cases[] = {
      {"another user's file", 0755, kOtherUser, false},
      {"in a folder all may write", 0777, 0, false},
      {"the library's own", 0755, 0, true},  // last: a file once read stays loaded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pName);
    WmiMachine("11 02 = c0\n");
    fs::remove_all(Library());
    ASSERT_EQ(mkdir(Library().c_str(), 0700), 0);
    ASSERT_EQ(chmod(Library().c_str(), c.nFolderMode), 0);
    WriteFile(InterfaceDescriptionPath(), Description(600000));
    ASSERT_EQ(chown(InterfaceDescriptionPath().c_str(), c.nOwner, c.nOwner), 0);
    {
      CallingInterface cif;
      ASSERT_EQ(cif.InitializeWithDescription(WideString(InterfaceDescriptionPath().c_str(), kEncodingUtf8)),
                kResultSuccess);
      const InterfaceSession* pSession = SessionRegistry::Instance()->GetSession();
      EXPECT_EQ(pSession->IsForcingSettings(), c.bRead);
      EXPECT_EQ(pSession->GetSettings()->m_nRetryDelayMs == 600000, c.bRead);
    }
  }
}

}  // namespace
}  // namespace sysmgmt
