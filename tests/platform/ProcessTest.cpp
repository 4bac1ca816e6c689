/*
 * Tests platform::Process and its helpers on a POSIX system. They cover literal argument passing
 * without loader variables, exit codes with signals mapped onto kSignalExitBase, timed waits, and
 * start failures reported as Windows error numbers. Through a HeldFolder, the program, start
 * folder and shared libraries must be the folder's own files even after the path is swapped.
 * Links, names leading outside and reachable folders are refused, and failed starts close every
 * descriptor they opened. Ending a program ends its process group, and OpenWithDesktop runs
 * whatever xdg-open PATH finds. Each ProcessTest gets a fresh canonical temporary root.
 */
#include "platform/system/Process.h"
#include "platform/errors/LastError.h"
#include "platform/system/HeldFolder.h"
#include "platform/system/Modules.h"
#include "platform/system/ProcessErrors.h"
#include "tests/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::Process;
using platform::WaitResult;
namespace process_error = platform::process_error;

namespace {

// Absolute shell path for snippet starts; the child's argument zero is given separately as sh.
const std::wstring kShell = L"/bin/sh";
// Fixture script; the expected file in the first test shows what it records.
const fs::path kRecorder = fs::path(UPDPKG_SOURCE_DIR) / "tests/fixtures/process/record-args.sh";

// A start's Windows error number: 0, or the last error it set.
std::uint32_t Started(bool bStarted) { return bStarted ? process_error::kSuccess : platform::GetLastError(); }

// Reads the file as raw bytes; a missing file yields an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char szTemplate[] = "/tmp/updpkg-process-test.XXXXXX";
    ASSERT_NE(mkdtemp(szTemplate), nullptr);
    // Made canonical so the root compares equal to what a child's pwd -P prints, even if /tmp is a
    // link.
    m_root = fs::canonical(szTemplate);
  }
  void TearDown() override { fs::remove_all(m_root); }

  // Runs a shell snippet as the child (the child is a shell; the start is not).
  std::uint32_t RunSnippet(const wchar_t* pScript, Process& process) {
    // The snippet is passed after -c as one argument, so it is parsed only by the child shell.
    return Started(process.Start(kShell, {L"sh", L"-c", pScript}, L""));
  }

  fs::path m_root;
};

TEST_F(ProcessTest, PassesArgumentsAsGivenInTheFolderWithoutLoaderVariables) {
  const fs::path out = m_root / "out.txt";
  const fs::path folder = m_root / "work dir";
  fs::create_directories(folder);
  // LD_PRELOAD is set empty and LD_LIBRARY_PATH to a missing folder, and the child must see both
  // unset. The ordinary variable must pass through.
  setenv("LD_PRELOAD", "", 1);
  setenv("LD_LIBRARY_PATH", "/nonexistent-updpkg-test", 1);
  setenv("UPDPKG_TEST_KEPT", "yes", 1);

  Process process;
  const std::uint32_t nStart = Started(
      process.Start(kRecorder.wstring(),
                    {L"recorder", out.wstring(), L"with space", L"quote\"inside", L"$(touch injected)", L"", L"*"},
                    folder.wstring()));
  // Unset straight after the start so the variables reach no later test, whether or not the start
  // worked.
  unsetenv("LD_PRELOAD");
  unsetenv("LD_LIBRARY_PATH");
  unsetenv("UPDPKG_TEST_KEPT");

  ASSERT_EQ(nStart, process_error::kSuccess);
  ASSERT_EQ(process.Wait(), WaitResult::Exited);
  std::uint32_t nExit = 99;
  ASSERT_TRUE(process.GetExitCode(nExit));
  EXPECT_EQ(nExit, 0u);
  // Each argument, including the empty one, the quote, $(...) and *, must arrive literally,
  // showing no shell expanded them.
  EXPECT_EQ(ReadFile(out),
            "[with space]\n[quote\"inside]\n[$(touch injected)]\n[]\n[*]\n"
            "cwd=" +
                folder.string() +
                "\n"
                "LD_PRELOAD=unset\nLD_LIBRARY_PATH=unset\nKEPT=yes\n");
  // Proves the command substitution never ran.
  EXPECT_FALSE(fs::exists(folder / "injected"));
}

