/*
 * Checks how XmlDocument loads descriptions from a file or a memory buffer and answers queries
 * against them. The prefix given at load binds to the root's namespace, and a query returns either
 * direct text values, element records or element trees. Every query starts with its output vector
 * pre-filled, which shows that the output is cleared before it is filled. Loading refuses a
 * document type declaration and documents past size, depth, node or text length bounds. It reports
 * why through LoadError and IsRefused, and keeps these cases apart from XML that simply does not
 * parse.
 */
#include "package/XmlDocument.h"

#include <gtest/gtest.h>

#include "PackageTestSupport.h"

using namespace packagetest;

namespace {

// The same two items with and without a default namespace, so one query can be run against both.
const char* kWithNamespace = "<root xmlns='urn:t'><item>a</item><item>b</item></root>";
const char* kWithoutNamespace = "<root><item>a</item><item>b</item></root>";

struct BindingCase {
  const char* pDocument;
  const char* pPrefix;
  const char* pQuery;
  // nExpected is also the number of values returned.
  size_t nExpected;  // 0: the query answers false
};

TEST(XmlDocumentTest, PrefixBindsTheRootNamespace) {
  const BindingCase cases[] = {
      {kWithNamespace, "p", "//p:item", 2},
      {kWithoutNamespace, "p", "//p:item", 0},  // prefix bound to the empty text
      {kWithNamespace, "p", "//item", 0},       // unprefixed names mean no namespace
      {kWithoutNamespace, "", "//item", 2},     // empty prefix: unprefixed queries
      {kWithNamespace, "", "//item", 0},
      {kWithNamespace, "q", "//p:item", 0},  // unbound prefix: no result, no throw
  };
  // Each document is loaded from a file and from memory, and both must answer alike.
  for (const BindingCase& c : cases) {
    std::string sPath = WriteFile("binding.xml", c.pDocument);
    XmlDocument file;
    ASSERT_TRUE(file.LoadFile(sPath.c_str(), c.pPrefix));
    XmlDocument memory;
    ASSERT_TRUE(memory.LoadMemory(c.pDocument, static_cast<int>(strlen(c.pDocument)), c.pPrefix, nullptr));
    for (XmlDocument* pDoc : {&file, &memory}) {
      std::vector<std::string> vValues{"stale"};
      EXPECT_EQ(pDoc->SelectValues(c.pQuery, vValues), c.nExpected != 0) << c.pDocument << " " << c.pQuery;
      EXPECT_EQ(vValues.size(), c.nExpected) << c.pDocument << " " << c.pQuery;
    }
  }
}

// A document that does not parse logs exactly one error, naming the file. After that, every query
// answers false and empties its output, even an output that held one entry.
TEST(XmlDocumentTest, MalformedFileFailsWithOneErrorLineAndEmptyQueries) {
  LogCapture log;
  std::string sPath = WriteFile("broken.xml", "<root><open></root>");
  XmlDocument doc;
  EXPECT_FALSE(doc.LoadFile(sPath.c_str(), "p"));
  EXPECT_TRUE(doc.IsEmpty());
  EXPECT_EQ(log.CountErrors(), 1);
  EXPECT_TRUE(log.Contains(L"broken.xml"));
  std::vector<std::string> vValues{"stale"};
  std::vector<NodeInfo> vNodes(1);
  std::vector<std::vector<NodeInfo>> vTrees(1);
  EXPECT_FALSE(doc.SelectValues("//*", vValues));
  EXPECT_FALSE(doc.SelectNodes("//*", vNodes));
  EXPECT_FALSE(doc.SelectNodeTrees("//*", vTrees));
  EXPECT_TRUE(vValues.empty() && vNodes.empty() && vTrees.empty());

  // A missing file and a null buffer fail as well; the failed document reports itself empty.
  XmlDocument missing;
  EXPECT_FALSE(missing.LoadFile((TempFolder() + "/no-such.xml").c_str(), "p"));
  XmlDocument noBuffer;
  EXPECT_FALSE(noBuffer.LoadMemory(nullptr, 0, "p", nullptr));
  EXPECT_TRUE(noBuffer.IsEmpty());
}

struct ValueCase {
  const char* pQuery;
  bool bResult;
  std::vector<std::string> vExpected;
};

// Values are an element's own text only. For mixed, that is "xz" without the child's "y". An empty
// element gives no value yet answers true, and a selected text() node gives nothing either. A
// count() result is no node set and answers false, as do a path matching nothing and the malformed
// "/r/[". None of these throws.
TEST(XmlDocumentTest, ValueQueriesGiveDirectTextWithReferencesResolved) {
  const char* pDocument =
      "<r><mixed>x<child>y</child>z</mixed><empty/><amp>a&amp;b</amp>"
      "<a k='1'/><a k='2'/><a/></r>";
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadMemory(pDocument, static_cast<int>(strlen(pDocument)), "", nullptr));
  const ValueCase cases[] = {
      {"/r/mixed", true, {"xz"}},    {"/r/empty", true, {}},        {"/r/amp", true, {"a&b"}},
      {"/r/a/@k", true, {"1", "2"}}, {"/r/mixed/text()", true, {}}, {"count(/r/a)", false, {}},
      {"/r/none", false, {}},        {"/r/[", false, {}},
  };
  for (const ValueCase& c : cases) {
    std::vector<std::string> vValues{"stale"};
    EXPECT_EQ(doc.SelectValues(c.pQuery, vValues), c.bResult) << c.pQuery;
    EXPECT_EQ(vValues, c.vExpected) << c.pQuery;
  }
  std::vector<std::string> vKeys;
  // Only the elements that carry k give a value, so the third a adds nothing.
  EXPECT_TRUE(doc.SelectAttributeValues("/r/a", vKeys, "k"));
  EXPECT_EQ(vKeys, (std::vector<std::string>{"1", "2"}));
}

