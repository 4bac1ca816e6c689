// Folders another user can write, end to end: the data folders' exact modes
// whatever the umask, data folders another user could change refused, the
// extraction target and the log file reached without following a swapped
// link, a FIFO at the log path, and a run by a user other than root.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/SanitizerSupport.h"
#include "tests/TestFiles.h"

namespace fs = std::filesystem;

namespace {

using testfiles::ReadText;
using testfiles::WriteText;

const std::string kBin = UPDPKG_BIN_DIR;
const std::string kSample = std::string(UPDPKG_SOURCE_DIR) + "/resources/sample";
constexpr uid_t kOtherUser = 65534;

unsigned ModeOf(const std::string& sPath) {
  struct stat st;
  return lstat(sPath.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

std::string MakeTemp(const std::string& sName) {
  std::string sTemplate = (fs::temp_directory_path() / (sName + "-XXXXXX")).string();
  const char* pPath = mkdtemp(&sTemplate[0]);
  EXPECT_NE(pPath, nullptr);
  chmod(sTemplate.c_str(), 0755);  // another user's run must reach its own folder inside
  return sTemplate;
}

// A package whose installer only succeeds, built once, readable by anyone.
const std::string& Package() {
  static const std::string sPackage = [] {
    static const std::string sFolder = MakeTemp("updpkg-trust-pkg");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(sFolder, ec);
    });
    const std::string sDir = sFolder + "/src";
    fs::create_directories(sDir + "/payload");
    for (const char* pName : {"/cmdline.xml", "/pkginfo.xml"}) fs::copy_file(kSample + pName, sDir + pName);
    fs::copy(kSample + "/helpers", sDir + "/helpers");
    WriteText(sDir + "/installer.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<installer xmlns="urn:updpkg:installer">
  <package type="script" specversion="1.0"/>
  <entries><entry><exe>ok.sh</exe><args></args></entry></entries>
  <behaviors><behavior name="silent"/><behavior name="interact"/></behaviors>
  <support><group id="silent"/></support>
  <execution timeout="600"/>
  <exitcodes><exitcode code="0" result="success"/></exitcodes>
</installer>
)");
    WriteText(sDir + "/payload/ok.sh", "#!/bin/sh\nexit 0\n");
    fs::permissions(sDir + "/payload/ok.sh", fs::perms(0755));
    const std::string sOut = sFolder + "/trust-pkg";
    const std::string sCommand =
        kBin + "/updpkg-build --package " + sDir + " --out " + sOut + " --runner " + kBin + "/updpkg >/dev/null 2>&1";
    EXPECT_EQ(std::system(sCommand.c_str()), 0);
    return sOut;
  }();
  return sPackage;
}

// A child process that repeats an attack until it is stopped or its own
// deadline passes, so a failing test never leaves it running.
class Attacker {
 public:
  template <typename Step>
  explicit Attacker(Step step) {
    m_nPid = fork();
    if (m_nPid == 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < deadline) step();
      _exit(0);
    }
  }
  ~Attacker() {
    if (m_nPid > 0) {
      kill(m_nPid, SIGKILL);
      waitpid(m_nPid, nullptr, 0);
    }
  }

 private:
  pid_t m_nPid = -1;
};

class FolderTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    m_sRoot = MakeTemp("updpkg-trust");
    m_sData = m_sRoot + "/data";
    mkdir(m_sData.c_str(), 0755);
    chmod(m_sData.c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_sRoot, ec);
  }

  // Runs the package through the shell with the arguments quoted; sPrefix
  // comes before the package (a umask, a user switch, a time limit).
  int Run(const std::vector<std::string>& vArgs, const std::string& sPrefix = "", const std::string& sEnv = "") {
    std::string sCommand = "cd '" + m_sRoot + "' && " + m_sUmask + " env UPDPKG_DATA='" + m_sData +
                           "' UPDPKG_MACHINE='" + m_sRoot + "/machine' " + sEnv + " " + sPrefix + " '" + Package() +
                           "'";
    for (const std::string& sArg : vArgs) sCommand += " '" + sArg + "'";
    sCommand += " >'" + m_sRoot + "/out.txt' 2>'" + m_sRoot + "/err.txt'";
    const int nStatus = std::system(sCommand.c_str());
    m_sErr = ReadText(m_sRoot + "/err.txt");
    EXPECT_FALSE(testsupport::HoldsSanitizerReport(m_sErr)) << m_sErr;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
  }
  std::string DefaultLog() const { return m_sData + "/updpkg/logs/trust-pkg.log"; }
  std::vector<std::string> Entries(const std::string& sFolder) const {
    std::vector<std::string> vNames;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sFolder, ec)) vNames.push_back(entry.path().string());
    return vNames;
  }

  std::string m_sRoot, m_sData, m_sErr, m_sUmask;
};

bool IsRoot() { return geteuid() == 0; }

}  // namespace

