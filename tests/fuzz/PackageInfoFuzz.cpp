// The display and applicability data: loading and every record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "package/PackageInfo.h"
#include "package/XmlDocument.h"

// Loads the written file and reads its three record sets. An XmlException from any step ends the
// input as expected; other exceptions escape.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  std::string sPath = fuzz::WriteInput("pkginfo.xml", pData, nSize);
  try {
    PackageInfo info(sPath);
    info.GetSystemDetails();
    info.GetOsDetails();
    info.GetDevices();
  } catch (const XmlException&) {
  }
  return 0;
}
