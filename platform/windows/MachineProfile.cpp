/*
 * Finds the machine profile folder from the environment, builds paths inside it, reads its files,
 * and parses the "key = value" settings and the numbers they hold. MachineProfilePath is the one
 * place where paths are joined, so an unset or empty variable makes every read return false.
 * ReadMachineProfileSettings chains ReadMachineProfileFile and ParseProfileSettings.
 */
#include "platform/windows/MachineProfile.h"

#include <cerrno>
#include <cstdlib>

#include "platform/text/TextPieces.h"
#include "platform/system/WholeFiles.h"

namespace platform {

std::string MachineProfileFolder() {
  const char* pValue = std::getenv(kMachineProfileVariable);
  // A variable that is set but empty also gives empty, so it counts as no profile.
  return pValue ? std::string(pValue) : std::string();
}

bool HasMachineProfile() { return !MachineProfileFolder().empty(); }

std::string MachineProfilePath(const std::string& sFileName) {
  std::string sFolder = MachineProfileFolder();
  if (sFolder.empty()) return std::string();
  // The separator is added only when it is missing: "/p" and "/p/" both give "/p/locale.txt".
  if (sFolder.back() != '/') sFolder += '/';
  return sFolder + sFileName;
}

bool ReadMachineProfileFile(const std::string& sFileName, std::string& sContents) {
  std::string sPath = MachineProfilePath(sFileName);
  if (sPath.empty()) return false;
  return ReadWholeFile(sPath, sContents);
}

namespace {
std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}
}  // namespace

std::map<std::string, std::string> ParseProfileSettings(const std::string& sText) {
  std::map<std::string, std::string> result;
  for (const std::string& sLine : SplitLines(sText)) {
    std::string sTrimmed = Trim(sLine);
    // The comment test runs after trimming, so an indented "#" line is skipped too.
    if (sTrimmed.empty() || sTrimmed[0] == '#') continue;
    std::size_t eq = sTrimmed.find('=');
    if (eq == std::string::npos) {
      result[sTrimmed] = std::string();
    } else {
      // The split is at the first '=', so "a = b = c" gives key "a" and value "b = c".
      result[Trim(sTrimmed.substr(0, eq))] = Trim(sTrimmed.substr(eq + 1));
    }
  }
  return result;
}

bool ParseProfileNumber(const std::string& sText, std::uint32_t& nValue) {
  if (sText.empty()) return false;
  errno = 0;
  char* pEnd = nullptr;
  unsigned long long nRead = std::strtoull(sText.c_str(), &pEnd, 0);
  // strtoull turns "-1" into a huge value without setting errno, so a leading sign is refused
  // separately. Base 0 also reads a leading 0 as octal ("010" gives 8). A value above 0xFFFFFFFF
  // is refused rather than truncated.
  if (errno != 0 || pEnd == sText.c_str() || *pEnd != '\0' || sText[0] == '-' || nRead > 0xFFFFFFFFull) {
    return false;
  }
  nValue = static_cast<std::uint32_t>(nRead);
  return true;
}

bool ReadMachineProfileSettings(const std::string& sFileName, std::map<std::string, std::string>& settings) {
  std::string sText;
  if (!ReadMachineProfileFile(sFileName, sText)) return false;
  // The map is replaced whole, not merged; on a failed read it is left as it was.
  settings = ParseProfileSettings(sText);
  return true;
}

}  // namespace platform