struct RecordCase {
  const char* pElement;
  const char* pName;
  const char* pInnerText;
};

// InnerText is set only when the element's sole child is text. A comment next to the text, or a
// child element, leaves it empty. The text keeps its escaped form, and a prefixed element is named
// by its local part.
TEST(XmlDocumentTest, ElementRecordsHoldNameAttributesAndSingleChildText) {
  const RecordCase cases[] = {
      {"<e k='1'>t</e>", "e", "t"},
      {"<e k='1'>t<!-- c --></e>", "e", ""},
      {"<e k='1'><c>t</c></e>", "e", ""},
      {"<e k='1'/>", "e", ""},
      {"<e k='1'>a&amp;b</e>", "e", "a&amp;b"},          // escaped form
      {"<p:e xmlns:p='urn:x' k='1'>t</p:e>", "e", "t"},  // local name
  };
  for (const RecordCase& c : cases) {
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadMemory(c.pElement, static_cast<int>(strlen(c.pElement)), "", nullptr));
    std::vector<NodeInfo> vNodes;
    ASSERT_TRUE(doc.SelectNodes("/*", vNodes)) << c.pElement;
    ASSERT_EQ(vNodes.size(), 1u);
    NodeInfo& node = vNodes.front();
    EXPECT_EQ(node.Name, c.pName) << c.pElement;
    EXPECT_EQ(node.InnerText, c.pInnerText) << c.pElement;
    EXPECT_TRUE(node.HasAttribute("k"));
    EXPECT_EQ(node.m_mapAttributes["k"], "1");
    EXPECT_FALSE(node.HasAttribute("missing"));
    // Before the lookup below, the map holds only k.
    EXPECT_EQ(node.m_mapAttributes.size(), 1u);
    EXPECT_EQ(node.m_mapAttributes["missing"], "");  // the index operator adds it
    EXPECT_TRUE(node.HasAttribute("missing"));
  }
}

// A tree lists the matched element first, then its element descendants in document order, skipping
// text: s, a, b, c. The second s has no children, so its tree holds only itself.
TEST(XmlDocumentTest, NodeTreesListTheMatchThenItsElementDescendants) {
  const char* pDocument = "<r><s n='1'><a/>text<b><c/></b></s><s n='2'/></r>";
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadMemory(pDocument, static_cast<int>(strlen(pDocument)), "", nullptr));
  std::vector<std::vector<NodeInfo>> vTrees;
  ASSERT_TRUE(doc.SelectNodeTrees("/r/s", vTrees));
  ASSERT_EQ(vTrees.size(), 2u);
  std::vector<std::string> vNames;
  for (const NodeInfo& node : vTrees[0]) vNames.push_back(node.Name);
  EXPECT_EQ(vNames, (std::vector<std::string>{"s", "a", "b", "c"}));
  EXPECT_EQ(vTrees[1].size(), 1u);
  EXPECT_TRUE(doc.SelectNodeTrees("/r/s/@n", vTrees));  // a matched attribute gives an empty tree
  // The earlier trees were replaced, not appended to.
  EXPECT_TRUE(vTrees[0].empty());
}

