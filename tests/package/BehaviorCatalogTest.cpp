#include "package/BehaviorCatalog.h"

#include <gtest/gtest.h>

#include "PackageTestSupport.h"
#include "package/ResourceData.h"

using namespace packagetest;

namespace {

using OptionMap = std::map<std::string, std::string>;

const char* kMatchingModel = R"(<commandline xmlns="urn:updpkg:commandline">
  <behaviors>
    <behavior name="first"><option require="given">a</option></behavior>
    <behavior name="second"><option require="given">a</option><option require="given">b</option></behavior>
    <behavior name="upper"><option require="given">Up</option></behavior>
    <behavior name="valued">
      <option require="given" value="yes">m</option><option require="given" value="yes">k</option>
    </behavior>
    <behavior capability="3"><option require="given">n</option></behavior>
    <behavior name="open" capability="21" support="always">
      <option require="absent">x</option><option require="other">q</option>
    </behavior>
  </behaviors>
  <parameters>
    <parameter name="pb"><option>b</option></parameter>
    <parameter name="pval"><option value="yes">v1</option><option value="yes">v2</option></parameter>
    <parameter name="ppart"><option>p1</option><option>p2</option></parameter>
    %EXTRA%
  </parameters>
</commandline>)";

std::string Model(const std::string& sExtraParameter) {
  std::string sModel = kMatchingModel;
  return sModel.replace(sModel.find("%EXTRA%"), 7, sExtraParameter);
}

struct MatchCase {
  OptionMap mapCommandLine;
  const char* pBehavior;
  const char* pValue;
  OptionMap mapParameters;
};

TEST(BehaviorCatalogTest, MatchingRules) {
  const MatchCase cases[] = {
      {{{"a", ""}}, "first", "", {}},
      // the earlier behavior wins over the more specific later one; b is a parameter's
      {{{"a", ""}, {"b", ""}}, "first", "", {{"pb", ""}}},
      // an option nobody accounts for drops the match
      {{{"a", ""}, {"z", ""}}, "", "", {}},
      // no valid options: matches whenever none of the invalid ones is given
      {{}, "open", "", {}},
      {{{"x", ""}}, "", "", {}},
      {{{"q", ""}}, "", "", {}},  // an option of unknown requirement is ignored, so q is unaccounted
      // names compare without regard to case, in the model and on the command line
      {{{"UP", ""}}, "upper", "", {}},
      // two valued options: the behavior value is the one whose key sorts first; case kept
      {{{"m", "/Data/M"}, {"k", "/Data/K"}}, "valued", "/Data/K", {}},
      // a behavior without a name is skipped
      {{{"n", ""}}, "", "", {}},
      // a parameter partly given is not taken, and its option counts against the match
      {{{"p1", ""}}, "", "", {}},
      {{{"v2", "B"}}, "", "", {}},
      // a parameter of two options counts once: the second option is unaccounted
      {{{"v2", "Second"}, {"v1", "First"}}, "", "", {}},
  };
  std::string sPath = WriteFile("matching.xml", Model(""));
  for (const MatchCase& c : cases) {
    BehaviorCatalog catalog(sPath);
    EXPECT_EQ(catalog.MatchBehavior(c.mapCommandLine), c.pBehavior) << c.mapCommandLine.size();
    EXPECT_EQ(catalog.GetBehaviorValue(), c.pValue);
    EXPECT_EQ(catalog.GetParameterValues(), c.mapParameters);
  }
}

TEST(BehaviorCatalogTest, ParameterWithoutOptionsIsAlwaysTakenAndFillsTheCount) {
  BehaviorCatalog catalog(WriteFile("always.xml", Model("<parameter name=\"pnone\"/>")));
  EXPECT_EQ(catalog.MatchBehavior({{"z", ""}}), "open");
  EXPECT_EQ(catalog.GetParameterValues(), (OptionMap{{"pnone", ""}}));

  // With the count made up, both valued options given: the later one in the
  // model gives the value.
  BehaviorCatalog second(WriteFile("always.xml", Model("<parameter name=\"pnone\"/>")));
  EXPECT_EQ(second.MatchBehavior({{"v2", "Second"}, {"v1", "First"}}), "open");
  EXPECT_EQ(second.GetParameterValues(), (OptionMap{{"pnone", ""}, {"pval", "Second"}}));
}

