// Helpers of the end-to-end tests: a sandbox per test (its own data folder
// for UPDPKG_DATA and machine profile for UPDPKG_MACHINE), building package
// files with updpkg-build, and running programs as real processes (no
// shell) with the sandbox's environment.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int nExitStatus = -1;  // the exit status; 128 + signal when killed
  std::string sOut;      // standard output
  std::string sErr;      // standard error
};

// A temporary folder, removed with everything in it. Holds data/ (the
// common application-data folder) and machine/ (the machine profile).
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& Path() const { return m_sPath; }
  std::string Sub(const std::string& sName) const { return m_sPath + "/" + sName; }
  std::string DataFolder() const { return Sub("data"); }
  std::string MachineFolder() const { return Sub("machine"); }
  // Where a package file of that name logs by default.
  std::string DefaultLog(const std::string& sProgramName) const;
  // Writes a file of the machine profile (see docs/machine-profile.md).
  void WriteProfileFile(const std::string& sName, const std::string& sText) const;

  // Sets a further environment variable for the programs this sandbox runs.
  void SetVariable(const std::string& sName, const std::string& sValue) { m_variables[sName] = sValue; }

  // Runs the program with the arguments, UPDPKG_DATA and UPDPKG_MACHINE set
  // to this sandbox, in sWorkFolder (the sandbox when empty).
  RunResult Run(const std::string& sProgram, const std::vector<std::string>& args,
                const std::string& sWorkFolder = std::string()) const;

 private:
  std::string m_sPath;
  std::map<std::string, std::string> m_variables;
};

// Builds a package file from a package folder with build/bin/updpkg-build;
// the test fails when the builder does. Returns sOutFile.
std::string BuildPackage(const std::string& sPackageFolder, const std::string& sOutFile);

std::string SourcePath(const std::string& sRelative);  // below the source tree
std::string BinPath(const std::string& sName);         // build/bin/<name>
std::string SamplePackageFolder();                     // resources/sample
// Why the web engine's sandbox cannot start on this machine (a plain chroot
// has no namespaces for it), as the program's own drawing probe finds it;
// empty where it starts. No dialog window can be shown without it.
std::string WebEngineSandboxRefusal();
// A folder that lives as long as the test program, for packages built once.
const Sandbox& PackageFolder();
// The sample package, built once per test program.
const std::string& SamplePackage();
std::string FixturePath(const std::string& sName);  // tests/fixtures/e2e/<name>
// Writes tests/fixtures/checks/pkginfo-binding.xml as the pkginfo.xml of a
// package folder, less the system id in lower case that the runner's own
// tests read and the builder refuses.
void CopyBindingDisplayData(const std::string& sPackageFolder);

std::string ReadBytes(const std::string& sPath);
void WriteBytes(const std::string& sPath, const std::string& sBytes);
// UTF-16LE bytes (from nFrom) as text; surrogate pairs are joined.
std::wstring DecodeUtf16(const std::string& sBytes, std::size_t nFrom = 0);
std::wstring Widen(const std::string& sUtf8);

}  // namespace e2e
