// The HTML dialog end to end: packages built from the sample, run with no
// options under the scripted host of the machine profile; the pages are read
// from the host's dumps, the boxes and choosers from its report, the rest
// from the log, the target folder and a stand-in desktop opener.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// The packages and the target of these tests, in a folder of their own:
// other tests of the program build packages of the same names.
const Sandbox& DialogFolder() {
  static Sandbox folder;
  return folder;
}

// Where the packages install: inside the test program's own folder.
std::string TargetFolder() { return DialogFolder().Sub("target"); }

void ReplaceAll(std::string& sText, const std::string& sOld, const std::string& sNew) {
  for (std::size_t n = sText.find(sOld); n != std::string::npos; n = sText.find(sOld, n + sNew.size())) {
    sText.replace(n, sOld.size(), sNew);
  }
}

void EditFile(const std::string& sPath, const std::string& sOld, const std::string& sNew) {
  std::string sText = ReadBytes(sPath);
  ASSERT_NE(sText.find(sOld), std::string::npos) << sPath << ": " << sOld;
  ReplaceAll(sText, sOld, sNew);
  WriteBytes(sPath, sText);
}

// The sample package installing into TargetFolder(), after the edit of its
// package folder and, when given, of a copy of the program's resources.
std::string BuildSample(const std::string& sTag, const std::function<void(const std::string&)>& editPackage,
                        const std::function<void(const std::string&)>& editResources = nullptr) {
  const std::string sFolder = DialogFolder().Sub(sTag);
  fs::copy(SamplePackageFolder(), sFolder, fs::copy_options::recursive);
  EditFile(sFolder + "/installer.xml", "/opt/updpkg-sample", TargetFolder());
  if (editPackage) editPackage(sFolder);
  const std::string sOut = DialogFolder().Sub(sTag + "-pkg");
  if (!editResources) return BuildPackage(sFolder, sOut);
  const std::string sResources = DialogFolder().Sub(sTag + "-resources");
  fs::copy(SourcePath("resources"), sResources, fs::copy_options::recursive);
  fs::remove_all(sResources + "/sample");
  editResources(sResources);
  Sandbox scratch;
  RunResult result =
      scratch.Run(BinPath("updpkg-build"), {"--package", sFolder, "--out", sOut, "--resources", sResources});
  EXPECT_EQ(result.nExitStatus, 0) << result.sErr;
  return sOut;
}

const std::string& Package() {
  static const std::string sPath = BuildSample("plain", nullptr);
  return sPath;
}

class Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(TargetFolder());
    // The desktop opener notes what it was asked to open.
    const std::string sBin = m_sandbox.Sub("bin");
    fs::create_directories(sBin);
    WriteBytes(sBin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + Opened() + "\"\n");
    fs::permissions(sBin + "/xdg-open", fs::perms::owner_all);
    const char* pPath = std::getenv("PATH");
    m_sandbox.SetVariable("PATH", sBin + ":" + (pPath ? pPath : "/usr/bin:/bin"));
  }

  // Runs the package with no options under the script.
  RunResult Play(const std::string& sScript, const std::string& sPackage = Package()) {
    m_sandbox.WriteProfileFile("dialog-script.txt", sScript);
    return m_sandbox.Run(sPackage, {"/l=" + Log()});
  }
  std::string Log() const { return m_sandbox.Sub("run.log"); }
  std::wstring LogText() const { return DecodeUtf16(ReadBytes(Log()), 2); }
  std::size_t LogCount(const std::wstring& sText) const {
    const std::wstring sLog = LogText();
    std::size_t nCount = 0;
    for (std::size_t n = sLog.find(sText); n != std::wstring::npos; n = sLog.find(sText, n + 1)) ++nCount;
    return nCount;
  }
  std::string Page(const std::string& sDump) const { return ReadBytes(m_sandbox.MachineFolder() + "/" + sDump); }
  std::string Opened() const { return m_sandbox.Sub("opened.txt"); }
  bool Installed() const { return fs::exists(TargetFolder() + "/installed.txt"); }
  std::size_t Installs() const { return LogCount(L"installing into"); }

  Sandbox m_sandbox;
};

