// Shared helpers of the package tests: description files written into a
// temporary folder, and a sink that collects what the code under test logs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/Trace.h"

namespace packagetest {

// A temporary folder for the whole test program, removed when it ends.
class TempFolderHolder {
 public:
  TempFolderHolder() {
    char szTemplate[] = "/tmp/updpkg-package-XXXXXX";
    const char* pFolder = mkdtemp(szTemplate);
    if (pFolder != nullptr) m_sPath = pFolder;
  }
  ~TempFolderHolder() {
    std::error_code error;
    if (!m_sPath.empty()) std::filesystem::remove_all(m_sPath, error);
  }
  std::string m_sPath;
};

inline std::string TempFolder() {
  static TempFolderHolder holder;
  return holder.m_sPath;
}

// Writes the text into a file of the temporary folder and returns its path.
inline std::string WriteFile(const std::string& sName, const std::string& sText) {
  std::string sPath = TempFolder() + "/" + sName;
  std::ofstream(sPath, std::ios::binary) << sText;
  return sPath;
}

inline std::string FixturePath(const std::string& sName) {
  return std::string(UPDPKG_SOURCE_DIR) + "/tests/fixtures/package/" + sName;
}

inline std::string SamplePath(const std::string& sName) {
  return std::string(UPDPKG_SOURCE_DIR) + "/resources/sample/" + sName;
}

// Registers one quiet sink (levels 3 and 4) for the life of the object.
class LogCapture {
 public:
  LogCapture() { g_traceSinks.assign(1, TraceSink(&m_stream, 0, 0, false)); }
  ~LogCapture() { g_traceSinks.clear(); }
  std::wstring Text() const { return m_stream.Text(); }
  bool Contains(const std::wstring& sText) const { return Text().find(sText) != std::wstring::npos; }
  int CountErrors() const {
    int nCount = 0;
    std::wstring sText = Text();
    for (std::size_t n = sText.find(L"ERROR: "); n != std::wstring::npos; n = sText.find(L"ERROR: ", n + 1)) ++nCount;
    return nCount;
  }

 private:
  MemoryTraceStream m_stream;
};

}  // namespace packagetest
