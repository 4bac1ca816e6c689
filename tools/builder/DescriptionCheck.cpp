#include "DescriptionCheck.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

namespace builder {

bool CheckWellFormedXml(const std::string& sPath, std::string& sError) {
  xmlParserCtxtPtr pContext = xmlNewParserCtxt();
  if (!pContext) return sError = "out of memory", false;
  xmlDocPtr pDoc = xmlCtxtReadFile(pContext, sPath.c_str(), nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  bool bOk = pDoc != nullptr && pContext->wellFormed;
  if (!bOk) {
    const xmlError* pError = xmlCtxtGetLastError(pContext);
    sError = sPath;
    if (pError && pError->message) {
      std::string sMessage = pError->message;
      while (!sMessage.empty() && (sMessage.back() == '\n' || sMessage.back() == ' ')) {
        sMessage.pop_back();
      }
      sError += " (line " + std::to_string(pError->line) + ": " + sMessage + ")";
    }
  }
  if (pDoc) xmlFreeDoc(pDoc);
  xmlFreeParserCtxt(pContext);
  return bOk;
}

}  // namespace builder
