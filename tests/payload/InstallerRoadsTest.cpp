// Which installer a package starts, from where, under what name and for how
// long: the maker's roads chosen by the system's build number, the
// payload's installer in its sub-folder, the folder check, and the
// installer's time-out. Packages are built and run as processes; the
// installers are scripts that record what they were given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/TestFiles.h"

namespace fs = std::filesystem;

namespace {

using testfiles::ReadLog;
using testfiles::ReadText;
using testfiles::WriteText;

const std::string kBin = UPDPKG_BIN_DIR;
const std::string kSample = std::string(UPDPKG_SOURCE_DIR) + "/resources/sample";

// Finds what it needs beside itself through its own name, as installers
// do, then records who it is, its name, its folder and its arguments.
const char* const kInstaller = R"SH(#!/bin/sh
here=$(dirname "$0")
. "$here/common.sh"
{
  printf 'who=%s\n' "$who"
  printf 'zero=%s\n' "$0"
  printf 'cwd=%s\n' "$(pwd -P)"
  for a in "$@"; do printf '[%s]\n' "$a"; done
} > "$UPDPKG_TEST_OUT"
sleep "${UPDPKG_TEST_SLEEP:-0}"
# An installer that must outlast its time-out never ends on its own, so no
# load on the machine can end it in time; the test ends it afterwards.
if [ -n "$UPDPKG_TEST_STOP" ]; then
  while [ ! -e "$UPDPKG_TEST_STOP" ]; do sleep 0.05; done
fi
)SH";

// The behaviors of the roads under test, added to the sample's model.
const char* const kBehaviors =
    "    <behavior name=\"longrun\"><option require=\"given\">lr</option></behavior>\n"
    "    <behavior name=\"payloadsub\"><option require=\"given\">ps</option></behavior>\n"
    "    <behavior name=\"oscheck\"><option require=\"given\" value=\"yes\">oc</option></behavior>\n";

// The installer model: the package element, the payload's installer, and
// further elements (time-out, build numbers, system codes).
std::string Model(const std::string& sPackage, const std::string& sMore, const std::string& sExe = "install.sh") {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<installer xmlns="urn:updpkg:installer">
  )" + sPackage +
         R"(
  <entries><entry><exe>)" +
         sExe + R"(</exe><args>/quiet</args></entry></entries>
  <behaviors><behavior name="silent"/><behavior name="interact"/><behavior name="longrun"/><behavior name="payloadsub"/>
    <behavior name="oscheck"/></behaviors>
  <support><group id="silent"/></support>
  )" + sMore +
         R"(
  <exitcodes><exitcode code="0" result="success"/></exitcodes>
</installer>
)";
}

const std::string kScriptPackage = R"(<package type="script" specversion="1.0"/>)";
const std::string kMakerPackage = R"(<package type="maker" specversion="3.0" grouping="maker-bundle"/>)";

// One value of the installer's record ("who", "zero", "cwd").
std::string Recorded(const std::string& sRecord, const std::string& sKey) {
  const std::size_t nAt = sRecord.find(sKey + "=");
  if (nAt == std::string::npos) return std::string();
  const std::size_t nStart = nAt + sKey.size() + 1;
  return sRecord.substr(nStart, sRecord.find('\n', nStart) - nStart);
}

// Where the installer's $0 leads: its own name is taken from its start
// folder, a full path as it stands.
std::string ZeroPath(const std::string& sRecord) {
  const fs::path zero = Recorded(sRecord, "zero");
  return (zero.is_absolute() ? zero : (fs::path(Recorded(sRecord, "cwd")) / zero)).lexically_normal().string();
}

class InstallerRoadsTest : public testfiles::RunFoldersTest {
 protected:
  InstallerRoadsTest() : RunFoldersTest("updpkg-roads-e2e") {}

