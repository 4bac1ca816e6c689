// Small file and process helpers the end-to-end test programs share: whole
// files read and written as bytes, and whether a process has ended.
#pragma once

#include <signal.h>

#include <cerrno>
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

}  // namespace testfiles
