/*
 * Parses a package description from bytes or a file under fixed bounds, and checks its root
 * element. The size is checked before libxml2 sees a byte, and a doctype callback halts the parse
 * at a document type declaration. The parsed tree is then walked for node count, depth, DTD or
 * entity nodes and over-long values, and a document that breaks any rule is freed before return.
 * ParseDescriptionFile measures and reads the whole file, then hands the bytes to
 * ParseDescription. CheckRoot and CheckReaderRoot share KeepsRoot and differ only in how strictly
 * a required namespace must match.
 */
#include "package/DescriptionRules.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "package/PackageTexts.h"

namespace descriptionrules {
namespace {

// No network, no entity loading or substitution (no XML_PARSE_NOENT or
// XML_PARSE_DTDLOAD); libxml2's messages go into the reason, not to stderr.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Called where a document type declaration starts: the parser stops there,
// before any declaration inside it is read.
void StopAtDoctype(void* pContext, const xmlChar*, const xmlChar*, const xmlChar*) {
  // With no user data of its own, libxml2 passes the parser context to SAX callbacks; its _private
  // points at ParseDescription's bDoctype, so the caller learns why the parse ended.
  xmlParserCtxtPtr pParser = static_cast<xmlParserCtxtPtr>(pContext);
  *static_cast<bool*>(pParser->_private) = true;
  xmlStopParser(pParser);
}

std::string ParseError(xmlParserCtxtPtr pParser, const char* pName) {
  std::string sWhy = std::string(ruletext::kNotWellFormed) + pName;
  const xmlError* pError = xmlCtxtGetLastError(pParser);
  if (pError && pError->message) {
    std::string sMessage = pError->message;
    while (!sMessage.empty() && (sMessage.back() == '\n' || sMessage.back() == ' ')) sMessage.pop_back();
    sWhy += " (line " + std::to_string(pError->line) + ": " + sMessage + ")";
  }
  return sWhy;
}

// A null text is within bounds; xmlStrlen counts bytes, so the limit is in UTF-8 bytes, not
// characters.
bool ValueTooLong(const xmlChar* pText) {
  return pText != nullptr && static_cast<std::size_t>(xmlStrlen(pText)) > kMaxValueBytes;
}

// Null when the tree keeps the bounds, else the rule it breaks. The walk is
// iterative; a node's attributes count as nodes with their values.
const char* CheckTree(xmlDocPtr pDoc) {
  std::size_t nNodes = 0;
  std::vector<std::pair<xmlNodePtr, int>> stack;
  // Top-level nodes start at depth 1 and each stack entry carries its depth, so no recursion is
  // needed however deep the tree.
  for (xmlNodePtr pNode = pDoc->children; pNode; pNode = pNode->next) stack.emplace_back(pNode, 1);
  while (!stack.empty()) {
    const xmlNodePtr pNode = stack.back().first;
    const int nDepth = stack.back().second;
    stack.pop_back();
    // Each node is counted as it leaves the stack, so the walk stops at the first node past
    // kMaxNodes.
    if (++nNodes > kMaxNodes) return ruletext::kTooManyNodes;
    // Any DTD or entity node left in the tree is reported under the same rule as a doctype.
    if (pNode->type == XML_DTD_NODE || pNode->type == XML_ENTITY_REF_NODE || pNode->type == XML_ENTITY_DECL) {
      return ruletext::kHasDtd;
    }
    // Non-element nodes end the walk there: only their content length is checked and nothing under
    // them is pushed.
    if (pNode->type != XML_ELEMENT_NODE) {
      if (ValueTooLong(pNode->content)) return ruletext::kValueTooLong;
      continue;
    }
    // Depth is checked on elements only, so a text directly under an element at depth 32 still
    // passes.
    if (nDepth > kMaxDepth) return ruletext::kTooDeep;
    // Each attribute counts as one node; its value must be plain text, and an entity reference
    // there is refused as a DTD.
    for (xmlAttrPtr pAttr = pNode->properties; pAttr; pAttr = pAttr->next) {
      if (++nNodes > kMaxNodes) return ruletext::kTooManyNodes;
      for (xmlNodePtr pValue = pAttr->children; pValue; pValue = pValue->next) {
        if (pValue->type != XML_TEXT_NODE) return ruletext::kHasDtd;
        if (ValueTooLong(pValue->content)) return ruletext::kValueTooLong;
      }
    }
    // The stack pops last-pushed first, so siblings are visited in reverse, which does not matter
    // for a bounds check.
    for (xmlNodePtr pChild = pNode->children; pChild; pChild = pChild->next) stack.emplace_back(pChild, nDepth + 1);
  }
  return nullptr;
}

}  // namespace

xmlDocPtr ParseDescription(const char* pBytes, std::size_t nSize, const char* pName, const char* pEncoding,
                           std::string& sWhy, bool* pRefused) {
  // Set before the size check so that oversized input reads as refused, then cleared for the
  // failures that follow: no bytes, no parser, or XML that does not parse.
  if (pRefused) *pRefused = true;
  if (nSize > kMaxBytes) return sWhy = std::string(ruletext::kTooLarge) + pName, nullptr;
  if (pRefused) *pRefused = false;
  if (!pBytes) return sWhy = std::string(ruletext::kCannotRead) + pName, nullptr;
  xmlParserCtxtPtr pParser = xmlNewParserCtxt();
  if (!pParser) return sWhy = std::string(ruletext::kOutOfMemory) + pName, nullptr;
  bool bDoctype = false;
  pParser->_private = &bDoctype;
  pParser->sax->internalSubset = StopAtDoctype;
  // The int cast cannot overflow because nSize is at most kMaxBytes (4 MiB) by now.
  xmlDocPtr pDoc = xmlCtxtReadMemory(pParser, pBytes, static_cast<int>(nSize), pName, pEncoding, kParseOptions);
  // A document that comes back with an internal or external subset counts as having a doctype, the
  // same as a stopped parse.
  if (pDoc && (pDoc->intSubset || pDoc->extSubset)) bDoctype = true;
  // A doctype wins; otherwise the tree is checked only when parsing succeeded, and a failed parse
  // with no doctype leaves pBroken null so libxml2's error becomes the reason.
  const char* pBroken = bDoctype ? ruletext::kHasDtd : pDoc ? CheckTree(pDoc) : nullptr;
  if (pBroken && pRefused) *pRefused = true;
  if (pBroken)
    sWhy = std::string(pBroken) + pName;
  else if (!pDoc)
    sWhy = ParseError(pParser, pName);
  xmlFreeParserCtxt(pParser);
  // A tree that breaks a rule is freed here, so the caller only ever gets a bounded document (and
  // frees it).
  if (pDoc && pBroken) {
    xmlFreeDoc(pDoc);
    pDoc = nullptr;
  }
  return pDoc;
}

// Indexed by the enum's value, so the rows must keep Description's order; package info is the one
// root in no namespace.
const RootRule& RootRuleOf(Description kind) {
  static const RootRule rules[] = {
      {"cmdline.xml", "commandline", "urn:updpkg:commandline"},
      {"installer.xml", "installer", "urn:updpkg:installer"},
      {"pkginfo.xml", "package", nullptr},
  };
  return rules[static_cast<int>(kind)];
}

namespace {

bool KeepsRoot(xmlDocPtr pDoc, Description kind, bool bExactNamespace, std::string& sWhy) {
  const RootRule& rule = RootRuleOf(kind);
  const xmlNodePtr pRoot = pDoc ? xmlDocGetRootElement(pDoc) : nullptr;
  const char* pName = pRoot ? reinterpret_cast<const char*>(pRoot->name) : "";
  const char* pUri = pRoot && pRoot->ns && pRoot->ns->href ? reinterpret_cast<const char*>(pRoot->ns->href) : nullptr;
  const bool bNameKept = std::strcmp(pName, rule.pElement) == 0;
  // No namespace in the rule demands a root in none; otherwise the exact form compares the URI,
  // and the reader form accepts any namespace, so a root in "urn:other" passes CheckReaderRoot but
  // fails CheckRoot.
  const bool bNamespaceKept = !rule.pNamespace  ? pUri == nullptr
                              : bExactNamespace ? pUri && std::strcmp(pUri, rule.pNamespace) == 0
                                                : pUri != nullptr;
  if (bNameKept && bNamespaceKept) return true;
  auto inNamespace = [](const char* pNamespace) {
    return pNamespace ? std::string(" in namespace \"") + pNamespace + "\"" : std::string(" in no namespace");
  };
  sWhy = std::string(rule.pFile) + ":" + std::to_string(pRoot ? xmlGetLineNo(pRoot) : 0) + ": " + ruletext::kWrongRoot +
         "<" + pName + ">" + inNamespace(pUri) + ruletext::kWrongRootWanted + "<" + rule.pElement + ">" +
         inNamespace(rule.pNamespace);
  return false;
}

}  // namespace

bool CheckRoot(xmlDocPtr pDoc, Description kind, std::string& sWhy) { return KeepsRoot(pDoc, kind, true, sWhy); }

bool CheckReaderRoot(xmlDocPtr pDoc, Description kind, std::string& sWhy) { return KeepsRoot(pDoc, kind, false, sWhy); }

xmlDocPtr ParseDescriptionFile(const char* pPath, std::string& sWhy, bool* pRefused) {
  if (pRefused) *pRefused = false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> pFile(std::fopen(pPath, "rb"), &std::fclose);
  if (!pFile || std::fseek(pFile.get(), 0, SEEK_END) != 0) {
    return sWhy = std::string(ruletext::kCannotRead) + pPath, nullptr;
  }
  // The size comes from seeking to the end; a negative ftell means it is unknown.
  const long nSize = std::ftell(pFile.get());
  if (nSize < 0) return sWhy = std::string(ruletext::kCannotRead) + pPath, nullptr;
  // Compared as 64-bit so a 32-bit long still compares correctly, and before any buffer is
  // allocated.
  if (static_cast<std::uint64_t>(nSize) > kMaxBytes) {
    if (pRefused) *pRefused = true;
    return sWhy = std::string(ruletext::kTooLarge) + pPath, nullptr;
  }
  std::string sBytes(static_cast<std::size_t>(nSize), '\0');
  std::rewind(pFile.get());
  // A read shorter than the measured size is treated as unreadable.
  if (std::fread(&sBytes[0], 1, sBytes.size(), pFile.get()) != sBytes.size()) {
    return sWhy = std::string(ruletext::kCannotRead) + pPath, nullptr;
  }
  // No encoding is given, so libxml2 takes it from the bytes; ParseDescription checks the size
  // again and reports refused rules.
  return ParseDescription(sBytes.data(), sBytes.size(), pPath, nullptr, sWhy, pRefused);
}

}  // namespace descriptionrules
