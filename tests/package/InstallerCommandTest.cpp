/*
 * Exercises how InstallerDescription turns an installer model into a command: picking one entry by
 * architecture, composing arguments from behavior and parameter elements, refusing values that
 * would split the argument string, rewriting MSI packages into an engine call, and building
 * payload and listing commands. Each case writes its model into the shared temporary folder with
 * WriteFile, builds an InstallerDescription from that path, and checks the InstallerCommand fields
 * together with the errors a LogCapture counted while alive. A failed build shows as IsEmpty plus
 * exactly one error line.
 */
#include <gtest/gtest.h>

#include "PackageTestSupport.h"
#include "package/InstallerDescription.h"

using namespace packagetest;

namespace {

using ParameterMap = std::map<std::string, std::string>;

// An empty sEntries gives an empty entries element, which the last EntrySelection row expects to
// fail.
std::string Model(const std::string& sEntries, const std::string& sBody) {
  return "<installer xmlns='urn:updpkg:installer'><entries>" + sEntries + "</entries>" + sBody + "</installer>";
}

struct EntryCase {
  const char* pEntries;
  const char* pExe;  // nullptr: the build fails with one level-3 line
  const char* pArgs;
};

// An x86 or 32bit entry is preferred to one without architecture, several args elements join with
// one space, and two entries of the same kind, or a 32bit and an x86 entry together, empty the
// command; a model with only a 64bit entry gives an empty executable but no error.
TEST(InstallerCommandTest, EntrySelection) {
  const EntryCase cases[] = {
      {"<entry><exe>plain</exe><args>-p</args></entry><entry arch='x86'><exe>x86</exe><args>-x</args></entry>", "x86",
       "-x"},
      {"<entry arch='32bit'><exe>b32</exe></entry><entry><exe>plain</exe></entry>", "b32", ""},
      {"<entry><exe>plain</exe><args>-p</args></entry>", "plain", "-p"},
      {"<entry arch='x86'><exe>x86</exe><args>-a</args><args>-b</args></entry>", "x86", "-a -b"},
      // the entry without architecture never borrows another entry's executable
      {"<entry arch='x86'><exe>x86</exe></entry><entry><args>-p</args></entry>", "x86", ""},
      // a 64-bit entry is checked but never chosen
      {"<entry arch='64bit'><exe>b64</exe><args>-w</args></entry>", "", ""},
      {"<entry arch='32bit'><exe>a</exe></entry><entry arch='32bit'><exe>b</exe></entry>", nullptr, nullptr},
      {"<entry arch='64bit'><exe>a</exe></entry><entry arch='64bit'><exe>b</exe></entry>", nullptr, nullptr},
      {"<entry><exe>a</exe></entry><entry><exe>b</exe></entry>", nullptr, nullptr},
      {"<entry arch='32bit'><exe>a</exe></entry><entry arch='x86'><exe>b</exe></entry><entry><exe>c</exe></entry>",
       nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const EntryCase& c : cases) {
    // A fresh capture per case, so CountErrors sees only this case's build.
    LogCapture log;
    // Every case overwrites entries.xml; this is fine because each model is built before the next
    // write.
    InstallerDescription model(
        WriteFile("entries.xml", Model(c.pEntries, "<behaviors><behavior name='b'/></behaviors>")));
    // Empty value and no parameters, so only the chosen entry fills m_strExe and m_strArgs.
    InstallerCommand command = model.GetInstallerCommand("b", "", {});
    if (c.pExe == nullptr) {
      EXPECT_TRUE(command.IsEmpty()) << c.pEntries;
      EXPECT_EQ(log.CountErrors(), 1) << c.pEntries;
      continue;
    }
    EXPECT_EQ(command.m_strExe, c.pExe) << c.pEntries;
    EXPECT_EQ(command.m_strArgs, c.pArgs) << c.pEntries;
    EXPECT_EQ(log.CountErrors(), 0) << c.pEntries;
  }
}

TEST(InstallerCommandTest, UnknownBehaviorGivesAnEmptyCommandNamingIt) {
  LogCapture log;
  InstallerDescription model(WriteFile("nobehavior.xml", Model("<entry><exe>setup</exe></entry>", "")));
  // The model has no behaviors element, so every name is unknown and the single error line must
  // name the requested one.
  EXPECT_TRUE(model.GetInstallerCommand("silent", "", {}).IsEmpty());
  EXPECT_EQ(log.CountErrors(), 1);
  EXPECT_TRUE(log.Contains(L"silent"));
}

struct ArgumentCase {
  const char* pElement;
  const char* pValue;
  const char* pExpected;
};

// The rows show the join order prefix, text, switch, value (prefix P, text I, switch S, value v
// give "PISv"); the value appears only with value='yes', quoted adds double quotes even around an
// absent value, wrap applies open and close inside the quotes, and cut keeps what precedes the
// last slash, leaving a value with no slash whole.
TEST(InstallerCommandTest, ArgumentElements) {
  const ArgumentCase cases[] = {
      {"<arg value='yes'/>", "/Data/x", "/Data/x"},
      {"<arg/>", "/Data/x", ""},  // without the value flag the value stays out
      {"<arg value='no'/>", "/Data/x", ""},
      {"<arg switch='--quiet'/>", "/Data/x", "--quiet"},
      {"<arg switch='--log=' value='yes'/>", "/Data/x", "--log=/Data/x"},
      {"<arg prefix='-D' value='yes'>NAME=</arg>", "v", "-DNAME=v"},
      {"<arg prefix='P' switch='S' value='yes'>I</arg>", "v", "PISv"},
      {"<quoted value='yes'/>", "/my folder/x", "\"/my folder/x\""},
      {"<quoted/>", "/my folder/x", "\"\""},
      {"<arg wrap='yes' open='[' close=']' value='yes'/>", "v", "[v]"},
      {"<quoted wrap='yes' open='&lt;' close='&gt;' value='yes'/>", "v", "<v>"},  // wrap before quotes
      {"<arg cut='yes' value='yes'/>", "/var/log/run.log", "/var/log"},
      {"<arg cut='yes' value='yes'/>", "plain", "plain"},
      {"<arg switch='-t ' value='yes'/>", "MixedCase", "-t MixedCase"},
  };
  for (const ArgumentCase& c : cases) {
    // The entry carries no args, so m_strArgs is exactly what the one element produces.
    std::string sBody = std::string("<behaviors><behavior name='b'>") + c.pElement + "</behavior></behaviors>";
    InstallerDescription model(WriteFile("argument.xml", Model("<entry><exe>setup</exe></entry>", sBody)));
    InstallerCommand command = model.GetInstallerCommand("b", c.pValue, {});
    EXPECT_EQ(command.m_strExe, "setup") << c.pElement;
    EXPECT_EQ(command.m_strArgs, c.pExpected) << c.pElement;
  }
}

// Both parameters feed one container, features, whose wrap yields FEATURES="..." and whose member
// carries the parameter's value; only alpha adds the second container, other, with a fixed member
// switch.
const char* kComposedBody = R"(
  <behaviors>
    <behavior name='b'><arg switch='-b'/><quoted value='yes'/></behavior>
  </behaviors>
  <parameters>
    <parameter name='zeta'>
      <arg switch='-z'/>
      <set><container wrap='yes' open='FEATURES=&quot;' close='&quot;'>features</container><member value='yes'/></set>
    </parameter>
    <parameter name='alpha'>
      <arg switch='-a'/>
      <set><container wrap='yes' open='FEATURES=&quot;' close='&quot;'>features</container><member value='yes'/></set>
      <set><container switch='--other='>other</container><member switch='o'/></set>
    </parameter>
  </parameters>)";

TEST(InstallerCommandTest, EntryBehaviorParametersAndContainersJoinInOrder) {
  InstallerDescription model(
      WriteFile("composed.xml", Model("<entry><exe>setup</exe><args>--base</args></entry>", kComposedBody)));
  // The map is given zeta first, yet -a precedes -z, and the features members come out as "A,Z":
  // alpha's, then zeta's.
  InstallerCommand command = model.GetInstallerCommand("b", "/Target Dir", {{"zeta", "Z"}, {"alpha", "A"}});
  // behavior elements, then parameters in name order, then the containers
  // once each, members joined in collection order
  EXPECT_EQ(command.m_strArgs, "--base -b \"/Target Dir\" -a -z FEATURES=\"A,Z\" --other=o");
  // With no parameters neither container appears, only the entry args and the behavior elements.
  EXPECT_EQ(model.GetInstallerCommand("b", "v", {}).m_strArgs, "--base -b \"v\"");
}

TEST(InstallerCommandTest, ValuesThatWouldSplitTheArgumentsFailTheBuild) {
  // An embedded double quote, a newline, a carriage return and a trailing backslash; each must
  // fail both as the behavior's quoted value and as alpha's member value.
  const char* kUnsafe[] = {"/tmp/a\" --evil", "/tmp/a\n--evil", "/tmp/a\r", "/tmp/dir\\"};
  InstallerDescription model(WriteFile("unsafe.xml", Model("<entry><exe>setup</exe></entry>", kComposedBody)));
  for (const char* pValue : kUnsafe) {
    LogCapture log;
    EXPECT_TRUE(model.GetInstallerCommand("b", pValue, {}).IsEmpty()) << pValue;
    EXPECT_EQ(log.CountErrors(), 1) << pValue;
    LogCapture parameterLog;
    EXPECT_TRUE(model.GetInstallerCommand("b", "ok", {{"alpha", pValue}}).IsEmpty()) << pValue;
    EXPECT_EQ(parameterLog.CountErrors(), 1) << pValue;
  }
  // The length argument keeps the embedded NUL that a plain literal would cut off.
  std::string sWithNul("a\0b", 3);
  EXPECT_TRUE(model.GetInstallerCommand("b", sWithNul, {}).IsEmpty());
  // a value that no element carries never reaches the installer: no failure
  EXPECT_FALSE(model.GetInstallerCommand("b", "ok", {{"unused", "x\"y"}}).IsEmpty());
}

struct MsiCase {
  const char* pExe;
  const char* pArgs;
  const char* pExpectedExe;
  const char* pExpectedArgs;
};

// A name ending in .msi, in any case, becomes msiexec with "/i name " before the args, keeping the
// space even when args are empty; an exact msiexec or msiexec.exe followed by spaces becomes
// msiexec, and the text after the run of spaces moves before the args with one space, so
// "msiexec.exe  /x app" with "/qn" gives "/x app /qn".
TEST(InstallerCommandTest, MsiNormalisation) {
  const MsiCase cases[] = {
      {"pkg/setup.msi", "/qn", "msiexec", "/i pkg/setup.msi /qn"},
      {"SETUP.MSI", "", "msiexec", "/i SETUP.MSI "},
      {"msiexec.exe /x app", "/qn", "msiexec", "/x app /qn"},
      {"msiexec /fa app", "", "msiexec", "/fa app "},
      {"msiexec.exe", "/i a.msi", "msiexec", "/i a.msi"},
      {"MSIEXEC /x", "", "MSIEXEC /x", ""},                     // the engine pattern is case-sensitive
      {"msiexec.exe  /x app", "/qn", "msiexec", "/x app /qn"},  // every space after the name is taken
      {"msiexec ", "/qn", "msiexec", " /qn"},
      {"msiexec.exe ", "", "msiexec", " "},
      {"msiexec\t/x", "", "msiexec\t/x", ""},  // only spaces end the name
      {"msiexec.exex /y", "", "msiexec.exex /y", ""},
      {"msiexec.exe.exe /a", "", "msiexec.exe.exe /a", ""},
      {"xmsiexec /a", "", "xmsiexec /a", ""},
      {"msiexec.ex /a", "", "msiexec.ex /a", ""},
      {"install.sh", "a b", "install.sh", "a b"},
      {"dir.msi/install.sh", "", "dir.msi/install.sh", ""},
  };
  for (const MsiCase& c : cases) {
    InstallerCommand command{c.pExe, c.pArgs};
    command.NormalizeMsiCommand();
    EXPECT_EQ(command.m_strExe, c.pExpectedExe) << c.pExe;
    EXPECT_EQ(command.m_strArgs, c.pExpectedArgs) << c.pExe;
  }
  // GetInstallerCommand applies the same rewrite to the chosen entry.
  InstallerDescription model(WriteFile("msi.xml", Model("<entry><exe>payload.msi</exe><args>/qn</args></entry>",
                                                        "<behaviors><behavior name='b'/></behaviors>")));
  InstallerCommand built = model.GetInstallerCommand("b", "", {});
  EXPECT_EQ(built.m_strExe, "msiexec");
  EXPECT_EQ(built.m_strArgs, "/i payload.msi /qn");
}

TEST(InstallerCommandTest, PayloadCommand) {
  InstallerDescription model(WriteFile("payload.xml", Model("", "<payload><exe>run.sh</exe></payload>")));
  // The raw argument text is passed on verbatim, quotes included, whereas a behavior value with a
  // double quote fails the build.
  InstallerCommand command = model.GetPayloadCommand("--raw \"text\"");
  EXPECT_EQ(command.m_strExe, "run.sh");
  EXPECT_EQ(command.m_strArgs, "--raw \"text\"");
  LogCapture log;
  // Without a payload element the command is empty and one error is logged.
  InstallerDescription without(WriteFile("nopayload.xml", Model("", "")));
  EXPECT_TRUE(without.GetPayloadCommand("--raw").IsEmpty());
  EXPECT_EQ(log.CountErrors(), 1);
}

TEST(InstallerCommandTest, ModelThatDoesNotLoadIsLoggedAndBuildsNothing) {
  // A model that cannot be read logs at construction, and later queries then answer empty instead
  // of throwing.
  LogCapture log;
  InstallerDescription model(TempFolder() + "/missing-installer.xml");
  EXPECT_GE(log.CountErrors(), 1);
  EXPECT_TRUE(model.GetInstallerCommand("silent", "", {}).IsEmpty());
  EXPECT_TRUE(model.GetSupportedBehaviors().empty());
  InstallerDescription embedded("");  // the test program carries no resources
  EXPECT_TRUE(embedded.GetInstallerCommand("silent", "", {}).IsEmpty());
}

TEST(InstallerCommandTest, CommandListBuildsEverySupportedBehavior) {
  InstallerDescription model(WriteFile("list.xml", Model("<entry><exe>setup</exe></entry>", kComposedBody)));
  // Each supported behavior is listed with its name padded before " : ", then the full command,
  // with "<folder>" in place of the behavior value and "<value>" for every parameter member, so
  // every parameter appears.
  EXPECT_EQ(model.BehaviorCommandList(),
            "                b : setup -b \"<folder>\" -a -z FEATURES=\"<value>,<value>\" --other=o\n");
}

}  // namespace
