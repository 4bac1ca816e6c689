// updpkg-unzip run as a process on archives built here with libzip.
#include <gtest/gtest.h>

#include <set>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <malloc.h>
#include <map>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <sys/wait.h>
#include <vector>

#include "../SanitizerSupport.h"
#include "../CpuTime.h"
#include "platform/system/CreatedListRecords.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = std::string(UPDPKG_BIN_DIR) + "/updpkg-unzip";
const std::string kZipCases = std::string(UPDPKG_SOURCE_DIR) + "/tests/fixtures/zipcases/make-zip.py";

struct Entry {
  std::string sName;
  std::string sData;
  unsigned nUnixMode;   // 0: no Unix attributes stored
  bool bStore = false;  // stored rather than deflated (zlib's set-up per entry is slow)
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& path, const std::string& sData) { std::ofstream(path, std::ios::binary) << sData; }

void MakeZip(const fs::path& path, const std::vector<Entry>& vEntries) {
  int nError = 0;
  zip_t* pZip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &nError);
  ASSERT_NE(pZip, nullptr);
  for (const Entry& entry : vEntries) {
    zip_int64_t nIndex = -1;
    if (!entry.sName.empty() && entry.sName.back() == '/') {
      nIndex = zip_dir_add(pZip, entry.sName.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* pSource = zip_source_buffer(pZip, entry.sData.data(), entry.sData.size(), 0);
      nIndex = zip_file_add(pZip, entry.sName.c_str(), pSource, ZIP_FL_ENC_UTF_8);
    }
    ASSERT_GE(nIndex, 0) << entry.sName << ": " << zip_strerror(pZip);
    if (entry.bStore) {
      zip_set_file_compression(pZip, nIndex, ZIP_CM_STORE, 0);
    }
    if (entry.nUnixMode != 0) {
      zip_file_set_external_attributes(pZip, nIndex, 0, ZIP_OPSYS_UNIX, entry.nUnixMode << 16);
    }
  }
  ASSERT_EQ(zip_close(pZip), 0);
}

struct RunResult {
  int nExit;
  std::string sError;
};

// The shell here only builds the test's command; the tool itself is what runs.
RunResult RunShell(const std::string& sCommand, const fs::path& errFile) {
  const int nStatus = std::system((sCommand + " 2>'" + errFile.string() + "'").c_str());
  RunResult result{WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1, ReadFile(errFile)};
  if (testsupport::HoldsSanitizerReport(result.sError)) ADD_FAILURE() << sCommand << ":\n" << result.sError;
  return result;
}

class UnzipToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char szTemplate[] = "/tmp/updpkg-unzip-test.XXXXXX";
    ASSERT_NE(mkdtemp(szTemplate), nullptr);
    m_root = szTemplate;
    m_target = m_root / "target";
  }
  void TearDown() override { fs::remove_all(m_root); }

  RunResult Unzip(const fs::path& archive) {
    return RunShell("'" + kTool + "' -o '" + archive.string() + "' -d '" + m_target.string() + "'",
                    m_root / "stderr.txt");
  }
  // The case's archive is refused with one line of the tool's own that
  // holds sExpected, and nothing stays in the target.
  void ExpectRefused(const char* pCase, const std::string& sExpected);

  fs::path m_root;
  fs::path m_target;
};

// One archive of tests/fixtures/zipcases/make-zip.py.
void MakeCase(const std::string& sCase, const fs::path& out) {
  ASSERT_EQ(std::system(("python3 '" + kZipCases + "' " + sCase + " '" + out.string() + "'").c_str()), 0) << sCase;
}

// The target holds nothing, or is not there at all.
bool LeftEmpty(const fs::path& target) { return !fs::exists(target) || fs::is_empty(target); }

void UnzipToolTest::ExpectRefused(const char* pCase, const std::string& sExpected) {
  SCOPED_TRACE(pCase);
  fs::remove_all(m_target);
  MakeCase(pCase, m_root / "case.zip");

  const RunResult result = Unzip(m_root / "case.zip");

  EXPECT_EQ(result.nExit, 1);
  EXPECT_EQ(std::count(result.sError.begin(), result.sError.end(), '\n'), 1) << result.sError;
  EXPECT_EQ(result.sError.rfind("updpkg-unzip: ", 0), 0u) << result.sError;
  EXPECT_NE(result.sError.find(sExpected), std::string::npos) << result.sError;
  // Nothing of the refused entry stays behind, not even a partial file.
  EXPECT_TRUE(LeftEmpty(m_target));
}

std::string LargeData() {
  std::string sData;
  unsigned nSeed = 12345;
  for (int i = 0; i < 1500000; ++i) {
    nSeed = nSeed * 1103515245u + 12345u;
    sData += static_cast<char>('a' + (nSeed >> 16) % 7);
  }
  return sData;
}

TEST_F(UnzipToolTest, ExtractsFoldersAndDataAndRestoresExecutableBit) {
  const std::string sLarge = LargeData();  // larger than the copy buffer
  MakeZip(m_root / "p.zip", {{"top/", "", 040755},
                             {"top/nested/deep/data.bin", sLarge, 0100644},
                             {"top/setup.sh", "#!/bin/sh\nexit 0\n", 0100755},
                             {"plain.txt", "no unix attributes", 0}});
  fs::create_directories(m_target);
  WriteFile(m_target / "plain.txt", "an older, longer file that is replaced");

  const RunResult result = Unzip(m_root / "p.zip");

  ASSERT_EQ(result.nExit, 0) << result.sError;
  EXPECT_EQ(ReadFile(m_target / "top/nested/deep/data.bin"), sLarge);
  EXPECT_EQ(ReadFile(m_target / "plain.txt"), "no unix attributes");
  struct stat st {};
  ASSERT_EQ(stat((m_target / "top/setup.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat((m_target / "top/nested/deep/data.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
  // No temporary file is left behind.
  for (const auto& item : fs::recursive_directory_iterator(m_target)) {
    EXPECT_EQ(item.path().filename().string().rfind(".updpkg-unzip.", 0), std::string::npos);
  }
}

TEST_F(UnzipToolTest, ExtractsZipBehindAPrefixWithAdjustedOffsets) {
  MakeZip(m_root / "payload.zip", {{"setup/run.sh", "echo run\n", 0100755}});
  WriteFile(m_root / "prefix.bin", std::string(70000, '\x7f') + "ELF and resources");
  const fs::path pkg = m_root / "pkg";
  ASSERT_EQ(std::system(("cat '" + (m_root / "prefix.bin").string() + "' '" + (m_root / "payload.zip").string() +
                         "' > '" + pkg.string() + "' && zip -qA '" + pkg.string() + "'")
                            .c_str()),
            0);

  const RunResult result = Unzip(pkg);

  ASSERT_EQ(result.nExit, 0) << result.sError;
  EXPECT_EQ(ReadFile(m_target / "setup/run.sh"), "echo run\n");
}

TEST_F(UnzipToolTest, AcceptsTheOptionAsProgramName) {
  // The runner may pass its argument text as the whole command line, so
  // the first word "-o" arrives as argv[0].
  MakeZip(m_root / "p.zip", {{"a.txt", "A", 0}});
  const RunResult result = RunShell("bash -c 'exec -a -o \"$0\" \"$@\"' '" + kTool + "' '" +
                                        (m_root / "p.zip").string() + "' -d '" + m_target.string() + "'",
                                    m_root / "stderr.txt");
  ASSERT_EQ(result.nExit, 0) << result.sError;
  EXPECT_EQ(ReadFile(m_target / "a.txt"), "A");
}

TEST_F(UnzipToolTest, RefusesUnsafeEntries) {
  struct Case {
    const char* pLabel;
    Entry entry;
    const char* pEscape;  // where a followed entry would have landed, below m_root
  };
  const std::vector<Case> vCases = {
      {"parent", {"../escaped.txt", "x", 0}, "escaped.txt"},
      {"nested parent", {"a/../../escaped.txt", "x", 0}, "escaped.txt"},
      {"backslash parent", {"a\\..\\..\\escaped.txt", "x", 0}, "escaped.txt"},
      {"absolute", {(std::string("/tmp/updpkg-unzip-abs-") + std::to_string(getpid())), "x", 0}, "escaped.txt"},
      {"symlink", {"link", "../escaped.txt", 0120777}, "escaped.txt"},
  };
  for (const Case& c : vCases) {
    SCOPED_TRACE(c.pLabel);
    fs::remove_all(m_target);
    MakeZip(m_root / "bad.zip", {{"first.txt", "fine", 0}, c.entry});

    const RunResult result = Unzip(m_root / "bad.zip");

    EXPECT_NE(result.nExit, 0);
    EXPECT_EQ(std::count(result.sError.begin(), result.sError.end(), '\n'), 1) << result.sError;
    EXPECT_NE(result.sError.find("refused"), std::string::npos) << result.sError;
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_root / c.pEscape)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_target / "link")));
    EXPECT_FALSE(fs::exists(c.entry.sName)) << "absolute entry written";
  }
}

