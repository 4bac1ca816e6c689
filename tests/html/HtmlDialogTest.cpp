/*
 * Drives CDHtmlDialog through a ScriptedHost that plays a script of clicks, keys and commands into
 * a dialog running modally. Pages come from the kPages map through the page-source hook.
 * TestDialog appends each event it sees to a vector owned by the fixture, and each test compares
 * that vector in order. The host must be installed before DoModal and cleared afterwards. Its
 * report file collects host output such as window moves.
 */
#include "platform/html/HtmlDialog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/system/OwnImage.h"
#include "platform/text/TextCodec.h"
#include "platform/html/ScriptedHost.h"

namespace {

using namespace platform;

// Keys are the names the dialog asks the page source for. A name missing here makes the source
// answer false.
const std::map<std::string, std::string> kPages = {
    {"#1",
     "<html><body><div id=\"go\"><span id=\"child\"><b id=\"leaf\">x</b></span></div>"
     "<a name=\"shut\" id=\"s\"><i id=\"icon\">close</i></a><button id=\"act\">act</button>"
     "<button id=\"open\">open</button><p id=\"cap\">caption</p></body></html>"},
    {"two", "<html><body><p id=\"p\">two</p></body></html>"},
    {"#2", "<html><body><button id=\"bye\">bye</button></body></html>"},
};

// Builds a resource URL on this test program's own path. Navigating to it therefore counts as one
// of the dialog's own pages.
CString Url(const wchar_t* pPage) { return CDHtmlDialog::ResourceUrl(CString(Utf8ToWide(OwnProgramPath())), pPage); }

// A dialog that writes what happens to it into a shared record.
class TestDialog : public CDHtmlDialog {
 public:
  // A non-null pParent marks a child dialog; m_nPage uses it to name the page as 2 instead of 1.
  TestDialog(UINT nPage, TestDialog* pParent, std::vector<std::string>& record)
      : CDHtmlDialog(1, nPage, pParent), m_record(record), m_pParent(pParent) {}
  // Logs the deletion with the page number, so the record shows when an object is freed relative
  // to "window gone".
  ~TestDialog() override { m_record.push_back("deleted " + std::to_string(m_nPage())); }

  bool m_bFilterKeys = false;
  std::vector<std::wstring> m_navigations;  // navigated to by the act button, in order
  TestDialog* m_pChild = nullptr;

 protected:
  void OnDocumentComplete(const CString& strUrl) override {
    m_record.push_back("complete " + WideToUtf8(PageNameOf(strUrl).Str()));
  }
  // With m_bFilterKeys set, an Escape key-down is swallowed here and F5 is swallowed by
  // TranslateAccelerator, which answers S_OK.
  BOOL PreTranslateMessage(MSG* pMsg) override {
    return m_bFilterKeys && pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE;
  }
  HRESULT TranslateAccelerator(MSG* pMsg) override { return m_bFilterKeys && pMsg->wParam == VK_F5 ? S_OK : S_FALSE; }
  // Only a child deletes itself, after clearing its parent's pointer so the parent is not left
  // holding a freed object. The main dialog lives on the test's stack.
  void PostNcDestroy() override {
    m_record.push_back("window gone");
    if (m_pParent) {
      m_pParent->m_pChild = nullptr;
      delete this;
    }
  }
  // One mousedown entry and five click entries. "shut" is matched by the name attribute and the
  // rest by element id; the end entry closes the table.
  const DHtmlEventMapEntry* GetDHtmlEventMap() override {
    static const DHtmlEventMapEntry kMap[] = {
        DHtmlEntry(DHtmlEntryKind::kElement, DHtmlEvent::kMouseDown, L"cap", &TestDialog::OnCaption),
        DHtmlEntry(DHtmlEntryKind::kElement, DHtmlEvent::kClick, L"go", &TestDialog::OnGo),
        DHtmlEntry(DHtmlEntryKind::kName, DHtmlEvent::kClick, L"shut", &TestDialog::OnShut),
        DHtmlEntry(DHtmlEntryKind::kElement, DHtmlEvent::kClick, L"act", &TestDialog::OnAct),
        DHtmlEntry(DHtmlEntryKind::kElement, DHtmlEvent::kClick, L"open", &TestDialog::OnOpen),
        DHtmlEntry(DHtmlEntryKind::kElement, DHtmlEvent::kClick, L"bye", &TestDialog::OnBye),
        DHtmlEndEntry(),
    };
    return kMap;
  }