TEST_F(FolderTrust, UmaskZeroStillGivesExactModes) {
  m_sUmask = "umask 000 &&";
  ASSERT_EQ(Run({"/s", "/debug"}), 0) << m_sErr;
  EXPECT_EQ(ModeOf(m_sData + "/updpkg"), 0755u);
  EXPECT_EQ(ModeOf(m_sData + "/updpkg/logs"), 0755u);
  EXPECT_EQ(ModeOf(DefaultLog()), 0644u);
  EXPECT_EQ(ModeOf(m_sData + "/updpkg-tools"), 0755u);
  EXPECT_EQ(ModeOf(m_sData + "/updpkg-work"), 0755u);
  const std::vector<std::string> vWork = Entries(m_sData + "/updpkg-work");
  ASSERT_EQ(vWork.size(), 1u);  // kept by /debug
  EXPECT_EQ(ModeOf(vWork[0]), 0700u);

  // A data folder that does not exist yet, and an extraction target.
  m_sData = m_sRoot + "/new/data";
  ASSERT_EQ(Run({"/e=" + m_sRoot + "/target/deeper"}), 0) << m_sErr;
  for (const char* pFolder : {"/new", "/new/data", "/new/data/updpkg", "/target", "/target/deeper"}) {
    EXPECT_EQ(ModeOf(m_sRoot + pFolder), 0755u) << pFolder;
  }
  EXPECT_TRUE(fs::exists(m_sRoot + "/target/deeper/ok.sh"));
}

// The tools written into their held folder get their modes exactly too: a
// umask that takes every execute bit away still leaves them runnable.
TEST_F(FolderTrust, UmaskWithoutExecuteBitsStillRunsTheTools) {
  m_sUmask = "umask 177 &&";
  EXPECT_EQ(Run({"/s"}), 0) << m_sErr;
  EXPECT_EQ(Run({"/e=" + m_sRoot + "/target"}), 0) << m_sErr;
  EXPECT_TRUE(fs::exists(m_sRoot + "/target/ok.sh"));
}

TEST_F(FolderTrust, DataFolderAnotherUserCouldChangeIsRefused) {
  struct Case {
    const char* pFolder;  // below the data folder, "" for the data folder itself
    unsigned nMode;
    bool bOtherOwner;
    const char* pReason;
  };
  const Case cases[] = {
      {"/updpkg-work", 0777, false, "other users can write"},
      {"/updpkg-tools", 0775, false, "other users can write"},
      {"", 01777, false, "shared sticky folder"},
      {"/updpkg-work", 0755, true, "belongs to another user"},
      {"", 0755, true, "belongs to another user"},
  };
  for (const Case& c : cases) {
    if (c.bOtherOwner && !IsRoot()) continue;  // only root can give a folder away
    SCOPED_TRACE(std::string(c.pFolder) + (c.bOtherOwner ? " owned by another user" : " writable"));
    fs::remove_all(m_sData);
    mkdir(m_sData.c_str(), 0755);
    const std::string sFolder = m_sData + c.pFolder;
    mkdir(sFolder.c_str(), 0755);
    ASSERT_EQ(chmod(sFolder.c_str(), c.nMode), 0);
    if (c.bOtherOwner) {
      ASSERT_EQ(chown(sFolder.c_str(), kOtherUser, kOtherUser), 0);
    }
    EXPECT_EQ(Run({"/s"}), 1);
    EXPECT_NE(m_sErr.find("updpkg: refusing folder " + sFolder + ": "), std::string::npos) << m_sErr;
    EXPECT_NE(m_sErr.find(c.pReason), std::string::npos) << m_sErr;
    EXPECT_TRUE(Entries(sFolder).empty());
  }
  if (!IsRoot()) GTEST_SKIP() << "the cases of a folder owned by another user need root";
}

TEST_F(FolderTrust, LogFolderOthersCanWriteGetsNoLog) {
  fs::create_directories(m_sData + "/updpkg/logs");
  chmod((m_sData + "/updpkg/logs").c_str(), 0777);
  Run({"/?"});
  EXPECT_TRUE(Entries(m_sData + "/updpkg/logs").empty());
  EXPECT_NE(m_sErr.find("updpkg: refusing folder " + m_sData + "/updpkg/logs: "), std::string::npos) << m_sErr;
}

