// The installer model: loading, command building and the package facts.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "package/InstallerDescription.h"
#include "package/XmlDocument.h"

// Only construction is guarded. An XmlException there means the file broke a description rule and
// the input ends. The calls after it run on a loaded model, so any exception they throw escapes
// the harness.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  std::string sPath = fuzz::WriteInput("installer.xml", pData, nSize);
  std::unique_ptr<InstallerDescription> pModel;
  try {
    pModel = std::make_unique<InstallerDescription>(sPath);
  } catch (const XmlException&) {
    return 0;  // broke a description rule
  }
  InstallerDescription& model = *pModel;
  // Command building is exercised twice: once with a parameter map and no folder, once with a
  // folder and no parameters. The results are thrown away; only crashes count.
  model.GetInstallerCommand("silent", "", {{"logfile", "x.log"}});
  model.GetInstallerCommand("extract", "folder", {});
  model.GetPayloadCommand("/a b");
  model.BehaviorCommandList();
  model.GetSupportedBehaviors();
  model.GetSupportedParameters();
  model.GetExitCodeResult("0");
  model.GetExecutionTimeout();
  model.GetOsCodes();
  model.GetSpecificationMajorVersion();
  model.GetPackageGrouping();
  model.GetInstallerType();
  model.ValidateSupportedOsBuildNumbers();
  // The build lookups get fixed numbers, whatever builds the file lists, so every loaded file
  // reaches the same queries.
  std::vector<int> vBuilds{19045, 22631};
  model.GetBaseOsBuildNumber(vBuilds);
  model.GetHighestBuildNumberUpTo(22000);
  return 0;
}