 private:
  int m_nPage() const { return m_pParent ? 2 : 1; }
  HRESULT OnCaption(IHTMLElement*) {
    m_record.push_back("caption");
    // The low word carries x and the high word y: (7 << 16) | 5 gives x 5, y 7, which the host
    // reports as "move from 5,7".
    DefWindowProc(WM_SYSCOMMAND, SC_DRAGMOVE, (7 << 16) | 5);
    return S_OK;
  }
  HRESULT OnGo(IHTMLElement* pElement) {
    CString strId;
    pElement->get_id(strId);
    m_record.push_back("go from " + WideToUtf8(strId.Str()));
    return S_OK;
  }
  HRESULT OnShut(IHTMLElement*) {
    m_record.push_back("shut");
    return S_OK;
  }
  HRESULT OnAct(IHTMLElement*) {
    // Holds the dialog's action state for the whole handler, including every navigation below,
    // which all run within this one click.
    DialogActionScope action;
    m_record.push_back("act");
    for (const std::wstring& sUrl : m_navigations) Navigate(sUrl.c_str());
    return S_OK;
  }
  HRESULT OnOpen(IHTMLElement*) {
    // The child owns itself from here on; PostNcDestroy deletes it when its window goes.
    m_pChild = new TestDialog(2, this, m_record);
    m_pChild->Create(1, this);
    m_pChild->ShowWindow(SW_SHOW);
    return S_OK;
  }
  HRESULT OnBye(IHTMLElement*) {
    // The record shows "bye handled" before "window gone", so the window is only destroyed after
    // this handler returns.
    DestroyModeless();
    m_record.push_back("bye handled");
    return S_OK;
  }

  std::vector<std::string>& m_record;
  TestDialog* m_pParent;
};

class HtmlDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CDHtmlDialog::SetPageSource([](const std::string& sName, std::string& sHtml) {
      auto it = kPages.find(sName);
      if (it == kPages.end()) return false;
      sHtml = it->second;
      return true;
    });
    // A temporary file receives the host's report; Report rewinds it and reads the whole file on
    // each call.
    m_pReport = std::tmpfile();
  }
  // Clears the global host and page source so a later test never sees this test's objects.
  void TearDown() override {
    SetDialogHost(nullptr);
    CDHtmlDialog::SetPageSource(nullptr);
    std::fclose(m_pReport);
  }

  // Runs a main dialog modally under the script; its result.
  std::intptr_t Play(const std::string& sScript, TestDialog& dialog) {
    ScriptedHost host(sScript, std::string(), m_pReport);
    SetDialogHost(&host);
    std::intptr_t nResult = dialog.DoModal();
    SetDialogHost(nullptr);
    return nResult;
  }
  std::string Report() {
    std::string sText;
    std::rewind(m_pReport);
    for (int c = std::fgetc(m_pReport); c != EOF; c = std::fgetc(m_pReport)) sText += static_cast<char>(c);
    return sText;
  }

  std::vector<std::string> m_record;
  std::FILE* m_pReport = nullptr;
};

TEST_F(HtmlDialogTest, WithoutAHostNothingShows) {
  TestDialog dialog(1, nullptr, m_record);
  // Without a host, DoModal answers -1 and not even the first page completes.
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_TRUE(m_record.empty());
}

// The external URL and the res URL of another module produce no completion. The unknown own page
// "nosuch" still does. When the script runs out, the dialog ends with IDCANCEL.
TEST_F(HtmlDialogTest, DocumentCompleteFollowsEveryNavigationInOrderAndOnlyForOwnPages) {
  TestDialog dialog(1, nullptr, m_record);
  dialog.m_navigations = {Url(L"two").Str(), L"https://example.invalid/two", Url(L"nosuch").Str(),
                          L"res:///elsewhere/two", Url(L"1").Str()};
  EXPECT_EQ(Play("click act\n", dialog), IDCANCEL);
  const std::vector<std::string> expected = {"complete 1",      "act",        "complete two",
                                             "complete nosuch", "complete 1", "window gone"};
  EXPECT_EQ(m_record, expected);
}

// Both leaf and child lie inside div "go", so OnGo reports go's id. Icon, name shut and id s all
// reach OnShut. "nothere" reaches nothing. "cap" is mapped only for mousedown, so its click adds
// nothing.
TEST_F(HtmlDialogTest, ClicksReachTheNearestMappedAncestorByIdOrByName) {
  TestDialog dialog(1, nullptr, m_record);
  Play("click leaf\nclick child\nclick icon\nclick-name shut\nclick s\nclick nothere\nmousedown cap\nclick cap\n",
       dialog);
  const std::vector<std::string> expected = {"complete 1", "go from go", "go from go", "shut",
                                             "shut",       "shut",       "caption",    "window gone"};
  EXPECT_EQ(m_record, expected);
  EXPECT_NE(Report().find("move from 5,7"), std::string::npos) << Report();
}