  // A package with this installer model whose payload holds the installer
  // and its common.sh at the top and in the sub-folder `payload`, and the
  // maker's installer.
  std::string MakePackage(const std::string& sModel, std::map<std::string, std::string> files = {}) {
    const std::string sDir = m_sRoot + "/pkg" + std::to_string(++m_nPackages);
    fs::create_directories(sDir + "/payload/payload");
    fs::copy_file(kSample + "/pkginfo.xml", sDir + "/pkginfo.xml");
    fs::copy(kSample + "/helpers", sDir + "/helpers");
    std::string sCommandLine = ReadText(kSample + "/cmdline.xml");
    sCommandLine.insert(sCommandLine.find("    <behavior name=\"interact\">"), kBehaviors);
    WriteText(sDir + "/cmdline.xml", sCommandLine);
    WriteText(sDir + "/installer.xml", sModel);
    files.insert({{"install.sh", kInstaller},
                  {"payload/install.sh", kInstaller},
                  {"payload/common.sh", "who=sub\n"},
                  {"maker-setup.run", kInstaller},
                  // Only an engine could run it; the builder wants it in the payload.
                  {"setup.msi", "not a program\n"},
                  // The maker's installer is told apart by its own name.
                  {"common.sh", "who=top\n[ \"${0##*/}\" = maker-setup.run ] && who=maker\n"}});
    for (const auto& file : files) {
      WriteText(sDir + "/payload/" + file.first, file.second);
      fs::permissions(sDir + "/payload/" + file.first, fs::perms(0755));
    }
    const std::string sOut = m_sRoot + "/package" + std::to_string(m_nPackages);
    const std::string sCommand =
        kBin + "/updpkg-build --package " + sDir + " --out " + sOut + " --runner " + kBin + "/updpkg >/dev/null 2>&1";
    EXPECT_EQ(std::system(sCommand.c_str()), 0);
    return sOut;
  }

  void SetSystem(const std::string& sOsRecord) { WriteText(m_sMachine + "/os.txt", sOsRecord); }

  int Run(const std::string& sPackage, const std::vector<std::string>& vArgs, const std::string& sEnv = "") {
    std::remove(Out().c_str());
    std::remove(Log().c_str());
    std::string sCommand = "cd '" + m_sRoot + "' && env UPDPKG_DATA='" + m_sData + "' UPDPKG_MACHINE='" + m_sMachine +
                           "' UPDPKG_TEST_OUT='" + Out() + "' " + sEnv + " '" + sPackage + "'";
    for (const std::string& sArg : vArgs) sCommand += " '" + sArg + "'";
    sCommand += " '/l=" + Log() + "' >/dev/null 2>'" + Err() + "'";
    const int nStatus = std::system(sCommand.c_str());
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
  }

  std::string Out() const { return m_sRoot + "/recorded.txt"; }
  std::string Log() const { return m_sRoot + "/run.log"; }
  std::string Err() const { return m_sRoot + "/stderr.txt"; }
  std::string WorkRoot() const { return fs::canonical(m_sData).string() + "/updpkg-work/"; }

  int m_nPackages = 0;
};

// An installer started from the work folder knows where it lies: $0 is its
// path there, so the files beside it are found through it, on the shell
// road (its name in its start folder) and on the build-number road that
// starts the package's own installer by its full path from the sub-folder.
TEST_F(InstallerRoadsTest, ScriptInstallerFindsTheFilesBesideIt) {
  struct Case {
    const char* pName;
    std::string sPackage;
    const char* pWho;
    const char* pPlace;  // below the work folder
    bool bFullPath;      // $0 is the full path, else the installer's own name
  };
  SetSystem("Version = 10.0.19045\nBuildNumber = 19045\n");
  const std::string sNoBase = R"(<osbuilds><base entry="1" kind="base" build="22000"/></osbuilds>)";
  for (const Case& c : {Case{"shell road", Model(kScriptPackage, ""), "top", "/install.sh", false},
                        Case{"full path first", Model(kMakerPackage, sNoBase), "sub", "/payload/install.sh", true}}) {
    SCOPED_TRACE(c.pName);
    ASSERT_EQ(Run(MakePackage(c.sPackage), {"/s"}), 0) << ReadLog(Log());
    const std::string sRecord = ReadText(Out());
    EXPECT_EQ(Recorded(sRecord, "who"), c.pWho) << sRecord;
    EXPECT_EQ(fs::path(Recorded(sRecord, "zero")).is_absolute(), c.bFullPath) << sRecord;
    const std::string sZero = ZeroPath(sRecord);
    ASSERT_EQ(sZero.rfind(WorkRoot(), 0), 0u) << sRecord;
    EXPECT_EQ(sZero.substr(sZero.size() - std::strlen(c.pPlace)), c.pPlace) << sRecord;
    EXPECT_EQ(Recorded(sRecord, "cwd"), fs::path(sZero).parent_path().string()) << sRecord;
  }
}

