// The extraction's free helpers: the unzip tool's argument text and the
// system-folder refusal, which must hold against any spelling of a path and
// for a folder held open however it was reached.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/windows/CommandLine.h"
#include "platform/system/HeldFolder.h"
#include "platform/system/PrivateFiles.h"
#include "platform/system/UniqueFd.h"
#include "platform/errors/LastError.h"
#include "platform/text/TextCodec.h"
#include "runner/PayloadHelpers.h"
#include "runner/PayloadTexts.h"

namespace fs = std::filesystem;

namespace {

// mkdtemp replaces the XXXXXX in the template and creates the folder. The destructor passes an
// error_code to remove_all so that it never throws.
struct TempDir {
  TempDir() {
    std::string sTemplate = (fs::temp_directory_path() / "updpkg-payload-XXXXXX").string();
    m_sPath = mkdtemp(&sTemplate[0]);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(m_sPath, ec);
  }
  std::string m_sPath;
};

}  // namespace

// What the runner builds is what the tool's command line splits back into.
TEST(BuildUnzipArgumentsTest, SplitsBackIntoTheToolsArguments) {
  // The pairs cover spaces, a tab, a quote, a trailing backslash, UTF-8 text and a double space.
  // Each built text must split back into exactly four arguments with both paths unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/tmp/pkg", "/tmp/out"},
      {"/tmp/my pkg", "/tmp/my out"},
      {"/tmp/tab\tpkg", "/tmp/q\"uote"},
      {"/tmp/back\\slash ", "/tmp/end\\"},
      {"/tmp/\xc3\xa9t\xc3\xa9 x", "/tmp/a  b"},
  };
  for (const auto& c : cases) {
    const std::string sText = BuildUnzipArguments(c.first.c_str(), c.second.c_str());
    const std::vector<std::wstring> vArgs = platform::SplitCommandLine(platform::Utf8ToWide(sText));
    ASSERT_EQ(vArgs.size(), 4u) << sText;
    EXPECT_EQ(vArgs[0], L"-o");
    EXPECT_EQ(platform::WideToUtf8(vArgs[1]), c.first);
    EXPECT_EQ(vArgs[2], L"-d");
    EXPECT_EQ(platform::WideToUtf8(vArgs[3]), c.second);
  }
  // Plain paths are written unquoted and a path with a space is quoted; a null for either path
  // gives an empty string.
  EXPECT_EQ(BuildUnzipArguments("/a/pkg", "/b/out"), "-o /a/pkg -d /b/out");
  EXPECT_EQ(BuildUnzipArguments("/a/my pkg", "/b"), "-o \"/a/my pkg\" -d /b");
  EXPECT_EQ(BuildUnzipArguments(nullptr, "/b"), "");
  EXPECT_EQ(BuildUnzipArguments("/a", nullptr), "");
}

// One link points at /usr and one dangles below /usr. Forty "../" steps climb to the root, whose
// parent is itself, so sUp + "usr/x" ends in /usr.
TEST(SystemFolderTest, RefusesEverySpellingOfASystemFolder) {
  TempDir temp;
  const std::string sLinkToUsr = temp.m_sPath + "/to-usr";
  const std::string sDangling = temp.m_sPath + "/to-new";
  ASSERT_EQ(symlink("/usr", sLinkToUsr.c_str()), 0);
  ASSERT_EQ(symlink("/usr/updpkg-no-such-folder", sDangling.c_str()), 0);
  std::string sUp;
  for (int i = 0; i < 40; ++i) sUp += "../";

  // The refused list mixes plain paths, trailing and doubled slashes, ".." through a system
  // folder, links, and names that do not exist yet below a system folder.
  const std::vector<std::string> refused = {
      "/",
      "/usr",
      "/usr/",
      "/usr/local/share/x",
      "/bin",
      "/sbin/x",
      "/lib",
      "/lib64/x",
      "/libx32",
      "/etc",
      "/etc/../usr/x",
      "/boot/efi",
      "//usr",
      "/tmp/../etc/new/deeper",
      sLinkToUsr,
      sLinkToUsr + "/new",
      sDangling,
      sDangling + "/below",
      sUp + "usr/x",
      sUp,
  };
  for (const std::string& sPath : refused) {
    EXPECT_TRUE(IsInSystemFolder(platform::Utf8ToWide(sPath))) << sPath;
  }
  // "/usrx" and "/tmp/usr" only resemble system folders by name, and "a/../b" under the temporary
  // folder resolves inside it.
  const std::vector<std::string> allowed = {
      temp.m_sPath,         temp.m_sPath + "/new/folder", "/usrx", "/tmp/usr", "/home/x",
      "/opt/updpkg-sample", temp.m_sPath + "/a/../b",
  };
  for (const std::string& sPath : allowed) {
    EXPECT_FALSE(IsInSystemFolder(platform::Utf8ToWide(sPath))) << sPath;
  }
}