// Builds nDepth nested d elements with nothing inside: Nested(2) is "<d><d></d></d>".
std::string Nested(int nDepth) {
  std::string sOpen, sClose;
  for (int i = 0; i < nDepth; ++i) {
    sOpen += "<d>";
    sClose += "</d>";
  }
  return sOpen + sClose;
}

// A description reads nothing beyond its own bytes and never declares
// anything: any document type declaration is refused before its content is
// read, as is a description past one of the bounds; one just inside every
// bound loads, from a file and from memory alike.
TEST(XmlDocumentTest, DescriptionRulesDecideWhatLoads) {
  // Files that the declarations refer to exist next to the document, so a refusal is tested with
  // something real there to read.
  WriteFile("secret.txt", "SECRET");
  WriteFile("defaults.dtd", "<!ATTLIST r injected CDATA 'from-dtd'>");
  std::string sManyNodes = "<r>";
  // 250,000 e elements plus r make 250,001 nodes, one past the bound.
  for (int i = 0; i < 250000; ++i) sManyNodes += "<e/>";
  const struct {
    const char* szCase;
    std::string sDocument;
    // "Just inside" means exactly 32 levels or exactly 64 KiB of text. One more level or byte is
    // refused. The 4 MiB case exceeds its bound by its seven markup bytes.
    const char* szRule;  // null: loads
  } cases[] = {
      {"external entity and DTD",
       "<!DOCTYPE r SYSTEM 'defaults.dtd' [<!ENTITY ext SYSTEM 'secret.txt'>]><r>[&ext;]</r>",
       "document type declaration"},
      {"internal entity", "<!DOCTYPE r [<!ENTITY e 'eeee'>]><r>&e;&e;</r>", "document type declaration"},
      {"bare doctype", "<!DOCTYPE r><r/>", "document type declaration"},
      {"32 levels", Nested(32), nullptr},
      {"33 levels", Nested(33), "nested deeper"},
      {"64 KiB text", "<r>" + std::string(64 * 1024, 't') + "</r>", nullptr},
      {"text one byte longer", "<r>" + std::string(64 * 1024 + 1, 't') + "</r>", "longer than 64 KiB"},
      {"attribute one byte longer", "<r a='" + std::string(64 * 1024 + 1, 'a') + "'/>", "longer than 64 KiB"},
      {"comment one byte longer", "<r><!--" + std::string(64 * 1024 + 1, 'c') + "--></r>", "longer than 64 KiB"},
      {"250,001 nodes", sManyNodes + "</r>", "more than 250,000 nodes"},
      {"over 4 MiB", "<r>" + std::string(4 * 1024 * 1024, ' ') + "</r>", "larger than 4 MiB"},
  };
  // Every case is written to the same file name, so each run overwrites the last.
  for (const auto& c : cases) {
    const std::string sPath = WriteFile("rules.xml", c.sDocument);
    XmlDocument file;
    XmlDocument memory;
    const bool bFile = file.LoadFile(sPath.c_str(), "");
    const bool bMemory = memory.LoadMemory(c.sDocument.data(), c.sDocument.size(), "", nullptr);
    EXPECT_EQ(bFile, c.szRule == nullptr) << c.szCase << ": " << file.LoadError();
    EXPECT_EQ(bMemory, c.szRule == nullptr) << c.szCase << ": " << memory.LoadError();
    // A refused load must be flagged as refused, and its error text must name the rule it broke.
    if (c.szRule == nullptr) continue;
    EXPECT_TRUE(file.IsRefused()) << c.szCase;
    EXPECT_TRUE(memory.IsRefused()) << c.szCase;
    EXPECT_NE(file.LoadError().find(c.szRule), std::string::npos) << c.szCase << ": " << file.LoadError();
    EXPECT_NE(memory.LoadError().find(c.szRule), std::string::npos) << c.szCase << ": " << memory.LoadError();
  }
  // XML that does not parse is no rule broken.
  XmlDocument broken;
  // "<r>" is never closed.
  EXPECT_FALSE(broken.LoadMemory("<r>", 3, "", nullptr));
  EXPECT_FALSE(broken.IsRefused());
  EXPECT_NE(broken.LoadError().find("not well-formed XML"), std::string::npos) << broken.LoadError();
}

TEST(XmlDocumentTest, ExceptionCarriesItsMessage) {
  // The message given at construction is returned unchanged.
  XmlException exception("did not load");
  EXPECT_EQ(exception.GetMessage(), "did not load");
}

}  // namespace