TEST_F(UnzipToolTest, DoesNotFollowLinksPlantedInTheTarget) {
  const fs::path outside = m_root / "outside";
  fs::create_directories(outside);
  WriteFile(outside / "victim.txt", "original");
  fs::create_directories(m_target);
  fs::create_symlink(outside / "victim.txt", m_target / "victim.txt");

  MakeZip(m_root / "p.zip", {{"victim.txt", "from archive", 0}});
  RunResult result = Unzip(m_root / "p.zip");

  ASSERT_EQ(result.nExit, 0) << result.sError;
  EXPECT_EQ(ReadFile(outside / "victim.txt"), "original");
  EXPECT_FALSE(fs::is_symlink(m_target / "victim.txt"));
  EXPECT_EQ(ReadFile(m_target / "victim.txt"), "from archive");

  // A linked folder is refused rather than walked through.
  fs::create_symlink(outside, m_target / "sub");
  MakeZip(m_root / "q.zip", {{"sub/new.txt", "x", 0}});
  result = Unzip(m_root / "q.zip");

  EXPECT_NE(result.nExit, 0);
  EXPECT_NE(result.sError.find("refused"), std::string::npos) << result.sError;
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
}

TEST_F(UnzipToolTest, FailsClearlyOnBrokenArchives) {
  MakeZip(m_root / "p.zip", {{"data.bin", LargeData(), 0}});
  const std::string sZip = ReadFile(m_root / "p.zip");
  std::string sCorrupt = sZip;
  for (std::size_t i = 2000; i < 2100; ++i) {
    sCorrupt[i] = static_cast<char>(sCorrupt[i] ^ 0x5a);
  }
  const std::vector<std::pair<const char*, std::string>> vCases = {
      {"truncated", sZip.substr(0, sZip.size() / 2)},
      {"corrupt data", sCorrupt},
      {"empty", ""},
  };
  for (const auto& c : vCases) {
    SCOPED_TRACE(c.first);
    WriteFile(m_root / "broken.zip", c.second);
    const RunResult result = Unzip(m_root / "broken.zip");
    EXPECT_NE(result.nExit, 0);
    EXPECT_EQ(std::count(result.sError.begin(), result.sError.end(), '\n'), 1) << result.sError;
    EXPECT_NE(result.sError.find("updpkg-unzip: "), std::string::npos) << result.sError;
  }
  const RunResult missing = Unzip(m_root / "missing.zip");
  EXPECT_NE(missing.nExit, 0);
}

TEST_F(UnzipToolTest, CommandLineErrorsAndHelp) {
  const fs::path err = m_root / "stderr.txt";
  EXPECT_EQ(RunShell("'" + kTool + "' --help >/dev/null", err).nExit, 0);
  EXPECT_EQ(RunShell("'" + kTool + "'", err).nExit, 2);
  EXPECT_EQ(RunShell("'" + kTool + "' archive.zip", err).nExit, 2);
  EXPECT_EQ(RunShell("'" + kTool + "' archive.zip -d", err).nExit, 2);
  EXPECT_EQ(RunShell("'" + kTool + "' -x archive.zip -d out", err).nExit, 2);
}

TEST_F(UnzipToolTest, LoadsZlibFromItsOwnFolder) {
  // Find the system's zlib through the tool itself, then travel with a copy.
  const RunResult where =
      RunShell("ldd '" + kTool + "' | awk '/libz\\.so/ {print $3}' > '" + (m_root / "libz.txt").string() + "'",
               m_root / "stderr.txt");
  ASSERT_EQ(where.nExit, 0);
  std::string sZlib = ReadFile(m_root / "libz.txt");
  sZlib.erase(sZlib.find_last_not_of("\n") + 1);
  ASSERT_FALSE(sZlib.empty());
  const fs::path travel = m_root / "travel";
  fs::create_directories(travel);
  fs::copy_file(kTool, travel / "updpkg-unzip");
  fs::copy_file(sZlib, travel / "libz.so.1");

  RunShell("ldd '" + (travel / "updpkg-unzip").string() + "' > '" + (m_root / "ldd.txt").string() + "'",
           m_root / "stderr.txt");
  const std::string sLdd = ReadFile(m_root / "ldd.txt");

  EXPECT_NE(sLdd.find("libz.so.1 => " + (travel / "libz.so.1").string()), std::string::npos) << sLdd;
  // Only one zlib is loaded: the tool's copy.
  EXPECT_EQ(sLdd.find("libz.so.1 => /"), sLdd.rfind("libz.so.1 => /")) << sLdd;
}

TEST_F(UnzipToolTest, ExtractsWhatOtherUnzippersExtract) {
  // Debian's zip stores an entry read from standard input as a FIFO.
  ASSERT_EQ(std::system(("cd '" + m_root.string() + "' && printf hi | zip -q stdin.zip -").c_str()), 0);
  RunResult result = Unzip(m_root / "stdin.zip");
  ASSERT_EQ(result.nExit, 0) << result.sError;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_target / "-")));
  EXPECT_EQ(ReadFile(m_target / "-"), "hi");

  MakeCase("fifo-mode", m_root / "fifo.zip");
  result = Unzip(m_root / "fifo.zip");
  ASSERT_EQ(result.nExit, 0) << result.sError;
  struct stat st {};
  ASSERT_EQ(lstat((m_target / "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(m_target / "pipe"), "data\n");

  // A name ending in '/' is a folder whatever its mode bits say.
  MakeCase("odd-folder-mode", m_root / "jar.zip");
  result = Unzip(m_root / "jar.zip");
  ASSERT_EQ(result.nExit, 0) << result.sError;
  EXPECT_TRUE(fs::is_directory(m_target / "META-INF/maven"));
  EXPECT_EQ(ReadFile(m_target / "META-INF/maven/pom.txt"), "pom\n");
}

TEST_F(UnzipToolTest, RefusesWhatOtherUnzippersRefuse) {
  const std::vector<std::pair<const char*, const char*>> vCases = {
      {"local-signature", "local header disagrees with the central directory on the signature: a.txt"},
      {"local-method", "local header disagrees with the central directory on the method: a.txt"},
      {"local-crc", "local header disagrees with the central directory on the CRC: a.txt"},
      {"local-sizes", "local header disagrees with the central directory on the sizes: a.txt"},
      {"local-name", "local header disagrees with the central directory on the name: a.txt"},
      {"too-large", "exceeds its declared size: big.bin"},
      {"crc-error", "a.txt: CRC error"},
      {"bzip2", "compression method this tool does not read: b.txt"},
  };
  for (const auto& c : vCases) {
    ExpectRefused(c.first, c.second);
  }
}

// Every path below the folder with its type, permission bits and content.
std::map<std::string, std::string> DescribeTree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(item.path().c_str(), &st);
    std::string sWhat = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) {
      sWhat += ":" + ReadFile(item.path());
    }
    tree[item.path().string().substr(root.string().size() + 1)] = sWhat;
  }
  return tree;
}

