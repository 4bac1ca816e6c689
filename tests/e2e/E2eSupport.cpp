/*
 * Runs the built programs end to end in throwaway folders and supplies the file and path helpers
 * the tests share. A Sandbox makes a fresh temporary folder holding a data folder and a machine
 * folder, and deletes it all when it goes away. Sandbox::Run starts a program in that folder with
 * a prepared environment and its output captured, waits for it to end, and returns the exit status
 * and both output streams. BuildPackage, SamplePackage and CopyBindingDisplayData turn the sample
 * package folder into packages. SamplePackage and WebEngineSandboxRefusal compute their results
 * once per test process and cache them.
 */
#include "tests/e2e/E2eSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/text/TextCodec.h"
#include "tests/SanitizerSupport.h"

// The parent's own environment, which SandboxEnvironment copies entry by entry.
extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

namespace {

// The current environment with the sandbox's two variables (unless a test
// gives its own) and its further ones replaced, less any display.
std::vector<std::string> SandboxEnvironment(const Sandbox& sandbox,
                                            const std::map<std::string, std::string>& variables) {
  // emplace never overwrites, so a test that sets UPDPKG_DATA or UPDPKG_MACHINE itself keeps its
  // own value.
  std::map<std::string, std::string> replaced = variables;
  replaced.emplace("UPDPKG_DATA", sandbox.DataFolder());
  replaced.emplace("UPDPKG_MACHINE", sandbox.MachineFolder());
  std::vector<std::string> vEnvironment;
  for (char** p = environ; *p; ++p) {
    std::string sEntry = *p;
    // The name is the text before the first '='; an entry with no '=' is taken whole as its name.
    const std::string sName = sEntry.substr(0, sEntry.find('='));
    // The programs show no window unless a test gives them a display.
    if (replaced.count(sName) || sName == "DISPLAY" || sName == "WAYLAND_DISPLAY") continue;
    vEnvironment.push_back(sEntry);
  }
  for (const auto& variable : replaced) vEnvironment.push_back(variable.first + "=" + variable.second);
  return vEnvironment;
}

// The pointers point into vTexts, so vTexts must stay alive and unresized while they are used; the
// trailing null ends the list as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& vTexts) {
  std::vector<char*> vPointers;
  for (std::string& sText : vTexts) vPointers.push_back(&sText[0]);
  vPointers.push_back(nullptr);
  return vPointers;
}

}  // namespace

Sandbox::Sandbox() {
  // mkdtemp replaces the XXXXXX with a unique name and creates the folder; if it fails, the path
  // is left empty.
  std::string sTemplate = (fs::temp_directory_path() / "updpkg-e2e-XXXXXX").string();
  char* pPath = mkdtemp(&sTemplate[0]);
  m_sPath = pPath ? pPath : std::string();
  fs::create_directories(DataFolder());
  fs::create_directories(MachineFolder());
}

// Every entry except symlinks is first made fully accessible to the owner, so remove_all can enter
// folders a test left locked. The error_code overloads keep the destructor from throwing.
Sandbox::~Sandbox() {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(m_sPath, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_symlink()) chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(m_sPath, error);
}

// For example, "updpkg-build" gives DataFolder()/updpkg/logs/updpkg-build.log.
std::string Sandbox::DefaultLog(const std::string& sProgramName) const {
  return DataFolder() + "/updpkg/logs/" + sProgramName + ".log";
}

void Sandbox::WriteProfileFile(const std::string& sName, const std::string& sText) const {
  WriteBytes(MachineFolder() + "/" + sName, sText);
}