TEST(BehaviorCatalogTest, ModelRecordsKeepTheirAttributes) {
  BehaviorCatalog catalog(WriteFile("records.xml", Model("")));
  std::list<Behavior> behaviors = catalog.GetBehaviors();
  ASSERT_EQ(behaviors.size(), 5u);  // the nameless one is skipped
  const Behavior& first = behaviors.front();
  EXPECT_EQ(first.GetCapabilityBit(), "");
  EXPECT_EQ(first.GetSupport(), "none");
  const Behavior& open = behaviors.back();
  EXPECT_EQ(open.GetName(), "open");
  EXPECT_EQ(open.GetCapabilityBit(), "21");
  EXPECT_EQ(open.GetSupport(), "always");
  EXPECT_TRUE(open.GetValidOptions().empty());
  ASSERT_EQ(open.GetInvalidOptions().size(), 1u);
  EXPECT_EQ(open.GetInvalidOptions().front().GetKey(), "x");
  std::list<Parameter> parameters = catalog.GetParameters();
  ASSERT_EQ(parameters.size(), 3u);
  std::list<Option> options = (++parameters.begin())->GetOptions();
  ASSERT_EQ(options.size(), 2u);
  EXPECT_TRUE(options.front().RequiresValue());
  EXPECT_FALSE(parameters.front().GetOptions().front().RequiresValue());
}

const char* kResultModel = R"(<commandline xmlns="urn:updpkg:commandline">
  <results>
    <result key="success" id="success" category="SUCCESS" code="ok"/>
    <result key="zreboot" id="zreboot" category="REBOOT" code="restart"/>
    <result key="areboot" id="areboot" category="REBOOT" code="restart"/>
    <result key="success" id="success" category="LATER" code="bad"/>
    <result key="twice" code="double"/>
    <result id="nokey" category="NONE" code="ok"/>
  </results>
  <codes>
    <code id="ok">0</code><code id="restart">3010</code>
    <code id="double">7</code><code id="double">8</code><code id="bad">9</code>
  </codes>
  <help>
    <entry name="silent"><usage>/s</usage><description>Installs.</description><note>Note.</note></entry>
  </help>
</commandline>)";

TEST(BehaviorCatalogTest, ResultTableLookups) {
  BehaviorCatalog catalog(WriteFile("results.xml", kResultModel));
  const std::pair<const char*, const char*> references[] = {{"success", "0"}, {"zreboot", "3010"}, {"areboot", "3010"},
                                                            {"twice", ""},  // its reference selects two elements
                                                            {"nokey", ""},    {"unknown", ""}};
  for (const auto& c : references) EXPECT_EQ(catalog.LookupReferenceText(c.first), c.second) << c.first;
  EXPECT_EQ(catalog.ReverseLookupReferenceText("3010"), "areboot");  // first in key order
  EXPECT_EQ(catalog.ReverseLookupReferenceText("0"), "success");
  EXPECT_EQ(catalog.ReverseLookupReferenceText("1603"), "");
  EXPECT_EQ(catalog.LookupAttributePair("success"), "SUCCESS");  // the first occurrence wins
  EXPECT_EQ(catalog.LookupAttributePair("REBOOT"), "REBOOT");    // a paired text stands for itself
  EXPECT_EQ(catalog.LookupAttributePair("twice"), "");
  EXPECT_EQ(catalog.LookupAttributePair("nokey"), "");
}

TEST(BehaviorCatalogTest, HelpData) {
  BehaviorCatalog catalog(WriteFile("help.xml", kResultModel));
  HelpEntry entry;
  ASSERT_TRUE(catalog.GetHelpData("silent", entry));
  EXPECT_EQ(entry.m_strOption, CString(L"/s"));
  EXPECT_EQ(entry.m_strDescription, CString(L"Installs."));
  EXPECT_EQ(entry.m_strExample, CString(L""));
  EXPECT_EQ(entry.m_strNote, CString(L"Note."));
  HelpEntry none;
  EXPECT_FALSE(catalog.GetHelpData("extract", none));
  EXPECT_EQ(none.m_strOption, CString(L""));
}

TEST(BehaviorCatalogTest, ModelThatDoesNotLoadThrowsAfterAnErrorLine) {
  {
    LogCapture log;
    EXPECT_THROW(BehaviorCatalog(TempFolder() + "/missing.xml"), XmlException);
    EXPECT_TRUE(log.Contains(L"missing.xml"));
  }
  // The test program carries no resources, so the embedded model is missing.
  const void* pData = &pData;
  std::size_t nSize = 1;
  EXPECT_FALSE(LoadResourceData("CMDLINE", pData, nSize));
  EXPECT_EQ(pData, nullptr);
  EXPECT_EQ(nSize, 0u);
  LogCapture log;
  EXPECT_THROW(BehaviorCatalog(""), XmlException);
  EXPECT_EQ(log.CountErrors(), 1);
}

}  // namespace