bool Holds(const std::string& sText, const std::string& sPart) { return sText.find(sPart) != std::string::npos; }
bool Holds(const std::wstring& sText, const std::wstring& sPart) { return sText.find(sPart) != std::wstring::npos; }

TEST_F(Dialog, InstallThroughClicksShowsTheResultAndTheLinkOpensTheLog) {
  RunResult result = Play("dump main.html\nclick installbutton\ndump result.html\nclick openlink\n");
  EXPECT_EQ(result.nExitStatus, 0) << result.sErr;
  EXPECT_TRUE(Installed());
  EXPECT_EQ(Installs(), 1u);

  const std::string sMain = Page("main.html");
  EXPECT_TRUE(Holds(sMain, "<span id=\"pkgname\">Sample update package</span>")) << sMain;
  EXPECT_TRUE(Holds(sMain, "<div class=\"headline\" id=\"header\">System Software update</div>")) << sMain;
  EXPECT_TRUE(Holds(sMain, "<span class=\"version\" id=\"version\">1.0.0 A01</span>")) << sMain;
  EXPECT_TRUE(Holds(sMain, "<img class=\"logo\" src=\"brand.svg\" alt=\"brand\">")) << sMain;
  EXPECT_TRUE(Holds(sMain, "title=\"Installs the update now\">Install</a>")) << sMain;
  EXPECT_TRUE(Holds(LogText(), L"Logo file: brand.svg"));

  const std::string sResult = Page("result.html");
  EXPECT_TRUE(Holds(sResult, "<div id=\"resultpanel\" class=\"ok\">")) << sResult;
  EXPECT_TRUE(Holds(sResult, "<span class=\"badge ok\">\u2713</span>")) << sResult;
  EXPECT_TRUE(Holds(sResult, "id=\"resultmessage\">The update was installed.</div>")) << sResult;
  EXPECT_TRUE(Holds(sResult, "title=\"Opens the log file of this update\">View the log file</a>")) << sResult;
  EXPECT_EQ(ReadBytes(Opened()), Log() + "\n");
}

// Without a desktop opener the link says so in a box, with the log's place.
TEST_F(Dialog, TheLogLinkWithoutAnOpenerSaysSo) {
  // The installer's tools stay on the path; a test machine with an opener
  // of its own there has nothing to show.
  if (fs::exists("/usr/bin/xdg-open") || fs::exists("/bin/xdg-open")) GTEST_SKIP() << "this machine has xdg-open";
  m_sandbox.SetVariable("PATH", "/usr/bin:/bin");
  RunResult result = Play("click installbutton\nclick openlink\n");
  EXPECT_TRUE(Installed());
  EXPECT_TRUE(Holds(result.sErr,
                    "dialog: message box [Sample update package] type 0x30: The log cannot be shown. "
                    "No program opens this file here: the desktop's opener (xdg-open) is not installed"))
      << result.sErr;
  EXPECT_TRUE(Holds(result.sErr, "The log is " + Log())) << result.sErr;
}

TEST_F(Dialog, AFailedInstallShowsTheFailureTexts) {
  // The target lies below a file, so the installer cannot write it.
  static const std::string sPackage = BuildSample("blocked", [](const std::string& sFolder) {
    EditFile(sFolder + "/installer.xml", TargetFolder(), "/dev/null/target");
  });
  Play("click installbutton\ndump result.html\n", sPackage);
  const std::string sResult = Page("result.html");
  EXPECT_TRUE(Holds(sResult, "<span class=\"badge fail\">\u2717</span>")) << sResult;
  EXPECT_TRUE(Holds(sResult, "id=\"resultmessage\">The update could not be installed.</div>")) << sResult;
  EXPECT_TRUE(Holds(sResult, "title=\"The log file tells which step failed and why\">See the log file")) << sResult;
  EXPECT_TRUE(Holds(sResult, ">View the log file</a>")) << sResult;
}