TEST_F(ProcessTest, ReportsExitCodesAndSignals) {
  struct Case {
    const wchar_t* pScript;
    std::uint32_t nExpected;
  };
  // A death by signal is reported as kSignalExitBase plus the signal number, so kill -KILL gives
  // kSignalExitBase + 9.
  const std::vector<Case> vCases = {
      {L"exit 0", 0},
      {L"exit 3", 3},
      {L"exit 255", 255},
      {L"kill -KILL $$", platform::kSignalExitBase + SIGKILL},
      {L"kill -TERM $$", platform::kSignalExitBase + SIGTERM},
  };
  for (const Case& c : vCases) {
    Process process;
    ASSERT_EQ(RunSnippet(c.pScript, process), process_error::kSuccess);
    ASSERT_EQ(process.Wait(), WaitResult::Exited);
    std::uint32_t nExit = 12345;
    ASSERT_TRUE(process.GetExitCode(nExit));
    EXPECT_EQ(nExit, c.nExpected);
  }
}

TEST_F(ProcessTest, TimeOutLeavesTheProgramRunning) {
  Process process;
  // exec makes sleep the started process itself, so the pid signalled below is the sleeper's.
  ASSERT_EQ(RunSnippet(L"exec sleep 30", process), process_error::kSuccess);

  EXPECT_EQ(process.Wait(150), WaitResult::TimedOut);
  std::uint32_t nExit = 0;
  ASSERT_TRUE(process.GetExitCode(nExit));
  // A running program's exit code reads as still-active rather than failing.
  EXPECT_EQ(nExit, process_error::kStillActive);
  // Signal 0 only checks that the pid still exists.
  EXPECT_EQ(kill(process.GetId(), 0), 0) << "still running";

  ASSERT_EQ(kill(process.GetId(), SIGKILL), 0);
  EXPECT_EQ(process.Wait(10000), WaitResult::Exited);
  ASSERT_TRUE(process.GetExitCode(nExit));
  EXPECT_EQ(nExit, platform::kSignalExitBase + SIGKILL);
}

TEST_F(ProcessTest, TimedWaitReturnsWhenTheProgramEnds) {
  Process process;
  ASSERT_EQ(RunSnippet(L"sleep 0.1; exit 7", process), process_error::kSuccess);
  // A wait that sat out its time-out would take two minutes; half of that
  // is room enough for a busy machine.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(process.Wait(120000), WaitResult::Exited);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  std::uint32_t nExit = 0;
  ASSERT_TRUE(process.GetExitCode(nExit));
  EXPECT_EQ(nExit, 7u);
}

TEST_F(ProcessTest, StartFailuresGiveWindowsErrorNumbers) {
  std::ofstream(m_root / "not-executable.sh") << "#!/bin/sh\nexit 0\n";
  std::ofstream(m_root / "no-format") << "just text, no interpreter line\n";
  // Executable but with neither an interpreter line nor a binary format, which gives the
  // bad-format error.
  fs::permissions(m_root / "no-format", fs::perms::owner_all);
  // Used as a folder in a path below, which gives path-not-found rather than file-not-found.
  std::ofstream(m_root / "plain-file") << "x";
  struct Case {
    fs::path program;
    fs::path folder;
    std::uint32_t nExpected;
  };
  // Missing file, file used as a folder, no execute permission (also a folder as the program),
  // unknown format, missing start folder and empty program, each with its Windows error number.
  const std::vector<Case> vCases = {
      {m_root / "missing", "", process_error::kFileNotFound},
      {m_root / "plain-file" / "below", "", process_error::kPathNotFound},
      {m_root / "not-executable.sh", "", process_error::kAccessDenied},
      {m_root, "", process_error::kAccessDenied},
      {m_root / "no-format", "", process_error::kBadExeFormat},
      {"/bin/true", m_root / "missing-folder", process_error::kDirectory},
      {"", "", process_error::kInvalidParameter},
  };
  for (const Case& c : vCases) {
    SCOPED_TRACE(c.program.string());
    Process process;
    EXPECT_EQ(Started(process.Start(c.program.wstring(), {}, c.folder.wstring())), c.nExpected);
    // A failed start leaves the object unstarted: waits fail and no exit code is available.
    EXPECT_FALSE(process.IsStarted());
    EXPECT_EQ(process.Wait(), WaitResult::Failed);
    std::uint32_t nExit = 0;
    EXPECT_FALSE(process.GetExitCode(nExit));
  }
}

