/*
 * Wraps one libxml2 document and its XPath context. A load parses through the description rules,
 * keeping the reason and the refused flag, creates the context, and binds the caller's prefix to
 * the root element's namespace. Every query goes through Evaluate and gets nothing back until a
 * load has produced a document. Each Select method clears its output, turns the node set into
 * strings or NodeInfo records, and frees the XPath result. Strings from libxml2 are copied and
 * then released with xmlFree.
 */
#include "package/XmlDocument.h"

#include <cstring>

#include <libxml/parser.h>
#include <libxml/xpathInternals.h>

#include "common/Convert.h"
#include "common/Trace.h"
#include "package/DescriptionRules.h"
#include "package/PackageTexts.h"

namespace {

// pText must be non-null, so callers test it first; the copy is taken before the library's buffer
// is freed.
std::string TakeLibraryString(xmlChar* pText) {
  std::string strText(reinterpret_cast<const char*>(pText));
  xmlFree(pText);
  return strText;
}

}  // namespace

std::string XPathLiteral(const std::string& strText) {
  if (strText.find('\'') == std::string::npos) return "'" + strText + "'";
  if (strText.find('"') == std::string::npos) return "\"" + strText + "\"";
  // XPath 1.0 has no escapes: the text is cut before each single quote and
  // the pieces are joined again, a piece with a quote in double quotes.
  std::string strConcat = "concat(";
  std::string::size_type nStart = 0;
  // Example: a'"b becomes concat('a',"'",'"b','').
  while (nStart < strText.size()) {
    std::string::size_type nQuote = strText.find('\'', nStart);
    // A quote at the cursor becomes a piece of its own in double quotes, so two quotes in a row
    // give two such pieces.
    if (nQuote == nStart) {
      strConcat += "\"'\",";
      ++nStart;
      continue;
    }
    std::string::size_type nEnd = nQuote == std::string::npos ? strText.size() : nQuote;
    strConcat += "'" + strText.substr(nStart, nEnd - nStart) + "',";
    nStart = nEnd;
  }
  // concat() needs two arguments at least; the empty piece changes nothing.
  return strConcat + "'')";
}

bool AttributeNameLess::operator()(const std::string& a, const std::string& b) const {
  return std::strcmp(a.c_str(), b.c_str()) < 0;
}

bool NodeInfo::HasAttribute(const char* pName) const { return m_mapAttributes.find(pName) != m_mapAttributes.end(); }

XmlException::XmlException(const std::string& strMessage) : m_strMessage(strMessage) {}

std::string XmlException::GetMessage() const { return m_strMessage; }

XmlDocument::XmlDocument() : m_pDoc(nullptr), m_pXPathContext(nullptr) {
  TraceScope trace(L"XmlDocument::XmlDocument", GetTraceSinks());
}

// Both pointers start null, so this frees only what a load created.
XmlDocument::~XmlDocument() {
  if (m_pDoc != nullptr) {
    xmlFreeDoc(m_pDoc);
    m_pDoc = nullptr;
  }
  if (m_pXPathContext != nullptr) xmlXPathFreeContext(m_pXPathContext);
}

void XmlDocument::ParseFile(const char* pPath) {
  TraceScope trace(L"XmlDocument::ParseFile", GetTraceSinks());
  // ParseFile fills the load error and the refused flag; a null document is the failure signal.
  m_pDoc = descriptionrules::ParseDescriptionFile(pPath, m_strLoadError, &m_bRefused);
  if (m_pDoc == nullptr) trace.Log(kLevelError, xmltext::kParseFailed + ToWide(m_strLoadError));
}

bool XmlDocument::LoadFile(const char* pPath, const char* pPrefix) {
  TraceScope trace(L"XmlDocument::LoadFile", GetTraceSinks());
  ParseFile(pPath);
  m_pXPathContext = xmlXPathNewContext(m_pDoc);
  if (m_pDoc == nullptr) return false;
  // Reached only with a document, since BindPrefix reads m_pDoc->children.
  BindPrefix(pPrefix);
  return true;
}

// Follows the same steps as LoadFile. When pName is null, xmltext::kMemoryBaseUrl names the
// document in errors.
bool XmlDocument::LoadMemory(const char* pBuffer, std::size_t nSize, const char* pPrefix, const char* pEncoding,
                             const char* pName) {
  TraceScope trace(L"XmlDocument::LoadMemory", GetTraceSinks());
  // The size is judged first: a description over the bound is refused
  // whether or not its bytes were handed over.
  m_pDoc = descriptionrules::ParseDescription(pBuffer, nSize, pName ? pName : xmltext::kMemoryBaseUrl, pEncoding,
                                              m_strLoadError, &m_bRefused);
  m_pXPathContext = xmlXPathNewContext(m_pDoc);
  if (m_pDoc == nullptr) return false;
  BindPrefix(pPrefix);
  return true;
}