// Many entries in nested folders, with a few modes.
std::vector<Entry> NestedEntries(int nCount) {
  std::vector<Entry> vEntries = {{"empty/", "", 040755}, {"a/", "", 040700}};
  const unsigned modes[] = {0100644, 0100755, 0100600, 0100640};
  for (int i = 0; i < nCount; ++i) {
    const std::string sFolder = "a/b" + std::to_string(i % 7) + (i % 3 == 0 ? "/c/d" : "");
    vEntries.push_back({sFolder + "/f" + std::to_string(i) + ".txt",
                        "content of " + std::to_string(i) + std::string(i % 50, 'x'), modes[i % 4], i % 10 != 0});
  }
  vEntries.push_back({"a/victim.txt", "from the archive", 0100644});
  return vEntries;
}

TEST_F(UnzipToolTest, ParallelExtractionGivesTheSameTreeAsOneWorker) {
  MakeZip(m_root / "p.zip", NestedEntries(600));
  const fs::path outside = m_root / "outside.txt";
  WriteFile(outside, "original");
  std::map<std::string, std::string> trees[2];
  for (int nWorkers : {1, 4}) {
    const fs::path target = m_root / ("out" + std::to_string(nWorkers));
    fs::create_directories(target / "a");
    fs::create_symlink(outside, target / "a/victim.txt");
    const RunResult result = RunShell("'" + kTool + "' -j " + std::to_string(nWorkers) + " '" +
                                          (m_root / "p.zip").string() + "' -d '" + target.string() + "'",
                                      m_root / "stderr.txt");
    ASSERT_EQ(result.nExit, 0) << result.sError;
    trees[nWorkers == 1 ? 0 : 1] = DescribeTree(target);
  }
  EXPECT_EQ(trees[0].size(), 600u + 2 + 7 + 7 * 2 + 1);  // files, top folders, b*, c and c/d
  EXPECT_EQ(trees[0], trees[1]);
  EXPECT_EQ(ReadFile(outside), "original");
  EXPECT_EQ(trees[1]["a/victim.txt"], std::to_string(0100644) + ":from the archive");
  EXPECT_EQ(trees[1]["a/b1/f1.txt"].substr(0, std::to_string(0100755).size()), std::to_string(0100755));
}

TEST_F(UnzipToolTest, AWorkerMeetingABadEntryFailsTheWholeExtraction) {
  MakeZip(m_root / "p.zip", NestedEntries(600));
  // The local header of one entry in the middle disputes its CRC; only the
  // worker that writes it reads that header.
  std::string sZip = ReadFile(m_root / "p.zip");
  const std::size_t nName = sZip.find("a/b6/c/d/f300.txt");
  ASSERT_NE(nName, std::string::npos);
  sZip[nName - 30 + 14] = static_cast<char>(sZip[nName - 30 + 14] ^ 0x55);
  WriteFile(m_root / "bad.zip", sZip);

  const RunResult result =
      RunShell("'" + kTool + "' -j 4 '" + (m_root / "bad.zip").string() + "' -d '" + m_target.string() + "'",
               m_root / "stderr.txt");

  EXPECT_EQ(result.nExit, 1);
  EXPECT_EQ(result.sError,
            "updpkg-unzip: refused entry whose local header disagrees with the central directory on the CRC: "
            "a/b6/c/d/f300.txt\n");
  EXPECT_FALSE(fs::exists(m_target / "a/b6/c/d/f300.txt"));
  for (const auto& item : fs::recursive_directory_iterator(m_target)) {
    EXPECT_EQ(item.path().filename().string().rfind(".updpkg-unzip.", 0), std::string::npos) << item.path();
  }
}

TEST_F(UnzipToolTest, RefusesNamesWithControlCharactersOrInvalidUtf8) {
  const std::vector<std::pair<const char*, const char*>> vCases = {
      {"name-lf", "control character in its name: a\\x0ab.txt"},
      {"name-cr", "control character in its name: a\\x0db.txt"},
      {"name-tab", "control character in its name: a\\x09b.txt"},
      {"name-esc", "control character in its name: a\\x1b[31mb.txt"},
      {"name-bel", "control character in its name: a\\x07b.txt"},
      {"name-c1-flagged", "control character in its name: a\\xc2\\x85b.txt"},
      {"name-latin1", "not valid UTF-8: caf\\xe9.txt"},
      {"name-bad-utf8-flagged", "not valid UTF-8: caf\\xc3.txt"},
  };
  std::string sCommand = "python3 '" + kZipCases + "'";
  for (const auto& c : vCases) {
    sCommand += std::string(" ") + c.first + " '" + (m_root / (std::string(c.first) + ".zip")).string() + "'";
  }
  ASSERT_EQ(std::system(sCommand.c_str()), 0);
  for (const auto& c : vCases) {
    SCOPED_TRACE(c.first);
    fs::remove_all(m_target);

    const RunResult result = Unzip(m_root / (std::string(c.first) + ".zip"));

    EXPECT_EQ(result.nExit, 1);
    EXPECT_EQ(std::count(result.sError.begin(), result.sError.end(), '\n'), 1) << result.sError;
    EXPECT_NE(result.sError.find(c.second), std::string::npos) << result.sError;
    EXPECT_TRUE(LeftEmpty(m_target));
  }
}

TEST_F(UnzipToolTest, AWrongCrcFailsSmallAndLargeDeflatedEntriesWithoutLeavingBytes) {
  // Small entries are inflated whole, large ones streamed.
  for (const char* pCase : {"crc-deflated-small", "crc-deflated-large"}) {
    SCOPED_TRACE(pCase);
    fs::remove_all(m_target);
    MakeCase(pCase, m_root / "case.zip");

    const RunResult result = Unzip(m_root / "case.zip");

    EXPECT_EQ(result.nExit, 1);
    EXPECT_EQ(result.sError, "updpkg-unzip: cannot read entry: d.bin: CRC error\n");
    EXPECT_TRUE(LeftEmpty(m_target));
  }
}

TEST_F(UnzipToolTest, RefusesEntriesSharingOneStoredPieceOfData) {
  // 100 directory entries over one local entry of 1 MiB: 100 MiB out of a
  // 6 KB archive if each were extracted. The second already names another
  // file than the local entry does.
  MakeCase("overlap", m_root / "case.zip");

  const RunResult result = Unzip(m_root / "case.zip");

  EXPECT_EQ(result.nExit, 1);
  EXPECT_EQ(result.sError,
            "updpkg-unzip: refused entry whose local header disagrees with the central directory on the name: f1\n");
  EXPECT_TRUE(LeftEmpty(m_target));
}

TEST_F(UnzipToolTest, RefusesAnEndRecordThatDisagreesWithItsDirectory) {
  // Three entries; only the end record is off.
  const std::vector<std::pair<const char*, const char*>> vCases = {
      {"end-undercount", "its end record counts 2 entries, the central directory holds 3 entries\n"},
      {"end-no-count", "its end record counts 0 entries, the central directory holds 3 entries\n"},
      {"end-overcount", "its end record counts 4 entries, the central directory"},
      {"end-size-over", "its end record counts 3 entries, the central directory goes on for 10 bytes past them\n"},
      {"end-size-under", "central directory cut short\n"},
      {"end-offset-off", "no end record\n"},
  };
  for (const auto& c : vCases) {
    ExpectRefused(c.first, c.second);
  }
}

TEST_F(UnzipToolTest, RefusesAnArchiveLargerThanTheTargetsFreeSpaceWithBothFigures) {
  MakeCase("huge-declared", m_root / "case.zip");

  const RunResult result = Unzip(m_root / "case.zip");

  EXPECT_EQ(result.nExit, 1);
  EXPECT_EQ(result.sError.rfind("updpkg-unzip: refused archive larger than the free space of the target: "
                                "1125899906842624 bytes to write, ",
                                0),
            0u)
      << result.sError;
  EXPECT_NE(result.sError.find(" bytes free\n"), std::string::npos) << result.sError;
  EXPECT_TRUE(LeftEmpty(m_target));
}