// On the shell road a binary's argument 0 is its name as the package gives
// it, as a script's $0 is: a copy of cp copies its own command line.
TEST_F(InstallerRoadsTest, ABinaryOnTheShellRoadHasItsNameAsArgumentZero) {
  std::string sModel = Model(kScriptPackage, "", "copy.bin");
  sModel.replace(sModel.find("/quiet"), std::string("/quiet").size(), "/proc/self/cmdline " + Out());
  ASSERT_EQ(Run(MakePackage(sModel, {{"copy.bin", ReadText("/bin/cp")}}), {"/s"}), 0) << ReadLog(Log());
  const std::string sCommandLine = ReadText(Out());
  EXPECT_EQ(sCommandLine.substr(0, sCommandLine.find('\0')), "copy.bin") << sCommandLine;
}

// The maker's bundle on a system with a build number: the maker's installer
// for the best base build not above the system's (layout B), else the
// package's own installer from the sub-folder; below major version 10 the
// payload's installer as usual; without a build number or usable base
// builds nothing runs.
TEST_F(InstallerRoadsTest, BuildNumberChoosesTheInstaller) {
  struct Case {
    const char* pName;
    const char* pSystem;
    std::string sBuilds;
    int nStatus;
    const char* pWho;       // empty: nothing ran
    const char* pArgument;  // an argument the installer got
    const char* pLogLine;
  };
  const std::string kWin10 = "Version = 10.0.19045\nBuildNumber = 19045\n";
  auto bases = [](const char* pFirst, const char* pSecond) {
    std::string sBases = std::string("<osbuilds><base entry=\"1\" kind=\"base\" build=\"") + pFirst + "\"/>";
    if (pSecond) sBases += std::string("<base entry=\"2\" kind=\"base\" build=\"") + pSecond + "\"/>";
    return sBases + "</osbuilds>";
  };
  const Case cases[] = {
      {"layout B", kWin10.c_str(), bases("19045", nullptr), 0, "maker", "[/base=19045]", "Base build found"},
      {"best base build", kWin10.c_str(), bases("17763", "19041"), 0, "maker", "[/base=19041]", "Base build found"},
      {"best below a later one", kWin10.c_str(), bases("22000", "17763"), 0, "maker", "[/base=17763]",
       "Base build found"},
      {"no base build low enough", kWin10.c_str(), bases("22000", nullptr), 0, "sub", "[/quiet]",
       "No base build: the package's own installer"},
      {"major below 10", "Version = 6.3.9600\nBuildNumber = 9600\n", bases("9600", nullptr), 0, "top", "[/quiet]",
       "System major: 6"},
      {"no build number", "Version = 10.0.19045\n", bases("19045", nullptr), 1, "", "",
       "No build number of the system"},
      {"no base build entry", kWin10.c_str(), "", 1, "", "", "Base build numbers missing or invalid"},
      {"base build not a number", kWin10.c_str(), bases("19O45", nullptr), 1, "", "",
       "Base build numbers missing or invalid"},
      {"supported build not a number", kWin10.c_str(),
       "<osbuilds><build number=\"19045a\"/><base entry=\"1\" kind=\"base\" build=\"19045\"/></osbuilds>", 1, "", "",
       "Supported build numbers invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pName);
    SetSystem(c.pSystem);
    const std::string sPackage = MakePackage(Model(kMakerPackage, c.sBuilds));
    EXPECT_EQ(Run(sPackage, {"/s"}), c.nStatus) << ReadLog(Log());
    const std::string sRecord = ReadText(Out());
    EXPECT_EQ(Recorded(sRecord, "who"), c.pWho) << sRecord;
    EXPECT_NE(sRecord.find(c.pArgument), std::string::npos) << sRecord;
    if (std::string(c.pWho) == "maker") {
      EXPECT_NE(sRecord.find("[/folder=" + WorkRoot()), std::string::npos) << sRecord;
    }
    EXPECT_NE(ReadLog(Log()).find(c.pLogLine), std::string::npos) << ReadLog(Log());
  }
}

// A package built for the installer engine, on a system without one, on
// the shell road and on the direct start from the sub-folder: nothing
// starts, and the run's console line says that the engine is missing.
TEST_F(InstallerRoadsTest, MsiInstallerNamesTheMissingEngine) {
  if (fs::exists("/usr/bin/msiexec")) GTEST_SKIP() << "this system has an installer engine";
  struct Case {
    const char* pName;
    std::string sPackage;
    const char* pConsole;
  };
  SetSystem("Version = 10.0.19045\nBuildNumber = 19045\n");
  const std::string sNoBase = R"(<osbuilds><base entry="1" kind="base" build="22000"/></osbuilds>)";
  for (const Case& c : {Case{"shell road", Model(kScriptPackage, "", "setup.msi"),
                             "the installer could not be started: msiexec: no installer engine on this system"},
                        Case{"direct start", Model(kMakerPackage, sNoBase, "setup.msi"),
                             "the installer could not be started: msiexec: no installer engine on this system"}}) {
    SCOPED_TRACE(c.pName);
    EXPECT_EQ(Run(MakePackage(c.sPackage), {"/s"}), 1);
    EXPECT_FALSE(fs::exists(Out()));
    EXPECT_NE(ReadText(Err()).find(c.pConsole), std::string::npos) << ReadText(Err());
    EXPECT_EQ(ReadLog(Log()).find("Program name without an extension"), std::string::npos) << ReadLog(Log());
  }
}

// The installer's time-out, on a clock where an hour lasts a second: 900 s
// by default, 7200 s for the long run, which only a longer time-out of the
// package changes; a package's time-out of more than 2147483 s, or one that
// is not a positive number, is not used. An installer that outlives its
// time-out is left running and the run fails; one that ends before it
// succeeds.
TEST_F(InstallerRoadsTest, TimeOutRule) {
  struct Case {
    const char* pTimeout;  // null: the model has none
    const char* pOption;
    const char* pLine;  // the time-out the log gives
    bool bTooLarge;     // the log says the package's was refused
    bool bTimedOut;
  };
  const char* const kDefault = "Time-out: default, 900 s";
  const char* const kLongRun = "Time-out: long run, 7200 s";
  const Case cases[] = {
      {nullptr, "/s", kDefault, false, true},
      {nullptr, "/lr", kLongRun, false, false},
      {"600", "/s", "Time-out: package 600 s, 600000 ms", false, true},
      {"600", "/lr", kLongRun, false, false},
      {"7200", "/lr", kLongRun, false, false},
      {"7201", "/lr", "Time-out: long run 7201 s, 7201000 ms", false, false},
      {"9000", "/s", "Time-out: package 9000 s, 9000000 ms", false, false},
      {"9000", "/lr", "Time-out: long run 9000 s, 9000000 ms", false, false},
      {"0", "/s", kDefault, false, true},
      {"-5", "/s", kDefault, false, false},
      {"soon", "/s", kDefault, false, false},
      {"2147483", "/s", "Time-out: package 2147483 s, 2147483000 ms", false, false},
      {"2147484", "/s", kDefault, true, true},
      {"2147484", "/lr", kLongRun, true, false},
  };
  std::map<std::string, std::string> packages;
  int nCase = 0;
  for (const Case& c : cases) {
    const std::string sTimeout = c.pTimeout ? c.pTimeout : "none";
    SCOPED_TRACE(sTimeout + " " + c.pOption);
    if (packages.count(sTimeout) == 0) {
      const std::string sExecution =
          c.pTimeout ? std::string("<execution timeout=\"") + c.pTimeout + "\"/>" : std::string();
      packages[sTimeout] = MakePackage(Model(kScriptPackage, sExecution));
    }
    // A time-out that must pass is a fraction of a second and its installer
    // never ends; one that must not is the real one, minutes at least, and
    // its installer ends at once. The log's line tells which time-out was
    // chosen.
    WriteText(m_sMachine + "/clock.txt", c.bTimedOut ? "scale = 3600\n" : "scale = 1\n");
    const std::string sStop = m_sRoot + "/stop" + std::to_string(++nCase);
    const int nStatus =
        Run(packages[sTimeout], {c.pOption, "/debug"}, c.bTimedOut ? "UPDPKG_TEST_STOP='" + sStop + "'" : "");
    WriteText(sStop, "");
    const std::string sLog = ReadLog(Log());
    EXPECT_EQ(nStatus, c.bTimedOut ? 1 : 0) << sLog;
    EXPECT_NE(sLog.find(std::string(c.pLine) + "\r\n"), std::string::npos) << sLog;
    EXPECT_EQ(sLog.find("Execution time-out too large, ignored") != std::string::npos, c.bTooLarge);
    EXPECT_EQ(sLog.find("Installer still running after the time-out") != std::string::npos, c.bTimedOut);
  }
}

// The sub-folder behavior starts the payload's installer from the payload's
// sub-folder only for the maker's bundle of the maker's type; otherwise,
// and for every other behavior, from the work folder.
TEST_F(InstallerRoadsTest, SubFolderOnlyForTheMakersBundle) {
  struct Case {
    const char* pPackage;
    const char* pOption;
    const char* pWho;
  };
  const Case cases[] = {
      {R"(<package type="maker" specversion="3.0" grouping="maker-bundle"/>)", "/ps", "sub"},
      {R"(<package type="MAKER" specversion="1.0" grouping="maker-bundle"/>)", "/ps", "sub"},
      {R"(<package type="script" specversion="3.0" grouping="maker-bundle"/>)", "/ps", "top"},
      {R"(<package type="maker" specversion="1.0" grouping="maker"/>)", "/ps", "top"},
      {R"(<package type="maker" specversion="1.0" grouping="Maker-Bundle"/>)", "/ps", "top"},
      {R"(<package type="maker" specversion="1.0" grouping="maker-bundle"/>)", "/s", "top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pPackage) + " " + c.pOption);
    ASSERT_EQ(Run(MakePackage(Model(c.pPackage, "")), {c.pOption}), 0) << ReadLog(Log());
    const std::string sRecord = ReadText(Out());
    EXPECT_EQ(Recorded(sRecord, "who"), c.pWho) << sRecord;
    EXPECT_EQ(Recorded(sRecord, "cwd"), fs::path(ZeroPath(sRecord)).parent_path().string()) << sRecord;
  }
}

// The folder check looks for a folder per system code below the behavior's
// value after the installer ran, names the missing ones in one line, and
// leaves the result as the installer made it.
TEST_F(InstallerRoadsTest, FolderCheckNamesMissingSystemFolders) {
  const std::string sPackage = MakePackage(
      Model(kScriptPackage, R"(<oscodes><os code="W10" qualifier="x64"/><os code="W11"/><os code="W11" qualifier="arm"/>
                         <os code="W7" qualifier="x86"/></oscodes>)"));
  const std::string sTarget = m_sRoot + "/target";
  struct Case {
    std::vector<const char*> vFolders;
    const char* pLine;
  };
  const Case cases[] = {
      {{"os-W10-x64", "os-W11-arm", "os-W7-x86"}, "Every system folder exists\r\n"},
      {{"os-W11-arm"}, "System folders missing for codes: W10-x64, W7-x86, \r\n"},
      {{}, "System folders missing for codes: W10-x64, W11-arm, W7-x86, \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pLine);
    fs::remove_all(sTarget);
    fs::create_directories(sTarget);
    for (const char* pFolder : c.vFolders) fs::create_directory(sTarget + "/" + pFolder);
    EXPECT_EQ(Run(sPackage, {"/oc=" + sTarget}), 0);
    EXPECT_NE(ReadLog(Log()).find(c.pLine), std::string::npos) << ReadLog(Log());
    EXPECT_EQ(Recorded(ReadText(Out()), "who"), "top");
  }
}

}  // namespace
