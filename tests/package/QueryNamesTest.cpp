// Names from the descriptions stand in XPath queries as literals: every name
// is found as itself, none changes or widens a query, and the catalog is
// read in one pass whatever the number of its behaviors.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <list>

#include <libxml/xmlerror.h>

#include "PackageTestSupport.h"
#include "package/BehaviorCatalog.h"
#include "package/InstallerDescription.h"
#include "package/XmlDocument.h"
#include "tests/SanitizerSupport.h"
#include "tests/CpuTime.h"

using namespace packagetest;

namespace {

// Counts what libxml2 reports (an XPath syntax error among it) while alive.
class LibraryErrors {
 public:
  LibraryErrors() { xmlSetStructuredErrorFunc(&m_nCount, &Count); }
  ~LibraryErrors() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
  int Count() const { return m_nCount; }

 private:
  static void Count(void* pCount, xmlErrorPtr) { ++*static_cast<int*>(pCount); }
  int m_nCount = 0;
};

// Each hostile name with its own option, then a plain behavior.
const char* const kNames[] = {
    "sil'ent", "say \"hi\"", "both ' and \"", "extract' or '1'='1", "x\" or \"1\"=\"1", "''", "'", "\"", ""};

std::string Escape(const std::string& sText) {
  std::string sOut;
  for (char ch : sText)
    sOut += ch == '"' ? std::string("&quot;") : ch == '\'' ? std::string("&apos;") : std::string(1, ch);
  return sOut;
}

TEST(QueryNamesTest, EveryNameMatchesItselfAndNoNameWidensAQuery) {
  std::string sBehaviors, sHelp;
  for (std::size_t i = 0; i < sizeof kNames / sizeof *kNames; ++i) {
    const std::string sName = Escape(kNames[i]);
    sBehaviors +=
        "<behavior name=\"" + sName + "\"><option require=\"given\">o" + std::to_string(i) + "</option></behavior>";
    sHelp += "<entry name=\"" + sName + "\"><usage>/o" + std::to_string(i) + "</usage></entry>";
  }
  sBehaviors += "<behavior name=\"plain\"><option require=\"given\">p</option></behavior>";
  const std::string sModel = "<commandline xmlns=\"urn:updpkg:commandline\"><behaviors>" + sBehaviors +
                             "</behaviors><help>" + sHelp + "</help></commandline>";
  LogCapture log;
  LibraryErrors errors;
  BehaviorCatalog catalog(WriteFile("names.xml", sModel));
  ASSERT_EQ(catalog.GetBehaviors().size(), sizeof kNames / sizeof *kNames + 1);
  for (std::size_t i = 0; i < sizeof kNames / sizeof *kNames; ++i) {
    BehaviorCatalog fresh(WriteFile("names.xml", sModel));
    const std::list<Behavior> behaviors = fresh.GetBehaviors();
    EXPECT_EQ(std::next(behaviors.begin(), static_cast<long>(i))->m_validOptions.size(), 1u) << kNames[i];
    EXPECT_EQ(fresh.MatchBehavior({{"o" + std::to_string(i), ""}}), kNames[i]);
    HelpEntry entry;
    ASSERT_TRUE(fresh.GetHelpData(kNames[i], entry)) << kNames[i];
    EXPECT_EQ(entry.m_strOption, CString(L"/o" + std::to_wstring(i))) << kNames[i];
  }
  EXPECT_EQ(catalog.GetBehaviors().back().m_validOptions.size(), 1u);
  EXPECT_EQ(errors.Count(), 0);

  // The installer model: a name never reaches another entry's support.
  InstallerDescription model(
      WriteFile("names-installer.xml",
                "<installer xmlns='urn:updpkg:installer'><support><group id=\"sil'ent\"/><listed id='force'/>"
                "</support><exitcodes><exitcode code='0' result='success'/></exitcodes></installer>"));
  EXPECT_TRUE(model.IsPackGroupSupported("sil'ent"));
  EXPECT_FALSE(model.IsPackGroupSupported("x' or '1'='1"));
  EXPECT_FALSE(model.IsListed("x' or @id='force"));
  EXPECT_EQ(model.GetExitCodeResult("1' or '1'='1"), "");
  EXPECT_EQ(errors.Count(), 0);
}

// 10,000 behaviors used to take 24 seconds to start: a query per behavior
// over all of them. The bound, in processor time, leaves room for a
// sanitizer build.
TEST(QueryNamesTest, TenThousandBehaviorsLoadInOnePass) {
  std::string sModel = "<commandline xmlns=\"urn:updpkg:commandline\"><behaviors>";
  for (int i = 0; i < 10000; ++i) {
    sModel += "<behavior name=\"b" + std::to_string(i) + "\"><option require=\"given\">o" + std::to_string(i) +
              "</option><option require=\"absent\">x</option></behavior>";
  }
  sModel +=
      "</behaviors><parameters><parameter name=\"l\"><option value=\"yes\">l</option></parameter>"
      "</parameters></commandline>";
  const std::string sPath = WriteFile("many.xml", sModel);
  LogCapture log;
  const auto start = testsupport::CpuTimeUsed();
  BehaviorCatalog catalog(sPath);
  EXPECT_EQ(catalog.MatchBehavior({{"o9999", ""}, {"l", "a.log"}}), "b9999");
  EXPECT_LT(testsupport::CpuTimeUsed() - start, std::chrono::seconds(5) * testsupport::kTimeScale);
  ASSERT_EQ(catalog.GetBehaviors().size(), 10000u);
  const std::list<Behavior> behaviors = catalog.GetBehaviors();
  EXPECT_EQ(std::next(behaviors.begin(), 5000)->m_invalidOptions.size(), 1u);
}

}  // namespace
