// Small file and process helpers the end-to-end test programs share: whole
// files read and written as bytes, whether a process has ended, a process
// held stopped below a run, and a test
// whose package runs get a fresh folder of their own.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testfiles {

inline std::string ReadText(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A UTF-16LE log as narrow text (ASCII is all the checks look for).
inline std::string ReadLog(const std::string& sPath) {
  const std::string sBytes = ReadText(sPath);
  std::string sText;
  for (std::size_t i = 0; i + 1 < sBytes.size(); i += 2) {
    const unsigned n = static_cast<unsigned char>(sBytes[i]) | (static_cast<unsigned char>(sBytes[i + 1]) << 8);
    sText += n < 0x80 ? static_cast<char>(n) : '?';
  }
  return sText;
}

inline void WriteText(const std::string& sPath, const std::string& sText) {
  std::ofstream(sPath, std::ios::binary) << sText;
}

// Gone, or a zombie nobody has collected yet.
inline bool IsGone(int nPid) {
  if (kill(nPid, 0) != 0) return errno == ESRCH;
  const std::string sStat = ReadText("/proc/" + std::to_string(nPid) + "/stat");
  const std::size_t nClose = sStat.rfind(')');
  return nClose == std::string::npos || sStat.compare(nClose + 2, 1, "Z") == 0;
}

// The parent of a process; 0 when it is gone.
inline int ParentOf(int nPid) {
  const std::string sStat = ReadText("/proc/" + std::to_string(nPid) + "/stat");
  if (sStat.rfind(')') == std::string::npos) return 0;
  std::istringstream in(sStat.substr(sStat.rfind(')') + 2));
  std::string sState;
  int nParent = 0;
  in >> sState >> nParent;
  return nParent;
}

// A process, below nAncestor (its child, grandchild or the one below) or any
// for 0, for which wanted(command line, its arguments each ended by
// NUL; state letter in /proc) holds; 0 when there is none.
template <typename Wanted>
inline int ProcessWhere(int nAncestor, Wanted wanted) {
  DIR* pProc = opendir("/proc");
  if (pProc == nullptr) return 0;
  int nFound = 0;
  while (const dirent* pEntry = readdir(pProc)) {
    const std::string sPid = pEntry->d_name;
    if (sPid.empty() || sPid.find_first_not_of("0123456789") != std::string::npos) continue;
    const int nPid = std::stoi(sPid);
    bool bBelow = nAncestor == 0;
    for (int nUp = ParentOf(nPid), nDepth = 0; nUp > 1 && nDepth < 3 && !bBelow; nUp = ParentOf(nUp), ++nDepth) {
      bBelow = nUp == nAncestor;
    }
    if (!bBelow) continue;
    const std::string sStat = ReadText("/proc/" + sPid + "/stat");
    const std::size_t nClose = sStat.rfind(')');
    if (nClose != std::string::npos && nClose + 2 < sStat.size() &&
        wanted(ReadText("/proc/" + sPid + "/cmdline"), sStat[nClose + 2])) {
      nFound = nPid;
      break;
    }
  }
  closedir(pProc);
  return nFound;
}

// A process below nAncestor whose argument 0 is sName and that stands
// stopped; 0 when there is none yet.
inline int StoppedDescendant(int nAncestor, const std::string& sName) {
  return ProcessWhere(nAncestor, [&](const std::string& sCommand, char cState) {
    return cState == 'T' && sCommand.compare(0, sCommand.find('\0'), sName) == 0;
  });
}

// A fresh folder under the system's temporary folder with the data folder
// and the machine-profile folder a package run is given, all removed after
// the test.
class RunFoldersTest : public ::testing::Test {
 protected:
  explicit RunFoldersTest(const char* pPrefix) : m_sPrefix(pPrefix) {}
  void SetUp() override {
    namespace fs = std::filesystem;
    std::string sTemplate = (fs::temp_directory_path() / (m_sPrefix + "-XXXXXX")).string();
    m_sRoot = mkdtemp(&sTemplate[0]);
    m_sData = m_sRoot + "/data";
    m_sMachine = m_sRoot + "/machine";
    fs::create_directories(m_sData);
    fs::create_directories(m_sMachine);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(m_sRoot, ec);
  }

  std::string m_sRoot, m_sData, m_sMachine;

 private:
  std::string m_sPrefix;
};

}  // namespace testfiles