TEST_F(UnzipToolTest, TheLaterEntryOfARepeatedNameIsWritten) {
  MakeCase("repeated-name", m_root / "few.zip");
  RunResult result = Unzip(m_root / "few.zip");
  ASSERT_EQ(result.nExit, 0) << result.sError;
  EXPECT_EQ(ReadFile(m_target / "a.txt"), "second\n");
  EXPECT_EQ(ReadFile(m_target / "install.sh"), "#!/bin/sh\n");

  // A kept entry, then 19,999 of one name.
  fs::remove_all(m_target);
  MakeCase("alike-20000", m_root / "many.zip");
  result = Unzip(m_root / "many.zip");
  ASSERT_EQ(result.nExit, 0) << result.sError;
  EXPECT_EQ(ReadFile(m_target / "keep.txt"), "tiny 0\n");
  EXPECT_EQ(ReadFile(m_target / "same.txt"), "tiny 19999\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(m_target), fs::directory_iterator()), 2);
}

// The little-endian bytes of v.
void PutLe(std::string& s, std::uint64_t v, int nBytes) {
  for (int i = 0; i < nBytes; ++i) {
    s += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

struct StoredEntry {
  std::string sName;
  std::string sData;
  bool bWrongCrc = false;  // both headers declare a CRC the data does not have
};

// Stored entries written byte by byte, with zip64 end records. vDirectory
// lists, in the directory's order, the entry whose local record each
// directory entry points at (empty: each entry once, in order).
void MakeStoredZip(const fs::path& path, std::uint32_t nCount, const std::function<StoredEntry(std::uint32_t)>& entryOf,
                   const std::vector<std::uint32_t>& vDirectory = {}) {
  std::string sLocal, sEveryEntry;
  std::vector<std::size_t> vCentralAt;  // each entry's directory entry in sEveryEntry
  for (std::uint32_t i = 0; i < nCount; ++i) {
    const StoredEntry entry = entryOf(i);
    std::uint32_t nCrc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.sData.data()), static_cast<uInt>(entry.sData.size())));
    nCrc ^= entry.bWrongCrc ? 1 : 0;
    std::string sFixed;
    PutLe(sFixed, 10, 2);
    PutLe(sFixed, 0, 2);
    PutLe(sFixed, 0, 2);
    PutLe(sFixed, 0, 2);
    PutLe(sFixed, 0x5821, 2);
    PutLe(sFixed, nCrc, 4);
    PutLe(sFixed, entry.sData.size(), 4);
    PutLe(sFixed, entry.sData.size(), 4);
    PutLe(sFixed, entry.sName.size(), 2);
    PutLe(sFixed, 0, 2);
    std::string sCentral = std::string("PK\x01\x02", 4);
    PutLe(sCentral, 0x031E, 2);
    sCentral += sFixed;
    PutLe(sCentral, 0, 2);
    PutLe(sCentral, 0, 2);
    PutLe(sCentral, 0, 2);
    PutLe(sCentral, 0100644u << 16, 4);
    PutLe(sCentral, sLocal.size(), 4);
    vCentralAt.push_back(sEveryEntry.size());
    sEveryEntry += sCentral + entry.sName;
    sLocal += std::string("PK\x03\x04", 4) + sFixed + entry.sName + entry.sData;
  }
  vCentralAt.push_back(sEveryEntry.size());
  std::string sCentral = vDirectory.empty() ? sEveryEntry : std::string();
  for (const std::uint32_t nEntry : vDirectory) {
    sCentral += sEveryEntry.substr(vCentralAt[nEntry], vCentralAt[nEntry + 1] - vCentralAt[nEntry]);
  }
  const std::uint64_t nListed = vDirectory.empty() ? nCount : vDirectory.size();
  std::string sTail = std::string("PK\x06\x06", 4);
  PutLe(sTail, 44, 8);
  PutLe(sTail, 0x032D, 2);
  PutLe(sTail, 45, 2);
  PutLe(sTail, 0, 4);
  PutLe(sTail, 0, 4);
  PutLe(sTail, nListed, 8);
  PutLe(sTail, nListed, 8);
  PutLe(sTail, sCentral.size(), 8);
  PutLe(sTail, sLocal.size(), 8);
  sTail += std::string("PK\x06\x07", 4);
  PutLe(sTail, 0, 4);
  PutLe(sTail, sLocal.size() + sCentral.size(), 8);
  PutLe(sTail, 1, 4);
  sTail += std::string("PK\x05\x06", 4);
  PutLe(sTail, 0, 4);
  PutLe(sTail, 0xFFFF, 2);
  PutLe(sTail, 0xFFFF, 2);
  PutLe(sTail, 0xFFFFFFFF, 4);
  PutLe(sTail, 0xFFFFFFFF, 4);
  PutLe(sTail, 0, 2);
  WriteFile(path, sLocal + sCentral + sTail);
}

// nCount stored entries over 1,000 paths in 50 folders (the later entry of a
// path wins), names of 40 bytes.
void MakeSpreadZip(const fs::path& path, std::uint32_t nCount) {
  MakeStoredZip(path, nCount, [](std::uint32_t i) {
    char szName[64];
    std::snprintf(szName, sizeof szName, "d%02u/a-somewhat-longer-file-name-%04u.txt", i % 50, i % 1000);
    return StoredEntry{szName, "tiny " + std::to_string(i) + "\n"};
  });
}

// Runs the tool with the arguments; its exit status and peak resident memory.
std::pair<int, long> RunForPeak(const std::vector<std::string>& vArgs, const fs::path& errFile) {
  // The child's peak counts what it shares of this process until its exec:
  // memory the test's archive-making freed goes back to the system first.
  malloc_trim(0);
  const pid_t nPid = fork();
  if (nPid == 0) {
    const int nErr = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(nErr, 2);
    std::vector<char*> vArgv{const_cast<char*>(kTool.c_str())};
    for (const std::string& sArg : vArgs) vArgv.push_back(const_cast<char*>(sArg.c_str()));
    vArgv.push_back(nullptr);
    execv(kTool.c_str(), vArgv.data());
    _exit(127);
  }
  int nStatus = 0;
  rusage usage{};
  if (wait4(nPid, &nStatus, 0, &usage) != nPid) return {-1, 0};
  const std::string sError = ReadFile(errFile);
  if (testsupport::HoldsSanitizerReport(sError)) ADD_FAILURE() << sError;
  return {WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1, usage.ru_maxrss};
}

TEST_F(UnzipToolTest, AllWorkersShareOneIndexAndMemoryStaysBoundedOnALargeArchive) {
  // Each worker holding an index of its own would add its size, some
  // tens of bytes an entry, per worker.
  MakeSpreadZip(m_root / "spread.zip", 200000);
  long nPeak[2] = {0, 0};
  for (int nWorkers : {1, 4}) {
    const fs::path target = m_root / ("out" + std::to_string(nWorkers));
    const auto result =
        RunForPeak({"-j", std::to_string(nWorkers), (m_root / "spread.zip").string(), "-d", target.string()},
                   m_root / "stderr.txt");
    ASSERT_EQ(result.first, 0) << ReadFile(m_root / "stderr.txt");
    nPeak[nWorkers == 1 ? 0 : 1] = result.second;
    EXPECT_EQ(ReadFile(target / "d49/a-somewhat-longer-file-name-0999.txt"), "tiny 199999\n");
    EXPECT_EQ(ReadFile(target / "d00/a-somewhat-longer-file-name-0000.txt"), "tiny 199000\n");
  }
  if (testsupport::kAddressSanitizer) {
    GTEST_SKIP() << "the checked allocator keeps freed memory; peaks say nothing here";
  }
  // The directory is read in batches; only the names' hashes (8 bytes an
  // entry) are held for the whole archive. A whole index took twice this.
  EXPECT_LT(nPeak[0], 12 * 1024) << "peak KiB with one worker";
  EXPECT_LT(nPeak[1], 12 * 1024) << "peak KiB with four workers";
  EXPECT_LT(nPeak[1] - nPeak[0], 4 * 1024) << "KiB four workers add";
}

