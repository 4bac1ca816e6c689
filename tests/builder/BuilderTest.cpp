// updpkg-build run as a process: the package it writes, read back with the
// resource block reader and with the system's zip tools, and its refusals.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "BuilderTestSupport.h"
#include "platform/packagefile/ResourceBlock.h"
#include "platform/system/PackageFile.h"
#include "platform/windows/StringTable.h"
#include "tests/SanitizerSupport.h"
#include "tests/CpuTime.h"

namespace fs = std::filesystem;
using namespace buildertest;

namespace {

class BuilderTest : public ::testing::Test {
 protected:
  std::vector<std::string> BuildArgs(const std::string& sPackage, const std::string& sOut) const {
    return {BinPath("updpkg-build"),
            "--package",
            sPackage,
            "--out",
            sOut,
            "--unzip",
            FixturePath("unzip-standin"),
            "--resources",
            FixturePath("resources")};
  }
  RunResult Build(const std::string& sPackage, const std::string& sOut, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = BuildArgs(sPackage, sOut);
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram(args, m_temp.Path());
  }
  // A private copy of the fixture package, to change.
  std::string CopyPackage() const {
    std::string sCopy = m_temp / "package";
    fs::copy(FixturePath("package"), sCopy, fs::copy_options::recursive);
    return sCopy;
  }
  // The fixture package with the first sFrom in its file pFile made sTo,
  // built into m_temp/out.pkg; the copy and the package are removed after.
  RunResult BuildChanged(const char* pFile, const std::string& sFrom, const std::string& sTo,
                         bool* pPackageWritten = nullptr) const {
    const std::string sPackage = CopyPackage();
    std::string sText = ReadFileBytes(sPackage + "/" + pFile);
    const std::size_t nAt = sText.find(sFrom);
    EXPECT_NE(nAt, std::string::npos) << sFrom;
    if (nAt != std::string::npos) sText.replace(nAt, sFrom.size(), sTo);
    WriteFileBytes(sPackage + "/" + pFile, sText);
    const std::string sOut = m_temp / "out.pkg";
    const RunResult build = Build(sPackage, sOut);
    if (pPackageWritten) *pPackageWritten = fs::exists(sOut);
    fs::remove_all(sPackage);
    fs::remove(sOut);
    return build;
  }
  RunResult Run(const std::vector<std::string>& args) const { return RunProgram(args, m_temp.Path()); }

  TempFolder m_temp;
};

bool IsExecutable(const std::string& sPath) {
  struct stat info;
  return stat(sPath.c_str(), &info) == 0 && (info.st_mode & 0111) == 0111;
}

// The archives of tests/fixtures/zipcases that the refusals use, all made
// by one interpreter run when the first is needed: an interpreter start per
// case was most of the refusals' time.
class ZipCaseArchives {
 public:
  std::string Add(const std::string& sCase) {
    m_cases.push_back(sCase);
    return m_folder / (sCase + ".zip");
  }
  void MakeOnce(const std::string& sScratch) {
    if (m_bMade) return;
    m_bMade = true;
    std::vector<std::string> args = {"python3",
                                     std::string(UPDPKG_SOURCE_DIR) + "/tests/fixtures/zipcases/make-zip.py"};
    for (const std::string& sCase : m_cases) args.insert(args.end(), {sCase, m_folder / (sCase + ".zip")});
    RunResult result = RunProgram(args, sScratch);
    EXPECT_EQ(result.nExitCode, 0) << result.sErr;
  }

