// Shared helpers of the runner's unit tests: a private data folder per test
// (UPDPKG_DATA points into it), the sample descriptions by path, and the
// log file read back as text.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "runner/PackageRunner.h"
#include "tests/common/TempFolder.h"

namespace runnertest {

inline std::string SamplePath(const std::string& sName) {
  return std::string(UPDPKG_SOURCE_DIR) + "/resources/sample/" + sName;
}

inline std::string FixturePath(const std::string& sName) {
  return std::string(UPDPKG_SOURCE_DIR) + "/tests/fixtures/runner/" + sName;
}

inline DescriptionPaths SamplePaths() {
  return DescriptionPaths{SamplePath("cmdline.xml"), SamplePath("installer.xml"), SamplePath("pkginfo.xml")};
}

inline std::string ReadBytes(const std::string& sPath) {
  std::ifstream file(sPath, std::ios::binary);
  std::ostringstream out;
  out << file.rdbuf();
  return out.str();
}

// UTF-16LE bytes as text (characters below U+10000 only, which is all the
// log holds in these tests).
inline std::wstring DecodeUtf16(const std::string& sBytes, std::size_t nFrom = 0) {
  std::wstring sText;
  for (std::size_t i = nFrom; i + 1 < sBytes.size(); i += 2) {
    sText +=
        static_cast<wchar_t>(static_cast<unsigned char>(sBytes[i]) | (static_cast<unsigned char>(sBytes[i + 1]) << 8));
  }
  return sText;
}

inline std::wstring ToWideText(const std::string& sText) { return std::wstring(sText.begin(), sText.end()); }
inline std::string ToNarrowText(const std::wstring& sText) { return std::string(sText.begin(), sText.end()); }

// A data folder of its own for the test's lifetime.
class DataFolder {
 public:
  DataFolder() { setenv("UPDPKG_DATA", m_folder.Sub("data").c_str(), 1); }
  ~DataFolder() { unsetenv("UPDPKG_DATA"); }
  const TempFolder& Folder() const { return m_folder; }
  std::string Sub(const std::string& sName) const { return m_folder.Sub(sName); }
  // Where a runner of this test program logs by default.
  std::string DefaultLog() const { return m_folder.Sub("data") + "/updpkg/logs/runner_tests.log"; }

 private:
  TempFolder m_folder;
};

}  // namespace runnertest
