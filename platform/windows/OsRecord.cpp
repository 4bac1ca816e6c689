#include "platform/windows/OsRecord.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/system/WholeFiles.h"
#include "platform/text/TextPieces.h"
#include "platform/windows/MachineProfile.h"

namespace platform {

namespace {

// A missing or non-numeric value counts as 0, as an absent WMI property does.
int NumberOf(const std::map<std::string, std::string>& settings, const char* pKey) {
  auto it = settings.find(pKey);
  if (it == settings.end()) return 0;
  errno = 0;
  char* pEnd = nullptr;
  long n = std::strtol(it->second.c_str(), &pEnd, 10);
  if (errno != 0 || pEnd == it->second.c_str() || *pEnd != '\0' || n < INT_MIN || n > INT_MAX) return 0;
  return static_cast<int>(n);
}

std::string TextOf(const std::map<std::string, std::string>& settings, const char* pKey) {
  auto it = settings.find(pKey);
  return it == settings.end() ? std::string() : it->second;
}

// The places os-release(5) names, the first that exists being the one read.
const char* const kOsReleaseFiles[] = {"/etc/os-release", "/usr/lib/os-release"};
constexpr int kWorkstation = 1;
constexpr int kVersionParts = 3;

// A value as the shell would read it: quotes removed, and in double quotes
// the backslash escapes of ", \, $ and ` undone.
std::string OsReleaseValue(const std::string& sRaw) {
  if (sRaw.size() < 2 || (sRaw.front() != '"' && sRaw.front() != '\'') || sRaw.back() != sRaw.front()) return sRaw;
  const std::string sInner = sRaw.substr(1, sRaw.size() - 2);
  if (sRaw.front() == '\'') return sInner;
  std::string sValue;
  for (std::size_t i = 0; i < sInner.size(); ++i) {
    if (sInner[i] == '\\' && i + 1 < sInner.size() && std::string("\"\\$`").find(sInner[i + 1]) != std::string::npos)
      ++i;
    sValue += sInner[i];
  }
  return sValue;
}

// "22.04" -> "22.4.0": the leading number of each of the first three
// dot-separated pieces, 0 for a piece that is missing or is no number, so
// the text splits into three numbers as a Windows version does. Empty when
// the first piece is no number.
std::string VersionFromVersionId(const std::string& sVersionId, std::string& sBuild) {
  std::vector<std::string> vPieces = SplitLines(sVersionId, '.');
  vPieces.resize(kVersionParts);
  std::string sVersion;
  for (const std::string& sPiece : vPieces) {
    errno = 0;
    char* pEnd = nullptr;
    const unsigned long nNumber = std::strtoul(sPiece.c_str(), &pEnd, 10);
    const bool bNumber = !sPiece.empty() && sPiece[0] >= '0' && sPiece[0] <= '9' && errno == 0 && nNumber <= INT_MAX;
    if (!bNumber && sVersion.empty()) return std::string();
    sBuild = std::to_string(bNumber ? nNumber : 0);
    sVersion += (sVersion.empty() ? "" : ".") + sBuild;
  }
  return sVersion;
}

bool ReadRunningOsRecord(OsRecord& record) {
  for (const char* pPath : kOsReleaseFiles) {
    std::string sText;
    if (ReadWholeFile(pPath, sText)) {
      record = OsRecordFromOsRelease(sText);
      return true;
    }
  }
  return false;
}

}  // namespace

OsRecord OsRecordFromOsRelease(const std::string& sText) {
  std::map<std::string, std::string> values;
  for (const std::string& sLine : SplitLines(sText)) {
    const std::size_t nEquals = sLine.find('=');
    if (sLine.empty() || sLine[0] == '#' || nEquals == std::string::npos) continue;
    std::string sValue = sLine.substr(nEquals + 1);
    while (!sValue.empty() && IsAsciiBlank(sValue.back())) sValue.pop_back();
    values[sLine.substr(0, nEquals)] = OsReleaseValue(sValue);
  }
  OsRecord record;
  record.sVersion = VersionFromVersionId(values["VERSION_ID"], record.sBuildNumber);
  record.sCaption = !values["PRETTY_NAME"].empty() ? values["PRETTY_NAME"] : values["NAME"];
  record.sArchitecture = sizeof(void*) == 8 ? "64-bit" : "32-bit";
  record.nProductType = kWorkstation;
  return record;
}

bool QueryOsRecord(OsRecord& record) {
  std::map<std::string, std::string> settings;
  if (!ReadMachineProfileSettings(kOsRecordFile, settings)) return ReadRunningOsRecord(record);
  if (NumberOf(settings, "fail") != 0) return false;
  record.sVersion = TextOf(settings, "Version");
  record.nServicePackMajor = NumberOf(settings, "ServicePackMajorVersion");
  record.nServicePackMinor = NumberOf(settings, "ServicePackMinorVersion");
  record.sBuildNumber = TextOf(settings, "BuildNumber");
  record.nProductType = NumberOf(settings, "ProductType");
  record.sCaption = TextOf(settings, "Caption");
  record.sArchitecture = TextOf(settings, "OSArchitecture");
  record.nServerR2 = NumberOf(settings, "ServerR2");
  return true;
}

}  // namespace platform