TEST_F(UnzipToolTest, OnlyTheLastOfANameIsWrittenEvenWhenItsTwinsAreInOtherBatches) {
  // Batches of 100 files: the earlier twins lie in the first and the
  // fourth, the last in the tenth. The earlier twins' data fails its CRC,
  // so the extraction fails if one of them is ever written, even before
  // the last replaces it.
  constexpr std::uint32_t kCount = 1000;
  MakeStoredZip(m_root / "twins.zip", kCount, [](std::uint32_t i) {
    if (i == 0) return StoredEntry{"twin.txt", "first\n", true};
    if (i == 300) return StoredEntry{"./twin.txt", "middle\n", true};
    if (i == kCount - 1) return StoredEntry{"twin.txt", "last\n"};
    char szName[32];
    std::snprintf(szName, sizeof szName, "f%u/%04u.txt", i % 8, i);
    return StoredEntry{szName, std::to_string(i)};
  });

  const RunResult result = RunShell("UPDPKG_UNZIP_BATCH_FILES=100 '" + kTool + "' '" + (m_root / "twins.zip").string() +
                                        "' -d '" + m_target.string() + "'",
                                    m_root / "stderr.txt");

  ASSERT_EQ(result.nExit, 0) << result.sError;
  EXPECT_EQ(ReadFile(m_target / "twin.txt"), "last\n");
  EXPECT_EQ(ReadFile(m_target / "f1/0001.txt"), "1");
  EXPECT_EQ(ReadFile(m_target / "f6/0998.txt"), "998");
  std::size_t nFiles = 0;
  for (const auto& item : fs::recursive_directory_iterator(m_target)) {
    nFiles += item.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(nFiles, kCount - 2);
}

TEST_F(UnzipToolTest, ChecksOverlapWhenTheDirectoryIsNotInTheDataOrder) {
  // Local records a, b, c in that order; the directory points at them in
  // another order, one of them twice in the refused cases.
  struct Case {
    const char* pLabel;
    std::vector<std::uint32_t> vDirectory;
    const char* pError;  // null: extracted
  };
  const std::vector<Case> vCases = {
      {"backwards", {2, 1, 0}, nullptr},
      {"one record twice, another between",
       {1, 0, 1},
       "updpkg-unzip: refused entry whose data overlaps another entry or the central directory: b.txt\n"},
      {"one record twice, after going back",
       {0, 2, 1, 1},
       "updpkg-unzip: refused entry whose data overlaps another entry or the central directory: b.txt\n"},
  };
  for (const Case& c : vCases) {
    SCOPED_TRACE(c.pLabel);
    fs::remove_all(m_target);
    MakeStoredZip(
        m_root / "order.zip", 3,
        [](std::uint32_t i) {
          const std::string sLetter(1, static_cast<char>('a' + i));
          return StoredEntry{sLetter + ".txt", "data of " + sLetter};
        },
        c.vDirectory);

    const RunResult result = Unzip(m_root / "order.zip");

    if (c.pError == nullptr) {
      ASSERT_EQ(result.nExit, 0) << result.sError;
      for (const char* pName : {"a", "b", "c"}) {
        EXPECT_EQ(ReadFile(m_target / (std::string(pName) + ".txt")), std::string("data of ") + pName);
      }
    } else {
      EXPECT_EQ(result.nExit, 1);
      EXPECT_EQ(result.sError, c.pError);
      EXPECT_TRUE(LeftEmpty(m_target));
    }
  }
}

TEST_F(UnzipToolTest, ReplacesAHardLinkedFileWithoutWritingThroughIt) {
  const fs::path outside = m_root / "outside.txt";
  WriteFile(outside, "original");
  fs::create_directories(m_target);
  fs::create_hard_link(outside, m_target / "victim.txt");
  MakeZip(m_root / "p.zip", {{"victim.txt", "from archive", 0100600}, {"new.txt", "fresh", 0100640}});

  const RunResult result = Unzip(m_root / "p.zip");

  ASSERT_EQ(result.nExit, 0) << result.sError;
  EXPECT_EQ(ReadFile(outside), "original");
  EXPECT_EQ(ReadFile(m_target / "victim.txt"), "from archive");
  EXPECT_EQ(fs::hard_link_count(m_target / "victim.txt"), 1u);
  EXPECT_EQ(ReadFile(m_target / "new.txt"), "fresh");
  EXPECT_EQ(fs::status(m_target / "new.txt").permissions() & fs::perms::all, fs::perms(0640));
}

// Runs the tool with every deflated entry of at least nLargeEntry bytes
// inflated and written on two threads: the large-entry way at test sizes.
RunResult UnzipLarge(const fs::path& archive, const fs::path& target, const fs::path& errFile,
                     const std::string& sOptions = "", unsigned long nLargeEntry = 1) {
  return RunShell("UPDPKG_UNZIP_LARGE_ENTRY=" + std::to_string(nLargeEntry) + " '" + kTool + "' " + sOptions + " '" +
                      archive.string() + "' -d '" + target.string() + "'",
                  errFile);
}

TEST_F(UnzipToolTest, LargeEntriesWrittenOnTwoThreadsGiveTheStreamedTree) {
  // Deflated entries below, at and above the threshold (two large ones on
  // two workers: one waits or streams while the other holds the way), a
  // stored one, an empty one, modes the umask takes, and a name that
  // exists already (a link, so the entry goes to a temporary name and is
  // renamed).
  std::vector<Entry> vEntries = NestedEntries(40);
  vEntries.push_back({"big/large.bin", LargeData(), 0100755});
  vEntries.push_back({"big/large2.bin", LargeData().substr(1000), 0100600});
  vEntries.push_back({"big/stored.bin", LargeData().substr(0, 300000), 0100644, true});
  vEntries.push_back({"big/empty.txt", "", 0100644});
  vEntries.push_back({"big/at-threshold.txt", std::string(4096, 'z'), 0100666});
  MakeZip(m_root / "p.zip", vEntries);
  const fs::path outside = m_root / "outside.txt";
  WriteFile(outside, "original");
  std::map<std::string, std::string> trees[2];
  for (int nLarge : {0, 1}) {
    const fs::path target = m_root / ("out" + std::to_string(nLarge));
    fs::create_directories(target / "big");
    fs::create_symlink(outside, target / "big/large.bin");
    const RunResult result =
        UnzipLarge(m_root / "p.zip", target, m_root / "stderr.txt", "-j 2", nLarge == 1 ? 4096 : 1UL << 40);
    ASSERT_EQ(result.nExit, 0) << result.sError;
    trees[nLarge] = DescribeTree(target);
  }
  EXPECT_EQ(trees[0], trees[1]);
  EXPECT_EQ(trees[1]["big/large.bin"], std::to_string(0100755) + ":" + LargeData());
  EXPECT_EQ(ReadFile(outside), "original");
}

TEST_F(UnzipToolTest, ALargeEntryWithBadDataFailsAndLeavesNothing) {
  // Every refusal of the streamed way holds for this one, the inflater's
  // errors ending the writer thread too; none writes past the declared
  // size (too-large declares 100 bytes of 1 MiB).
  const std::vector<std::pair<const char*, const char*>> vCases = {
      {"too-large", "refused entry whose data exceeds its declared size: big.bin\n"},
      {"crc-deflated-large", "cannot read entry: d.bin: CRC error\n"},
      {"crc-deflated-small", "cannot read entry: d.bin: CRC error\n"},
      {"cut-deflated", "refused entry whose data falls short of its declared size: d.bin\n"},
      {"short-deflated", "refused entry whose data falls short of its declared size: d.bin\n"},
  };
  for (const auto& c : vCases) {
    SCOPED_TRACE(c.first);
    fs::remove_all(m_target);
    MakeCase(c.first, m_root / "case.zip");

    const RunResult result = UnzipLarge(m_root / "case.zip", m_target, m_root / "stderr.txt");

    EXPECT_EQ(result.nExit, 1);
    EXPECT_EQ(result.sError, std::string("updpkg-unzip: ") + c.second);
    EXPECT_TRUE(LeftEmpty(m_target));
  }
}

TEST_F(UnzipToolTest, AnEntryInPiecesIsExtractedWhetherOrNotItsTableAgreesWithItsStream) {
  // Written by another writer than the builder: a table that agrees, and
  // tables the pieces cannot be taken by (pieces that refer back across
  // their cuts, a piece of no bytes, a cut in the wrong place), which the
  // tool inflates in one piece as any reader would. A CRC that does not
  // hold fails the entry as always, whichever way found it.
  for (const char* pCase : {"pieced", "pieced-window-kept", "pieced-no-flush", "pieced-shifted", "pieced-crc"}) {
    SCOPED_TRACE(pCase);
    fs::remove_all(m_target);
    MakeCase(pCase, m_root / "case.zip");

    const RunResult result = UnzipLarge(m_root / "case.zip", m_target, m_root / "stderr.txt", "-j 4");

    if (std::string(pCase) == "pieced-crc") {
      EXPECT_EQ(result.nExit, 1);
      EXPECT_EQ(result.sError, "updpkg-unzip: cannot read entry: pieced.bin: CRC error\n");
      EXPECT_TRUE(LeftEmpty(m_target));
      continue;
    }
    ASSERT_EQ(result.nExit, 0) << result.sError;
    EXPECT_TRUE(ReadFile(m_target / "pieced.bin") == ReadFile(m_root / "case.zip.data"));
  }
}

TEST_F(UnzipToolTest, ALargeEntryOnAFullDiskFailsWithTheWritersError) {
  // The declared sizes fit the free space, but each tiny file takes a
  // whole page of the small file system, so the large entry, written
  // last, no longer fits: the writer thread's error ends the inflater and
  // is the one reported.
  const fs::path disk = m_root / "disk";
  fs::create_directories(disk);
  if (geteuid() != 0 || mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  std::vector<Entry> vEntries;
  for (int i = 0; i < 200; ++i) vEntries.push_back({"tiny/" + std::to_string(i), "x", 0, true});
  vEntries.push_back({"large.bin", LargeData(), 0100644});
  MakeZip(m_root / "p.zip", vEntries);

  const RunResult result = UnzipLarge(m_root / "p.zip", disk / "out", m_root / "stderr.txt", "-j 1");
  const bool bLeft = fs::exists(disk / "out/large.bin");
  umount(disk.c_str());

  EXPECT_EQ(result.nExit, 1) << result.sError;
  EXPECT_EQ(result.sError, "updpkg-unzip: cannot write file: large.bin: No space left on device\n");
  EXPECT_FALSE(bLeft);
}

}  // namespace

namespace {

// The permission bits of a path, not following a link.
unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
}

TEST_F(UnzipToolTest, ModesAreExactUnderAnOpenUmask) {
  MakeZip(m_root / "p.zip", {{"open/", "", 040777},
                             {"sub/data/plain.txt", "no mode stored", 0},
                             {"sub/run.sh", "#!/bin/sh\n", 0100755},
                             {"sub/private.txt", "mine", 0100600},
                             {"sub/shared.txt", "anyone's", 0100666},
                             {"sub/any.sh", "#!/bin/sh\n", 0100777}});
  const fs::path target = m_target / "T";

  const RunResult result =
      RunShell("umask 000; '" + kTool + "' '" + (m_root / "p.zip").string() + "' -d '" + target.string() + "'",
               m_root / "stderr.txt");

  ASSERT_EQ(result.nExit, 0) << result.sError;
  for (const char* pFolder : {"", "open", "sub", "sub/data"}) {
    EXPECT_EQ(ModeOf(target / pFolder), 0755u) << pFolder;
  }
  EXPECT_EQ(ModeOf(target / "sub/data/plain.txt"), 0644u);
  EXPECT_EQ(ModeOf(target / "sub/run.sh"), 0755u);
  EXPECT_EQ(ModeOf(target / "sub/private.txt"), 0600u);
  // Only the owner may write what is extracted.
  EXPECT_EQ(ModeOf(target / "sub/shared.txt"), 0644u);
  EXPECT_EQ(ModeOf(target / "sub/any.sh"), 0755u);
}

TEST_F(UnzipToolTest, APathThatIsAFileAndAFolderIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* pLabel;
    std::vector<Entry> vEntries;
    const char* pPath;  // the path named
  };
  const std::vector<Case> vCases = {
      {"file below, then the file", {{"first.txt", "1", 0}, {"a/b", "below", 0}, {"a", "file", 0}}, "a"},
      {"the file, then a file below", {{"first.txt", "1", 0}, {"a", "file", 0}, {"a/b", "below", 0}}, "a"},
      {"a folder entry, then the file", {{"first.txt", "1", 0}, {"a/", "", 040755}, {"a", "file", 0}}, "a"},
      {"the file, then a folder entry", {{"first.txt", "1", 0}, {"x/a", "file", 0}, {"x/./a/", "", 040755}}, "x/a"},
      {"deep, between other entries",
       {{"x/y/z", "file", 0}, {"first.txt", "1", 0}, {"x/y/z/w/v.txt", "below", 0}, {"x/q.txt", "2", 0}},
       "x/y/z"},
  };
  for (const Case& c : vCases) {
    SCOPED_TRACE(c.pLabel);
    fs::remove_all(m_target);
    MakeZip(m_root / "clash.zip", c.vEntries);

    const RunResult result = Unzip(m_root / "clash.zip");

    EXPECT_EQ(result.nExit, 1);
    EXPECT_EQ(result.sError,
              std::string("updpkg-unzip: refused entry whose path is both a file and a folder: ") + c.pPath + "\n");
    EXPECT_TRUE(LeftEmpty(m_target));
  }
}