// True when nothing is loaded, so a failed load is not reported twice. A wrong root sets the
// refused flag and logs, but the document stays loaded.
bool XmlDocument::KeepsRootRule(descriptionrules::Description kind) {
  if (m_pDoc == nullptr || descriptionrules::CheckReaderRoot(m_pDoc, kind, m_strLoadError)) return true;
  m_bRefused = true;
  TraceScope trace(L"XmlDocument::KeepsRootRule", GetTraceSinks());
  trace.Log(kLevelError, xmltext::kWrongRoot + ToWide(m_strLoadError));
  return false;
}

// A root element without a namespace binds the prefix to the empty URI. FindFirstElement skips
// comments or processing instructions that come before the root.
void XmlDocument::BindPrefix(const char* pPrefix) {
  if (m_pXPathContext == nullptr) return;
  xmlNodePtr pRoot = FindFirstElement(m_pDoc->children);
  const xmlChar* pUri = reinterpret_cast<const xmlChar*>("");
  if (pRoot != nullptr && pRoot->ns != nullptr && pRoot->ns->href != nullptr) pUri = pRoot->ns->href;
  xmlXPathRegisterNs(m_pXPathContext, reinterpret_cast<const xmlChar*>(pPrefix), pUri);
}

// Depth-first, in document order: siblings are tried in turn, and each non-element is searched
// below before the next sibling.
xmlNodePtr XmlDocument::FindFirstElement(xmlNodePtr pNode) {
  for (; pNode != nullptr; pNode = pNode->next) {
    if (pNode->type == XML_ELEMENT_NODE) return pNode;
    xmlNodePtr pFound = FindFirstElement(pNode->children);
    if (pFound != nullptr) return pFound;
  }
  return nullptr;
}

// Returns null when there is no document, when evaluation fails, or when the node set is empty. A
// result that is not a node set, such as count(), has no nodeset and so also gives null.
xmlXPathObjectPtr XmlDocument::Evaluate(const char* pExpression) {
  if (m_pDoc == nullptr || m_pXPathContext == nullptr) return nullptr;
  xmlXPathObjectPtr pResult = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(pExpression), m_pXPathContext);
  if (pResult == nullptr) return nullptr;
  if (xmlXPathNodeSetIsEmpty(pResult->nodesetval)) {
    xmlXPathFreeObject(pResult);
    return nullptr;
  }
  return pResult;
}

// Text is taken with entity references replaced by their content. Nodes with no text are skipped,
// so vValues can be shorter than the match and still come back true.
bool XmlDocument::SelectValues(const char* pExpression, std::vector<std::string>& vValues) {
  TraceScope trace(L"XmlDocument::SelectValues", GetTraceSinks());
  vValues.clear();
  xmlXPathObjectPtr pResult = Evaluate(pExpression);
  if (pResult == nullptr) return false;
  xmlNodeSetPtr pNodes = pResult->nodesetval;
  for (int i = 0; i < pNodes->nodeNr; ++i) {
    xmlNodePtr pNode = pNodes->nodeTab[i];
    if (pNode->type == XML_NAMESPACE_DECL) continue;  // not a node with children
    xmlChar* pText = xmlNodeListGetString(m_pDoc, pNode->children, 1);
    if (pText == nullptr) continue;
    std::string strValue = TakeLibraryString(pText);
    trace.Log(kLevelTrace, xmltext::kValueFound + ToWide(strValue));
    vValues.push_back(strValue);
  }
  xmlXPathFreeObject(pResult);
  return true;
}

// Only element nodes can yield a value; matches without the attribute are skipped.
bool XmlDocument::SelectAttributeValues(const char* pExpression, std::vector<std::string>& vValues,
                                        std::string strAttribute) {
  TraceScope trace(L"XmlDocument::SelectAttributeValues", GetTraceSinks());
  vValues.clear();
  xmlXPathObjectPtr pResult = Evaluate(pExpression);
  if (pResult == nullptr) return false;
  xmlNodeSetPtr pNodes = pResult->nodesetval;
  for (int i = 0; i < pNodes->nodeNr; ++i) {
    xmlChar* pValue = GetAttribute(pNodes->nodeTab[i], strAttribute.c_str());
    if (pValue != nullptr) vValues.push_back(TakeLibraryString(pValue));
  }
  xmlXPathFreeObject(pResult);
  return true;
}

