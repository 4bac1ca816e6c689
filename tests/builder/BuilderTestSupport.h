// Shared helpers of the builder tests: a private temporary folder, running
// a command as a process, and file access.
#pragma once

#include <string>
#include <vector>

namespace buildertest {

struct RunResult {
  int nExitCode = -1;
  std::string sOut;
  std::string sErr;
};

// A new folder under the system's temporary folder, removed with its content.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& Path() const { return m_sPath; }
  std::string operator/(const std::string& sName) const { return m_sPath + "/" + sName; }

 private:
  std::string m_sPath;
};

// Runs argv[0] with the arguments, without a shell's interpretation of them.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& sScratchFolder);

std::string ReadFileBytes(const std::string& sPath);
void WriteFileBytes(const std::string& sPath, const std::string& sData);
std::vector<std::string> ListFolder(const std::string& sPath);

std::string FixturePath(const std::string& sName);
std::string BinPath(const std::string& sName);

}  // namespace buildertest
