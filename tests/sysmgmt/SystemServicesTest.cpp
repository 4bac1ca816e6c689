#include "sysmgmt/SystemServices.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <vector>
#include <functional>
#include <chrono>
#include <thread>

#include "TestFolder.h"

namespace sysmgmt {
namespace {

using test::ReadFile;
using test::ScopedEnv;
using test::TestFolder;
using test::WriteFile;

// Services whose program folder is a test folder holding a helper that
// notes each run.
class HelperServices : public SystemServices {
 public:
  explicit HelperServices(const std::string& sFolder) : m_sFolder(sFolder + "/") {}
  std::string GetProgramFolder() override { return m_sFolder; }

 private:
  std::string m_sFolder;
};

class HelperTest : public ::testing::Test {
 protected:
  HelperTest() : m_profileEnv("UPDPKG_MACHINE", m_profile.Path()) {
    g_helperUseCount = 0;
    g_helperRegistered = false;
  }
  void InstallHelper(const std::string& sFolder) {
    std::string sPath = sFolder + "/biosifhelper";
    WriteFile(sPath, "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/runs.txt\"\n");
    chmod(sPath.c_str(), 0755);
  }
  TestFolder m_profile;
  TestFolder m_program{test::TrustedTestBase()};
  ScopedEnv m_profileEnv;
};

TEST_F(HelperTest, OneAcquireAndOneReleaseCommandForNestedUse) {
  InstallHelper(m_program.Path());
  HelperServices services(m_program.Path());
  EXPECT_EQ(services.AcquireHelper(), 0);
  EXPECT_EQ(services.AcquireHelper(), 0);
  EXPECT_EQ(ReadFile(m_program / "runs.txt"), "--load\n");
  EXPECT_EQ(services.ReleaseHelper(), 0);
  EXPECT_EQ(ReadFile(m_program / "runs.txt"), "--load\n");
  EXPECT_EQ(services.ReleaseHelper(), 0);
  EXPECT_EQ(ReadFile(m_program / "runs.txt"), "--load\n--unload\n");
  EXPECT_EQ(g_helperUseCount, 0);
}

TEST_F(HelperTest, AReleaseWithoutAnAcquireDoesNothing) {
  InstallHelper(m_program.Path());
  HelperServices services(m_program.Path());
  EXPECT_EQ(services.ReleaseHelper(), 0);
  EXPECT_EQ(g_helperUseCount, 0);
  EXPECT_EQ(services.AcquireHelper(), 0);
  EXPECT_EQ(g_helperUseCount, 1);
  EXPECT_EQ(ReadFile(m_program / "runs.txt"), "--load\n");
}

TEST_F(HelperTest, AFailedAcquisitionIsNotCounted) {
  HelperServices services(m_program.Path());
  EXPECT_EQ(services.AcquireHelper(), 1);
  EXPECT_EQ(g_helperUseCount, 0);
  InstallHelper(m_program.Path());
  EXPECT_EQ(services.AcquireHelper(), 0);  // runs the helper now, not "already acquired"
  EXPECT_EQ(ReadFile(m_program / "runs.txt"), "--load\n");
}

TEST_F(HelperTest, ARegisteredComponentNeedsNoHelper) {
  InstallHelper(m_program.Path());
  WriteFile(m_profile / "registry.txt", "[HKLM\\SOFTWARE\\SysMgmt\\BiosInterface]\n");
  HelperServices services(m_program.Path());
  EXPECT_EQ(services.AcquireHelper(), 0);
  EXPECT_EQ(services.ReleaseHelper(), 0);
  EXPECT_EQ(ReadFile(m_program / "runs.txt"), "");
}

TEST_F(HelperTest, AHelperInTheCurrentFolderIsNeverRun) {
  TestFolder current;
  InstallHelper(current.Path());
  std::string sOld = std::filesystem::current_path().string();
  std::filesystem::current_path(current.Path());
  HelperServices services(m_program.Path());
  EXPECT_EQ(services.AcquireHelper(), 1);
  std::filesystem::current_path(sOld);
  EXPECT_EQ(ReadFile(current / "runs.txt"), "");
}

// The helper starts as an argument vector: a quote or a blank in its
// folder's name is part of the path, never the start of another program.
TEST_F(HelperTest, AQuoteInTheProgramFolderIsPartOfThePath) {
  const std::string sFolder = m_program / "a\" b";
  ASSERT_TRUE(std::filesystem::create_directory(sFolder));
  InstallHelper(sFolder);
  HelperServices services(sFolder);
  EXPECT_EQ(services.AcquireHelper(), 0);
  EXPECT_EQ(services.ReleaseHelper(), 0);
  EXPECT_EQ(ReadFile(sFolder + "/runs.txt"), "--load\n--unload\n");
}

// A helper or module that another user could have put or changed is never
// started or loaded in this process.
TEST_F(HelperTest, AHelperOrModuleOthersCouldWriteIsRefused) {
  struct Case {
    const char* pName;
    std::function<bool(const std::string& sFolder)> plant;  // false: cannot be set up here
  } cases[] = {
      {"folder anyone can write (sticky)", [](const std::string& s) { return chmod(s.c_str(), 01777) == 0; }},
      {"group-writable helper", [](const std::string& s) { return chmod((s + "/biosifhelper").c_str(), 0775) == 0; }},
      {"helper of another user",
       [](const std::string& s) { return chown((s + "/biosifhelper").c_str(), 65534, 65534) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pName);
    TestFolder program(test::TrustedTestBase());
    InstallHelper(program.Path());
    if (!c.plant(program.Path())) continue;  // changing the owner needs the administrator
    g_helperUseCount = 0;
    HelperServices services(program.Path());
    EXPECT_EQ(services.AcquireHelper(), 1);
    EXPECT_EQ(ReadFile(program / "runs.txt"), "");
  }
  // A module in a folder anyone can write is not loaded.
  TestFolder program(test::TrustedTestBase());
  std::filesystem::create_directories(program / "lib");
  std::filesystem::copy_file(std::string(BIOS_MODULE_DIR) + "/libbioscallmod.so", program / "lib/libbioscallmod.so");
  HelperServices services(program.Path());
  ModuleHandle hModule = services.LoadModuleWithFallback("libbioscallmod.so");
  EXPECT_NE(hModule, nullptr);
  services.FreeModule(hModule);
  ASSERT_EQ(chmod((program / "lib").c_str(), 0777), 0);
  EXPECT_EQ(services.LoadModuleWithFallback("libbioscallmod.so"), nullptr);
}

// Further up, the administrator's sticky folder (as /tmp) only lets others
// add names beside the one passed through: a helper below it still runs.
TEST_F(HelperTest, AnAdministratorsStickyFolderFurtherUpIsPassedThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "the sticky folder must be the administrator's";
  ASSERT_EQ(chmod(m_program.Path().c_str(), 01777), 0);
  const std::string sFolder = m_program / "program";
  ASSERT_TRUE(std::filesystem::create_directory(sFolder));
  ASSERT_EQ(chmod(sFolder.c_str(), 0755), 0);
  InstallHelper(sFolder);
  HelperServices services(sFolder);
  EXPECT_EQ(services.AcquireHelper(), 0);
  EXPECT_EQ(services.ReleaseHelper(), 0);
  EXPECT_EQ(ReadFile(sFolder + "/runs.txt"), "--load\n--unload\n");
}

TEST(RunCommandTest, ProgramsAreStartedOnlyByAbsolutePath) {
  std::uint32_t nTimeout = 10000;
  EXPECT_EQ(RunCommand("/nonexistent/program --x", false, &nTimeout), 2u);
  EXPECT_EQ(RunCommand("sh -c true", false, &nTimeout), 2u);
  EXPECT_EQ(RunCommand("", false, &nTimeout), 87u);
  EXPECT_EQ(RunCommand("/bin/true", false, &nTimeout), 0u);
}

// The pids of this process's children, from every thread's list.
std::vector<pid_t> ChildrenOfThisProcess() {
  std::vector<pid_t> vChildren;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::istringstream pids(ReadFile((task.path() / "children").string()));
    for (pid_t nPid; pids >> nPid;) vChildren.push_back(nPid);
  }
  return vChildren;
}

TEST(RunCommandTest, ACommandStillRunningAtItsScaledTimeOutIsEnded) {
  TestFolder profile;
  WriteFile(profile / "clock.txt", "scale = 10000\n");
  ScopedEnv env("UPDPKG_MACHINE", profile.Path());
  // This process adopts whatever the command leaves behind, so the command
  // was ended exactly when no process below this one is left: nothing hangs
  // on how far the command got before its time-out.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::uint32_t nTimeout = 300000;  // five minutes, scaled to 30 ms
  auto start = std::chrono::steady_clock::now();
  // A command that never ends on its own: only its time-out can end it.
  EXPECT_EQ(RunCommand("/bin/sh -c \"exec sleep 600\"", false, &nTimeout), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // unscaled: five minutes
  // The guard is only against a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool bEnded = false;
  while (!bEnded && std::chrono::steady_clock::now() < deadline) {
    const pid_t nReaped = ::waitpid(-1, nullptr, WNOHANG);
    bEnded = nReaped < 0 && errno == ECHILD;
    if (nReaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const pid_t nChild : ChildrenOfThisProcess()) {
    ::kill(-nChild, SIGKILL);
    ::kill(nChild, SIGKILL);
    ::waitpid(nChild, nullptr, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(bEnded) << "the command outlived its time-out";
}

TEST(ModuleEntryTest, NullHandlesAndEmptyNamesAskNothing) {
  EXPECT_EQ(GetModuleEntry(nullptr, "BiosInterfaceCall"), nullptr);
  EXPECT_EQ(FreeModule(nullptr), 0);
  EXPECT_EQ(LoadModule("libbioscallmod.so"), nullptr);  // a bare name is never searched for
  ModuleHandle hModule = LoadModule(std::string(BIOS_MODULE_DIR) + "/libbioscallmod.so");
  ASSERT_NE(hModule, nullptr);
  EXPECT_EQ(GetModuleEntry(hModule, ""), nullptr);
  EXPECT_NE(GetModuleEntry(hModule, "BiosInterfaceCall"), nullptr);
  EXPECT_EQ(GetModuleEntry(hModule, "NoSuchEntry"), nullptr);
  EXPECT_EQ(FreeModule(hModule), 1);
}

TEST(RegistryReadTest, TextsNumbersAndTheFlag) {
  TestFolder profile;
  ScopedEnv env("UPDPKG_MACHINE", profile.Path());
  std::string sLong(3000, 'x');
  auto flagProfile = [&](const std::string& sFlag) {
    WriteFile(profile / "registry.txt", "[HKLM\\SOFTWARE\\Long]\nText = REG_SZ:" + sLong +
                                            "\nWide = REG_SZ:gr\xC3\xBC\xC3\x9F\n"
                                            "[HKLM\\SYSTEM\\CurrentControlSet\\Services\\BiosHelp]\n" +
                                            sFlag + "\n");
  };
  flagProfile("Start = REG_DWORD:4");
  EXPECT_EQ(ReadRegistryString("SOFTWARE\\Long", "Text", false), sLong);
  EXPECT_EQ(ReadRegistryString("SOFTWARE\\Long", "Text", true), sLong);
  EXPECT_EQ(ReadRegistryString("SOFTWARE\\Long", "Wide", false), "gr\xC3\xBC\xC3\x9F");
  EXPECT_EQ(ReadRegistryString("SOFTWARE\\Missing", "Text", false), "");
  EXPECT_EQ(CheckRegistryKey(0x80000002, ""), 3);
  EXPECT_EQ(CheckRegistryKey(0x80000002, "SOFTWARE\\Long"), 0);
  EXPECT_EQ(CheckRegistryKey(0x80000002, "SOFTWARE\\Missing"), 1);
  std::uint32_t nValue = 0;
  EXPECT_EQ(ReadRegistryDword(0x80000002, "SOFTWARE\\Long", "Text", nValue, 0), 3);
  EXPECT_EQ(ReadRegistryDword(0x80000002, "SOFTWARE\\Long", "None", nValue, 0), 2);
  SystemServices services;
  EXPECT_TRUE(services.IsRegistryFlagSet());
  flagProfile("Start = REG_DWORD:5");
  EXPECT_FALSE(services.IsRegistryFlagSet());
  flagProfile("Start = REG_SZ:4");
  EXPECT_FALSE(services.IsRegistryFlagSet());
}

TEST(FolderTest, ListingsAndProgramFolder) {
  TestFolder folder;
  EXPECT_TRUE(ListFolder(folder.Path()).empty());
  WriteFile(folder / "a.txt", "");
  WriteFile(folder / "noext", "");
  std::vector<std::string> names = ListFolder(folder.Path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{folder / "a.txt", folder / "noext"}));
  std::string sProgram = GetProgramFolder();
  ASSERT_FALSE(sProgram.empty());
  EXPECT_EQ(sProgram.back(), '/');
  EXPECT_TRUE(PathExists(sProgram + "sysmgmt_tests"));
  EXPECT_FALSE(PathExists(folder.Path()));  // a folder is not a file
  EXPECT_TRUE(QueryPathExists(folder.Path()));
  EXPECT_EQ(GetCurrentFolder().back(), '/');
}

}  // namespace
}  // namespace sysmgmt
