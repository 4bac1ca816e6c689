// One parsed XML document with its XPath context, and the element record its
// queries return.
//
// The document is loaded once, from a file or from memory, and one
// caller-chosen prefix is bound to the root element's namespace. Queries
// answer UTF-8 strings or NodeInfo records that the caller owns; they never
// throw and never log a failure. Parsing never touches the network and never
// loads external entities or DTDs: the descriptions come from inside the
// package and nothing they name outside it is read. Every load keeps the
// description rules (package/DescriptionRules.h): no DTD, bounded size,
// depth, nodes and values. Validation, schemas, XInclude and saving are not
// offered.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "package/DescriptionRules.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>

// Orders attribute names as strcmp does (letter case counts); the same
// comparison decides the engine-name test of the installer model.
struct AttributeNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// One matched element: its local name, its attributes (local names, values
// with references resolved) and, only when it has exactly one child node,
// that child's text in escaped form.
class NodeInfo {
 public:
  bool HasAttribute(const char* pName) const;

  std::map<std::string, std::string, AttributeNameLess> m_mapAttributes;
  std::string InnerText;
  std::string Name;
};

// Any text as an XPath string literal, so that a name from a description
// can stand in a query without changing it: in single quotes, in double
// quotes when it holds a single one, and as a concat() of both kinds of
// pieces when it holds both.
std::string XPathLiteral(const std::string& strText);

// Thrown when a description that must load does not.
class XmlException {
 public:
  explicit XmlException(const std::string& strMessage);
  std::string GetMessage() const;

 private:
  std::string m_strMessage;
};

class XmlDocument {
 public:
  XmlDocument();
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  bool LoadFile(const char* pPath, const char* pPrefix);
  // pName names the document in the load error (default: "embedded").
  bool LoadMemory(const char* pBuffer, std::size_t nSize, const char* pPrefix, const char* pEncoding,
                  const char* pName = nullptr);
  // After a failed load: why, and whether the description broke a rule
  // (rather than not parsing or not being there).
  const std::string& LoadError() const { return m_strLoadError; }
  bool IsRefused() const { return m_bRefused; }
  // After a load: false, refused with why, when the root element is not the
  // description's own (descriptionrules::CheckReaderRoot).
  bool KeepsRootRule(descriptionrules::Description kind);

  bool SelectValues(const char* pExpression, std::vector<std::string>& vValues);
  bool SelectAttributeValues(const char* pExpression, std::vector<std::string>& vValues, std::string strAttribute);
  bool SelectNodes(const char* pExpression, std::vector<NodeInfo>& vNodes);
  bool SelectNodesByValue(std::string strExpression, std::vector<NodeInfo>* pNodes);
  bool SelectNodeTrees(std::string strExpression, std::vector<std::vector<NodeInfo>>& vTrees);

  // Library-allocated strings; the caller releases them with xmlFree.
  xmlChar* GetAttribute(xmlNodePtr pNode, const char* pName);
  xmlChar* GetNodeText(xmlNodePtr pNode);

  bool IsEmpty() const;
  // Releases libxml2's global parser state; once, at the end of the run.
  static void Cleanup();

 private:
  void ParseFile(const char* pPath);
  void BindPrefix(const char* pPrefix);
  static xmlNodePtr FindFirstElement(xmlNodePtr pNode);
  xmlXPathObjectPtr Evaluate(const char* pExpression);
  void FillNodeInfo(xmlNodePtr pNode, NodeInfo& info);
  void FillInnerText(xmlNodePtr pNode, NodeInfo& info);
  void CollectElementTree(xmlNodePtr pNode, std::vector<NodeInfo>& vTree);

  xmlDocPtr m_pDoc;
  xmlXPathContextPtr m_pXPathContext;
  std::string m_strLoadError;
  bool m_bRefused = false;
};
