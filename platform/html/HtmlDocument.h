// The page of a dialog as one document of record: an HTML page parsed with
// libxml2's HTML parser, its elements found by id or name and changed in
// place, and the whole written back out as HTML.
//
// It models only what the dialog's setters and event map need: no script,
// no style, no layout, no loading of anything the page refers to. Texts go
// in and come out as wide text; the tree holds UTF-8.
#pragma once

#include <string>

typedef struct _xmlDoc xmlDoc;
typedef struct _xmlNode xmlNode;

namespace platform {

class HtmlDocument {
 public:
  HtmlDocument();
  ~HtmlDocument();
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  // Parses the page (UTF-8 unless the page says otherwise). Never reaches
  // the network or an external entity. A page the parser cannot read at
  // all leaves an empty document; false then.
  bool Load(const std::string& sHtml);
  void Clear();
  bool IsLoaded() const { return m_pDoc != nullptr; }

  // The first element in document order with that id / name attribute; null
  // when there is none.
  xmlNode* FindById(const std::wstring& sId) const;
  xmlNode* FindByName(const std::wstring& sName) const;

  // The whole page as HTML.
  std::string Serialize() const;

 private:
  xmlDoc* m_pDoc;
};

// Element access; every call accepts the nodes the finders return.
namespace htmlnode {

std::wstring GetAttribute(xmlNode* pNode, const char* pName);
bool HasAttribute(xmlNode* pNode, const char* pName);
void SetAttribute(xmlNode* pNode, const char* pName, const std::wstring& sValue);
void RemoveAttribute(xmlNode* pNode, const char* pName);
// The text the element shows: its text content, tags left out.
std::wstring GetInnerText(xmlNode* pNode);
// Replaces the children with one text node holding the text as it is.
void SetInnerText(xmlNode* pNode, const std::wstring& sText);
// Replaces the children with the fragment parsed as HTML in the element's
// context. A fragment the parser cannot take leaves the element empty.
void SetInnerHtml(xmlNode* pNode, const std::wstring& sHtml);
std::string GetInnerHtml(xmlNode* pNode);
// The element itself or its nearest element ancestor; null at the top.
xmlNode* ParentElement(xmlNode* pNode);

}  // namespace htmlnode

// The text with &, <, >, " and ' written as character references, so it
// shows as the same text when it goes into inner HTML or an attribute.
std::wstring EscapeHtmlText(const std::wstring& sText);

}  // namespace platform
