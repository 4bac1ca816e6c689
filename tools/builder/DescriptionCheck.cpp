#include "DescriptionCheck.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdlib>

#include "BuilderTexts.h"
#include "package/DescriptionRules.h"

namespace builder {

bool CheckDescription(const std::string& sPath, std::string& sError) {
  xmlDocPtr pDoc = descriptionrules::ParseDescriptionFile(sPath.c_str(), sError);
  if (!pDoc) return false;
  xmlFreeDoc(pDoc);
  return true;
}

namespace {

// The text of the first node the query selects; false when it selects none,
// or more than one where only one counts.
bool FirstText(xmlXPathContextPtr pContext, const std::string& sQuery, std::string& sText, bool bOnlyOne = false) {
  xmlXPathObjectPtr pResult = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(sQuery.c_str()), pContext);
  const int nCount = pResult && pResult->nodesetval ? pResult->nodesetval->nodeNr : 0;
  bool bFound = bOnlyOne ? nCount == 1 : nCount > 0;
  if (bFound) {
    xmlChar* pText = xmlNodeGetContent(pResult->nodesetval->nodeTab[0]);
    sText = pText ? reinterpret_cast<const char*>(pText) : "";
    xmlFree(pText);
  }
  xmlXPathFreeObject(pResult);
  return bFound;
}

// A code id from the document goes into the query as a literal, in the
// quotes it does not hold.
std::string Literal(const std::string& sText) {
  return sText.find('\'') == std::string::npos ? "'" + sText + "'" : "\"" + sText + "\"";
}

bool IsNumber(const std::string& sText) {
  const char* pStart = sText.c_str();
  while (*pStart == ' ' || *pStart == '\t' || *pStart == '\n' || *pStart == '\r') ++pStart;
  char* pEnd = nullptr;
  std::strtol(pStart, &pEnd, 10);
  return pEnd != pStart;
}

}  // namespace

std::vector<std::string> ResultKeysWithoutCode(const std::string& sCmdlinePath) {
  std::vector<std::string> vMissing;
  std::string sError;
  xmlDocPtr pDoc = descriptionrules::ParseDescriptionFile(sCmdlinePath.c_str(), sError);
  if (!pDoc) return vMissing;
  xmlXPathContextPtr pContext = xmlXPathNewContext(pDoc);
  if (pContext) {
    xmlXPathRegisterNs(pContext, reinterpret_cast<const xmlChar*>("c"),
                       reinterpret_cast<const xmlChar*>(kCmdlineNamespace));
    for (const char* pKey : kRunnerResultKeys) {
      std::string sCode, sValue;
      const bool bHasCode =
          FirstText(pContext, std::string("//c:results/c:result[@key='") + pKey + "']/@code", sCode) &&
          sCode.find('"') == std::string::npos &&
          FirstText(pContext, "//c:codes/c:code[@id=" + Literal(sCode) + "]", sValue, true) && IsNumber(sValue);
      if (!bHasCode) vMissing.push_back(pKey);
    }
    xmlXPathFreeContext(pContext);
  }
  xmlFreeDoc(pDoc);
  return vMissing;
}

}  // namespace builder