// A folder already held is judged by where it is, not by any path: here
// /usr is held through a link of the test's own and "/" and a folder below
// /usr by a walk, and a folder merely named usr is no system folder.
TEST(SystemFolderTest, RefusesAHeldSystemFolderHoweverItWasReached) {
  TempDir temp;
  const std::string sLinkToUsr = temp.m_sPath + "/to-usr";
  ASSERT_EQ(symlink("/usr", sLinkToUsr.c_str()), 0);
  ASSERT_TRUE(fs::create_directory(temp.m_sPath + "/usr"));
  std::string sBelowUsr;
  // The loop takes a real subfolder of /usr, skipping links, so that the walk enters a real
  // folder; when several qualify, the last one found is used.
  for (const auto& entry : fs::directory_iterator("/usr")) {
    if (entry.is_directory() && !entry.is_symlink()) sBelowUsr = entry.path().filename().string();
  }
  ASSERT_FALSE(sBelowUsr.empty());

  // open with O_DIRECTORY follows the link, so the held folder is the target itself. UniqueFd
  // closes the descriptor once the case has been held.
  auto byDescriptor = [](const std::string& sPath) {
    return [sPath](platform::HeldFolder& folder) {
      const platform::UniqueFd fd(open(sPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      return fd.IsValid() && folder.StartAtDescriptor(fd.Get());
    };
  };
  // Per the case names, Start(true) with no names to enter holds the root, and each Enter steps
  // one folder down.
  auto byWalk = [](std::vector<std::string> vNames) {
    return [vNames](platform::HeldFolder& folder) {
      if (!folder.Start(true)) return false;
      for (const std::string& sName : vNames) {
        if (!folder.Enter(sName)) return false;
      }
      return true;
    };
  };
  struct Case {
    std::string sName;
    std::function<bool(platform::HeldFolder&)> hold;
    bool bSystem;
  };
  const std::vector<Case> cases = {
      {"the root folder", byWalk({}), true},
      {"/usr through a link", byDescriptor(sLinkToUsr), true},
      {"/usr/" + sBelowUsr, byWalk({"usr", sBelowUsr}), true},
      {"a temporary folder", byDescriptor(temp.m_sPath), false},
      {"a temporary folder named usr", byDescriptor(temp.m_sPath + "/usr"), false},
  };
  for (const Case& c : cases) {
    platform::HeldFolder folder;
    ASSERT_TRUE(c.hold(folder)) << c.sName;
    EXPECT_EQ(IsSystemFolder(folder), c.bSystem) << c.sName;
  }
}

// WriteNewFile refuses an existing file: it sets last error 80 and leaves the file at its 3 bytes.
// Given a link, it neither writes through it nor creates the link's missing target.
TEST(PrivateFilesTest, NewFileNeverReplacesOrFollows) {
  TempDir temp;
  const std::wstring sFile = platform::Utf8ToWide(temp.m_sPath + "/f");
  EXPECT_TRUE(platform::WriteNewFile(sFile, "abc", 3, true));
  EXPECT_FALSE(platform::WriteNewFile(sFile, "xyz", 3, true));
  EXPECT_EQ(platform::GetLastError(), 80u);
  EXPECT_EQ(fs::file_size(temp.m_sPath + "/f"), 3u);
  const std::string sVictim = temp.m_sPath + "/victim";
  ASSERT_EQ(symlink(sVictim.c_str(), (temp.m_sPath + "/link").c_str()), 0);
  EXPECT_FALSE(platform::WriteNewFile(platform::Utf8ToWide(temp.m_sPath + "/link"), "x", 1, false));
  EXPECT_FALSE(fs::exists(sVictim));
}
