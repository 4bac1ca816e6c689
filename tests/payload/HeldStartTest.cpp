// What a package starts cannot be swapped under it and does not outlive it:
// packages run as processes while the test plays the attacker (renaming the
// program's fresh folders aside and planting look-alikes, replacing the
// removed package file by name) or kills the package outright.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/JoiningThread.h"
#include "tests/TestFiles.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using testfiles::IsGone;
using testfiles::ReadText;

const std::string kBin = UPDPKG_BIN_DIR;
const std::string kSample = std::string(UPDPKG_SOURCE_DIR) + "/resources/sample";

// Writes its mark (given as the first line of the script's body) into
// $UPDPKG_TEST_OUT.
std::string Recorder(const std::string& sMark) {
  return "#!/bin/sh\nprintf '%s' '" + sMark + "' > \"$UPDPKG_TEST_OUT\"\n";
}

// Starts a child that outlives a plain kill of the installer, and waits.
const char* const kParentOfASleeper = R"SH(#!/bin/sh
sleep 60 &
printf '%s %s\n' "$$" "$!" > "$UPDPKG_TEST_OUT.tmp"
mv "$UPDPKG_TEST_OUT.tmp" "$UPDPKG_TEST_OUT"
wait
)SH";

void WriteText(const std::string& sPath, const std::string& sText, fs::perms mode = fs::perms(0644)) {
  std::ofstream(sPath, std::ios::binary) << sText;
  fs::permissions(sPath, mode);
}

class HeldStartTest : public testfiles::RunFoldersTest {
 protected:
  HeldStartTest() : RunFoldersTest("updpkg-held-e2e") {}

  // The sample's descriptions with an installer `record.sh` of this text.
  std::string MakePackage(const std::string& sInstaller) {
    const std::string sDir = m_sRoot + "/pkg" + std::to_string(++m_nPackages);
    fs::create_directories(sDir + "/payload");
    for (const char* pName : {"cmdline.xml", "pkginfo.xml"}) fs::copy_file(kSample + "/" + pName, sDir + "/" + pName);
    fs::copy(kSample + "/helpers", sDir + "/helpers");
    std::string sModel = ReadText(kSample + "/installer.xml");
    const std::string sExe = "<exe>install.sh</exe>";
    sModel.replace(sModel.find(sExe), sExe.size(), "<exe>record.sh</exe>");
    WriteText(sDir + "/installer.xml", sModel);
    WriteText(sDir + "/payload/record.sh", sInstaller, fs::perms(0755));
    const std::string sOut = m_sRoot + "/package" + std::to_string(m_nPackages);
    const std::string sCommand =
        kBin + "/updpkg-build --package " + sDir + " --out " + sOut + " --runner " + kBin + "/updpkg >/dev/null 2>&1";
    EXPECT_EQ(std::system(sCommand.c_str()), 0);
    return sOut;
  }