// "Once more" after a failed install runs the installer again, and the
// second run is judged by itself, not by the first one's failure.
TEST_F(Dialog, OnceMoreAfterAFailedInstallIsJudgedByItself) {
  static const std::string sMarker = DialogFolder().Sub("second-try");
  static const std::string sPackage = BuildSample("second", [](const std::string& sFolder) {
    EditFile(sFolder + "/payload/install.sh", "#!/bin/sh\n",
             "#!/bin/sh\n[ -e '" + sMarker + "' ] || { : > '" + sMarker + "'; exit 3; }\n");
  });
  fs::remove(sMarker);
  RunResult result = Play("click installbutton\ndump first.html\nclick continue\ndump result.html\n", sPackage);
  EXPECT_TRUE(Holds(Page("first.html"), "The update could not be installed.")) << Page("first.html");
  EXPECT_TRUE(Holds(Page("result.html"), "id=\"resultmessage\">The update was installed.")) << Page("result.html");
  EXPECT_TRUE(Installed());
  EXPECT_EQ(result.nExitStatus, 0) << result.sErr;
}

TEST_F(Dialog, AnInstallThatNeedsARestartSaysSo) {
  static const std::string sPackage = BuildSample("reboot", [](const std::string& sFolder) {
    EditFile(sFolder + "/installer.xml", "<exitcode code=\"0\" result=\"success\"/>",
             "<exitcode code=\"0\" result=\"reboot\"/>");
  });
  Play("click installbutton\ndump result.html\n", sPackage);
  const std::string sResult = Page("result.html");
  EXPECT_TRUE(Holds(sResult, "<div id=\"resultpanel\" class=\"boot\">")) << sResult;
  EXPECT_TRUE(Holds(sResult, "<span class=\"badge boot\">\u21bb</span>")) << sResult;
  EXPECT_TRUE(Holds(sResult, "The update was installed. Restart the computer to finish it.")) << sResult;
  EXPECT_TRUE(Holds(sResult, ">View the log file</a>")) << sResult;
}

// Binding display data, to be run on a machine that is not listed.
const std::string& BindingPackage() {
  static const std::string sPackage =
      BuildSample("binding", [](const std::string& sFolder) { CopyBindingDisplayData(sFolder); });
  return sPackage;
}
const char* const kUnlistedOs = "Version = 12.0.5\nBuildNumber = 5\n";

TEST_F(Dialog, AnInstallThePreparationStepRefusesIsNotRunAndReportedAsFailed) {
  const std::string& sPackage = BindingPackage();
  m_sandbox.WriteProfileFile("os.txt", kUnlistedOs);
  RunResult result = Play("click installbutton\ndump result.html\n", sPackage);
  EXPECT_FALSE(Installed());
  EXPECT_EQ(Installs(), 0u);
  EXPECT_NE(result.nExitStatus, 0);
  EXPECT_TRUE(Holds(LogText(), L"The preparation step refused the install"));
  EXPECT_TRUE(Holds(Page("result.html"), "The update could not be installed.")) << Page("result.html");
}

TEST_F(Dialog, ExtractThroughClicksOpensTheExtractedFolder) {
  const std::string sFolder = m_sandbox.Sub("files");
  RunResult result = Play("folder " + sFolder + "\nclick extractbutton\ndump result.html\nclick openlink\n");
  EXPECT_EQ(result.nExitStatus, 0) << result.sErr;
  EXPECT_TRUE(fs::exists(sFolder + "/install.sh"));
  EXPECT_FALSE(Installed());
  EXPECT_TRUE(Holds(result.sErr, "dialog: folder chooser [Choose the folder to extract the files to:] at " +
                                     fs::canonical(m_sandbox.Path()).string()))
      << result.sErr;
  const std::string sResult = Page("result.html");
  EXPECT_TRUE(Holds(sResult, "id=\"resultmessage\">The files were extracted.</div>")) << sResult;
  EXPECT_TRUE(Holds(sResult, "title=\"Opens the folder with the extracted files\">Open the folder</a>")) << sResult;
  EXPECT_EQ(ReadBytes(Opened()), fs::canonical(sFolder).string() + "\n");
}

