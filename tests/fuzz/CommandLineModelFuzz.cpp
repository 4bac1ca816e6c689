// The command-line model: loading, behavior matching and the help data.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "package/BehaviorCatalog.h"
#include "package/XmlDocument.h"

// BehaviorCatalog loads from a path, so each input is first written to a file. An XmlException
// from loading or from any later call ends the input as expected; any other exception escapes the
// harness.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  std::string sPath = fuzz::WriteInput("cmdline.xml", pData, nSize);
  try {
    BehaviorCatalog catalog(sPath);
    // Five fixed option sets, from no options to several, drive MatchBehavior on every input;
    // being static, the array is built once per process.
    static const std::map<std::string, std::string> kLines[] = {
        {}, {{"s", ""}}, {{"e", "folder"}}, {{"s", ""}, {"l", "x.log"}}, {{"?", ""}}};
    for (const auto& line : kLines) {
      catalog.MatchBehavior(line);
      catalog.GetBehaviorValue();
    }
    // Help data is asked for under the name of each behavior the catalog loaded, so the lookups
    // only see names the file itself supplied.
    for (const Behavior& behavior : catalog.GetBehaviors()) {
      HelpEntry entry;
      catalog.GetHelpData(behavior.GetName(), entry);
    }
    catalog.LookupReferenceText("0");
    catalog.ReverseLookupReferenceText("success");
  } catch (const XmlException&) {
  }
  return 0;
}