 private:
  TempFolder m_folder;
  std::vector<std::string> m_cases;
  bool m_bMade = false;
};

// Replaces the payload folder by one archive of tests/fixtures/zipcases,
// whose entries are no installer: the installer model names a program of
// the target machine instead (with an extension, as the runner starts no
// program without one).
std::function<void(const std::string&, const std::string&, std::vector<std::string>&)> PayloadZipCase(
    const std::shared_ptr<ZipCaseArchives>& archives, const std::string& sCase) {
  return [archives, sZip = archives->Add(sCase)](const std::string& p, const std::string& t,
                                                 std::vector<std::string>&) {
    fs::remove_all(p + "/payload");
    std::string sModel = ReadFileBytes(p + "/installer.xml");
    sModel.replace(sModel.find("<exe>install.sh"), std::string("<exe>install.sh").size(), "<exe>/opt/vendor/setup.sh");
    WriteFileBytes(p + "/installer.xml", sModel);
    archives->MakeOnce(t);
    fs::copy_file(sZip, p + "/payload.zip");
  };
}

TEST_F(BuilderTest, RoundTripCarriesEveryResourceAndAReadablePayload) {
  std::string sOut = m_temp / "sample.pkg";
  RunResult build = Build(FixturePath("package"), sOut);
  ASSERT_EQ(build.nExitCode, 0) << build.sErr;
  EXPECT_EQ(build.sErr, "");
  struct stat info;
  ASSERT_EQ(stat(sOut.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);

  platform::ResourceBlock block;
  ASSERT_TRUE(platform::OpenResourceBlock(block, sOut)) << block.Error();
  const std::string sPkg = FixturePath("package/");
  const std::string sRes = FixturePath("resources/");
  std::vector<std::vector<std::string>> expected = {
      {"#10", "CMDLINE", sPkg + "cmdline.xml"},
      {"#10", "INSTALL", sPkg + "installer.xml"},
      {"#10", "PKGINFO", sPkg + "pkginfo.xml"},
      {"BIN", "#190", sPkg + "helpers/appx-install"},
      {"BIN", "#191", sPkg + "helpers/appx-rollback"},
      {"BIN", "#188", FixturePath("unzip-standin")},
      {"BIN", "#187", UPDPKG_ZLIB_PATH},
      {"#23", "#104", sRes + "pages/104.html"},
      {"#23", "#181", sRes + "pages/181.html"},
      {"#23", "finish", sRes + "pages/finish.html"},
      {"#23", "progress", sRes + "pages/progress.html"},
      {"#23", "result", sRes + "pages/result.html"},
      {"#23", "style.css", sRes + "pages/style.css"},
      {"#14", "#184", sRes + "icon.ico"},
  };
  // The on-screen dialog module goes in when it was built.
  if (fs::exists(BinPath("updpkg-webhost.so"))) expected.push_back({"BIN", "#192", BinPath("updpkg-webhost.so")});
  for (const auto& resource : expected) {
    const platform::ResourceEntry* pEntry = block.Find(resource[0], resource[1]);
    ASSERT_NE(pEntry, nullptr) << resource[0] << "/" << resource[1];
    std::string sData;
    ASSERT_TRUE(block.Read(*pEntry, sData));
    EXPECT_EQ(sData, ReadFileBytes(resource[2])) << resource[0] << "/" << resource[1];
  }
  const platform::ResourceEntry* pVersion = block.Find("#16", "#1");
  ASSERT_NE(pVersion, nullptr);
  std::string sVersion;
  ASSERT_TRUE(block.Read(*pVersion, sVersion));
  EXPECT_EQ(sVersion, "FileVersion=1.0.0.0\nProductVersion=1.0.0.0\n");
  // The string table is carried packed, not as its source.
  const platform::ResourceEntry* pStrings = block.Find("#6", "#1");
  ASSERT_NE(pStrings, nullptr);
  std::string sStrings;
  ASSERT_TRUE(block.Read(*pStrings, sStrings));
  platform::StringTableEntries strings;
  ASSERT_TRUE(platform::UnpackStringTable(sStrings, strings));
  EXPECT_EQ(strings, (platform::StringTableEntries{{1, "Fixture string"}}));
  EXPECT_EQ(block.Entries().size(), expected.size() + 2);

  // The image is the runner's, and the payload fills the rest of the file.
  std::string sRunner = ReadFileBytes(BinPath("updpkg"));
  std::string sPackage = ReadFileBytes(sOut);
  EXPECT_EQ(block.ImageSize(), sRunner.size());
  EXPECT_EQ(sPackage.compare(0, sRunner.size(), sRunner), 0);
  EXPECT_EQ(block.PayloadOffset(), block.ImageSize() + block.BlockSize());
  EXPECT_EQ(block.PayloadOffset() + block.PayloadSize(), sPackage.size());

  // The zip tools read the payload from the package file itself.
  RunResult list = Run({"unzip", "-l", sOut});
  EXPECT_EQ(list.nExitCode, 0) << list.sErr;
  EXPECT_NE(list.sOut.find("install.sh"), std::string::npos);
  EXPECT_NE(list.sOut.find("data/readme.txt"), std::string::npos);
  RunResult test = Run({"unzip", "-t", sOut});
  EXPECT_EQ(test.nExitCode, 0) << test.sOut << test.sErr;
  EXPECT_EQ((test.sOut + test.sErr).find("warning"), std::string::npos) << test.sOut << test.sErr;
  std::string sZipCopy = m_temp / "copy.zip";
  fs::copy_file(sOut, sZipCopy);
  RunResult zipTest = Run({"zip", "-T", sZipCopy});
  EXPECT_EQ(zipTest.nExitCode, 0) << zipTest.sOut << zipTest.sErr;

  std::string sUnpacked = m_temp / "unpacked";
  RunResult extract = Run({"unzip", "-q", sOut, "-d", sUnpacked});
  ASSERT_EQ(extract.nExitCode, 0) << extract.sErr;
  EXPECT_TRUE(IsExecutable(sUnpacked + "/install.sh"));
  EXPECT_FALSE(IsExecutable(sUnpacked + "/data/readme.txt"));
  EXPECT_EQ(ReadFileBytes(sUnpacked + "/data/readme.txt"),
            ReadFileBytes(FixturePath("package/payload/data/readme.txt")));
}

// A builder copied out of its tree, with the runner and its tools beside it,
// packs the pages, strings and icon it carries: the package is the one the
// builder in the tree makes, also where the tree cannot be seen (a mount
// namespace of the run's own hides it behind an empty folder).
TEST_F(BuilderTest, ABuilderCopiedOutOfItsTreeMakesTheSamePackage) {
  const std::string sBin = m_temp / "bin";
  fs::create_directory(sBin);
  for (const char* pName : {"updpkg-build", "updpkg", "updpkg-unzip", "updpkg-webhost.so"}) {
    if (fs::exists(BinPath(pName))) fs::copy_file(BinPath(pName), sBin + "/" + pName);
  }
  fs::permissions(sBin + "/updpkg-build", fs::perms::owner_all);
  const std::string sPackage = CopyPackage();
  const std::string sInTree = m_temp / "tree.pkg";
  const std::string sCopied = m_temp / "copied.pkg";
  const RunResult tree = Run({BinPath("updpkg-build"), "--package", sPackage, "--out", sInTree});
  ASSERT_EQ(tree.nExitCode, 0) << tree.sErr;
  const RunResult copied =
      Run({"unshare", "--mount", "sh", "-c", "mount -t tmpfs none \"$1\" && shift && exec \"$@\"", "sh",
           UPDPKG_SOURCE_DIR, sBin + "/updpkg-build", "--package", sPackage, "--out", sCopied});
  ASSERT_EQ(copied.nExitCode, 0) << copied.sErr;
  EXPECT_EQ(copied.sErr, "");
  EXPECT_TRUE(ReadFileBytes(sCopied) == ReadFileBytes(sInTree));

  platform::ResourceBlock block;
  ASSERT_TRUE(platform::OpenResourceBlock(block, sCopied)) << block.Error();
  const std::string sResources = std::string(UPDPKG_SOURCE_DIR) + "/resources/";
  const std::vector<std::pair<std::string, std::string>> carried = {
      {"#23/#104", "pages/104.html"},       {"#23/#181", "pages/181.html"},
      {"#23/result", "pages/result.html"},  {"#23/progress", "pages/progress.html"},
      {"#23/style.css", "pages/style.css"}, {"#14/#184", "icon.png"}};
  for (const auto& resource : carried) {
    SCOPED_TRACE(resource.first);
    const std::size_t nSlash = resource.first.find('/');
    const platform::ResourceEntry* pEntry =
        block.Find(resource.first.substr(0, nSlash), resource.first.substr(nSlash + 1));
    ASSERT_NE(pEntry, nullptr);
    std::string sData;
    ASSERT_TRUE(block.Read(*pEntry, sData));
    EXPECT_EQ(sData, ReadFileBytes(sResources + resource.second));
  }
  EXPECT_NE(block.Find("#6", "#1"), nullptr);
}

TEST_F(BuilderTest, GivenPayloadZipIsCarriedWithMovedOffsets) {
  std::string sPackage = CopyPackage();
  RunResult zip = RunProgram({"sh", "-c", "cd '" + sPackage + "/payload' && zip -qr ../payload.zip ."}, m_temp.Path());
  ASSERT_EQ(zip.nExitCode, 0) << zip.sErr;
  fs::remove_all(sPackage + "/payload");
  std::string sOut = m_temp / "out.pkg";
  RunResult build = Build(sPackage, sOut);
  ASSERT_EQ(build.nExitCode, 0) << build.sErr;
  platform::ResourceBlock block;
  ASSERT_TRUE(platform::OpenResourceBlock(block, sOut)) << block.Error();
  EXPECT_EQ(block.PayloadSize(), fs::file_size(sPackage + "/payload.zip"));
  RunResult test = Run({"unzip", "-t", sOut});
  EXPECT_EQ(test.nExitCode, 0) << test.sOut << test.sErr;
  EXPECT_EQ((test.sOut + test.sErr).find("warning"), std::string::npos) << test.sOut;
}

TEST_F(BuilderTest, ZipsFromOtherZippersAreCarriedWhenTheToolReadsThem) {
  const std::vector<std::pair<const char*, std::string>> recipes = {
      // zip64 records and a streamed entry from standard input (a FIFO).
      {"zip64 and stdin", "zip -qr -fz ../payload.zip . && printf hi | zip -q ../payload.zip -"},
      // Data in front of the first entry, the offsets counting it.
      {"data in front",
       "zip -qr ../inner.zip . && cd .. && printf 'front matter' > payload.zip && "
       "cat inner.zip >> payload.zip && rm inner.zip && zip -qA payload.zip"},
  };
  for (const auto& recipe : recipes) {
    SCOPED_TRACE(recipe.first);
    TempFolder temp;
    std::string sPackage = temp / "package";
    fs::copy(FixturePath("package"), sPackage, fs::copy_options::recursive);
    RunResult zip = RunProgram({"sh", "-c", "cd '" + sPackage + "/payload' && " + recipe.second}, temp.Path());
    ASSERT_EQ(zip.nExitCode, 0) << zip.sErr;
    fs::remove_all(sPackage + "/payload");
    std::string sOut = temp / "out.pkg";
    RunResult build = Build(sPackage, sOut);
    ASSERT_EQ(build.nExitCode, 0) << build.sErr;

    std::string sUnpacked = temp / "unpacked";
    RunResult extract = Run({BinPath("updpkg-unzip"), sOut, "-d", sUnpacked});
    ASSERT_EQ(extract.nExitCode, 0) << extract.sErr;
    if (recipe.second.find("printf hi") != std::string::npos) {
      EXPECT_EQ(ReadFileBytes(sUnpacked + "/-"), "hi");
    }
    EXPECT_TRUE(IsExecutable(sUnpacked + "/install.sh"));
    RunResult test = Run({"unzip", "-tqq", sOut});
    EXPECT_EQ(test.nExitCode, 0) << test.sOut << test.sErr;
  }
}

TEST_F(BuilderTest, Zip64EndRecordsMoveWithThePayload) {
  // A payload whose end record leaves every count and offset to the zip64
  // records, as one of more than 65,535 entries does (the benchmark's
  // 100,000 files): the builder moves those records' offsets like the
  // others. 300 entries keep the test to a second.
  std::string sPackage = CopyPackage();
  fs::remove_all(sPackage + "/payload");
  std::vector<std::string> unused;
  PayloadZipCase(std::make_shared<ZipCaseArchives>(), "tiny-zip64")(sPackage, m_temp.Path(), unused);
  ASSERT_TRUE(fs::exists(sPackage + "/payload.zip"));
  std::string sOut = m_temp / "out.pkg";
  RunResult build = Build(sPackage, sOut);
  ASSERT_EQ(build.nExitCode, 0) << build.sErr;
  platform::ResourceBlock block;
  ASSERT_TRUE(platform::OpenResourceBlock(block, sOut)) << block.Error();
  EXPECT_EQ(block.PayloadOffset() + block.PayloadSize(), fs::file_size(sOut));
  RunResult test = Run({"unzip", "-tqq", sOut});
  EXPECT_EQ(test.nExitCode, 0) << test.sOut << test.sErr;

  std::string sUnpacked = m_temp / "unpacked";
  RunResult extract = Run({BinPath("updpkg-unzip"), sOut, "-d", sUnpacked});
  ASSERT_EQ(extract.nExitCode, 0) << extract.sErr;
  std::size_t nFiles = 0;
  for (const auto& item : fs::recursive_directory_iterator(sUnpacked)) nFiles += item.is_regular_file() ? 1 : 0;
  EXPECT_EQ(nFiles, 300u);
  for (int i = 0; i < 300; ++i) {
    const std::string sName = "/d00/f" + std::to_string(i) + ".txt";
    EXPECT_EQ(ReadFileBytes(sUnpacked + sName), "tiny " + std::to_string(i) + "\n") << sName;
  }
}

// A table that cannot give every failure a code other than 0 would let a
// failed run exit 0: refused, naming the file, the line and the result.
// Each case changes the fixture's result table in one place.
TEST_F(BuilderTest, RefusesResultTablesThatCannotGiveAFailureACode) {
  const std::string kReboot = "<result key=\"reboot\" id=\"reboot\" category=\"REBOOT\" code=\"reboot\"/>";
  const std::string kUnsupported =
      "<result key=\"unsupported\" id=\"unsupported\" category=\"FAILURE\" code=\"unsupported\"/>\n";
  const struct {
    const char* pName;
    std::string sFrom, sTo;  // the first sFrom in cmdline.xml becomes sTo
    std::string sExpected;   // one line of the refusal
  } cases[] = {
      {"a runner's key missing", kUnsupported, "", "cmdline.xml:4: the result table has no result \"unsupported\""},
      {"a failure key without code=", "category=\"FAILURE\" code=\"fail\"", "category=\"FAILURE\"",
       "cmdline.xml:6: result \"fail\" has no code: it has no code= attribute"},
      {"a code id nothing gives", "<code id=\"invalid\">2</code>", "",
       "cmdline.xml:7: result \"invalid\" has no code: code=\"invalid\" names no <code id=\"invalid\">"},
      {"a code that is no number", "<code id=\"fail\">1</code>", "<code id=\"fail\">one</code>",
       "cmdline.xml:6: result \"fail\" has no code: its code \"one\" is not a number"},
      {"a reboot key without its code", "</results>", kReboot + "</results>",
       "cmdline.xml:10: result \"reboot\" has no code: code=\"reboot\" names no <code id=\"reboot\">"},
      {"a failure whose code is 0", "<code id=\"fail\">1</code>", "<code id=\"fail\">0</code>",
       "cmdline.xml:6: result \"fail\" is a failure (category=\"FAILURE\") whose code is 0"},
      {"a failure without a category whose code is 0", "<code id=\"fail\">1</code>", "<code id=\"fail\">0</code>", ""},
      {"a key given twice", "</results>",
       "<result key=\"fail\" id=\"fail\" category=\"FAILURE\" code=\"fail\"/></results>",
       "cmdline.xml:10: result key \"fail\" is given twice (first at line 6)"},
      {"a code id given twice", "</codes>", "<code id=\"fail\">9</code></codes>",
       "cmdline.xml:17: code id \"fail\" is given twice (first at line 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pName);
    const std::string sPackage = CopyPackage();
    std::string sText = ReadFileBytes(sPackage + "/cmdline.xml");
    std::size_t nAt = sText.find(c.sFrom);
    ASSERT_NE(nAt, std::string::npos);
    sText.replace(nAt, c.sFrom.size(), c.sTo);
    std::string sExpected = c.sExpected;
    if (sExpected.empty()) {
      // The same failure, its category taken away.
      const std::string sRow = "id=\"fail\" category=\"FAILURE\" ";
      nAt = sText.find(sRow);
      ASSERT_NE(nAt, std::string::npos);
      sText.erase(nAt, sRow.size());
      sExpected = "cmdline.xml:6: result \"fail\" is a failure (category=\"\") whose code is 0";
    }
    WriteFileBytes(sPackage + "/cmdline.xml", sText);
    const std::string sOut = m_temp / "out.pkg";
    const RunResult build = Build(sPackage, sOut);
    EXPECT_EQ(build.nExitCode, 1) << build.sErr;
    EXPECT_FALSE(fs::exists(sOut));
    EXPECT_NE(build.sErr.find(sExpected), std::string::npos) << build.sErr;
    fs::remove_all(sPackage);
  }
}

// An installer that needs the system's installer engine, which Linux
// systems lack, still builds, with a warning naming the file, the line and
// the entry's text.
TEST_F(BuilderTest, WarnsAboutInstallersThatNeedTheEngine) {
  struct Case {
    const char* pExe;
    bool bWarned;
  };
  const Case cases[] = {{"setup.msi", true},        {"Setup.MSI", true},    {"msiexec.exe", true},
                        {"msiexec /qn", true},      {"msiexec", true},      {"install.sh", false},
                        {"msiexecutor.run", false}, {"setup.msi.sh", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pExe);
    const std::string sPackage = CopyPackage();
    // The installer is a file of the payload, as the builder demands.
    if (!std::strchr(c.pExe, ' ')) {
      WriteFileBytes(sPackage + "/payload/" + c.pExe, "#!/bin/sh\n");
      fs::permissions(sPackage + "/payload/" + c.pExe, fs::perms::owner_exec, fs::perm_options::add);
    }
    WriteFileBytes(sPackage + "/installer.xml",
                   std::string("<?xml version=\"1.0\"?>\n<installer xmlns=\"urn:updpkg:installer\"><entries>\n"
                               "<entry><exe>install.sh</exe></entry>\n<entry arch=\"x86\"><exe>") +
                       c.pExe +
                       "</exe></entry></entries><behaviors><behavior name=\"install\"/></behaviors></installer>\n");
    const std::string sOut = m_temp / "out.pkg";
    RunResult build = Build(sPackage, sOut);
    EXPECT_EQ(build.nExitCode, 0) << build.sErr;
    EXPECT_TRUE(fs::exists(sOut));
    if (c.bWarned) {
      EXPECT_EQ(build.sErr, std::string("updpkg-build: warning: installer.xml:4: the installer \"") + c.pExe +
                                "\" needs the installer engine msiexec, which Linux systems lack: the package cannot "
                                "install where none is installed\n");
    } else {
      EXPECT_EQ(build.sErr, "");
    }
    fs::remove_all(sPackage);
    fs::remove(sOut);
  }
}

// What makes a run fail or misreport for certain is refused, naming the
// file, the line and the value; what is only doubtful is warned about and
// the package is built. Each case changes the fixture package in one place.
TEST_F(BuilderTest, DescriptionsThatCannotWorkAreRefusedAndDoubtfulOnesWarned) {
  struct Case {
    const char* pName;
    const char* pFile;
    std::string sFrom, sTo;  // the first sFrom in pFile becomes sTo
    bool bRefused;
    std::string sExpected;  // in the message, after "FILE:LINE: "
  };
  const std::string kEntries = "<entries><entry><exe>install.sh</exe></entry></entries>";
  const std::string kInstall = "<behavior name=\"install\"/>";
  const std::string kFail = "<result key=\"fail\" id=\"fail\" category=\"FAILURE\" code=\"fail\"/>";
  const Case cases[] = {
      {"mistyped result name", "installer.xml", "result=\"success\"", "result=\"succes\"", true,
       "installer.xml:5: exit code 0 maps to result=\"succes\", which is not a key of cmdline.xml's result table"},
      {"option requirement mistyped", "cmdline.xml", kInstall,
       "<behavior name=\"install\"><option requires=\"given\">s</option></behavior>", true,
       "cmdline.xml:3: option \"s\" of behavior \"install\": has no require attribute (it has: requires=\"given\")"},
      {"option requirement unknown", "cmdline.xml", kInstall,
       "<behavior name=\"install\"><option require=\"maybe\">s</option></behavior>", true,
       "cmdline.xml:3: option \"s\" of behavior \"install\": require=\"maybe\" is neither \"given\" nor \"absent\""},
      {"installer missing from the payload", "installer.xml", "<exe>install.sh", "<exe>instal.sh", true,
       "installer.xml:3: <exe>instal.sh</exe> is not a file of the payload"},
      {"no exe at all", "installer.xml", kEntries, "<entries><entry/></entries>", true,
       "installer.xml:2: no <exe> in <entries>"},
      {"three exe", "installer.xml", kEntries,
       "<entries><entry arch=\"32bit\"><exe>install.sh</exe></entry><entry arch=\"x86\"><exe>install.sh</exe>"
       "</entry>\n<entry><exe>install.sh</exe></entry></entries>",
       true, "installer.xml:4: 3 <exe> in <entries>; the runner takes one or two"},
      {"two entries without arch", "installer.xml", kEntries,
       "<entries><entry><exe>install.sh</exe></entry>\n<entry><exe>install.sh</exe></entry></entries>", true,
       "installer.xml:4: a second <entry> without arch"},
      {"only a 64-bit entry", "installer.xml", "<entry>", "<entry arch=\"64bit\">", true,
       "installer.xml:3: only a 64bit entry, which the runner never chooses"},
      {"silent behavior the installer model lacks", "cmdline.xml", kInstall,
       kInstall + "\n<behavior name=\"silent\"><option require=\"given\">s</option></behavior>", true,
       "cmdline.xml:4: behavior \"silent\" has no <behavior name=\"silent\"> in installer.xml"},
      {"installer without an extension", "installer.xml", "<exe>install.sh", "<exe>/opt/vendor/install", true,
       "installer.xml:3: <exe>/opt/vendor/install</exe> has no extension, and the runner starts no program without "
       "one; name it install.sh, install.run or install.bin"},
      {"time-out with a unit", "installer.xml", "<exitcodes>", "<execution timeout=\"10m\"/><exitcodes>", true,
       "installer.xml:5: timeout=\"10m\" is ambiguous: the runner reads it as 10 s, from its leading number alone; "
       "give whole seconds alone, from 1 to 2147483"},
      {"language that is no ISO 639 code", "pkginfo.xml", "</name>",
       "</name><operatingsystems><os name=\"Debian 12\" major=\"12\" minor=\"0\"><language code=\"english\"/>"
       "</os></operatingsystems>",
       true, "pkginfo.xml:2: language code=\"english\" is no ISO 639 code, so no user's language matches it"},
      {"os without minor before one with it", "pkginfo.xml", "</name>",
       "</name><operatingsystems><os name=\"Debian 12\" major=\"12\"/><os name=\"Debian 11\" major=\"11\" "
       "minor=\"0\"/></operatingsystems>",
       true,
       "pkginfo.xml:2: <os name=\"Debian 12\"> has no numeric minor=, so it matches no system and the minor of "
       "the next <os> that has one is read as its own"},
      {"capability bit outside the mask", "cmdline.xml", kInstall, "<behavior name=\"install\" capability=\"40\"/>",
       true,
       "cmdline.xml:3: behavior \"install\": capability=\"40\" is ambiguous: the runner sets no bit of the "
       "capability mask for it and tests bit 8 (always set) for its support; give one bit from 16 to 31"},
      {"capability bit that is no number", "cmdline.xml", kInstall, "<behavior name=\"install\" capability=\"high\"/>",
       true,
       "cmdline.xml:3: behavior \"install\": capability=\"high\" is ambiguous: the runner sets bit 31 of the "
       "capability mask for it and tests bit 0 (always set) for its support"},
      {"system id in lower case", "pkginfo.xml", "</name>",
       "</name><systems><system id=\"ws\"><sysid value=\"4b2\">Workstation</sysid></system></systems>", true,
       "pkginfo.xml:2: sysid value=\"4b2\" never matches: the runner compares the id as text, in upper-case "
       "hexadecimal without leading zeros; write value=\"4B2\""},
      {"system id with a leading zero after its prefix", "pkginfo.xml", "</name>",
       "</name><systems><system id=\"ws\"><sysid value=\"0x04B2\"/></system></systems>", true,
       "pkginfo.xml:2: sysid value=\"0x04B2\" never matches: the runner compares the id as text, in upper-case "
       "hexadecimal without leading zeros; write value=\"0x4B2\""},
      {"help entry that names no behavior", "cmdline.xml", "</codes>",
       "</codes>\n<help><entry name=\"install\"/><entry name=\"hlep\"><usage>/?</usage></entry></help>", true,
       "cmdline.xml:18: help <entry name=\"hlep\"> names no behavior or parameter, so the help never shows it; "
       "name one of: install"},
      {"exit code above 255", "installer.xml", "<exitcode code=\"0\" result=\"success\"/>",
       "<exitcode code=\"0\" result=\"success\"/>\n<exitcode code=\"256\" result=\"fail\"/>", true,
       "installer.xml:6: exit code=\"256\" never happens: an installer exits with 0 to 255"},
      {"exit code below 0", "installer.xml", "code=\"0\"", "code=\"-1\"", true,
       "installer.xml:5: exit code=\"-1\" never happens"},
      {"exit code with a leading zero", "installer.xml", "<exitcode code=\"0\" result=\"success\"/>",
       "<exitcode code=\"0\" result=\"success\"/>\n<exitcode code=\"010\" result=\"fail\"/>", true,
       "installer.xml:6: exit code=\"010\" is never matched: the runner looks an exit code up by its plain decimal "
       "text; write code=\"10\""},
      {"behavior given twice", "cmdline.xml", kInstall, kInstall + "\n" + kInstall, true,
       "cmdline.xml:4: behavior name=\"install\" is given twice (first on line 3)"},
      {"option given twice in other letter case", "cmdline.xml", kInstall,
       "<behavior name=\"install\"><option require=\"given\">s</option><option require=\"given\">S</option>"
       "</behavior>",
       true, "cmdline.xml:3: option \"S\" of behavior \"install\" is given twice (first on line 3)"},
      {"exit code given twice", "installer.xml", "<exitcode code=\"0\" result=\"success\"/>",
       "<exitcode code=\"0\" result=\"success\"/>\n<exitcode code=\"0\" result=\"fail\"/>", true,
       "installer.xml:6: exit code=\"0\" is given twice (first on line 5)"},
      {"only an entry of an unknown arch", "installer.xml", "<entry>", "<entry arch=\"amd64\">", true,
       "installer.xml:3: arch=\"amd64\" is none of 32bit, x86, 64bit, and no entry the runner chooses is left"},
      {"script with Windows line ends", "payload/install.sh", "#!/bin/sh\n", "#!/bin/sh\r\n", true,
       "installer.xml:3: install.sh has Windows line ends: its #! line names the interpreter \"/bin/sh\\r\", "
       "which no system has"},
      {"namespace typo in installer.xml", "installer.xml", "urn:updpkg:installer", "urn:updpkg:instaler", true,
       "installer.xml:2: the root element is <installer> in namespace \"urn:updpkg:instaler\"; it must be "
       "<installer> in namespace \"urn:updpkg:installer\""},
      {"namespace typo in cmdline.xml", "cmdline.xml", "urn:updpkg:commandline", "urn:updpkg:comandline", true,
       "cmdline.xml:2: the root element is <commandline> in namespace \"urn:updpkg:comandline\""},
      {"cmdline.xml in no namespace", "cmdline.xml", " xmlns=\"urn:updpkg:commandline\"", "", true,
       "cmdline.xml:2: the root element is <commandline> in no namespace"},
      {"another root in pkginfo.xml", "pkginfo.xml", "<package><name>Builder fixture</name></package>",
       "<info><name>Builder fixture</name></info>", true,
       "pkginfo.xml:2: the root element is <info> in no namespace; it must be <package> in no namespace"},

      {"behavior of its own the installer model lacks", "cmdline.xml", kInstall,
       kInstall + "\n<behavior name=\"repair\"><option require=\"given\">r</option></behavior>", false,
       "cmdline.xml:4: behavior \"repair\" has no <behavior name=\"repair\"> in installer.xml"},
      {"result without a category", "cmdline.xml", kFail, "<result key=\"fail\" code=\"fail\"/>", false,
       "cmdline.xml:6: result \"fail\" has no category"},
      {"unknown category", "cmdline.xml", kFail, "<result key=\"fail\" id=\"fail\" category=\"FAILED\" code=\"fail\"/>",
       false, "cmdline.xml:6: result \"fail\": category=\"FAILED\" is none of SUCCESS, REBOOT, FAILURE"},
      {"category given to another id", "cmdline.xml", kFail,
       "<result key=\"fail\" id=\"failed\" category=\"FAILURE\" code=\"fail\"/>", false,
       "cmdline.xml:6: result \"fail\" gives its category to id=\"failed\""},
      {"two args of an entry without arch", "installer.xml", "<exe>install.sh</exe>",
       "<exe>install.sh</exe><args>/a</args>\n<args>/b</args>", false,
       "installer.xml:4: <args>/b</args> of an <entry> without arch is dropped"},
      {"exit code that is no number", "installer.xml", "code=\"0\"", "code=\"zero\"", false,
       "installer.xml:5: code=\"zero\" is not a number"},
      {"unknown arch beside the chosen entry", "installer.xml", kEntries,
       kEntries + "<entries><entry arch=\"amd64\"><exe>install.sh</exe></entry></entries>", false,
       "installer.xml:3: arch=\"amd64\" is none of 32bit, x86, 64bit"},
      {"time-out that is no number", "installer.xml", "<exitcodes>", "<execution timeout=\"ten\"/><exitcodes>", false,
       "installer.xml:5: timeout=\"ten\" gives no time-out, so the default one applies"},
      {"last os without minor", "pkginfo.xml", "</name>",
       "</name><operatingsystems><os name=\"Debian 12\" major=\"12\"/></operatingsystems>", false,
       "pkginfo.xml:2: <os name=\"Debian 12\"> has no numeric minor=, so it matches no system; give it"},
      {"script without a #! line", "payload/install.sh", "#!/bin/sh\n", "", false,
       "installer.xml:3: install.sh is a text file without a #! line, so the system cannot start it"},
      {"no behavior runs without options", "cmdline.xml", kInstall,
       "<behavior name=\"install\"><option require=\"given\">s</option></behavior>", false,
       "cmdline.xml:3: every behavior needs an option given, so a run without options is refused with the help"},
      {"64-bit installer missing from the payload", "installer.xml", kEntries,
       kEntries + "<entries><entry arch=\"64bit\"><exe>install64.sh</exe></entry></entries>", false,
       "installer.xml:3: <exe>install64.sh</exe> is not a file of the payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pName);
    bool bWritten = false;
    const RunResult build = BuildChanged(c.pFile, c.sFrom, c.sTo, &bWritten);
    EXPECT_EQ(build.nExitCode, c.bRefused ? 1 : 0) << build.sErr;
    EXPECT_EQ(bWritten, !c.bRefused);
    const std::string sPrefix = c.bRefused ? "" : "updpkg-build: warning: ";
    EXPECT_NE(build.sErr.find(sPrefix + c.sExpected), std::string::npos) << build.sErr;
  }
}

// Each refusal names what is wrong with the value, and no more: a value the
// runner reads is refused as ambiguous rather than as one a run fails on, a
// value the runner takes is built, and a value spread over lines leaves
// every message one line.
TEST_F(BuilderTest, RefusalsNameTheRealProblem) {
  struct Case {
    const char* pName;
    const char* pFile;
    std::string sFrom, sTo;  // the first sFrom in pFile becomes sTo
    bool bRefused;
    std::string sExpected;   // in standard error
    std::string sForbidden;  // not in standard error
  };
  const Case cases[] = {
      {"installer name with a space", "installer.xml", "<exe>install.sh", "<exe>my setup.sh", true,
       "  installer.xml:3: <exe>my setup.sh</exe> is not a file of the payload; the runner takes the whole text as "
       "the program's name, its space included",
       "has no extension"},
      {"installer name over several lines", "installer.xml", "<exe>install.sh</exe>", "<exe>\n    install.sh\n  </exe>",
       true,
       "  installer.xml:3: <exe>\\x0A    install.sh\\x0A  </exe> is not a file of the payload; the runner takes the "
       "whole text as the program's name, the blanks and line breaks around it included: write "
       "<exe>install.sh</exe>",
       "has no extension"},
      {"installer that is a folder of the payload", "installer.xml", "<exe>install.sh", "<exe>data", true,
       "  installer.xml:3: <exe>data</exe> is not a file of the payload\n", "has no extension"},
      {"capability bit past the mask", "cmdline.xml", "<behavior name=\"install\"/>",
       "<behavior name=\"install\" capability=\"33\"/>", true,
       "updpkg-build: the package descriptions are refused:\n  cmdline.xml:3: behavior \"install\": "
       "capability=\"33\" is ambiguous: the runner sets no bit of the capability mask for it and tests bit 1 "
       "(always set) for its support; give one bit from 16 to 31",
       "fail at run time"},
      {"time-out in seconds with a unit", "installer.xml", "<exitcodes>", "<execution timeout=\"600s\"/><exitcodes>",
       true,
       "updpkg-build: the package descriptions are refused:\n  installer.xml:5: timeout=\"600s\" is ambiguous: the "
       "runner reads it as 600 s, from its leading number alone",
       "fail at run time"},
      {"engine entry over two lines", "installer.xml", "<exe>install.sh</exe>", "<exe>/opt/vendor/setup.msi\n</exe>",
       false,
       "updpkg-build: warning: installer.xml:3: the installer \"/opt/vendor/setup.msi\\x0A\" needs the installer "
       "engine msiexec",
       "\"/opt/vendor/setup.msi\n"},
      {"exit code of an installer still running at its time-out", "installer.xml",
       "<exitcode code=\"0\" result=\"success\"/>",
       "<exitcode code=\"0\" result=\"success\"/><exitcode code=\"259\" result=\"fail\"/>", false, "", "259"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pName);
    const RunResult build = BuildChanged(c.pFile, c.sFrom, c.sTo);
    EXPECT_EQ(build.nExitCode, c.bRefused ? 1 : 0) << build.sErr;
    EXPECT_NE(build.sErr.find(c.sExpected), std::string::npos) << build.sErr;
    EXPECT_EQ(build.sErr.find(c.sForbidden), std::string::npos) << build.sErr;
    // Every line is the builder's own or one finding of its refusal.
    std::istringstream lines(build.sErr);
    for (std::string sLine; std::getline(lines, sLine);) {
      EXPECT_TRUE(sLine.rfind("updpkg-build: ", 0) == 0 || sLine.rfind("  ", 0) == 0) << build.sErr;
    }
  }
}

// The installer is carried with the execute bits its payload folder lacks,
// and the builder says so. Options take their value after "=" as well.
TEST_F(BuilderTest, InstallerWithoutExecuteBitIsGivenOne) {
  const std::string sPackage = CopyPackage();
  fs::permissions(sPackage + "/payload/install.sh",
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::remove);
  std::vector<std::string> args = BuildArgs("", "");
  args.erase(args.begin() + 1, args.begin() + 5);
  args.insert(args.begin() + 1, {"--package=" + sPackage, "--out=" + m_temp / "out.pkg"});
  const RunResult build = Run(args);
  EXPECT_EQ(build.nExitCode, 0) << build.sErr;
  EXPECT_TRUE(fs::exists(m_temp / "out.pkg"));
  EXPECT_NE(build.sErr.find("updpkg-build: warning: installer.xml:3: install.sh has no execute bit: the package "
                            "carries it with mode 0755, so that the runner can start it\n"),
            std::string::npos)
      << build.sErr;
  EXPECT_EQ(Run({BinPath("updpkg-build"), "--package=", "--out", m_temp / "x.pkg"}).nExitCode, 2);
}

// A given payload.zip is searched for the installer as a payload folder is.
TEST_F(BuilderTest, TheInstallerIsLookedForInAGivenPayloadZip) {
  for (const char* pExe : {"sub/install.sh", "./sub//install.sh", "install.sh", "sub"}) {
    SCOPED_TRACE(pExe);
    const std::string sPackage = CopyPackage();
    fs::remove_all(sPackage + "/payload");
    RunProgram({"python3", "-c",
                "import zipfile\nz = zipfile.ZipFile('" + sPackage +
                    "/payload.zip', 'w')\n"
                    "z.writestr('sub/', '')\nz.writestr('sub/install.sh', '#!/bin/sh\\n')\nz.close()\n"},
               m_temp.Path());
    std::string sModel = ReadFileBytes(sPackage + "/installer.xml");
    sModel.replace(sModel.find("install.sh"), std::string("install.sh").size(), pExe);
    WriteFileBytes(sPackage + "/installer.xml", sModel);
    const bool bThere = std::string(pExe).find("install.sh") != std::string::npos && std::string(pExe) != "install.sh";
    const RunResult build = Build(sPackage, m_temp / "out.pkg");
    EXPECT_EQ(build.nExitCode, bThere ? 0 : 1) << build.sErr;
    EXPECT_EQ(build.sErr.find("is not a file of the payload") == std::string::npos, bThere) << build.sErr;
    fs::remove_all(sPackage);
    fs::remove(m_temp / "out.pkg");
  }
}

TEST_F(BuilderTest, RunnerThatIsAlreadyAPackageGivesOnlyItsImage) {
  std::string sFirst = m_temp / "first.pkg";
  ASSERT_EQ(Build(FixturePath("package"), sFirst).nExitCode, 0);
  std::string sSecond = m_temp / "second.pkg";
  RunResult build =
      Build(FixturePath("package"), sSecond, {"--runner", sFirst, "--dialog-host", BinPath("updpkg-webhost.so")});
  ASSERT_EQ(build.nExitCode, 0) << build.sErr;
  platform::ResourceBlock first;
  platform::ResourceBlock second;
  ASSERT_TRUE(platform::OpenResourceBlock(first, sFirst));
  ASSERT_TRUE(platform::OpenResourceBlock(second, sSecond)) << second.Error();
  EXPECT_EQ(second.ImageSize(), first.ImageSize());
  EXPECT_EQ(fs::file_size(sSecond), fs::file_size(sFirst));
  EXPECT_EQ(Run({"unzip", "-tq", sSecond}).nExitCode, 0);
}

TEST_F(BuilderTest, UnzipToolIsTakenFromBesideTheRunner) {
  std::string sBin = m_temp / "bin";
  fs::create_directory(sBin);
  fs::copy_file(BinPath("updpkg"), sBin + "/updpkg");
  std::vector<std::string> args = {BinPath("updpkg-build"), "--package", FixturePath("package"), "--out",
                                   m_temp / "out.pkg",      "--runner",  sBin + "/updpkg"};
  RunResult missing = Run(args);
  EXPECT_NE(missing.nExitCode, 0);
  EXPECT_NE(missing.sErr.find("updpkg-unzip"), std::string::npos) << missing.sErr;
  EXPECT_FALSE(fs::exists(m_temp / "out.pkg"));

  fs::copy_file(FixturePath("unzip-standin"), sBin + "/updpkg-unzip");
  RunResult found = Run(args);
  ASSERT_EQ(found.nExitCode, 0) << found.sErr;
  platform::ResourceBlock block;
  ASSERT_TRUE(platform::OpenResourceBlock(block, m_temp / "out.pkg"));
  std::string sData;
  ASSERT_TRUE(block.Read(*block.Find("BIN", "#188"), sData));
  EXPECT_EQ(sData, ReadFileBytes(FixturePath("unzip-standin")));
}

TEST_F(BuilderTest, HelpAndUsageErrors) {
  RunResult help = Run({BinPath("updpkg-build"), "--help"});
  EXPECT_EQ(help.nExitCode, 0);
  EXPECT_NE(help.sOut.find("--package DIR"), std::string::npos);
  EXPECT_EQ(Run({BinPath("updpkg-build"), "--bogus"}).nExitCode, 2);
  EXPECT_EQ(Run({BinPath("updpkg-build"), "--package"}).nExitCode, 2);
  EXPECT_EQ(Run({BinPath("updpkg-build"), "--package", FixturePath("package")}).nExitCode, 2);
  const std::vector<std::vector<std::string>> badLevels = {
      {"--level", "0"}, {"--level", "10"}, {"--level", "x"}, {"--level"}, {"--level", "5", "--store"}};
  for (const std::vector<std::string>& extra : badLevels) {
    RunResult bad = Build(FixturePath("package"), m_temp / "out.pkg", extra);
    EXPECT_EQ(bad.nExitCode, 2) << extra.size() << " " << extra[0];
    EXPECT_FALSE(fs::exists(m_temp / "out.pkg"));
  }
}

// Each file of the payload folder with the level asked for, or stored; the
// archive is written into the package itself, so the only file made beside
// the output is the package's own temporary name, and none in TMPDIR.
TEST_F(BuilderTest, PayloadFolderIsZippedIntoThePackageAtTheLevelAsked) {
  std::string sPackage = CopyPackage();
  std::string sText;
  for (int i = 0; sText.size() < 2 * 1024 * 1024; ++i)
    sText += "line " + std::to_string(i * 7919 % 100003) + " of text\n";
  WriteFileBytes(sPackage + "/payload/data/text.txt", sText);
  const std::string sTmp = m_temp / "tmpdir";
  const std::string sOutFolder = m_temp / "out";
  fs::create_directories(sTmp);
  fs::create_directories(sOutFolder);
  // The builder inherits TMPDIR; the guard puts it back however the test ends.
  struct TmpDirGuard {
    const char* szOld = std::getenv("TMPDIR");
    std::string sOld = szOld ? szOld : "";
    ~TmpDirGuard() { szOld ? setenv("TMPDIR", sOld.c_str(), 1) : unsetenv("TMPDIR"); }
  } guard;
  setenv("TMPDIR", sTmp.c_str(), 1);
  const struct {
    std::vector<std::string> extra;
    const char* szMethod;  // as unzip -v names it
  } settings[] = {{{"--store"}, "Stored"}, {{"--level", "1"}, "Defl:"}, {{}, "Defl:N"}, {{"--level", "9"}, "Defl:X"}};
  std::vector<std::uintmax_t> sizes;
  for (const auto& setting : settings) {
    const std::string sOut = sOutFolder + "/p.pkg";
    const int nWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(nWatch, 0);
    inotify_add_watch(nWatch, sOutFolder.c_str(), IN_CREATE | IN_MOVED_TO);
    inotify_add_watch(nWatch, sTmp.c_str(), IN_CREATE | IN_MOVED_TO);
    RunResult build = Build(sPackage, sOut, setting.extra);
    std::vector<std::string> created;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = read(nWatch, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* pEvent = reinterpret_cast<const inotify_event*>(p);
        created.push_back(pEvent->len ? pEvent->name : "?");
        p += sizeof(inotify_event) + pEvent->len;
      }
    }
    close(nWatch);
    ASSERT_EQ(build.nExitCode, 0) << build.sErr;
    ASSERT_EQ(created.size(), 2u) << setting.szMethod;
    EXPECT_EQ(created[0].rfind(".p.pkg.", 0), 0u) << created[0];
    EXPECT_EQ(created[1], "p.pkg");
    EXPECT_TRUE(fs::is_empty(sTmp));
    RunResult list = Run({"unzip", "-v", sOut});
    EXPECT_NE(list.sOut.find(setting.szMethod), std::string::npos) << list.sOut;
    EXPECT_EQ(Run({"unzip", "-tq", sOut}).nExitCode, 0);
    platform::ResourceBlock block;
    ASSERT_TRUE(platform::OpenResourceBlock(block, sOut)) << block.Error();
    EXPECT_TRUE(block.CheckDigest()) << block.Error();
    EXPECT_EQ(block.PayloadOffset() + block.PayloadSize(), fs::file_size(sOut));
    sizes.push_back(block.PayloadSize());
    fs::remove(sOut);
  }
  EXPECT_GT(sizes[0], sizes[1]);
  EXPECT_GT(sizes[1], sizes[2]);
  EXPECT_GE(sizes[2], sizes[3]);
}

// Each case changes a private copy of the fixture package or the arguments;
// the build must fail with the message and leave the output folder as it was.
struct Refusal {
  const char* szName;
  const char* szMessage;
  std::function<void(const std::string& sPackage, const std::string& sTemp, std::vector<std::string>& args)> prepare;
};

TEST_F(BuilderTest, BadInputsAreRefusedAndNothingIsWritten) {
  const auto zips = std::make_shared<ZipCaseArchives>();
  const std::vector<Refusal> refusals = {
      {"malformed description", "not well-formed XML",
       [](const std::string& p, const std::string&, std::vector<std::string>&) {
         WriteFileBytes(p + "/installer.xml", "<Installer><Command></Installer>");
       }},
      {"description with an undefined entity", "not well-formed XML",
       [](const std::string& p, const std::string&, std::vector<std::string>&) {
         WriteFileBytes(p + "/pkginfo.xml", "<a>&undefined;</a>");
       }},
      {"description declaring an entity", "document type declaration",
       [](const std::string& p, const std::string&, std::vector<std::string>&) {
         fs::copy_file(std::string(UPDPKG_SOURCE_DIR) + "/tests/fixtures/descriptions/entity-cmdline.xml",
                       p + "/cmdline.xml", fs::copy_options::overwrite_existing);
       }},
      {"description naming an external DTD", "document type declaration",
       [](const std::string& p, const std::string&, std::vector<std::string>&) {
         WriteFileBytes(p + "/pkginfo.xml", "<!DOCTYPE package SYSTEM \"/etc/passwd\"><package/>");
       }},
      {"description over 4 MiB", "larger than 4 MiB",
       [](const std::string& p, const std::string&, std::vector<std::string>&) {
         WriteFileBytes(p + "/pkginfo.xml",
                        "<package><name>" + std::string(4 * 1024 * 1024, 'n') + "</name></package>");
       }},
      {"description nested 33 deep", "nested deeper",
       [](const std::string& p, const std::string&, std::vector<std::string>&) {
         std::string sDeep;
         for (int i = 0; i < 33; ++i) sDeep += "<d>";
         for (int i = 0; i < 33; ++i) sDeep += "</d>";
         WriteFileBytes(p + "/pkginfo.xml", sDeep);
       }},
      {"attribute value over 64 KiB", "longer than 64 KiB",
       [](const std::string& p, const std::string&, std::vector<std::string>&) {
         WriteFileBytes(p + "/pkginfo.xml", "<package name=\"" + std::string(64 * 1024 + 1, 'v') + "\"/>");
       }},
      {"missing description", "missing input file",
       [](const std::string& p, const std::string&, std::vector<std::string>&) { fs::remove(p + "/cmdline.xml"); }},
      {"missing package folder", "package folder not found",
       [](const std::string& p, const std::string&, std::vector<std::string>&) { fs::remove_all(p); }},
      {"missing payload", "neither payload/ nor payload.zip",
       [](const std::string& p, const std::string&, std::vector<std::string>&) { fs::remove_all(p + "/payload"); }},
      {"empty payload folder", "payload folder is empty",
       [](const std::string& p, const std::string&, std::vector<std::string>&) {
         fs::remove_all(p + "/payload");
         fs::create_directory(p + "/payload");
       }},
      {"link in the payload", "link or special file",
       [](const std::string& p, const std::string&, std::vector<std::string>&) {
         fs::create_symlink("/etc/passwd", p + "/payload/passwd");
       }},
      {"payload.zip without entries", "the payload archive has no entries", PayloadZipCase(zips, "no-entries")},
      {"payload.zip with a parent entry", "refused entry with a '..' component: ../evil.txt",
       PayloadZipCase(zips, "parent")},
      {"payload.zip with an absolute entry", "refused entry with an absolute path: /tmp/evil.txt",
       PayloadZipCase(zips, "absolute")},
      {"payload.zip with a link entry", "refused symbolic link entry: link", PayloadZipCase(zips, "link")},
      {"payload.zip with an empty name", "refused entry without a name", PayloadZipCase(zips, "empty-name")},
      {"payload.zip with a bzip2 entry", "method this tool does not read: b.txt", PayloadZipCase(zips, "bzip2")},
      {"payload.zip with a CRC error", "a.txt: CRC error", PayloadZipCase(zips, "crc-error")},
      {"payload.zip whose local header disagrees", "on the method: a.txt", PayloadZipCase(zips, "local-method")},
      {"payload.zip whose local header names another file", "on the name: a.txt", PayloadZipCase(zips, "local-name")},
      {"payload.zip with an entry over its size", "exceeds its declared size: big.bin",
       PayloadZipCase(zips, "too-large")},
      {"payload.zip with a path that is a file and a folder", "refused entry whose path is both a file and a folder: a",
       PayloadZipCase(zips, "file-and-folder")},
      {"payload.zip with a name of 32,767 levels", "refused entry whose path is longer than PATH_MAX",
       PayloadZipCase(zips, "deep-name")},
      {"payload.zip whose end record undercounts", "counts 2 entries, the central directory holds 3",
       PayloadZipCase(zips, "end-undercount")},
      {"payload.zip whose end record overcounts", "counts 4 entries, the central directory holds 3",
       PayloadZipCase(zips, "end-overcount")},
      {"payload.zip whose directory goes on past its entries", "goes on for 10 bytes past them",
       PayloadZipCase(zips, "end-size-over")},
      {"payload.zip whose directory size is short", "not a plain zip", PayloadZipCase(zips, "end-size-under")},
      {"payload.zip whose directory offset is off", "not a plain zip", PayloadZipCase(zips, "end-offset-off")},
      {"payload.zip with an encrypted entry", "refused encrypted entry: install.sh",
       [](const std::string& p, const std::string& t, std::vector<std::string>&) {
         RunProgram({"sh", "-c", "cd '" + p + "/payload' && zip -q -P secret ../payload.zip install.sh"}, t);
         fs::remove_all(p + "/payload");
       }},
      {"payload.zip that is no zip", "not a plain zip",
       [](const std::string& p, const std::string&, std::vector<std::string>&) {
         fs::remove_all(p + "/payload");
         WriteFileBytes(p + "/payload.zip", "not a zip archive");
       }},
      {"resources folder without pages", "the dialog's pages are missing",
       [](const std::string&, const std::string& t, std::vector<std::string>& a) {
         fs::create_directory(t + "/resources");
         fs::copy_file(FixturePath("resources/strings.txt"), t + "/resources/strings.txt");
         a.insert(a.end(), {"--resources", t + "/resources"});
       }},
      {"resources folder lacking a page", "/resources: pages/result.html",
       [](const std::string&, const std::string& t, std::vector<std::string>& a) {
         fs::copy(FixturePath("resources"), t + "/resources", fs::copy_options::recursive);
         fs::remove(t + "/resources/pages/result.html");
         a.insert(a.end(), {"--resources", t + "/resources"});
       }},
      {"missing runner", "runner not found",
       [](const std::string&, const std::string& t, std::vector<std::string>& a) {
         a.insert(a.end(), {"--runner", t + "/none"});
       }},
      {"runner that is no ELF file", "not an ELF program",
       [](const std::string& p, const std::string&, std::vector<std::string>& a) {
         a.insert(a.end(), {"--runner", p + "/cmdline.xml"});
       }},
      {"missing zlib", "zlib",
       [](const std::string&, const std::string& t, std::vector<std::string>& a) {
         a.insert(a.end(), {"--zlib", t + "/none"});
       }},
      {"output is the runner", "output is one of the inputs",
       [](const std::string&, const std::string& t, std::vector<std::string>& a) {
         fs::copy_file(BinPath("updpkg"), t + "/runner");
         a.insert(a.end(), {"--runner", t + "/runner", "--out", t + "/runner"});
       }},
      {"output is a link to the unzip tool", "output is one of the inputs",
       [](const std::string&, const std::string& t, std::vector<std::string>& a) {
         fs::create_symlink(FixturePath("unzip-standin"), t + "/link");
         a.insert(a.end(), {"--out", t + "/link"});
       }},
      {"output is a description", "inside the package folder",
       [](const std::string& p, const std::string&, std::vector<std::string>& a) {
         a.insert(a.end(), {"--out", p + "/pkginfo.xml"});
       }},
      {"output inside the payload", "inside the package folder",
       [](const std::string& p, const std::string&, std::vector<std::string>& a) {
         a.insert(a.end(), {"--out", p + "/payload/../payload/new.pkg"});
       }},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.szName);
    TempFolder temp;
    std::string sPackage = temp / "package";
    fs::copy(FixturePath("package"), sPackage, fs::copy_options::recursive);
    std::string sOutFolder = temp / "out";
    fs::create_directory(sOutFolder);
    std::vector<std::string> args = BuildArgs(sPackage, sOutFolder + "/out.pkg");
    refusal.prepare(sPackage, temp.Path(), args);  // a later --out or --runner wins
    std::vector<std::string> before = ListFolder(temp.Path());
    std::string sPackageBefore = fs::exists(sPackage) ? ReadFileBytes(sPackage + "/pkginfo.xml") : "";
    RunResult result = RunProgram(args, sOutFolder);
    EXPECT_EQ(result.nExitCode, 1) << result.sErr;
    EXPECT_EQ(std::count(result.sErr.begin(), result.sErr.end(), '\n'), 1) << result.sErr;
    EXPECT_NE(result.sErr.find(refusal.szMessage), std::string::npos) << result.sErr;
    EXPECT_EQ(ListFolder(sOutFolder), std::vector<std::string>{});
    EXPECT_EQ(ListFolder(temp.Path()), before);
    if (fs::exists(sPackage)) {
      EXPECT_EQ(ReadFileBytes(sPackage + "/pkginfo.xml"), sPackageBefore);
    }
    if (fs::exists(temp / "runner")) {
      EXPECT_EQ(ReadFileBytes(temp / "runner"), ReadFileBytes(BinPath("updpkg")));
    }
  }
}

// The bound, in processor time, leaves room for a sanitizer build; the wall
// clock only guards against a hang.
TEST_F(BuilderTest, SmallPackageIsBuiltQuickly) {
  const auto start = std::chrono::steady_clock::now();
  const auto startCpu = testsupport::CpuTimeUsed();
  ASSERT_EQ(Build(FixturePath("package"), m_temp / "out.pkg").nExitCode, 0);
  EXPECT_LT(testsupport::CpuTimeUsed() - startCpu, std::chrono::seconds(5) * testsupport::kTimeScale);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60) * testsupport::kTimeScale);
}

}  // namespace