TEST_F(FolderTrust, FifoAtTheLogPathNeitherHangsNorTakesTheLog) {
  fs::create_directories(m_sData + "/updpkg/logs");
  ASSERT_EQ(mkfifo(DefaultLog().c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((m_sRoot + "/given.log").c_str(), 0600), 0);
  // timeout(1) ends a hanging run with status 124.
  const std::string sLimit = "timeout " + std::to_string(20 * testsupport::kTimeScale);
  EXPECT_EQ(Run({"/?"}, sLimit), 0);
  EXPECT_EQ(Run({"/?", "/l=" + m_sRoot + "/given.log"}, sLimit), 0);
  EXPECT_TRUE(fs::is_fifo(DefaultLog()));
}

// Another user's folder with a folder "real" and a link "alias" to a
// folder only root may use ("secret"), all but "secret" owned by that user.
class ForeignLinks : public FolderTrust {
 protected:
  void SetUp() override {
    FolderTrust::SetUp();
    m_sUser = m_sRoot + "/user";
    m_sSecret = m_sRoot + "/secret";
    if (!IsRoot()) GTEST_SKIP() << "needs root: the links must belong to another user";
    mkdir(m_sSecret.c_str(), 0700);
    mkdir(m_sUser.c_str(), 0755);
    mkdir((m_sUser + "/real").c_str(), 0755);
    symlink(m_sSecret.c_str(), (m_sUser + "/alias").c_str());
    for (const char* pName : {"", "/real"}) ASSERT_EQ(chown((m_sUser + pName).c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(lchown((m_sUser + "/alias").c_str(), kOtherUser, kOtherUser), 0);
  }
  std::string m_sUser, m_sSecret;
};

TEST_F(ForeignLinks, ExtractTargetNeverFollowsAnotherUsersLink) {
  const std::string& sUser = m_sUser;
  const std::string& sSecret = m_sSecret;

  // Followed plainly, the link would lead root into a folder only root may use.
  EXPECT_EQ(Run({"/e=" + sUser + "/alias"}), 1);
  EXPECT_EQ(Run({"/e=" + sUser + "/alias/sub"}), 1);
  EXPECT_TRUE(Entries(sSecret).empty());

  // A link of root's in a folder of root's is the machine's own: followed.
  const std::string sMachine = m_sRoot + "/machine-links";
  mkdir(sMachine.c_str(), 0755);
  mkdir((m_sRoot + "/elsewhere").c_str(), 0755);
  symlink("../elsewhere", (sMachine + "/home").c_str());
  EXPECT_EQ(Run({"/e=" + sMachine + "/home/out"}), 0) << m_sErr;
  EXPECT_TRUE(fs::exists(m_sRoot + "/elsewhere/out/ok.sh"));
}

TEST_F(ForeignLinks, ExtractTargetSwappedForALinkInALoopNeverLandsElsewhere) {
  // The user swaps the folder and the link while packages extract into it.
  const std::string sReal = m_sUser + "/real", sAlias = m_sUser + "/alias";
  Attacker attacker([&] { renameat2(AT_FDCWD, sReal.c_str(), AT_FDCWD, sAlias.c_str(), RENAME_EXCHANGE); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < 40 && std::chrono::steady_clock::now() < deadline; ++i) {
    Run({"/e=" + sReal + "/sub" + std::to_string(i)});
    ASSERT_TRUE(Entries(m_sSecret).empty()) << "run " << i;
  }
}

TEST_F(FolderTrust, LogLinkPlantedAgainAndAgainNeverWritesElsewhere) {
  const std::string sLogs = m_sRoot + "/logs", sSecret = m_sRoot + "/secret";
  mkdir(sLogs.c_str(), 0755);
  mkdir(sSecret.c_str(), 0700);
  WriteText(sSecret + "/existing.log", "keep");
  const std::string sLog = sLogs + "/run.log", sPlant = sLogs + "/plant";
  {
    int nRound = 0;
    Attacker attacker([&] {
      const std::string sTarget = sSecret + (++nRound % 2 ? "/victim.log" : "/existing.log");
      symlink(sTarget.c_str(), sPlant.c_str());
      rename(sPlant.c_str(), sLog.c_str());
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 40 && std::chrono::steady_clock::now() < deadline; ++i) Run({"/?", "/l=" + sLog});
  }
  EXPECT_FALSE(fs::exists(sSecret + "/victim.log"));
  EXPECT_EQ(ReadText(sSecret + "/existing.log"), "keep");
}

TEST_F(FolderTrust, AnotherUserExtractsIntoTheirFolderAndLogsInTheirState) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to run the package as another user";
  const std::string sHome = m_sRoot + "/home";
  mkdir(sHome.c_str(), 0755);
  ASSERT_EQ(chown(sHome.c_str(), kOtherUser, kOtherUser), 0);
  const int nStatus = Run({"/e=" + sHome + "/out"}, "setpriv --reuid=65534 --regid=65534 --clear-groups",
                          "XDG_STATE_HOME='" + sHome + "/state'");
  EXPECT_EQ(nStatus, 0) << m_sErr;
  EXPECT_TRUE(fs::exists(sHome + "/out/ok.sh"));
  const std::string sLog = sHome + "/state/updpkg/logs/trust-pkg.log";
  EXPECT_EQ(ReadText(sLog).substr(0, 2), "\xFF\xFE");
  struct stat st;
  ASSERT_EQ(stat(sLog.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherUser);
  EXPECT_EQ(ModeOf(sHome + "/state"), 0700u);
  EXPECT_FALSE(fs::exists(m_sData + "/updpkg"));
}
