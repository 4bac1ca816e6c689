// The program's pages carry every element the dialog fills or listens to.
#include <gtest/gtest.h>

#include <cwchar>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "app/DialogTexts.h"
#include "tests/e2e/E2eSupport.h"

using namespace e2e;
using namespace dialogtext;

namespace {

// Copies each wide character into a char one by one, so L"abc" becomes "abc"; the result only
// matches the page text where the ids and names are plain ASCII.
std::string Narrow(const wchar_t* pText) { return std::string(pText, pText + std::wcslen(pText)); }

TEST(DialogPages, CarryEveryElementTheDialogUses) {
  // Ids every page must carry, whatever its role; the caption elements are appended after them.
  std::vector<const wchar_t*> shared = {kTitleElement,  kHeaderElement,     kLogoElement,        kLogoAttributeElement,
                                        kNoLogoElement, kCommonTextElement, kNameElement,        kNameTipElement,
                                        kTextBElement,  kVersionElement,    kCaptionLabelElement};
  shared.insert(shared.end(), std::begin(kCaptionElements), std::end(kCaptionElements));
  // One row per page file under resources/pages, with the ids only that page needs and the control
  // names it must carry besides the close control.
  const struct {
    const char* pFile;
    std::vector<const wchar_t*> ids;
    std::vector<const wchar_t*> names;
  } pages[] = {
      {"104.html",
       {kInstallButton, kExtractButton, kInstallTextElement, kExtractTextElement, kDetailsTipElement,
        kInstallAttributeElement, kInstallLabelElement, kExtractLabelElement},
       {kDetailsControlName}},
      {"181.html",
       {kTextCElement, kPageTextElement, kCloseLabelElement, kDetailsTextElement, kDevicesElement, kSystemsElement,
        kConstituentsElement, kChildCloseButton},
       {}},
      {"result.html",
       {kCloseLabelElement, kResultIconElement, kResultClassElement, kFailureElement, kMessageElement, kResultLink,
        kCancelButton, kContinueButton},
       {}},
      {"progress.html", {}, {}},
  };
  for (const auto& page : pages) {
    const std::string sHtml = ReadBytes(SourcePath(std::string("resources/pages/") + page.pFile));
    // A missing or unreadable page reads as empty, which stops the whole test here rather than
    // reporting each id as absent.
    ASSERT_FALSE(sHtml.empty()) << page.pFile;
    // A fresh copy of the shared ids for each page, so one page's extra ids never spill into the
    // next page's checks.
    std::vector<const wchar_t*> ids = shared;
    ids.insert(ids.end(), page.ids.begin(), page.ids.end());
    for (const wchar_t* pId : ids) {
      // A plain text search for the exact form id="..." with double quotes; an id written with
      // single quotes or spaces around the equals sign would not count.
      EXPECT_NE(sHtml.find("id=\"" + Narrow(pId) + "\""), std::string::npos) << page.pFile << ": " << Narrow(pId);
    }
    std::vector<const wchar_t*> names = page.names;
    // Every page, progress.html included, must carry the close control by name.
    names.push_back(kCloseControlName);
    for (const wchar_t* pName : names) {
      EXPECT_NE(sHtml.find("name=\"" + Narrow(pName) + "\""), std::string::npos) << page.pFile << ": " << Narrow(pName);
    }
    // The pages run no script of their own.
    EXPECT_EQ(sHtml.find("<script"), std::string::npos) << page.pFile;
    // Catches inline event attributes such as ` onclick =` after whitespace, which would run
    // script without a script tag.
    EXPECT_FALSE(std::regex_search(sHtml, std::regex("\\son[a-z]+\\s*="))) << page.pFile;
  }
}

}  // namespace
