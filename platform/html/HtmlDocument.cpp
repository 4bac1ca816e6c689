#include "platform/html/HtmlDocument.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <vector>

#include "platform/text/TextCodec.h"

namespace platform {

namespace {

// Pages are our own resources, but they are still parsed as untrusted text:
// no network, no error chatter on the console.
constexpr int kParseOptions = HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
constexpr const char* kEncoding = "UTF-8";

const xmlChar* Xml(const char* pText) { return reinterpret_cast<const xmlChar*>(pText); }
const char* Chars(const xmlChar* pText) { return reinterpret_cast<const char*>(pText); }

std::wstring TakeText(xmlChar* pText) {
  std::wstring sText = pText ? Utf8ToWide(Chars(pText)) : std::wstring();
  xmlFree(pText);
  return sText;
}

// The first element whose attribute has that value. XPath literals cannot
// hold both kinds of quote, so the value goes in as a variable instead.
xmlNode* FindByAttribute(xmlDoc* pDoc, const char* pAttribute, const std::wstring& sValue) {
  if (!pDoc || sValue.empty()) return nullptr;
  xmlXPathContextPtr pContext = xmlXPathNewContext(pDoc);
  if (!pContext) return nullptr;
  xmlNode* pFound = nullptr;
  const std::string sUtf8 = WideToUtf8(sValue);
  if (xmlXPathRegisterVariable(pContext, Xml("value"), xmlXPathNewCString(sUtf8.c_str())) == 0) {
    const std::string sQuery = std::string("(//*[@") + pAttribute + " = $value])[1]";
    xmlXPathObjectPtr pResult = xmlXPathEvalExpression(Xml(sQuery.c_str()), pContext);
    if (pResult && pResult->nodesetval && pResult->nodesetval->nodeNr > 0) {
      pFound = pResult->nodesetval->nodeTab[0];
    }
    xmlXPathFreeObject(pResult);
  }
  xmlXPathFreeContext(pContext);
  return pFound;
}

void RemoveChildren(xmlNode* pNode) {
  xmlNode* pChild = pNode->children;
  while (pChild) {
    xmlNode* pNext = pChild->next;
    xmlUnlinkNode(pChild);
    xmlFreeNode(pChild);
    pChild = pNext;
  }
}

}  // namespace

HtmlDocument::HtmlDocument() : m_pDoc(nullptr) {}

HtmlDocument::~HtmlDocument() { Clear(); }

void HtmlDocument::Clear() {
  if (m_pDoc) xmlFreeDoc(m_pDoc);
  m_pDoc = nullptr;
}

bool HtmlDocument::Load(const std::string& sHtml) {
  Clear();
  m_pDoc = htmlReadMemory(sHtml.data(), static_cast<int>(sHtml.size()), nullptr, kEncoding, kParseOptions);
  if (m_pDoc) return true;
  m_pDoc = htmlNewDoc(nullptr, nullptr);
  return false;
}

xmlNode* HtmlDocument::FindById(const std::wstring& sId) const { return FindByAttribute(m_pDoc, "id", sId); }

xmlNode* HtmlDocument::FindByName(const std::wstring& sName) const { return FindByAttribute(m_pDoc, "name", sName); }

std::string HtmlDocument::Serialize() const {
  if (!m_pDoc) return std::string();
  // Written as UTF-8, whatever the page declared, so the texts read back
  // as they were set.
  xmlOutputBufferPtr pOutput = xmlAllocOutputBuffer(nullptr);
  if (!pOutput) return std::string();
  htmlDocContentDumpFormatOutput(pOutput, m_pDoc, kEncoding, 0);
  xmlOutputBufferFlush(pOutput);
  std::string sText(Chars(xmlOutputBufferGetContent(pOutput)), xmlOutputBufferGetSize(pOutput));
  xmlOutputBufferClose(pOutput);
  return sText;
}

namespace htmlnode {

std::wstring GetAttribute(xmlNode* pNode, const char* pName) {
  return pNode ? TakeText(xmlGetProp(pNode, Xml(pName))) : std::wstring();
}

bool HasAttribute(xmlNode* pNode, const char* pName) { return pNode && xmlHasProp(pNode, Xml(pName)); }

void SetAttribute(xmlNode* pNode, const char* pName, const std::wstring& sValue) {
  if (pNode) xmlSetProp(pNode, Xml(pName), Xml(WideToUtf8(sValue).c_str()));
}

void RemoveAttribute(xmlNode* pNode, const char* pName) {
  if (!pNode) return;
  if (xmlAttr* pAttribute = xmlHasProp(pNode, Xml(pName))) xmlRemoveProp(pAttribute);
}

std::wstring GetInnerText(xmlNode* pNode) { return pNode ? TakeText(xmlNodeGetContent(pNode)) : std::wstring(); }

void SetInnerText(xmlNode* pNode, const std::wstring& sText) {
  if (!pNode) return;
  RemoveChildren(pNode);
  if (sText.empty()) return;
  // A text node's content is never read as markup.
  const std::string sUtf8 = WideToUtf8(sText);
  xmlAddChild(pNode, xmlNewDocTextLen(pNode->doc, Xml(sUtf8.c_str()), static_cast<int>(sUtf8.size())));
}

// The fragment is parsed behind open tags of the element and all its
// ancestors, so the parser sees it where it will stand (cells in a row,
// items in a list) and adds no paragraph or body of its own. What the
// parser closes early (a block inside a paragraph) lands after the
// element's copy; it is taken along, in order.
void SetInnerHtml(xmlNode* pNode, const std::wstring& sHtml) {
  if (!pNode) return;
  RemoveChildren(pNode);
  if (sHtml.empty()) return;
  std::vector<const char*> chain;
  for (xmlNode* pStep = pNode; pStep; pStep = ParentElement(pStep)) chain.insert(chain.begin(), Chars(pStep->name));
  std::string sWrapped;
  for (const char* pName : chain) sWrapped += std::string("<") + pName + ">";
  sWrapped += WideToUtf8(sHtml);
  xmlDoc* pFragmentDoc =
      htmlReadMemory(sWrapped.data(), static_cast<int>(sWrapped.size()), nullptr, kEncoding, kParseOptions);
  if (!pFragmentDoc) return;
  // Follow the chain down the parsed copy.
  xmlNode* pCopy = xmlDocGetRootElement(pFragmentDoc);
  if (pCopy && xmlStrcasecmp(pCopy->name, Xml(chain.front())) != 0) pCopy = nullptr;
  for (std::size_t i = 1; pCopy && i < chain.size(); ++i) {
    xmlNode* pChild = pCopy->children;
    while (pChild && !(pChild->type == XML_ELEMENT_NODE && xmlStrcasecmp(pChild->name, Xml(chain[i])) == 0)) {
      pChild = pChild->next;
    }
    pCopy = pChild;
  }
  std::vector<xmlNode*> taken;
  if (pCopy) {
    for (xmlNode* pChild = pCopy->children; pChild; pChild = pChild->next) taken.push_back(pChild);
    for (xmlNode* pStep = pCopy; pStep && pStep->type == XML_ELEMENT_NODE; pStep = pStep->parent) {
      for (xmlNode* pNext = pStep->next; pNext; pNext = pNext->next) taken.push_back(pNext);
    }
  }
  for (xmlNode* pTaken : taken) {
    xmlUnlinkNode(pTaken);
    xmlNode* pOwn = xmlDocCopyNode(pTaken, pNode->doc, 1);
    xmlFreeNode(pTaken);
    if (pOwn && !xmlAddChild(pNode, pOwn)) xmlFreeNode(pOwn);
  }
  xmlFreeDoc(pFragmentDoc);
}

std::string GetInnerHtml(xmlNode* pNode) {
  std::string sText;
  if (!pNode) return sText;
  xmlBufferPtr pBuffer = xmlBufferCreate();
  if (!pBuffer) return sText;
  for (xmlNode* pChild = pNode->children; pChild; pChild = pChild->next) {
    htmlNodeDump(pBuffer, pNode->doc, pChild);
  }
  sText.assign(Chars(xmlBufferContent(pBuffer)), static_cast<std::size_t>(xmlBufferLength(pBuffer)));
  xmlBufferFree(pBuffer);
  return sText;
}

xmlNode* ParentElement(xmlNode* pNode) {
  for (xmlNode* pParent = pNode ? pNode->parent : nullptr; pParent; pParent = pParent->parent) {
    if (pParent->type == XML_ELEMENT_NODE) return pParent;
  }
  return nullptr;
}

}  // namespace htmlnode

std::wstring EscapeHtmlText(const std::wstring& sText) {
  std::wstring sOut;
  sOut.reserve(sText.size());
  for (wchar_t c : sText) {
    switch (c) {
      case L'&':
        sOut += L"&amp;";
        break;
      case L'<':
        sOut += L"&lt;";
        break;
      case L'>':
        sOut += L"&gt;";
        break;
      case L'"':
        sOut += L"&quot;";
        break;
      case L'\'':
        sOut += L"&#39;";
        break;
      default:
        sOut += c;
    }
  }
  return sOut;
}

}  // namespace platform