// One stored entry of that name.
void MakeOneEntryZip(const fs::path& path, const std::string& sName) {
  MakeStoredZip(path, 1, [&](std::uint32_t) { return StoredEntry{sName, "leaf\n"}; });
}

TEST_F(UnzipToolTest, NamesPastTheSystemsLimitsAreRefusedQuicklyInLittleMemory) {
  // One name of 32,767 levels: walked from the top for each level, or with
  // every level's path kept, it took gigabytes and minutes.
  std::string sDeep;
  for (int i = 0; i < 32767; ++i) sDeep += "a/";
  sDeep.pop_back();
  // Sixteen components of 255 bytes: 4,095 in all, the longest path taken.
  std::string sLongest;
  for (int i = 0; i < 16; ++i) sLongest += (i == 0 ? "" : "/") + std::string(255, static_cast<char>('a' + i));
  const std::string sOneMore = sLongest.substr(0, sLongest.size() - 1) + "/z";
  struct Case {
    const char* pLabel;
    std::string sName;
    const char* pError;
  };
  const std::vector<Case> vCases = {
      {"32,767 levels", sDeep, "refused entry whose path is longer than PATH_MAX (4095 bytes): a/a/a/"},
      {"path of 4,096 bytes", sOneMore, "longer than PATH_MAX"},
      {"component of 256 bytes", "top/" + std::string(256, 'n') + "/f", "longer than NAME_MAX (255 bytes)"},
  };
  for (const Case& c : vCases) {
    SCOPED_TRACE(c.pLabel);
    fs::remove_all(m_target);
    MakeOneEntryZip(m_root / "long.zip", c.sName);
    const auto start = testsupport::CpuTimeUsed();

    const auto result = RunForPeak({(m_root / "long.zip").string(), "-d", m_target.string()}, m_root / "stderr.txt");

    EXPECT_LT(testsupport::CpuTimeUsed() - start, std::chrono::seconds(10 * testsupport::kTimeScale));
    EXPECT_EQ(result.first, 1);
    const std::string sError = ReadFile(m_root / "stderr.txt");
    EXPECT_NE(sError.find(c.pError), std::string::npos) << sError.substr(0, 300);
    EXPECT_LT(sError.size(), 400u) << "the name is shown cut short";
    EXPECT_TRUE(LeftEmpty(m_target));
    if (!testsupport::kAddressSanitizer) {
      EXPECT_LT(result.second, 16 * 1024) << "peak KiB";
    }
  }

  fs::remove_all(m_target);
  MakeOneEntryZip(m_root / "longest.zip", sLongest);
  const RunResult result = Unzip(m_root / "longest.zip");
  ASSERT_EQ(result.nExit, 0) << result.sError;
  const int nFolder = open(m_target.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(nFolder, 0);
  const int nLeaf = openat(nFolder, sLongest.c_str(), O_RDONLY);
  close(nFolder);
  ASSERT_GE(nLeaf, 0);
  char szData[8] = {};
  EXPECT_EQ(read(nLeaf, szData, sizeof szData), 5);
  close(nLeaf);
  EXPECT_STREQ(szData, "leaf\n");
  fs::remove_all(m_target);
}

// nCount folder entries, each a folder of its own below one of 100 groups,
// and a file in every hundredth. The folders' long names fill the tool's
// buffer for the central directory from a few thousand entries on, so that
// two counts past that differ in the folders alone.
void MakeFolderZip(const fs::path& path, std::uint32_t nCount) {
  MakeStoredZip(path, nCount, [](std::uint32_t i) {
    char szName[32];
    const int nLength = std::snprintf(szName, sizeof szName, "g%02u/folder-%07u-", i % 100, i);
    const std::string sFolder = std::string(szName, static_cast<std::size_t>(nLength)) + std::string(200, 'n') + "/";
    if (i % 100 == 0) {
      return StoredEntry{sFolder + "f.txt", "f\n"};
    }
    return StoredEntry{sFolder, ""};
  });
}

TEST_F(UnzipToolTest, MemoryDoesNotGrowWithTheNumberOfFolders) {
  // Every folder's path was kept, some 300 bytes each with these names:
  // 3 MiB more for 10,000 more folders. (bench/extract-bench.sh makes a
  // million.)
  long nPeak[2] = {0, 0};
  const std::uint32_t nCounts[2] = {5000, 15000};
  const std::string sLong(200, 'n');
  // On one worker: how many the tool chooses follows the entry count.
  for (int i = 0; i < 2; ++i) {
    MakeFolderZip(m_root / "folders.zip", nCounts[i]);
    const fs::path target = m_root / ("out" + std::to_string(i));
    const auto result =
        RunForPeak({"-j", "1", (m_root / "folders.zip").string(), "-d", target.string()}, m_root / "stderr.txt");
    ASSERT_EQ(result.first, 0) << ReadFile(m_root / "stderr.txt");
    nPeak[i] = result.second;
    EXPECT_TRUE(fs::is_directory(target / ("g99/folder-0000099-" + sLong)));
    EXPECT_EQ(ReadFile(target / ("g00/folder-0004900-" + sLong) / "f.txt"), "f\n");
    fs::remove_all(target);
  }
  if (testsupport::kAddressSanitizer) {
    GTEST_SKIP() << "the checked allocator keeps freed memory; peaks say nothing here";
  }
  // The entries' hashes (8 bytes a file) are all that grows.
  EXPECT_LT(nPeak[1] - nPeak[0], 1024) << "KiB that 10,000 more folders add (" << nPeak[0] << " KiB for " << nCounts[0]
                                       << ")";
}

}  // namespace

