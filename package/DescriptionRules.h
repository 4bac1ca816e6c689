// The rules every package description must keep, the one place both the
// builder and the runner take them from, so the runner never reads what the
// builder would have refused.
//
// A description is small, plain XML: no DTD (so no entity can be declared,
// and none expands however often it is used), bounded in bytes, depth,
// nodes and the length of any one text or attribute value. The size is
// checked before the parser sees a byte; a document type declaration stops
// the parser where it starts, before anything inside it is read; the rest is
// checked on the parsed tree before anyone reads its content. libxml2's own
// limits stay on (never XML_PARSE_HUGE). Of the three documents' shapes it
// knows only their root elements, which decide whether their readers' queries
// find anything at all; their content is the builder's to judge.
#pragma once

#include <cstddef>
#include <string>

#include <libxml/tree.h>

namespace descriptionrules {

constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;
constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxNodes = 250000;          // elements, attributes and texts
constexpr std::size_t kMaxValueBytes = 64 * 1024;  // one text, comment or attribute value

// The parsed description, or null with the reason (a rule it breaks, or
// libxml2's first error with its line); *pRefused tells a broken rule from
// XML that does not parse. Never touches the network and never loads or
// expands an entity. The caller frees the document.
xmlDocPtr ParseDescription(const char* pBytes, std::size_t nSize, const char* pName, const char* pEncoding,
                           std::string& sWhy, bool* pRefused = nullptr);

// As ParseDescription, for a file; its size is checked before it is read.
xmlDocPtr ParseDescriptionFile(const char* pPath, std::string& sWhy, bool* pRefused = nullptr);

enum class Description { kCommandLineModel, kInstallerModel, kPackageInfo };

// The file a description comes from in a package folder, and the root
// element its reader expects: its name and namespace (null: in none).
struct RootRule {
  const char* pFile;
  const char* pElement;
  const char* pNamespace;
};
const RootRule& RootRuleOf(Description kind);

// True when the document's root element is the description's own, in its
// namespace; else false with why: the file, the root's line and the name
// and namespace it has. A namespace with a typo would leave every query of
// its reader empty, so it is refused rather than read as nothing.
bool CheckRoot(xmlDocPtr pDoc, Description kind, std::string& sWhy);

// The runner's form of the same rule: its readers bind their prefix to the
// root's own namespace, so a root in another namespace is read as well as
// one in the package's; a root in none (where the reader binds a prefix),
// or in one where none belongs, still leaves every query empty.
bool CheckReaderRoot(xmlDocPtr pDoc, Description kind, std::string& sWhy);

}  // namespace descriptionrules