// Inside a held folder the program is the folder's own file and starts in
// that folder, even once the folder's path (the known path it would be
// started by) names a look-alike; a script (read by its interpreter through
// the inherited descriptor) as well as a program file.
TEST_F(ProcessTest, HeldFolderStartsItsOwnFileWhateverItsPathNamesNow) {
  const fs::path out = m_root / "out.txt";
  // Run by the copied shell through -c; there $0 is the next argument, the output file.
  const std::string sBody = "printf 'real %s' \"$(pwd -P)\" > \"$0\"";
  struct Case {
    const char* pName;
    bool bScript;
  };
  for (const Case& c : {Case{"script", true}, Case{"program", false}}) {
    SCOPED_TRACE(c.pName);
    const fs::path folder = m_root / "held";
    const fs::path aside = m_root / "aside";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    if (c.bScript) {
      std::ofstream(folder / "prog") << "#!/bin/sh\nprintf 'real %s' \"$(pwd -P)\" > \"$1\"\n";
      fs::permissions(folder / "prog", fs::perms(0755));
    } else {
      // In the program case, prog is a copy of the real shell binary.
      fs::copy_file(fs::canonical("/bin/sh"), folder / "prog");
    }
    platform::HeldFolder held;
    // Opened before the swap, so the held folder keeps the original, which is then moved to aside.
    ASSERT_TRUE(held.OpenOwn(folder.wstring()));
    // A look-alike folder takes the old path, and its prog would write planted.
    fs::rename(folder, aside);
    fs::create_directory(folder);
    std::ofstream(folder / "prog") << "#!/bin/sh\nprintf planted > \"$1\"\n";
    fs::permissions(folder / "prog", fs::perms(0755));

    Process process;
    process.SetProgramFolder(held);
    process.SetStartFolder(held);
    // The known paths now name the look-alike. The start must still run the held file in the held
    // folder, whose real path is aside.
    process.SetKnownPaths((folder / "prog").wstring(), folder.wstring());
    const std::vector<std::wstring> vArgs =
        c.bScript ? std::vector<std::wstring>{L"prog", out.wstring()}
                  : std::vector<std::wstring>{L"prog", L"-c", std::wstring(sBody.begin(), sBody.end()), out.wstring()};
    ASSERT_TRUE(process.Start(L"prog", vArgs, L""));
    ASSERT_EQ(process.Wait(), WaitResult::Exited);
    // The word real shows the original prog ran, and pwd -P shows it ran in aside.
    EXPECT_EQ(ReadFile(out), "real " + aside.string());
    fs::remove_all(folder);
    fs::remove_all(aside);
    fs::remove(out);
  }
}

// While its known paths still lead to the held file and folder, a script
// is started by that path: $0 finds the files beside it, in a sub-folder
// too.
TEST_F(ProcessTest, HeldScriptSeesItsKnownPath) {
  const fs::path folder = m_root / "held";
  fs::create_directories(folder / "sub");
  fs::permissions(folder, fs::perms::owner_all);
  const fs::path out = m_root / "out.txt";
  // Each prog sources beside.sh from next to its $0. It then records $0, the physical working
  // folder and the variable that file sets.
  for (const char* pName : {"prog", "sub/prog"}) {
    std::ofstream(folder / pName) << "#!/bin/sh\n. \"$(dirname \"$0\")/beside.sh\"\n"
                                     "printf '%s|%s|%s' \"$0\" \"$(pwd -P)\" \"$beside\" > \"$1\"\n";
    fs::permissions(folder / pName, fs::perms(0755));
    std::ofstream(folder / fs::path(pName).parent_path() / "beside.sh") << "beside=found\n";
  }
  platform::HeldFolder held;
  ASSERT_TRUE(held.OpenOwn(folder.wstring()));
  for (const char* pName : {"prog", "sub/prog"}) {
    SCOPED_TRACE(pName);
    const std::wstring sName(pName, pName + std::strlen(pName));
    Process process;
    process.SetProgramFolder(held);
    process.SetStartFolder(held);
    // The known paths still match the held folder, so $0 is the full known path, sub/prog's too.
    // The working folder stays the held folder itself.
    process.SetKnownPaths((folder / pName).wstring(), folder.wstring());
    ASSERT_TRUE(process.Start(sName, {sName, out.wstring()}, L""));
    ASSERT_EQ(process.Wait(), WaitResult::Exited);
    EXPECT_EQ(ReadFile(out), (folder / pName).string() + "|" + folder.string() + "|found");
  }
}

