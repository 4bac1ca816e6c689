// The operating-system record: the facts WMI's operating-system class reports
// on Windows (version text, service pack, build, product type, caption,
// architecture).
//
// Linux has no such record; the machine profile's os.txt describes it (see
// docs/machine-profile.md). This header only answers the record; what the
// numbers mean is for its callers.
#pragma once

#include <string>

namespace platform {

struct OsRecord {
  std::string sVersion;        // e.g. "10.0.19045"
  int nServicePackMajor = 0;
  int nServicePackMinor = 0;
  std::string sBuildNumber;
  int nProductType = 0;        // 1 workstation, 2 domain controller, 3 server
  std::string sCaption;
  std::string sArchitecture;
  // The system metric that tells a 5.2 server "R2" release from the first
  // one; it is not part of the record on Windows but is asked beside it.
  int nServerR2 = 0;
};

constexpr const char* kOsRecordFile = "os.txt";

// Fills the record from the profile. False when no profile is set, the file
// is missing or unreadable, or the profile asks the query to fail.
bool QueryOsRecord(OsRecord& record);

}  // namespace platform
