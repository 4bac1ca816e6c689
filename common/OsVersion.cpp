#include "common/OsVersion.h"

#include <map>
#include <string>

#include "platform/windows/MachineProfile.h"

namespace {

constexpr const char* kOsProfileFile = "os.txt";
constexpr const char* kVersionKey = "Version";

// The major number of the profile's "Version = major.minor.build"; false
// when there is no profile, no version, or it does not start with a number.
bool QueryMajorVersion(unsigned long& nMajor) {
  std::map<std::string, std::string> settings;
  if (!platform::ReadMachineProfileSettings(kOsProfileFile, settings)) return false;
  auto it = settings.find(kVersionKey);
  if (it == settings.end() || it->second.empty() || it->second[0] < '0' || it->second[0] > '9') return false;
  try {
    nMajor = std::stoul(it->second);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

bool IsPreVistaWindows() {
  unsigned long nMajor = 0;
  return QueryMajorVersion(nMajor) && nMajor <= 5;
}