// One record per matched node. A namespace node gives an empty record, so the count always equals
// the node set's.
bool XmlDocument::SelectNodes(const char* pExpression, std::vector<NodeInfo>& vNodes) {
  TraceScope trace(L"XmlDocument::SelectNodes", GetTraceSinks());
  vNodes.clear();
  xmlXPathObjectPtr pResult = Evaluate(pExpression);
  if (pResult == nullptr) return false;
  xmlNodeSetPtr pNodes = pResult->nodesetval;
  for (int i = 0; i < pNodes->nodeNr; ++i) {
    NodeInfo info;
    FillNodeInfo(pNodes->nodeTab[i], info);
    vNodes.push_back(info);
  }
  xmlXPathFreeObject(pResult);
  return true;
}

// pNodes must not be null.
bool XmlDocument::SelectNodesByValue(std::string strExpression, std::vector<NodeInfo>* pNodes) {
  return SelectNodes(strExpression.c_str(), *pNodes);
}

// Each match gives its own element followed by all element descendants in pre-order. A matched
// attribute or text node gives an empty tree that is still appended.
bool XmlDocument::SelectNodeTrees(std::string strExpression, std::vector<std::vector<NodeInfo>>& vTrees) {
  TraceScope trace(L"XmlDocument::SelectNodeTrees", GetTraceSinks());
  vTrees.clear();
  xmlXPathObjectPtr pResult = Evaluate(strExpression.c_str());
  if (pResult == nullptr) return false;
  xmlNodeSetPtr pNodes = pResult->nodesetval;
  for (int i = 0; i < pNodes->nodeNr; ++i) {
    std::vector<NodeInfo> vTree;
    CollectElementTree(pNodes->nodeTab[i], vTree);
    vTrees.push_back(vTree);
  }
  xmlXPathFreeObject(pResult);
  return true;
}

void XmlDocument::FillNodeInfo(xmlNodePtr pNode, NodeInfo& info) {
  // Namespace nodes share no layout with the others; attribute nodes have a
  // name and children but no attributes of their own.
  if (pNode->type == XML_NAMESPACE_DECL) return;
  // name holds the local name without any prefix.
  if (pNode->name != nullptr) info.Name = reinterpret_cast<const char*>(pNode->name);
  if (pNode->type != XML_ELEMENT_NODE) {
    FillInnerText(pNode, info);
    return;
  }
  for (xmlAttrPtr pAttr = pNode->properties; pAttr != nullptr; pAttr = pAttr->next) {
    // Values are fetched by local name and keyed by it, so attributes that share a local name end
    // up in one map entry.
    xmlChar* pValue = xmlGetProp(pNode, pAttr->name);
    if (pValue == nullptr) continue;
    info.m_mapAttributes[reinterpret_cast<const char*>(pAttr->name)] = TakeLibraryString(pValue);
  }
  FillInnerText(pNode, info);
}

void XmlDocument::FillInnerText(xmlNodePtr pNode, NodeInfo& info) {
  // With inLine 0 the text is kept escaped: text a<b comes back as a&lt;b, and entity references
  // stay as references.
  xmlChar* pText = xmlNodeListGetString(m_pDoc, pNode->children, 0);
  if (pText == nullptr) return;
  // Set only for exactly one child: <a>x<b/>y</a> has three children and leaves InnerText empty.
  if (pNode->children != nullptr && pNode->children->next == nullptr)
    info.InnerText = reinterpret_cast<const char*>(pText);
  xmlFree(pText);
}

// Pre-order: a parent's record comes before those of its descendants.
void XmlDocument::CollectElementTree(xmlNodePtr pNode, std::vector<NodeInfo>& vTree) {
  if (pNode == nullptr || pNode->type == XML_NAMESPACE_DECL) return;
  if (pNode->type == XML_ELEMENT_NODE) {
    NodeInfo info;
    FillNodeInfo(pNode, info);
    vTree.push_back(info);
  }
  for (xmlNodePtr pChild = pNode->children; pChild != nullptr; pChild = pChild->next) CollectElementTree(pChild, vTree);
}

xmlChar* XmlDocument::GetAttribute(xmlNodePtr pNode, const char* pName) {
  if (pNode == nullptr || pNode->type != XML_ELEMENT_NODE) return nullptr;
  return xmlGetProp(pNode, reinterpret_cast<const xmlChar*>(pName));
}

// Unlike FillInnerText, entity references are replaced by their content here.
xmlChar* XmlDocument::GetNodeText(xmlNodePtr pNode) {
  if (pNode == nullptr || pNode->type == XML_NAMESPACE_DECL) return nullptr;
  return xmlNodeListGetString(m_pDoc, pNode->children, 1);
}

// True before any load and after a failed one.
bool XmlDocument::IsEmpty() const { return m_pDoc == nullptr; }

void XmlDocument::Cleanup() { xmlCleanupParser(); }