namespace {

// Names below the folder that the tool's temporary files have.
std::vector<std::string> TemporaryNames(const fs::path& folder) {
  std::vector<std::string> vNames;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.path().filename().string().rfind(".updpkg-unzip.", 0) == 0) {
      vNames.push_back(item.path().filename().string());
    }
  }
  return vNames;
}

TEST_F(UnzipToolTest, AnExtractionKilledWhileReplacingFilesLeavesNoTemporaryFile) {
  // Every entry replaces a file of the target. The tool stops itself once
  // the data of file N is written, before that file has its name, and is
  // killed there: the moment a new file's data stands beside the old one,
  // held for every N, with and without a list (which keeps the old files
  // aside under names of its own).
  constexpr int kFiles = 5;
  const std::string sData(64 * 1024, 'n');
  MakeStoredZip(m_root / "p.zip", kFiles, [&](std::uint32_t i) {
    return StoredEntry{"f" + std::to_string(100 + i), sData + std::to_string(i)};
  });
  const std::string sArchive = (m_root / "p.zip").string();
  const std::string sTarget = m_target.string();
  for (const bool bList : {false, true}) {
    for (int nStop = 1; nStop <= kFiles; ++nStop) {
      SCOPED_TRACE((bList ? "with a list, stopped after file " : "stopped after file ") + std::to_string(nStop));
      fs::remove_all(m_target);
      fs::create_directories(m_target);
      for (int i = 0; i < kFiles; ++i) {
        WriteFile(m_target / ("f" + std::to_string(100 + i)), "old");
      }
      const std::string sList = (m_root / ("list-" + std::to_string(nStop))).string();
      fs::remove(sList);
      const pid_t nPid = fork();
      if (nPid == 0) {
        const int nNull = open("/dev/null", O_WRONLY);
        dup2(nNull, 2);
        setenv("UPDPKG_UNZIP_STOP_AFTER", std::to_string(nStop).c_str(), 1);
        if (bList) {
          setenv("UPDPKG_UNZIP_CREATED", sList.c_str(), 1);
        }
        execl(kTool.c_str(), kTool.c_str(), "-j", "1", sArchive.c_str(), "-d", sTarget.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
      }
      ASSERT_GT(nPid, 0);
      int nStatus = 0;
      ASSERT_EQ(waitpid(nPid, &nStatus, WUNTRACED), nPid);
      ASSERT_TRUE(WIFSTOPPED(nStatus)) << "the tool ended with status " << nStatus << " before it was held";
      // One worker writes in the archive's order: file N's data is
      // written, its name still holds the old file, the ones before
      // are new.
      const std::string sLast = "f" + std::to_string(100 + nStop - 1);
      EXPECT_EQ(ReadFile(m_target / sLast), "old");
      kill(nPid, SIGKILL);
      ASSERT_EQ(waitpid(nPid, &nStatus, 0), nPid);
      EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL) << nStatus;

      EXPECT_EQ(TemporaryNames(m_target), std::vector<std::string>{});
      if (nStop > 1) {
        EXPECT_EQ(ReadFile(m_target / ("f" + std::to_string(100 + nStop - 2))), sData + std::to_string(nStop - 2));
      }
    }
  }
}

}  // namespace

