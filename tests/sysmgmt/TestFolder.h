// A temporary folder for one test, removed with everything in it afterwards,
// and small file helpers for the tests of this folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace sysmgmt {
namespace test {

// A place only the administrator and the running user can write to, below
// the build folder, for files the library must trust before it loads or
// starts them (the shared temporary folder is writable by everyone).
inline std::string TrustedTestBase() { return std::string(SYSMGMT_TRUSTED_TEST_DIR); }

class TestFolder {
 public:
  TestFolder() : TestFolder(std::filesystem::temp_directory_path().string()) {}
  // A folder below sBase (which is made when missing).
  explicit TestFolder(const std::string& sBase) {
    std::error_code ec;
    std::filesystem::create_directories(sBase, ec);
    std::string sTemplate = sBase + "/sysmgmt-test-XXXXXX";
    m_sPath = mkdtemp(&sTemplate[0]) ? sTemplate : std::string();
  }
  ~TestFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_sPath, ec);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::string& Path() const { return m_sPath; }
  std::string operator/(const std::string& sName) const { return m_sPath + "/" + sName; }

 private:
  std::string m_sPath;
};

inline void WriteFile(const std::string& sPath, const std::string& sText) {
  std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
  out << sText;
}

inline std::string ReadFile(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* pName, const std::string& sValue) : m_sName(pName) {
    const char* pOld = std::getenv(pName);
    m_bHadValue = pOld != nullptr;
    if (pOld) m_sOld = pOld;
    setenv(pName, sValue.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_bHadValue) {
      setenv(m_sName.c_str(), m_sOld.c_str(), 1);
    } else {
      unsetenv(m_sName.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_sName;
  std::string m_sOld;
  bool m_bHadValue = false;
};

}  // namespace test
}  // namespace sysmgmt