TEST_F(HtmlDialogTest, KeysAndWindowCommandsHaveTheirUsualMeaningUnlessFiltered) {
  {
    TestDialog dialog(1, nullptr, m_record);
    dialog.m_navigations = {Url(L"two").Str()};
    // F5 loads the page again, Backspace goes back, Escape closes.
    EXPECT_EQ(Play("click act\nkey f5\nkey backspace\nkey escape\nclick leaf\n", dialog), IDCANCEL);
    const std::vector<std::string> expected = {"complete 1",   "act",        "complete two",
                                               "complete two", "complete 1", "window gone"};
    EXPECT_EQ(m_record, expected);
  }
  m_record.clear();
  {
    TestDialog dialog(1, nullptr, m_record);
    dialog.m_bFilterKeys = true;
    // Escape and F5 are filtered out, the system command leads to the "move from 0,0" report, and
    // close ends the dialog before the last click is played.
    Play("key escape\nkey f5\nsyscommand 0xF010\nclick leaf\nclose\nclick leaf\n", dialog);
    const std::vector<std::string> expected = {"complete 1", "go from go", "window gone"};
    EXPECT_EQ(m_record, expected);
    EXPECT_NE(Report().find("move from 0,0"), std::string::npos);
  }
}

// Bye in the child logs "bye handled", "window gone" and "deleted 2"; the next click goes to the
// main dialog. The final "window gone" belongs to the main dialog, since the second child stays
// visible.
TEST_F(HtmlDialogTest, ModelessWindowsShareTheLoopAndDeleteThemselvesAfterTheirHandler) {
  TestDialog dialog(1, nullptr, m_record);
  Play("click open\nclick bye\nclick leaf\nclick open\n", dialog);
  const std::vector<std::string> expected = {"complete 1", "complete 2", "bye handled", "window gone",
                                             "deleted 2",  "go from go", "complete 2",  "window gone"};
  EXPECT_EQ(m_record, expected);
  // The second child is still open when the main dialog ends; its owner
  // deletes it.
  ASSERT_NE(dialog.m_pChild, nullptr);
  EXPECT_TRUE(dialog.m_pChild->IsWindowVisible());
  delete dialog.m_pChild;
  dialog.m_pChild = nullptr;
}

TEST_F(HtmlDialogTest, InputThatArrivesWhileAnActionRunsIsDropped) {
  TestDialog dialog(1, nullptr, m_record);
  Play("dblclick act\nclick act\n", dialog);
  const std::vector<std::string> expected = {"complete 1", "act", "act", "window gone"};
  EXPECT_EQ(m_record, expected);
}

TEST_F(HtmlDialogTest, SettersChangeThePageOfRecordAndDumpsShowIt) {
  // The process id in the file name keeps parallel test runs from sharing the dump file.
  std::string sDump = testing::TempDir() + "/html-dialog-dump-" + std::to_string(getpid()) + ".html";
  std::remove(sDump.c_str());
  ScriptedHost host("dump " + sDump + "\n", std::string(), m_pReport);
  SetDialogHost(&host);
  // This OnDocumentComplete replaces the recording one, so the record gets no "complete" entry.
  struct Setter : TestDialog {
    using TestDialog::TestDialog;
    void OnDocumentComplete(const CString&) override {
      IHTMLElement element;
      if (GetElementInterface(L"missing", element) == S_OK) ADD_FAILURE();
      ASSERT_EQ(GetElementInterface(L"go", element), S_OK);
      element.put_innerHTML(L"<em id=\"em\">new</em>");
      element.put_title(L"tip");
      element.put_className(L"big");
      element.setAttribute(L"tabindex", L"45", 0);
      ASSERT_EQ(GetElementInterface(L"em", element), S_OK);
      // innerText escapes markup, which shows as &lt;script&gt; in the dump.
      element.put_innerText(L"<script>x</script>");
    }
  } setter(1, nullptr, m_record);
  setter.DoModal();
  SetDialogHost(nullptr);
  FILE* pFile = std::fopen(sDump.c_str(), "rb");
  ASSERT_NE(pFile, nullptr);
  std::string sHtml;
  for (int c = std::fgetc(pFile); c != EOF; c = std::fgetc(pFile)) sHtml += static_cast<char>(c);
  std::fclose(pFile);
  EXPECT_NE(sHtml.find("<div id=\"go\" title=\"tip\" class=\"big\" tabindex=\"45\"><em "
                       "id=\"em\">&lt;script&gt;x&lt;/script&gt;</em></div>"),
            std::string::npos)
      << sHtml;
  std::remove(sDump.c_str());
}

}  // namespace
