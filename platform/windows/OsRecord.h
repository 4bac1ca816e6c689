// The operating-system record: the facts WMI's operating-system class reports
// on Windows (version text, service pack, build, product type, caption,
// architecture).
//
// The machine profile's os.txt describes it (see docs/machine-profile.md);
// without that file the record is the running system's, read from
// os-release(5). This header only answers the record; what the numbers mean
// is for its callers.
#pragma once

#include <string>

namespace platform {

struct OsRecord {
  std::string sVersion;  // e.g. "10.0.19045"
  int nServicePackMajor = 0;
  int nServicePackMinor = 0;
  std::string sBuildNumber;
  int nProductType = 0;  // 1 workstation, 2 domain controller, 3 server
  std::string sCaption;
  std::string sArchitecture;
  // The system metric that tells a 5.2 server "R2" release from the first
  // one; it is not part of the record on Windows but is asked beside it.
  int nServerR2 = 0;
};

constexpr const char* kOsRecordFile = "os.txt";

// Fills the record from the profile's os.txt, else from the running system.
// False when the profile asks the query to fail, or when there is no os.txt
// and the system has no readable os-release file.
bool QueryOsRecord(OsRecord& record);

// The record of a system whose os-release file holds sText: VERSION_ID's
// numbers as major.minor.build ("12" gives 12.0.0, "22.04" gives 22.4.0; a
// VERSION_ID that does not begin with a number gives an empty version), the
// build its third number, PRETTY_NAME (else NAME) the caption, this
// program's word size the architecture, and a workstation's product type.
OsRecord OsRecordFromOsRelease(const std::string& sText);

}  // namespace platform