// Standard input reads from /dev/null, and standard output and error go to files in the sandbox.
// The work folder defaults to the sandbox root.
RunResult Sandbox::Run(const std::string& sProgram, const std::vector<std::string>& args,
                       const std::string& sWorkFolder) const {
  RunResult result;
  std::string sOutFile = Sub(".run.out"), sErrFile = Sub(".run.err");
  std::vector<std::string> vArguments{sProgram};
  vArguments.insert(vArguments.end(), args.begin(), args.end());
  std::vector<std::string> vEnvironment = SandboxEnvironment(*this, m_variables);
  std::vector<char*> argv = Pointers(vArguments), envp = Pointers(vEnvironment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, sOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, sErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string sOldFolder = fs::current_path().string();
  // posix_spawn has no portable working-folder action; the tests run one
  // process at a time, so the parent steps in and back.
  if (chdir((sWorkFolder.empty() ? m_sPath : sWorkFolder).c_str()) != 0) return result;
  pid_t nPid = 0;
  // The program is started from the path as given, with no PATH search.
  int nError = posix_spawn(&nPid, sProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
  if (chdir(sOldFolder.c_str()) != 0) ADD_FAILURE() << "cannot return to " << sOldFolder;
  posix_spawn_file_actions_destroy(&actions);
  if (nError != 0) {
    ADD_FAILURE() << "cannot start " << sProgram;
    return result;
  }
  int nStatus = 0;
  // Keeps waiting until waitpid succeeds, for example after a signal interrupts it.
  while (waitpid(nPid, &nStatus, 0) < 0) {
  }
  // A normal exit reports its own code; a death by signal reports 128 plus the signal number, so
  // SIGKILL (9) gives 137.
  result.nExitStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  result.sOut = ReadBytes(sOutFile);
  result.sErr = ReadBytes(sErrFile);
  fs::remove(sOutFile);
  fs::remove(sErrFile);
  // A sanitizer report on standard error fails the test even when the exit status looks right.
  if (testsupport::HoldsSanitizerReport(result.sErr)) ADD_FAILURE() << sProgram << ":\n" << result.sErr;
  return result;
}

// The build runs in a scratch sandbox of its own. The output path is returned even when the build
// fails; only the EXPECT records the failure.
std::string BuildPackage(const std::string& sPackageFolder, const std::string& sOutFile) {
  Sandbox scratch;
  RunResult result = scratch.Run(BinPath("updpkg-build"), {"--package", sPackageFolder, "--out", sOutFile});
  EXPECT_EQ(result.nExitStatus, 0) << result.sErr;
  return sOutFile;
}

std::string SourcePath(const std::string& sRelative) { return std::string(UPDPKG_SOURCE_DIR) + "/" + sRelative; }
std::string BinPath(const std::string& sName) { return std::string(UPDPKG_BIN_DIR) + "/" + sName; }
std::string SamplePackageFolder() { return SourcePath("resources/sample"); }

std::string WebEngineSandboxRefusal() {
  // The sandbox started as the program's drawing probe starts it (only the
  // program itself can start that probe); its first line is the reason.
  static const std::string sRefusal = [] {
    const char* pOff = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    // Any value other than an empty string or "0" counts as the sandbox being turned off.
    if (pOff && *pOff && std::string(pOff) != "0") return std::string();
    const std::string sCommand =
        "/usr/bin/bwrap --ro-bind / / --unshare-pid --unshare-uts --unshare-ipc --unshare-net --die-with-parent "
        "/bin/true 2>&1";
    FILE* pOut = popen(sCommand.c_str(), "r");
    if (!pOut) return std::string();
    std::string sText;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), pOut)) sText.append(buffer, n);
    const int nStatus = pclose(pOut);
    // Exit status 0 means the sandbox can start, which the empty string signals to callers.
    if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) return std::string();
    // Only the first line of the output is kept; no output at all gives "no reason given".
    sText = sText.substr(0, sText.find('\n'));
    return sText.empty() ? std::string("no reason given") : sText;
  }();
  return sRefusal;
}

const Sandbox& PackageFolder() {
  static Sandbox folder;
  return folder;
}

const std::string& SamplePackage() {
  // Built on the first call into the shared package folder and reused for the rest of the test
  // process.
  static const std::string sPath = BuildPackage(SamplePackageFolder(), PackageFolder().Sub("sample-pkg"));
  return sPath;
}
std::string FixturePath(const std::string& sName) { return SourcePath("tests/fixtures/e2e/" + sName); }

void CopyBindingDisplayData(const std::string& sPackageFolder) {
  // Drops the one sysid entry with the lower-case value from the binding fixture. If that entry is
  // missing, EXPECT records a failure and the fixture is written unchanged.
  std::string sData = ReadBytes(SourcePath("tests/fixtures/checks/pkginfo-binding.xml"));
  const std::string sLowerCaseId = "<sysid value=\"abc\">Notebook ABC</sysid>";
  const std::size_t nAt = sData.find(sLowerCaseId);
  EXPECT_NE(nAt, std::string::npos);
  if (nAt != std::string::npos) sData.erase(nAt, sLowerCaseId.size());
  WriteBytes(sPackageFolder + "/pkginfo.xml", sData);
}

std::string ReadBytes(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& sPath, const std::string& sBytes) {
  std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
  out.write(sBytes.data(), static_cast<std::streamsize>(sBytes.size()));
}

// nFrom skips leading bytes, for example 2 for the byte-order mark before a UTF-16LE log; an nFrom
// at or past the end gives an empty string.
std::wstring DecodeUtf16(const std::string& sBytes, std::size_t nFrom) {
  if (nFrom >= sBytes.size()) return std::wstring();
  return platform::Utf16LeToWide(sBytes.data() + nFrom, sBytes.size() - nFrom);
}

std::wstring Widen(const std::string& sUtf8) { return platform::Utf8ToWide(sUtf8); }

}  // namespace e2e