namespace {

namespace lr = platform::listrecord;

// The list of changes as records, read by the list's own definitions: every
// whole line the tool writes must be one (a line cut short, as by a full
// disk, is no record, as for the runner).
struct ListRecord {
  char cKind;
  std::vector<std::uint64_t> vNumbers;
  std::string sName;
  std::string sKept;
};

std::vector<ListRecord> ReadList(const fs::path& list) {
  std::vector<ListRecord> vRecords;
  const std::string sList = ReadFile(list);
  for (std::size_t nStart = 0, nEnd = sList.find('\n'); nEnd != std::string::npos;
       nStart = nEnd + 1, nEnd = sList.find('\n', nStart)) {
    const std::string sLine = sList.substr(nStart, nEnd - nStart);
    lr::Fields fields;
    int nNumbers = 0, nNames = 0;
    if (!lr::Parse(sLine, fields) || !lr::ShapeOf(fields.cKind, nNumbers, nNames)) {
      ADD_FAILURE() << "not a record: " << sLine;
      continue;
    }
    vRecords.push_back({fields.cKind, std::vector<std::uint64_t>(fields.n, fields.n + nNumbers),
                        std::string(fields.sName), std::string(fields.sKept)});
  }
  return vRecords;
}

std::uint64_t InodeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// With a list named, the tool writes every change before it makes it: the
// folders it enters (with their times as they were) and makes (known by
// their inodes once made), each named by its parent's number and one
// component, each file announced (on a free name or a taken one) and then
// known by its inode, and a file it replaces kept aside by its inode before
// it is moved, with the inode that takes its name. A list that cannot be
// opened stops it before the target is touched.
TEST_F(UnzipToolTest, ListsEveryChangeBeforeItMakesIt) {
  MakeZip(m_root / "p.zip", {{"top/", "", 040755},
                             {"top/nested/deep/data.bin", "data", 0100644},
                             {"keep/new.txt", "new", 0100644},
                             {"plain.txt", "replacing", 0100644}});
  fs::create_directories(m_target / "keep");
  const struct timespec kept[2] = {{1000000000, 5}, {1100000000, 7}};
  ASSERT_EQ(utimensat(AT_FDCWD, (m_target / "keep").c_str(), kept, 0), 0);
  WriteFile(m_target / "plain.txt", "the user's");
  const std::uint64_t nUsers = InodeOf(m_target / "plain.txt");
  const fs::path list = m_root / "created.txt";
  const std::string sCommand = "UPDPKG_UNZIP_CREATED='" + list.string() + "' '" + kTool + "' -j 2 '" +
                               (m_root / "p.zip").string() + "' -d '" + m_target.string() + "'";

  RunResult result = RunShell(sCommand, m_root / "stderr.txt");

  ASSERT_EQ(result.nExit, 0) << result.sError;
  EXPECT_EQ(ReadFile(m_target / "plain.txt"), "replacing");
  std::vector<std::string> vFolders{""};  // by number
  std::vector<std::string> vAnnounced;    // by number
  std::map<std::string, std::uint64_t> made;
  std::map<std::string, std::vector<std::uint64_t>> times;
  std::vector<std::string> vTaken;
  std::string sKept;
  for (const ListRecord& record : ReadList(list)) {
    const std::string sFolder = record.vNumbers[0] < vFolders.size() ? vFolders[record.vNumbers[0]] : "?";
    switch (record.cKind) {
      case lr::kEntered:
      case lr::kFolderNew:
        vFolders.push_back(sFolder + record.sName + "/");
        if (record.cKind == lr::kFolderNew) made[vFolders.back()] = 0;
        break;
      case lr::kFileFree:
        vAnnounced.push_back(sFolder + record.sName);
        break;
      case lr::kFileTaken:
        vAnnounced.push_back(sFolder + record.sName);
        vTaken.push_back(sFolder + record.sName);
        break;
      case lr::kFolderMade:
        made[sFolder] = record.vNumbers[2];
        break;
      case lr::kFolderTimes:
        times.emplace(sFolder, record.vNumbers);
        break;
      case lr::kFileMade:
        made[vAnnounced.at(record.vNumbers[0])] = record.vNumbers[2];
        break;
      case lr::kNaming:
        made[sFolder + record.sName] = record.vNumbers[2];
        break;
      case lr::kKept:
        EXPECT_EQ(record.vNumbers[2], nUsers);
        EXPECT_EQ(record.sName, "plain.txt");
        sKept = record.sKept;
        break;
      case lr::kFileNotMade:
        break;
      default:
        ADD_FAILURE() << "a record the tool does not write: " << record.cKind;
    }
  }
  EXPECT_EQ(vFolders, (std::vector<std::string>{"", "top/", "top/nested/", "top/nested/deep/", "keep/"}));
  EXPECT_EQ(made, (std::map<std::string, std::uint64_t>{
                      {"top/", InodeOf(m_target / "top")},
                      {"top/nested/", InodeOf(m_target / "top/nested")},
                      {"top/nested/deep/", InodeOf(m_target / "top/nested/deep")},
                      {"top/nested/deep/data.bin", InodeOf(m_target / "top/nested/deep/data.bin")},
                      {"keep/new.txt", InodeOf(m_target / "keep/new.txt")},
                      {"plain.txt", InodeOf(m_target / "plain.txt")}}));
  EXPECT_EQ(vTaken, std::vector<std::string>{"plain.txt"});
  ASSERT_EQ(times.count("keep/"), 1u);
  EXPECT_EQ(times["keep/"], (std::vector<std::uint64_t>{4, times["keep/"][1], InodeOf(m_target / "keep"), 1000000000, 5,
                                                        1100000000, 7}));
  ASSERT_EQ(sKept.rfind(lr::kKeptPrefix, 0), 0u) << sKept;
  EXPECT_EQ(ReadFile(m_target / sKept), "the user's");

  fs::remove_all(m_target);
  fs::create_directories(m_root / "list-folder");
  fs::create_directory_symlink(m_root / "elsewhere", m_root / "list-folder/created.txt");
  result = RunShell("UPDPKG_UNZIP_CREATED='" + (m_root / "list-folder/created.txt").string() + "' '" + kTool + "' '" +
                        (m_root / "p.zip").string() + "' -d '" + m_target.string() + "'",
                    m_root / "stderr.txt");
  EXPECT_EQ(result.nExit, 1);
  EXPECT_NE(result.sError.find("cannot write the list of created files"), std::string::npos) << result.sError;
  EXPECT_FALSE(fs::exists(m_target));
}

// A list that stops growing (here the file size limit; a full disk alike)
// stops the tool at once: every change made is on the list, and nothing is
// changed past the last record written.
TEST_F(UnzipToolTest, StopsWhenItsListCannotGrow) {
  std::vector<Entry> vEntries;
  for (int i = 0; i < 400; ++i) {
    vEntries.push_back({"folder" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".txt", "x", 0100644, true});
  }
  MakeZip(m_root / "p.zip", vEntries);
  const fs::path list = m_root / "created.txt";
  // 4 KiB of list: a few dozen records, far fewer than the payload needs.
  const RunResult result =
      RunShell("trap '' XFSZ; ulimit -f 4; UPDPKG_UNZIP_CREATED='" + list.string() + "' '" + kTool + "' '" +
                   (m_root / "p.zip").string() + "' -d '" + m_target.string() + "'",
               m_root / "stderr.txt");
  EXPECT_EQ(result.nExit, 1);
  EXPECT_NE(result.sError.find("cannot write the list of created files"), std::string::npos) << result.sError;
  std::set<std::string> listed;
  std::vector<std::string> vFolders{""};
  for (const ListRecord& record : ReadList(list)) {
    const std::string sFolder = record.vNumbers[0] < vFolders.size() ? vFolders[record.vNumbers[0]] : "?";
    if (record.cKind == lr::kEntered || record.cKind == lr::kFolderNew) {
      vFolders.push_back(sFolder + record.sName + "/");
    }
    if (record.cKind == lr::kFolderNew || record.cKind == lr::kFileFree || record.cKind == lr::kFileTaken) {
      listed.insert(sFolder + record.sName);
    }
  }
  EXPECT_LE(fs::file_size(list), 4096u);
  std::size_t nFound = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_target)) {
    ++nFound;
    EXPECT_EQ(listed.count(fs::relative(entry.path(), m_target).string()), 1u) << entry.path();
  }
  EXPECT_LT(nFound, 400u);
}

// A deep name costs the list its bytes, not its depth squared: one name of
// nearly 4 KiB in some 2,000 folders.
TEST_F(UnzipToolTest, ListsADeepNameInItsOwnBytes) {
  std::string sName;
  while (sName.size() + 2 < 4000) sName += "d/";
  sName += "f";
  MakeZip(m_root / "p.zip", {{sName, "deep", 0100644}});
  const fs::path list = m_root / "created.txt";
  const RunResult result = RunShell("UPDPKG_UNZIP_CREATED='" + list.string() + "' '" + kTool + "' '" +
                                        (m_root / "p.zip").string() + "' -d '" + m_target.string() + "'",
                                    m_root / "stderr.txt");
  ASSERT_EQ(result.nExit, 0) << result.sError;
  // Some 2,000 folders, each a record of a few bytes and one of its inode
  // once made (some 60 KB); a list of full paths took some 4 MB.
  EXPECT_LT(fs::file_size(list), 80u * 1024u);
}

// Stored modification times come back: a file's, and a folder's after
// its content was written.
TEST_F(UnzipToolTest, RestoresStoredTimes) {
  MakeZip(m_root / "p.zip", {{"old/", "", 040755}, {"old/a.txt", "a", 0100644}, {"old/sub/b.txt", "b", 0100644}});
  int nError = 0;
  zip_t* pZip = zip_open((m_root / "p.zip").c_str(), 0, &nError);
  ASSERT_NE(pZip, nullptr);
  // Even seconds: the MS-DOS time keeps two-second steps.
  const time_t nFileTime = 1500000000, nFolderTime = 1400000000;
  ASSERT_EQ(zip_file_set_mtime(pZip, 1, nFileTime, 0), 0);
  ASSERT_EQ(zip_file_set_mtime(pZip, 0, nFolderTime, 0), 0);
  ASSERT_EQ(zip_close(pZip), 0);
  const RunResult result = RunShell(
      "'" + kTool + "' '" + (m_root / "p.zip").string() + "' -d '" + m_target.string() + "'", m_root / "stderr.txt");
  ASSERT_EQ(result.nExit, 0) << result.sError;
  struct stat info {};
  ASSERT_EQ(stat((m_target / "old/a.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, nFileTime);
  ASSERT_EQ(stat((m_target / "old").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, nFolderTime);
}

}  // namespace