// The chooser opens in the folder the package was started in, else in the
// user's home, never on the program's data; the program's own folders are
// refused as a target with a box, and nothing is written there.
TEST_F(Dialog, TheFolderChooserKeepsAwayFromTheProgramsData) {
  const std::string sData = fs::canonical(m_sandbox.DataFolder()).string();
  m_sandbox.SetVariable("HOME", m_sandbox.Path());
  for (const std::string& sTarget : {sData, sData + "/updpkg-work", sData + "/updpkg/logs"}) {
    SCOPED_TRACE(sTarget);
    m_sandbox.WriteProfileFile("dialog-script.txt", "folder " + sTarget + "\nclick extractbutton\ndump after.html\n");
    const RunResult result = m_sandbox.Run(Package(), {"/l=" + Log()}, sData);
    EXPECT_TRUE(Holds(result.sErr, "] at " + fs::canonical(m_sandbox.Path()).string() + " -> ")) << result.sErr;
    EXPECT_TRUE(Holds(result.sErr, "type 0x30: " + sTarget + " holds this program's own data")) << result.sErr;
    EXPECT_FALSE(fs::exists(sTarget + "/install.sh"));
    EXPECT_TRUE(Holds(Page("after.html"), "id=\"extractbutton\"")) << "back on the main page";
  }
}

// Extracting installs nothing: a binding check that refuses the install
// lets the dialog's extract through, as it does the extract option.
TEST_F(Dialog, ExtractOnAPackageThatDoesNotApplySucceeds) {
  m_sandbox.WriteProfileFile("os.txt", kUnlistedOs);
  const std::string sFolder = m_sandbox.Sub("files");
  RunResult result = Play("folder " + sFolder + "\nclick extractbutton\ndump result.html\n", BindingPackage());
  EXPECT_EQ(result.nExitStatus, 0) << result.sErr;
  EXPECT_TRUE(fs::exists(sFolder + "/install.sh"));
  EXPECT_TRUE(Holds(Page("result.html"), "id=\"resultmessage\">The files were extracted.</div>"))
      << Page("result.html");
}

TEST_F(Dialog, AFailedExtractionLinksToTheLog) {
  RunResult result = Play("folder /usr/updpkg-dialog-test\nclick extractbutton\ndump result.html\nclick openlink\n");
  EXPECT_FALSE(fs::exists("/usr/updpkg-dialog-test"));
  const std::string sResult = Page("result.html");
  EXPECT_TRUE(Holds(sResult, "<span class=\"badge fail\">\u2717</span>")) << sResult;
  EXPECT_TRUE(Holds(sResult, "id=\"resultmessage\">The files could not be extracted.</div>")) << sResult;
  EXPECT_TRUE(Holds(sResult, ">View the log file</a>")) << sResult;
  EXPECT_EQ(ReadBytes(Opened()), Log() + "\n");
}

TEST_F(Dialog, ACancelledOrFailedFolderChoiceExtractsNothing) {
  for (const char* pAnswer : {"cancel", "nopath"}) {
    RunResult result = Play(std::string("folder ") + pAnswer +
                            "\nclick extractbutton\ndump after.html\nclick continue\nclick installbutton\n");
    // Back on the main page, whose install button still works.
    EXPECT_TRUE(Holds(Page("after.html"), "id=\"installbutton\"")) << pAnswer;
    EXPECT_TRUE(Installed()) << pAnswer;
    // Nothing went into the default folder the chooser opened on.
    EXPECT_FALSE(fs::exists(m_sandbox.DataFolder() + "/updpkg-x")) << pAnswer;
    fs::remove_all(TargetFolder());
  }
}

TEST_F(Dialog, ALongPackageNameIsShortenedAndTheVersionTextTakenOut) {
  static const std::string sLongName = std::string(100, 'N') + " v1.0.0 " + std::string(30, 'M');
  static const std::string sPackage = BuildSample("long", [](const std::string& sFolder) {
    EditFile(sFolder + "/pkginfo.xml", "<name>Sample update package</name>", "<name>" + sLongName + "</name>");
  });
  Play("dump main.html\n", sPackage);
  const std::string sShown = std::string(100, 'N') + "  " + std::string(30, 'M');  // 132 characters
  const std::string sMain = Page("main.html");
  EXPECT_TRUE(Holds(sMain, "<span id=\"pkgname\">" + sShown.substr(0, 115) + "...</span>")) << sMain;
  EXPECT_TRUE(Holds(sMain, "title=\"" + sShown + " - Installs the sample files")) << sMain;
}