  // Starts the package silently with the sandbox's environment; its pid.
  pid_t Spawn(const std::string& sPackage) {
    std::vector<std::string> vArgs = {sPackage, "/s", "/l=" + m_sRoot + "/run.log"};
    std::vector<std::string> vEnv = {"UPDPKG_DATA=" + m_sData, "UPDPKG_MACHINE=" + m_sMachine,
                                     "UPDPKG_TEST_OUT=" + Out(), "PATH=/usr/bin:/bin"};
    for (const char* pName : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* pValue = std::getenv(pName)) vEnv.push_back(std::string(pName) + "=" + pValue);
    }
    std::vector<char*> vArgv, vEnvp;
    for (std::string& s : vArgs) vArgv.push_back(&s[0]);
    for (std::string& s : vEnv) vEnvp.push_back(&s[0]);
    vArgv.push_back(nullptr);
    vEnvp.push_back(nullptr);
    const pid_t nPid = fork();
    if (nPid == 0) {
      const int nNull = open("/dev/null", O_WRONLY);
      dup2(nNull, STDOUT_FILENO);
      dup2(nNull, STDERR_FILENO);
      if (chdir(m_sRoot.c_str()) == 0) execve(vArgv[0], vArgv.data(), vEnvp.data());
      _exit(127);
    }
    return nPid;
  }

  // The exit status, or -1 when the package overran the limit (then killed).
  static int WaitFor(pid_t nPid, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    int nStatus = 0;
    while (waitpid(nPid, &nStatus, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(nPid, SIGKILL);
        waitpid(nPid, &nStatus, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  }

  std::string Out() const { return m_sRoot + "/recorded.txt"; }
  // The run's UTF-16LE log, its ASCII part, for failure messages.
  std::string LogText() const {
    const std::string sBytes = ReadText(m_sRoot + "/run.log");
    std::string sText;
    for (std::size_t i = 0; i + 1 < sBytes.size(); i += 2) {
      if (sBytes[i + 1] == 0 && sBytes[i] != 0) sText += sBytes[i];
    }
    return sText;
  }

  int m_nPackages = 0;
};

// Whoever may write to the data folder renames each fresh work and tools
// folder aside once the program has filled it and puts a look-alike in its
// place (another user's folder), with an installer and an unzip tool of its
// own and a broken zlib. The planted programs never run; every run installs
// the real installer.
TEST_F(HeldStartTest, SwappedWorkAndToolFoldersSupplyNothing) {
  const std::string sPackage = MakePackage(Recorder("real"));
  const std::string sPlantedMark = m_sRoot + "/planted.txt";
  const std::string sPlanted = "#!/bin/sh\necho planted >> '" + sPlantedMark + "'\n";
  std::atomic<int> nSwaps{0};
  const auto attackDeadline = Clock::now() + std::chrono::seconds(120);
  testsupport::JoiningThread attacker([&](const std::atomic<bool>& bStop) {
    std::set<std::string> done;
    while (!bStop && Clock::now() < attackDeadline) {
      for (const std::string sKind : {"updpkg-work", "updpkg-tools"}) {
        const std::string sParent = m_sData + "/" + sKind;
        DIR* pDir = opendir(sParent.c_str());
        if (!pDir) continue;
        std::vector<std::string> vNames;
        while (dirent* pEntry = readdir(pDir)) {
          const std::string sName = pEntry->d_name;
          if (sName.find('.') == std::string::npos) vNames.push_back(sName);
        }
        closedir(pDir);
        for (const std::string& sName : vNames) {
          const std::string sFolder = sParent + "/" + sName;
          // Once the program has written its files there.
          const std::string sFilled = sFolder + (sKind == "updpkg-work" ? "/record.sh" : "/libz.so.1");
          if (done.count(sFolder) || access(sFilled.c_str(), F_OK) != 0) continue;
          if (rename(sFolder.c_str(), (sFolder + ".aside").c_str()) != 0) continue;
          done.insert(sFolder);
          if (mkdir(sFolder.c_str(), 0755) != 0) continue;
          // The program may sweep the look-alike while it is being filled.
          try {
            for (const char* pName : {"/record.sh", "/updpkg-unzip"}) {
              WriteText(sFolder + pName, sPlanted, fs::perms(0755));
            }
            WriteText(sFolder + "/libz.so.1", "not a library");
          } catch (const fs::filesystem_error&) {
            continue;
          }
          if (geteuid() == 0 && chown(sFolder.c_str(), 65534, 65534) != 0) continue;
          ++nSwaps;
        }
      }
    }
  });
  const auto runDeadline = Clock::now() + std::chrono::seconds(90);
  int nRuns = 0;
  for (; nRuns < 8 && Clock::now() < runDeadline; ++nRuns) {
    fs::remove(Out());
    const int nStatus = WaitFor(Spawn(sPackage), std::chrono::seconds(60));
    EXPECT_EQ(nStatus, 0) << "run " << nRuns << "\n" << LogText();
    EXPECT_EQ(ReadText(Out()), "real") << "run " << nRuns;
  }
  attacker.RequestStop();
  attacker.Join();
  EXPECT_GT(nSwaps.load(), 0) << "the attack never played";
  EXPECT_FALSE(fs::exists(sPlantedMark)) << ReadText(sPlantedMark);
}

// The package file is removed while the package runs (it waits on its
// machine profile) and another package is put under its old name and under
// the name its path now reads as; the payload installed is still its own.
TEST_F(HeldStartTest, RemovedPackageIsNeverReadByNameAgain) {
  const std::string sOwn = MakePackage(Recorder("own"));
  const std::string sOther = MakePackage(Recorder("other"));
  const std::string sCopy = m_sRoot + "/p.bin";
  fs::copy_file(sOwn, sCopy);
  fs::permissions(sCopy, fs::perms(0755));
  const std::string sFifo = m_sMachine + "/os.txt";
  ASSERT_EQ(mkfifo(sFifo.c_str(), 0600), 0);
  const pid_t nPid = Spawn(sCopy);
  ASSERT_GT(nPid, 0);
  // Open once the package reads the profile: it has started by then.
  int nFifo = -1;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (nFifo < 0 && Clock::now() < deadline) {
    nFifo = open(sFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (nFifo < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fs::remove(sCopy);
  for (const std::string& sName : {sCopy, sCopy + " (deleted)"}) {
    fs::copy_file(sOther, sName);
    fs::permissions(sName, fs::perms(0755));
  }
  fs::remove(sFifo);  // later reads find no such profile file
  if (nFifo >= 0) close(nFifo);
  ASSERT_GE(nFifo, 0) << "the package never read its profile";
  EXPECT_EQ(WaitFor(nPid, std::chrono::seconds(60)), 0) << LogText();
  EXPECT_EQ(ReadText(Out()), "own");
}

// kill -9 of the package while its installer waits on a child of its own:
// both are gone within seconds.
TEST_F(HeldStartTest, KilledPackageTakesItsInstallerAndItsChildrenAlong) {
  const std::string sPackage = MakePackage(kParentOfASleeper);
  const pid_t nPid = Spawn(sPackage);
  ASSERT_GT(nPid, 0);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!fs::exists(Out()) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::istringstream pids(ReadText(Out()));
  pid_t nInstaller = 0, nChild = 0;
  pids >> nInstaller >> nChild;
  kill(nPid, SIGKILL);
  waitpid(nPid, nullptr, 0);
  ASSERT_GT(nInstaller, 0) << "the installer never started";
  ASSERT_GT(nChild, 0);
  const auto gone = Clock::now() + std::chrono::seconds(30);
  while ((!IsGone(nInstaller) || !IsGone(nChild)) && Clock::now() < gone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(IsGone(nInstaller));
  EXPECT_TRUE(IsGone(nChild));
  // Nothing of this test stays behind, whatever the outcome.
  kill(nChild, SIGKILL);
  kill(nInstaller, SIGKILL);
}

}  // namespace
