/*
 * Parses an installer model with the description rules' own parser, evaluates the caller's XPath
 * query with the prefix "i" bound to the installer model's namespace, and copies each selected
 * node's line and text into the result. The XPath result, the context and the document are freed
 * before returning.
 */
#include "InstallerPrograms.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "package/DescriptionRules.h"

namespace builder {

std::vector<InstallerProgram> InstallerPrograms(const std::string& sInstallerPath, const char* szQuery) {
  std::vector<InstallerProgram> vPrograms;
  std::string sWhy;
  xmlDocPtr pDoc = descriptionrules::ParseDescriptionFile(sInstallerPath.c_str(), sWhy);
  if (!pDoc) return vPrograms;
  xmlXPathContextPtr pContext = xmlXPathNewContext(pDoc);
  xmlXPathObjectPtr pResult = nullptr;
  if (pContext) {
    // Binding "i" to the namespace lets a query such as one naming i:exe match elements that sit
    // in that namespace.
    xmlXPathRegisterNs(pContext, reinterpret_cast<const xmlChar*>("i"),
                       reinterpret_cast<const xmlChar*>(
                           descriptionrules::RootRuleOf(descriptionrules::Description::kInstallerModel).pNamespace));
    pResult = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(szQuery), pContext);
  }
  // No context, a failed evaluation or an empty node set all give zero entries.
  const int nCount = pResult && pResult->nodesetval ? pResult->nodesetval->nodeNr : 0;
  for (int i = 0; i < nCount; ++i) {
    xmlNodePtr pNode = pResult->nodesetval->nodeTab[i];
    xmlChar* pText = xmlNodeGetContent(pNode);
    vPrograms.push_back(InstallerProgram{xmlGetLineNo(pNode), pText ? reinterpret_cast<const char*>(pText) : ""});
    xmlFree(pText);
  }
  xmlXPathFreeObject(pResult);
  xmlXPathFreeContext(pContext);
  xmlFreeDoc(pDoc);
  return vPrograms;
}

}  // namespace builder
