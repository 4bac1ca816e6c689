/*
 * Tests HtmlDocument through one small page. Each fixture test starts from a fresh Load of kPage,
 * then looks elements up by id or name and changes them through the htmlnode helpers. Results are
 * checked by lookups, inner text or HTML, and serialized output.
 */
#include "platform/html/HtmlDocument.h"

#include <gtest/gtest.h>

#include <libxml/tree.h>

namespace {

using platform::HtmlDocument;
namespace htmlnode = platform::htmlnode;

// The single-quoted id holds double quotes, so lookups must handle both quote kinds. The row sits
// inside a table so its context matters when it is parsed.
const char* const kPage =
    "<html><head><title id=\"t\">T</title></head><body>"
    "<div id=\"box\" class=\"a\"><p id=\"inner\" name=\"para\">old <b>text</b></p></div>"
    "<table><tbody><tr id=\"row\"><td>x</td></tr></tbody></table>"
    "<span id='say \"hi\"'>q</span></body></html>";

class HtmlDocumentTest : public ::testing::Test {
 protected:
  // A failed load aborts the test, so no test runs against an empty document.
  void SetUp() override { ASSERT_TRUE(m_document.Load(kPage)); }
  HtmlDocument m_document;
};

TEST_F(HtmlDocumentTest, FindsByIdAndByNameWhateverQuotesTheValueHolds) {
  EXPECT_NE(m_document.FindById(L"box"), nullptr);
  EXPECT_EQ(m_document.FindByName(L"para"), m_document.FindById(L"inner"));
  EXPECT_NE(m_document.FindById(L"say \"hi\""), nullptr);
  EXPECT_EQ(m_document.FindById(L"missing"), nullptr);
  // An id made of quotes and operators matches no element rather than every one.
  EXPECT_EQ(m_document.FindById(L"') or ('1'='1"), nullptr);
  EXPECT_EQ(m_document.FindById(L""), nullptr);
}

TEST_F(HtmlDocumentTest, InnerHtmlIsParsedInTheElementsContextAndInnerTextStaysText) {
  xmlNode* pBox = m_document.FindById(L"box");
  htmlnode::SetInnerHtml(pBox, L"new <i id=\"it\">markup</i> &amp; more");
  EXPECT_NE(m_document.FindById(L"it"), nullptr);
  // Replacing the box's content drops the old paragraph, so its id is no longer found.
  EXPECT_EQ(m_document.FindById(L"inner"), nullptr);
  EXPECT_EQ(htmlnode::GetInnerText(pBox), L"new markup & more");

  // Plain text stays plain text: the parser adds no paragraph around it.
  htmlnode::SetInnerHtml(pBox, L"plain &lt;text&gt;");
  EXPECT_EQ(htmlnode::GetInnerHtml(pBox), "plain &lt;text&gt;");
  htmlnode::SetInnerHtml(pBox, L"<span class=\"badge ok\">\u2713</span>");
  // GetInnerHtml returns UTF-8, so the check mark comes back as its three UTF-8 bytes.
  EXPECT_EQ(htmlnode::GetInnerHtml(pBox), "<span class=\"badge ok\">\xE2\x9C\x93</span>");

  // A table row takes cells, as it would in a browser.
  xmlNode* pRow = m_document.FindById(L"row");
  htmlnode::SetInnerHtml(pRow, L"<td id=\"cell\">c</td>");
  xmlNode* pCell = m_document.FindById(L"cell");
  ASSERT_NE(pCell, nullptr);
  EXPECT_EQ(htmlnode::ParentElement(pCell), pRow);

  // A block inside a paragraph is kept, after what came before it.
  ASSERT_TRUE(m_document.Load(kPage));
  xmlNode* pPara = m_document.FindById(L"inner");
  htmlnode::SetInnerHtml(pPara, L"a<div id=\"block\">b</div>c");
  EXPECT_EQ(htmlnode::GetInnerText(pPara), L"abc");
  EXPECT_EQ(htmlnode::ParentElement(m_document.FindById(L"block")), pPara);

  // The box is fetched again from the reloaded document rather than reused from before.
  pBox = m_document.FindById(L"box");
  htmlnode::SetInnerText(pBox, L"<script>alert(1)</script> \u00e9");
  EXPECT_EQ(htmlnode::GetInnerText(pBox), L"<script>alert(1)</script> \u00e9");
  const std::string sHtml = m_document.Serialize();
  // Text set as text is escaped on output, so no live script tag appears.
  EXPECT_EQ(sHtml.find("<script>"), std::string::npos) << sHtml;
  EXPECT_NE(sHtml.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << sHtml;

  htmlnode::SetInnerHtml(pBox, platform::EscapeHtmlText(L"<b onclick='x'>&\"</b>"));
  EXPECT_EQ(htmlnode::GetInnerText(pBox), L"<b onclick='x'>&\"</b>");
  // Escaped markup parses to a single text node with no sibling.
  EXPECT_EQ(pBox->children->next, nullptr);  // one text node, no element
}

TEST_F(HtmlDocumentTest, AttributesAreSetAndRemoved) {
  xmlNode* pBox = m_document.FindById(L"box");
  htmlnode::SetAttribute(pBox, "title", L"a \"tip\"");
  htmlnode::SetAttribute(pBox, "class", L"b");
  EXPECT_EQ(htmlnode::GetAttribute(pBox, "title"), L"a \"tip\"");
  EXPECT_EQ(htmlnode::GetAttribute(pBox, "class"), L"b");
  htmlnode::RemoveAttribute(pBox, "class");
  EXPECT_FALSE(htmlnode::HasAttribute(pBox, "class"));
  htmlnode::RemoveAttribute(pBox, "class");  // already gone: nothing happens
  HtmlDocument copy;
  // The round trip shows that a quote inside an attribute value survives serialization and
  // parsing.
  copy.Load(m_document.Serialize());
  EXPECT_EQ(htmlnode::GetAttribute(copy.FindById(L"box"), "title"), L"a \"tip\"");
}

TEST(HtmlDocumentLoadTest, APageThatIsNoHtmlStillGivesADocument) {
  HtmlDocument document;
  document.Load("");
  EXPECT_TRUE(document.IsLoaded());
  EXPECT_EQ(document.FindById(L"x"), nullptr);
  // The parser accepts an unquoted id and unclosed tags and still builds elements.
  document.Load("<p id=x>unclosed <b>tags");
  EXPECT_NE(document.FindById(L"x"), nullptr);
}

}  // namespace
