#include "platform/windows/OsRecord.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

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

}  // namespace

bool QueryOsRecord(OsRecord& record) {
  std::map<std::string, std::string> settings;
  if (!ReadMachineProfileSettings(kOsRecordFile, settings)) return false;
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
