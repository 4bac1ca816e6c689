// A unique temporary folder per test, removed with everything in it (links
// removed, never followed) when the test ends. Tests run in parallel
// processes, so every test works in its own folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

class TempFolder {
 public:
  TempFolder() {
    std::string sTemplate = (std::filesystem::temp_directory_path() / "updpkg-common-XXXXXX").string();
    char* pPath = mkdtemp(&sTemplate[0]);
    m_sPath = pPath ? pPath : std::string();
  }
  ~TempFolder() {
    std::error_code error;
    // Read-only folders left by a test must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(m_sPath, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_symlink()) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(m_sPath, error);
  }
  const std::string& Path() const { return m_sPath; }
  std::string Sub(const std::string& sName) const { return m_sPath + "/" + sName; }
  std::wstring WSub(const std::string& sName) const {
    std::string s = Sub(sName);
    return std::wstring(s.begin(), s.end());
  }

 private:
  std::string m_sPath;
};

inline void WriteFileBytes(const std::string& sPath, const std::string& sBytes) {
  std::ofstream out(sPath, std::ios::binary);
  out << sBytes;
}

inline std::string ReadFileBytes(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