// Counts the entries of /proc/self/fd. The iterator's own descriptor is counted on every call, so
// before and after stay comparable.
std::size_t OpenDescriptorCount() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Every way a start can fail after it opened something (the held program,
// its standard error file, the pipe the child reports on) closes it again.
TEST_F(ProcessTest, FailedStartsLeaveNoDescriptorOpen) {
  const fs::path folder = m_root / "held";
  fs::create_directories(folder / "sub");
  fs::permissions(folder, fs::perms::owner_all);
  fs::copy_file(fs::canonical("/bin/true"), folder / "prog");
  std::ofstream(folder / "taken") << "x";
  // Begins with the ELF magic but is given no execute permission.
  std::ofstream(folder / "not-executable") << "\x7f"
                                              "ELF";
  fs::permissions(folder / "not-executable", fs::perms::owner_read | fs::perms::owner_write);
  platform::HeldFolder held;
  ASSERT_TRUE(held.OpenOwn(folder.wstring()));
  struct Case {
    const wchar_t* pProgram;
    const wchar_t* pErrorFile;
  };
  // sub is a folder and not-executable lacks execute permission. prog is runnable, so its start
  // fails only because the error file taken already exists.
  const Case vCases[] = {{L"sub", nullptr}, {L"prog", L"taken"}, {L"not-executable", nullptr}};
  const std::size_t nBefore = OpenDescriptorCount();
  // Repeated rounds make even one leaked descriptor per failure plainly visible in the count.
  for (int nRound = 0; nRound < 10; ++nRound) {
    for (const Case& c : vCases) {
      Process process;
      process.SetProgramFolder(held);
      if (c.pErrorFile) process.SetStandardErrorFile(held, c.pErrorFile);
      EXPECT_FALSE(process.Start(c.pProgram, {}, L""));
    }
  }
  EXPECT_EQ(OpenDescriptorCount(), nBefore);
}

TEST_F(ProcessTest, HeldFolderRefusesLinksAndFoldersOthersCanReach) {
  const fs::path folder = m_root / "held";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  fs::create_symlink("/bin/true", folder / "link");
  std::ofstream(m_root / "outside.sh") << "#!/bin/sh\nexit 0\n";
  fs::permissions(m_root / "outside.sh", fs::perms(0755));
  platform::HeldFolder held;
  ASSERT_TRUE(held.OpenOwn(folder.wstring()));
  // A symlink inside, a name climbing out with .., and a missing name are all refused.
  for (const wchar_t* pName : {L"link", L"../outside.sh", L"missing"}) {
    SCOPED_TRACE(std::string(pName, pName + std::wcslen(pName)));
    Process process;
    process.SetProgramFolder(held);
    EXPECT_FALSE(process.Start(pName, {}, L""));
    EXPECT_FALSE(process.IsStarted());
  }
  // The library loader refuses the link as well.
  EXPECT_EQ(platform::LoadLibraryIn(held, L"link"), nullptr);

  // Neither a folder others can reach (0755) nor a symlink to the held folder may be opened as
  // held.
  fs::create_directory(m_root / "open");
  fs::permissions(m_root / "open", fs::perms(0755));
  fs::create_directory_symlink(folder, m_root / "to-held");
  for (const char* pName : {"open", "to-held"}) {
    SCOPED_TRACE(pName);
    platform::HeldFolder other;
    EXPECT_FALSE(other.OpenOwn((m_root / pName).wstring()));
    EXPECT_FALSE(other.IsOpen());
  }
}

// A shared library inside a held folder loads from the folder's own file.
TEST_F(ProcessTest, HeldFolderLoadsItsOwnLibraryWhateverItsPathNamesNow) {
  const fs::path folder = m_root / "held";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  // The system's zlib, wherever the loader finds it.
  void* pSystemZlib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(pSystemZlib, nullptr);
  struct link_map* pMap = nullptr;
  // The link map gives the file the loader actually used, and it is copied into the held folder.
  ASSERT_EQ(dlinfo(pSystemZlib, RTLD_DI_LINKMAP, &pMap), 0);
  fs::copy_file(fs::canonical(pMap->l_name), folder / "libz-copy.so");
  dlclose(pSystemZlib);
  platform::HeldFolder held;
  ASSERT_TRUE(held.OpenOwn(folder.wstring()));
  fs::rename(folder, m_root / "aside");
  fs::create_directory(folder);
  // The path now names a file that is not a library. The load must still come from the held copy
  // and export zlibVersion.
  std::ofstream(folder / "libz-copy.so") << "not a library";
  platform::ModuleHandle hModule = platform::LoadLibraryIn(held, L"libz-copy.so");
  ASSERT_NE(hModule, nullptr);
  EXPECT_NE(platform::GetProcAddress(hModule, "zlibVersion"), nullptr);
  platform::FreeLibrary(hModule);
}

using testfiles::IsGone;

// The program's own children are in its group: ending the program at a
// time-out or by a group signal ends them too, and so does the end of the
// thread that started it.
TEST_F(ProcessTest, EndingTheProgramEndsItsWholeGroup) {
  enum class Way { Terminate, GroupSignal, StarterThreadEnds };
  for (Way way : {Way::Terminate, Way::GroupSignal, Way::StarterThreadEnds}) {
    SCOPED_TRACE(static_cast<int>(way));
    const fs::path pids = m_root / "pids.txt";
    // Starts a background sleep and publishes its pid through a temporary file and mv, so the pid
    // file appears complete.
    const std::wstring sScript = L"sleep 60 & echo $! > '" + (m_root / "tmp").wstring() + L"'; mv '" +
                                 (m_root / "tmp").wstring() + L"' '" + pids.wstring() + L"'; wait";
    Process process;
    auto start = [&] {
      ASSERT_EQ(RunSnippet(sScript.c_str(), process), process_error::kSuccess);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!fs::exists(pids) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // The background child's process group id is the started program's pid.
      EXPECT_EQ(getpgid(std::atoi(ReadFile(pids).c_str())), process.GetId());
    };
    if (way == Way::StarterThreadEnds) {
      // Here the start runs on a thread that ends at once, and nothing signals the program
      // afterwards.
      std::thread(start).join();
    } else {
      start();
    }
    const int nChild = std::atoi(ReadFile(pids).c_str());
    ASSERT_GT(nChild, 0);
    if (way == Way::Terminate) {
      EXPECT_TRUE(process.Terminate());
    } else if (way == Way::GroupSignal) {
      EXPECT_TRUE(platform::SignalProcessGroup(process.GetId(), SIGKILL));
    }
    // In the thread case no signal was sent here, so Exited shows that the end of the starter
    // thread ended the group.
    EXPECT_EQ(process.Wait(20000), WaitResult::Exited);
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!IsGone(nChild) && std::chrono::steady_clock::now() < gone) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(IsGone(nChild));
    // Removes the sleeper in case the check above failed.
    kill(nChild, SIGKILL);
    fs::remove(pids);
  }
}

class OpenWithDesktopTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    const char* pPath = std::getenv("PATH");
    m_sSavedPath = pPath != nullptr ? pPath : "";
    // PATH holds only the temporary root, so only an xdg-open written there can be found.
    setenv("PATH", m_root.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", m_sSavedPath.c_str(), 1);
    ProcessTest::TearDown();
  }
  void WriteOpener(const std::string& sBody) {
    std::ofstream(m_root / "xdg-open") << "#!/bin/sh\n" << sBody << "\n";
    fs::permissions(m_root / "xdg-open", fs::perms::owner_all);
  }
  std::string m_sSavedPath;
};

TEST_F(OpenWithDesktopTest, HandsTheTargetToTheDesktopOpener) {
  WriteOpener("printf '%s' \"$1\" > \"" + (m_root / "opened.txt").string() + "\"");
  EXPECT_EQ(Started(platform::OpenWithDesktop(L"/some folder/with space")), process_error::kSuccess);
  EXPECT_EQ(ReadFile(m_root / "opened.txt"), "/some folder/with space");
}

TEST_F(OpenWithDesktopTest, ReportsFailures) {
  // With no xdg-open on PATH, the no-association error is given.
  EXPECT_EQ(Started(platform::OpenWithDesktop(L"/tmp")), process_error::kNoAssociation) << "no opener";
  WriteOpener("exit 2");
  // An opener exit status of 2 maps to file-not-found, and 3 to no association.
  EXPECT_EQ(Started(platform::OpenWithDesktop(L"/missing")), process_error::kFileNotFound);
  WriteOpener("exit 3");
  EXPECT_EQ(Started(platform::OpenWithDesktop(L"/tmp")), process_error::kNoAssociation);
}

}  // namespace
