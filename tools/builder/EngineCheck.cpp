#include "EngineCheck.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "BuilderTexts.h"
#include "package/DescriptionRules.h"
#include "package/InstallerCommand.h"

namespace builder {

std::vector<EngineEntry> EntriesNeedingEngine(const std::string& sInstallerPath) {
  std::vector<EngineEntry> vEntries;
  std::string sWhy;
  xmlDocPtr pDoc = descriptionrules::ParseDescriptionFile(sInstallerPath.c_str(), sWhy);
  if (!pDoc) return vEntries;
  xmlXPathContextPtr pContext = xmlXPathNewContext(pDoc);
  xmlXPathObjectPtr pResult = nullptr;
  if (pContext) {
    xmlXPathRegisterNs(pContext, reinterpret_cast<const xmlChar*>("i"),
                       reinterpret_cast<const xmlChar*>(
                           descriptionrules::RootRuleOf(descriptionrules::Description::kInstallerModel).pNamespace));
    pResult = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(kEntryExeQuery), pContext);
  }
  const int nCount = pResult && pResult->nodesetval ? pResult->nodesetval->nodeNr : 0;
  for (int i = 0; i < nCount; ++i) {
    xmlNodePtr pNode = pResult->nodesetval->nodeTab[i];
    xmlChar* pText = xmlNodeGetContent(pNode);
    // The runner's own normalisation decides, so the two never differ.
    InstallerCommand command;
    command.m_strExe = pText ? reinterpret_cast<const char*>(pText) : "";
    xmlFree(pText);
    const std::string sValue = command.m_strExe;
    command.NormalizeMsiCommand();
    if (command.m_strExe != sValue || command.m_strExe == kEngineName) {
      vEntries.push_back(EngineEntry{xmlGetLineNo(pNode), sValue});
    }
  }
  xmlXPathFreeObject(pResult);
  xmlXPathFreeContext(pContext);
  xmlFreeDoc(pDoc);
  return vEntries;
}

}  // namespace builder