TEST_F(Dialog, DetailsOpenOnceAndAgainAfterClosing) {
  // The second click reaches the main window while Details is open there.
  RunResult result = Play(
      "click-name details\nin 1\nclick-name details\nin 0\ndump details.html\nclick-name closebox\n"
      "click-name details\nclick closebutton\nclick-name details\ndump details2.html\n");
  // Windows 1 (main), 2 (details), then 3 and 4 after each closing.
  for (const char* pLine : {"window 2 size 461x326", "window 3 size 461x326", "window 4 size 461x326"}) {
    EXPECT_TRUE(Holds(result.sErr, pLine)) << result.sErr;
  }
  EXPECT_FALSE(Holds(result.sErr, "window 5")) << result.sErr;
  const std::string sDetails = Page("details.html");
  EXPECT_TRUE(Holds(sDetails, "id=\"systems\">- Debian GNU/Linux 12\n- Debian GNU/Linux 11\n</p>")) << sDetails;
  EXPECT_TRUE(Holds(sDetails, "id=\"devices\">Sample workstation\n</p>")) << sDetails;
  EXPECT_TRUE(Holds(sDetails, "<span id=\"captionlabel\" title=\"Package details\">")) << sDetails;
  EXPECT_EQ(Page("details2.html"), sDetails);
}

TEST_F(Dialog, KeysThatWouldLeaveOrReloadThePageDoNothing) {
  RunResult result = Play(
      "click installbutton\nkey enter\nkey escape\nkey backspace\nkey browser-back\nkey f5\n"
      "syscommand 0xF010\nsyscommand 0xF000\ndump after.html\nclose\nclick continue\n");
  EXPECT_TRUE(Holds(Page("after.html"), "id=\"resultmessage\">The update was installed.")) << Page("after.html");
  // The result page was loaded once: a reload would ask for the result again.
  EXPECT_EQ(LogCount(L"Result: "), 1u);
  EXPECT_FALSE(Holds(result.sErr, "move")) << result.sErr;
  // The close command ends the dialog: the continue click never came.
  EXPECT_EQ(Installs(), 1u);
}

TEST_F(Dialog, OnALegacySystemOnlyAnAdministratorInstalls) {
  m_sandbox.WriteProfileFile("os.txt", "Version = 5.1.2600\n");
  m_sandbox.WriteProfileFile("user.txt", "admin = 0\n");
  RunResult result = Play("click installbutton\ndump after.html\n");
  EXPECT_FALSE(Installed());
  EXPECT_TRUE(Holds(result.sErr, "dialog: message box [Sample update package] type 0x10: Only an administrator"))
      << result.sErr;
  EXPECT_TRUE(Holds(Page("after.html"), "id=\"installbutton\"")) << Page("after.html");

  m_sandbox.WriteProfileFile("user.txt", "admin = 1\n");
  result = Play("click installbutton\n");
  EXPECT_TRUE(Installed());
}

TEST_F(Dialog, APageWithoutSomeElementsIsFilledWithTheRest) {
  static const std::string sPackage = BuildSample("sparse", nullptr, [](const std::string& sResources) {
    EditFile(sResources + "/pages/104.html", "<span id=\"pkgname\">Update package</span>", "");
    EditFile(sResources + "/pages/104.html", "id=\"installtext\"", "id=\"other\"");
  });
  RunResult result = Play("dump main.html\nclick installbutton\n", sPackage);
  const std::string sMain = Page("main.html");
  EXPECT_FALSE(Holds(sMain, "id=\"pkgname\"")) << sMain;
  EXPECT_TRUE(Holds(sMain, "<span id=\"textb\">Sample update 1.0</span>")) << sMain;
  EXPECT_TRUE(Holds(sMain, "Extracts the files to a folder you choose")) << sMain;
  EXPECT_TRUE(Installed());
}

TEST_F(Dialog, PackageTextsAreShownAsTextNeverAsMarkup) {
  static const std::string sPackage = BuildSample("markup", [](const std::string& sFolder) {
    EditFile(sFolder + "/pkginfo.xml", "<name>Sample update package</name>",
             "<name>&lt;script&gt;alert(1)&lt;/script&gt; &amp; &lt;b&gt;bold&lt;/b&gt;</name>");
    EditFile(sFolder + "/pkginfo.xml", "title=\"Sample update 1.0\"", "title=\"&lt;img src=x onerror=y&gt;\"");
  });
  Play("dump main.html\n", sPackage);
  const std::string sMain = Page("main.html");
  EXPECT_TRUE(Holds(sMain, "<span id=\"pkgname\">&lt;script&gt;alert(1)&lt;/script&gt; &amp; &lt;b&gt;bold&lt;/b&gt;"))
      << sMain;
  EXPECT_TRUE(Holds(sMain, "<span id=\"textb\">&lt;img src=x onerror=y&gt;</span>")) << sMain;
  EXPECT_FALSE(Holds(sMain, "<script")) << sMain;
  EXPECT_FALSE(Holds(sMain, "<b>")) << sMain;
}

TEST_F(Dialog, ADoubleClickOnInstallInstallsOnce) {
  Play("dblclick installbutton\n");
  EXPECT_EQ(Installs(), 1u);
  EXPECT_EQ(LogCount(L"Result: "), 1u);
}

TEST_F(Dialog, AFormatStringThatDoesNotFitIsShownAsText) {
  static const std::string sPackage = BuildSample("badformat", nullptr, [](const std::string& sResources) {
    EditFile(sResources + "/strings.txt", "161 = <span class=\"badge %s\">%s</span>", "161 = <i>%s %n %s</i>");
  });
  Play("click installbutton\ndump result.html\n", sPackage);
  EXPECT_TRUE(Installed());
  EXPECT_TRUE(Holds(LogText(), L"String used as a format does not fit, shown as text: <i>%s %n %s</i>"));
  EXPECT_TRUE(Holds(Page("result.html"), "<div id=\"resulticon\">&lt;i&gt;%s %n %s&lt;/i&gt;</div>"))
      << Page("result.html");
}

}  // namespace

// A display is named but no window can be shown there: nothing is installed
// and standard error says why, whatever the reason; the profile's script
// would still stand in for the window.
TEST_F(Dialog, WithADisplayButNoWindowNothingIsInstalled) {
  static const std::string sWithout = [] {
    const std::string sFolder = DialogFolder().Sub("nomodule");
    fs::copy(SamplePackageFolder(), sFolder, fs::copy_options::recursive);
    EditFile(sFolder + "/installer.xml", "/opt/updpkg-sample", TargetFolder());
    const std::string sOut = DialogFolder().Sub("nomodule-pkg");
    Sandbox scratch;
    RunResult built = scratch.Run(BinPath("updpkg-build"),
                                  {"--package", sFolder, "--out", sOut, "--dialog-host", sFolder + "/none.so"});
    EXPECT_EQ(built.nExitStatus, 0) << built.sErr;
    return sOut;
  }();
  const bool bModule = fs::exists(BinPath("updpkg-webhost.so"));
  const struct {
    const char* szName;
    const std::string* pPackage;
    const char* szReason;
  } cases[] = {
      {"no module in the package", &sWithout, "this package carries no on-screen dialog module"},
      // Where the engine's sandbox cannot start, the probe says so first.
      {"no X server on the display", &Package(),
       !bModule                            ? "this package carries no on-screen"
       : WebEngineSandboxRefusal().empty() ? "the window system could not be opened"
                                           : "the web engine's sandbox cannot start here"},
  };
  // A display number nothing listens on.
  m_sandbox.SetVariable("DISPLAY", ":98765");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szName);
    RunResult result = m_sandbox.Run(*c.pPackage, {"/l=" + Log()});
    EXPECT_EQ(result.nExitStatus, 253) << result.sErr;
    EXPECT_TRUE(Holds(result.sErr, std::string("updpkg: no dialog window could be shown: ") + c.szReason))
        << result.sErr;
    EXPECT_FALSE(Installed());
    EXPECT_FALSE(Holds(LogText(), L"Installer exit code"));
    EXPECT_TRUE(Holds(LogText(), L"no dialog window could be shown; nothing is installed"));
  }
  // With a script the scripted host still shows the dialog.
  RunResult scripted = Play("click installbutton\n", sWithout);
  EXPECT_EQ(scripted.nExitStatus, 0) << scripted.sErr;
  EXPECT_TRUE(Installed());
}
