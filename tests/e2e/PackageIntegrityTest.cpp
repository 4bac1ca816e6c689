// Package files changed after they were built, run as processes: a flipped
// bit in the head (the image and the block) ends every behavior with status
// 254 before anything is written or started; one in the payload fails the
// run that extracts it, before its installer starts, and takes back what
// the extraction created; hostile descriptions put in place of the built
// ones (with the digests sealed again, so the description rules themselves
// are what refuses them) end with status 254 too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/packagefile/ResourceBlock.h"
#include "platform/system/PackageFile.h"
#include "platform/text/TextCodec.h"
#include "tests/PackageSealSupport.h"
#include "tests/SanitizerSupport.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/CpuTime.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPaddingSize = 6 * 1024 * 1024;

std::string TargetFolder() { return PackageFolder().Sub("integrity-target"); }

// The sample package installing into TargetFolder(), whose first
// application-package tool (BIN/#190) is a large padding file: a test
// shrinks it to make room for a larger description swapped in before it.
// Its bytes do not deflate, so the builder stores them as they are.
const std::string& IntegrityPackage() {
  static const std::string sPath = [] {
    const std::string sFolder = PackageFolder().Sub("integrity");
    fs::copy(SamplePackageFolder(), sFolder, fs::copy_options::recursive);
    std::string sInstaller = ReadBytes(sFolder + "/installer.xml");
    const std::string sTarget = "/opt/updpkg-sample";
    for (std::size_t n = sInstaller.find(sTarget); n != std::string::npos; n = sInstaller.find(sTarget))
      sInstaller.replace(n, sTarget.size(), TargetFolder());
    WriteBytes(sFolder + "/installer.xml", sInstaller);
    std::string sPadding(kPaddingSize, '\0');
    std::uint64_t nState = 0x9E3779B97F4A7C15ull;
    for (char& c : sPadding) {
      nState ^= nState << 13, nState ^= nState >> 7, nState ^= nState << 17;
      c = static_cast<char>(nState >> 56);
    }
    WriteBytes(sFolder + "/helpers/appx-install", "#!/bin/sh\n" + sPadding);
    // A few folders and files for an extraction to take back.
    fs::create_directories(sFolder + "/payload/docs/deep");
    WriteBytes(sFolder + "/payload/docs/readme.txt", "read me\n");
    WriteBytes(sFolder + "/payload/docs/deep/notes.txt", "notes\n");
    return BuildPackage(sFolder, PackageFolder().Sub("integrity-pkg"));
  }();
  return sPath;
}

void PutLe(std::string& sBytes, std::uint64_t nPos, std::uint64_t nValue) {
  for (int i = 0; i < 8; ++i) sBytes[nPos + i] = static_cast<char>((nValue >> (8 * i)) & 0xFF);
}

// Puts sNew in place of a resource's bytes. The resources after it, up to
// the padding tool, move by as much as it grew, and the padding shrinks by
// that much, so the block keeps its size and the payload its place.
void SwapResource(std::string& sBytes, const platform::ResourceBlock& block, const std::string& sType,
                  const std::string& sName, const std::string& sNew) {
  const std::vector<platform::ResourceEntry>& entries = block.Entries();
  std::vector<std::uint64_t> fields;  // where each entry's offset field lies
  std::uint64_t nPos = block.ImageSize() + platform::kResourceHeaderSize;
  std::size_t nTarget = entries.size(), nPadding = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    nPos += 2 + entries[i].sType.size() + 2 + entries[i].sName.size();
    fields.push_back(nPos);
    nPos += platform::kResourceEntryFieldsSize;
    if (entries[i].sType == sType && entries[i].sName == sName) nTarget = i;
    if (entries[i].sType == "BIN" && entries[i].sName == "#190") nPadding = i;
  }
  ASSERT_LT(nTarget, nPadding);
  ASSERT_LT(nPadding, entries.size());
  const std::uint64_t nStart = entries[nTarget].nOffset;
  ASSERT_EQ(entries[nTarget].storage, platform::ResourceStorage::kStored);
  ASSERT_EQ(entries[nPadding].storage, platform::ResourceStorage::kStored);
  const std::uint64_t nEnd = entries[nPadding].nOffset + entries[nPadding].nStoredSize;
  std::string sRegion = sNew;
  // A stored entry states its size twice: as stored and as its own.
  auto putSizes = [&sBytes, &fields](std::size_t i, std::uint64_t nSize) {
    PutLe(sBytes, fields[i] + 8, nSize);
    PutLe(sBytes, fields[i] + 18, nSize);
  };
  putSizes(nTarget, sNew.size());
  for (std::size_t i = nTarget + 1; i <= nPadding; ++i) {
    PutLe(sBytes, fields[i], nStart + sRegion.size() - block.ImageSize());
    std::string sData = sBytes.substr(entries[i].nOffset, entries[i].nStoredSize);
    if (i == nPadding) {
      ASSERT_LE(nStart + sRegion.size(), nEnd) << "no room for the swapped resource";
      sData.resize(nEnd - nStart - sRegion.size());
      putSizes(i, sData.size());
    }
    sRegion += sData;
  }
  sBytes.replace(nStart, nEnd - nStart, sRegion);
}

class PackageIntegrity : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(TargetFolder());
    ASSERT_TRUE(platform::OpenResourceBlock(m_block, IntegrityPackage())) << m_block.Error();
    m_sBytes = ReadBytes(IntegrityPackage());
  }
  void TearDown() override { fs::remove_all(TargetFolder()); }

  std::string Write(const std::string& sBytes) const {
    const std::string sPath = m_sandbox.Sub("changed-pkg");
    // A new file each time: a guard forked by the last run may still be
    // ending, and while it runs the old file cannot be opened for writing.
    fs::remove(sPath);
    WriteBytes(sPath, sBytes);
    fs::permissions(sPath, fs::perms::owner_all);
    return sPath;
  }
  // The package with one of its carried descriptions changed (the first
  // sFrom made sTo) and sealed again.
  void EditDescription(const char* szName, const std::string& sFrom, const std::string& sTo,
                       std::string& sBytes) const {
    const platform::ResourceEntry* pEntry = m_block.Find("#10", szName);
    ASSERT_NE(pEntry, nullptr);
    std::string sText = m_sBytes.substr(pEntry->nOffset, pEntry->nStoredSize);
    const std::size_t nAt = sText.find(sFrom);
    ASSERT_NE(nAt, std::string::npos);
    sText.replace(nAt, sFrom.size(), sTo);
    sBytes = m_sBytes;
    SwapResource(sBytes, m_block, "#10", szName, sText);
    ASSERT_TRUE(testsupport::ResealPackage(sBytes, m_block.ImageSize()));
  }
  // Nothing was installed, unpacked, logged or written by the run.
  void ExpectNothingStarted(const std::string& sWhat) const {
    EXPECT_FALSE(fs::exists(TargetFolder() + "/installed.txt")) << sWhat;
    EXPECT_FALSE(fs::exists(m_sandbox.DataFolder() + "/updpkg-tools")) << sWhat;
    EXPECT_FALSE(fs::exists(m_sandbox.DataFolder() + "/updpkg-work")) << sWhat;
    EXPECT_FALSE(fs::exists(m_sandbox.DefaultLog("changed-pkg"))) << sWhat;
  }

  Sandbox m_sandbox;
  platform::ResourceBlock m_block;
  std::string m_sBytes;
};

TEST_F(PackageIntegrity, OneFlippedBitInTheHeadStopsEveryRunAtTheStart) {
  auto middleOf = [this](const char* szType, const char* szName) {
    const platform::ResourceEntry* pEntry = m_block.Find(szType, szName);
    EXPECT_NE(pEntry, nullptr) << szType << "/" << szName;
    return pEntry ? pEntry->nOffset + pEntry->nStoredSize / 2 : 0;
  };
  const std::uint64_t nImage = m_block.ImageSize();
  const struct {
    const char* szWhere;
    std::uint64_t nOffset;
  } flips[] = {
      // The name of the last section: the program still loads and runs.
      {"image (a section header)", nImage - 64},
      {"block header (table size)", nImage + 17},
      {"head digest field", nImage + platform::kDigestFieldOffset + 5},
      {"payload digest field", nImage + platform::kPayloadDigestFieldOffset + 30},
      {"resource table", nImage + platform::kResourceHeaderSize + 1},
      {"command-line model", middleOf("#10", "CMDLINE")},
      {"installer model", middleOf("#10", "INSTALL")},
      {"package information", middleOf("#10", "PKGINFO")},
      {"dialog page", middleOf("#23", "#104")},
      {"string table", middleOf("#6", "#1")},
      {"icon", middleOf("#14", "#184")},
      {"unzip tool", middleOf("BIN", "#188")},
      {"zlib", middleOf("BIN", "#187")},
  };
  int nBit = 0;
  for (const auto& flip : flips) {
    std::string sBytes = m_sBytes;
    sBytes[flip.nOffset] = static_cast<char>(sBytes[flip.nOffset] ^ (1 << (nBit++ % 8)));
    const RunResult result = m_sandbox.Run(Write(sBytes), {"/s"});
    EXPECT_EQ(result.nExitStatus, 254) << flip.szWhere;
    EXPECT_NE(result.sErr.find("the package file is damaged"), std::string::npos)
        << flip.szWhere << ": " << result.sErr;
    ExpectNothingStarted(flip.szWhere);
  }
}

// The drawing probe is a process the program starts itself, never a
// request of the command line: the probe's old switch, or the probe's name
// as argument 0, is no way past the head's check.
TEST_F(PackageIntegrity, NoCommandLineStartsTheDrawingProbe) {
  std::string sBytes = m_sBytes;
  const platform::ResourceEntry* pEntry = m_block.Find("#10", "CMDLINE");
  ASSERT_NE(pEntry, nullptr);
  sBytes[pEntry->nOffset + pEntry->nStoredSize / 2] ^= 0x04;
  const std::string sPackage = Write(sBytes);
  const RunResult result = m_sandbox.Run(sPackage, {"--updpkg-drawing-probe"});
  EXPECT_EQ(result.nExitStatus, 254) << result.sErr;
  EXPECT_NE(result.sErr.find("the package file is damaged"), std::string::npos) << result.sErr;
  // Argument 0 as the program gives it, standard output a pipe.
  const std::string sNamed =
      m_sandbox
          .Run("/usr/bin/python3", {"-c", "import os, sys; os.execv(sys.argv[1], ['updpkg-drawing-probe'])", sPackage})
          .sErr;
  EXPECT_NE(sNamed.find("the package file is damaged"), std::string::npos) << sNamed;
  ExpectNothingStarted("the probe's switch");
}

// The probe's way of starting (argument 0 the probe's name, standard output
// one end of a socket pair its starter made) taken by a program that is not
// the package itself: the process ends at once with status 1 and never
// loads the graphics stack, which the loader's own trace would show.
TEST(DrawingProbe, StartedTheProbesWayByAnotherProgramEndsWithoutProbing) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  const std::string sProgram = BinPath("updpkg");
  std::vector<std::string> vEnv{"LD_DEBUG=libs"};
  for (char** p = environ; *p != nullptr; ++p) vEnv.emplace_back(*p);
  std::vector<char*> vEnvp;
  for (std::string& sEntry : vEnv) vEnvp.push_back(&sEntry[0]);
  vEnvp.push_back(nullptr);
  char szName[] = "updpkg-drawing-probe";
  char* argv[] = {szName, nullptr};
  const pid_t nChild = fork();
  ASSERT_GE(nChild, 0);
  if (nChild == 0) {
    dup2(pair[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execve(sProgram.c_str(), argv, vEnvp.data());
    _exit(127);
  }
  close(pair[1]);
  close(err[1]);
  std::string sErr;
  char buffer[4096];
  for (ssize_t nRead; (nRead = read(err[0], buffer, sizeof buffer)) != 0;) {
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead < 0) break;
    sErr.append(buffer, static_cast<std::size_t>(nRead));
  }
  close(err[0]);
  close(pair[0]);
  int nStatus = 0;
  ASSERT_EQ(waitpid(nChild, &nStatus, 0), nChild);
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 1) << nStatus;
  // The loader names each library it looks for.
  EXPECT_NE(sErr.find("libc.so"), std::string::npos) << sErr;
  EXPECT_EQ(sErr.find("libEGL"), std::string::npos) << sErr;
}

// The payload is hashed while the unzip tool extracts it into the private
// work folder: a damaged one fails the install before its installer starts,
// and the work folder goes, /debug or not.
TEST_F(PackageIntegrity, OneFlippedBitInThePayloadFailsTheInstallBeforeItsInstallerStarts) {
  const struct {
    const char* szWhere;
    std::uint64_t nOffset;
  } flips[] = {
      // Only the digest tells: the tool does not compare a file's time.
      {"first entry's time", m_block.PayloadOffset() + 10},
      {"payload's first entry", m_block.PayloadOffset() + 40},
      {"payload's middle", m_block.PayloadOffset() + m_block.PayloadSize() / 2},
      {"central directory's last byte", m_sBytes.size() - 1},
  };
  for (const auto& flip : flips) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"/s"}, {"/s", "/debug"}}) {
      SCOPED_TRACE(std::string(flip.szWhere) + " " + args.back());
      std::string sBytes = m_sBytes;
      sBytes[flip.nOffset] = static_cast<char>(sBytes[flip.nOffset] ^ 0x04);
      const RunResult result = m_sandbox.Run(Write(sBytes), args);
      EXPECT_NE(result.nExitStatus, 0);
      EXPECT_NE(result.nExitStatus, 254);
      EXPECT_NE(result.sErr.find("the update failed: the package file is damaged or truncated"), std::string::npos)
          << result.sErr;
      EXPECT_FALSE(fs::exists(TargetFolder() + "/installed.txt"));
      std::error_code ec;
      EXPECT_TRUE(fs::is_empty(m_sandbox.DataFolder() + "/updpkg-work", ec)) << ec.message();
      EXPECT_TRUE(fs::is_empty(m_sandbox.DataFolder() + "/updpkg-tools", ec)) << ec.message();
      const std::wstring sLog = DecodeUtf16(ReadBytes(m_sandbox.DefaultLog("changed-pkg")), 2);
      EXPECT_NE(sLog.find(L"Payload check failed: the payload does not match the package digest"), std::wstring::npos);
    }
  }
}

// Extracting into a folder of the user's: a damaged payload fails the run
// and everything the run created there goes, while what was there before
// stays as it was: a file the payload also holds, replaced by the tool, is
// put back. A name in the directory damaged into the name of a file of the
// user's ("install.sh" into "instcll.sh") does not replace that file.
TEST_F(PackageIntegrity, ADamagedPayloadExtractedForTheUserLeavesOnlyWhatWasThere) {
  const std::string sTarget = m_sandbox.Sub("unpacked");
  const std::size_t nDirectoryName = m_sBytes.rfind("install.sh");
  ASSERT_GT(nDirectoryName, m_block.PayloadOffset());
  const struct {
    const char* szWhere;
    std::uint64_t nOffset;
  } flips[] = {
      {"first entry's time", m_block.PayloadOffset() + 10},
      {"central directory's last byte", m_sBytes.size() - 1},
      {"a name in the central directory", nDirectoryName + 4},
  };
  for (const auto& flip : flips) {
    SCOPED_TRACE(flip.szWhere);
    fs::remove_all(sTarget);
    fs::create_directories(sTarget + "/mine");
    WriteBytes(sTarget + "/mine/keep.txt", "kept\n");
    WriteBytes(sTarget + "/install.sh", "the user's\n");
    WriteBytes(sTarget + "/instcll.sh", "the user's too\n");
    std::string sBytes = m_sBytes;
    sBytes[flip.nOffset] = static_cast<char>(sBytes[flip.nOffset] ^ 0x02);
    const RunResult result = m_sandbox.Run(Write(sBytes), {"/e=" + sTarget});
    EXPECT_NE(result.nExitStatus, 0);
    EXPECT_NE(result.nExitStatus, 254);
    EXPECT_NE(result.sErr.find("the update failed: the package file is damaged or truncated"), std::string::npos)
        << result.sErr;
    std::vector<std::string> vLeft;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sTarget)) {
      vLeft.push_back(fs::relative(entry.path(), sTarget).string());
    }
    std::sort(vLeft.begin(), vLeft.end());
    EXPECT_EQ(vLeft, (std::vector<std::string>{"install.sh", "instcll.sh", "mine", "mine/keep.txt"}));
    EXPECT_EQ(ReadBytes(sTarget + "/mine/keep.txt"), "kept\n");
    EXPECT_EQ(ReadBytes(sTarget + "/instcll.sh"), "the user's too\n");
    EXPECT_EQ(ReadBytes(sTarget + "/install.sh"), "the user's\n");
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(m_sandbox.DataFolder() + "/updpkg-tools", ec)) << ec.message();
  }
}

// A sound extraction over files of the user's replaces those the payload
// holds, as it always did, and leaves none of them kept aside.
TEST_F(PackageIntegrity, ASoundExtractionOverTheUsersFilesKeepsNothingAside) {
  const std::string sTarget = m_sandbox.Sub("unpacked");
  fs::create_directories(sTarget + "/docs");
  WriteBytes(sTarget + "/install.sh", "the user's\n");
  WriteBytes(sTarget + "/docs/readme.txt", "the user's\n");
  const RunResult result = m_sandbox.Run(Write(m_sBytes), {"/e=" + sTarget});
  ASSERT_EQ(result.nExitStatus, 0) << result.sErr;
  EXPECT_EQ(ReadBytes(sTarget + "/docs/readme.txt"), "read me\n");
  EXPECT_NE(ReadBytes(sTarget + "/install.sh"), "the user's\n");
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sTarget)) {
    EXPECT_NE(entry.path().filename().string().rfind(".updpkg-kept.", 0), 0u) << entry.path();
  }
}

// The queries read only the head, so a damaged payload leaves their answers
// as they were; every behavior that runs something refuses a damaged head.
TEST_F(PackageIntegrity, EveryBehaviorChecksWhatItUses) {
  const std::string sSound = Write(m_sBytes);
  const std::vector<std::string> queries = {"/c", "/?", "/list"};
  std::vector<RunResult> answers;
  for (const std::string& sQuery : queries) answers.push_back(m_sandbox.Run(sSound, {sQuery}));
  std::string sPayloadFlip = m_sBytes;
  sPayloadFlip[m_block.PayloadOffset() + m_block.PayloadSize() / 3] ^= 0x10;
  const std::string sDamagedPayload = Write(sPayloadFlip);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const RunResult result = m_sandbox.Run(sDamagedPayload, {queries[i]});
    EXPECT_EQ(result.nExitStatus, answers[i].nExitStatus) << queries[i];
    EXPECT_EQ(result.sOut, answers[i].sOut) << queries[i];
    EXPECT_FALSE(answers[i].sOut.empty()) << queries[i];
  }
  std::string sHeadFlip = m_sBytes;
  sHeadFlip[m_block.ImageSize() + platform::kResourceHeaderSize + 3] ^= 0x10;
  const std::string sDamagedHead = Write(sHeadFlip);
  // The runs above wrote a log and data folders.
  fs::remove_all(m_sandbox.DataFolder());
  fs::create_directories(m_sandbox.DataFolder());
  const std::vector<std::string> options = {"/c", "/?", "/list", "/e=" + m_sandbox.Sub("unpacked"), ""};
  for (const std::string& sOption : options) {
    const RunResult result =
        m_sandbox.Run(sDamagedHead, sOption.empty() ? std::vector<std::string>{} : std::vector<std::string>{sOption});
    EXPECT_EQ(result.nExitStatus, 254) << sOption;
    EXPECT_NE(result.sErr.find("the package file is damaged"), std::string::npos) << sOption;
    EXPECT_EQ(result.sOut, "") << sOption;
    EXPECT_FALSE(fs::exists(m_sandbox.Sub("unpacked"))) << sOption;
    ExpectNothingStarted(sOption);
  }
}

TEST_F(PackageIntegrity, HostileDescriptionsAreRefusedBeforeTheyAreRead) {
  const std::string sText(5 * 1024 * 1024, 't');
  std::string sDeep;
  for (int i = 0; i < 40; ++i) sDeep += "<d>";
  for (int i = 0; i < 40; ++i) sDeep += "</d>";
  const struct {
    const char* szCase;
    const char* szName;
    std::string sDescription;
    int nStatus;
    const char* szMessage;
  } cases[] = {
      // The helper is sound: the same bytes sealed again still install.
      {"unchanged", "PKGINFO", ReadBytes(SamplePackageFolder() + "/pkginfo.xml"), 0, ""},
      {"entity expansion", "CMDLINE", ReadBytes(SourcePath("tests/fixtures/descriptions/entity-cmdline.xml")), 254,
       "document type declaration"},
      {"external DTD", "INSTALL",
       "<!DOCTYPE installer SYSTEM \"/etc/passwd\"><installer xmlns=\"urn:updpkg:installer\"/>", 254,
       "document type declaration"},
      {"5 MiB text node", "PKGINFO", "<package><name>" + sText + "</name></package>", 254, "larger than 4 MiB"},
      {"40 levels deep", "PKGINFO", "<package><name>x</name>" + sDeep + "</package>", 254, "nested deeper"},
  };
  for (const auto& c : cases) {
    fs::remove_all(TargetFolder());
    // The sound case installed: its log and the work folders' parents go.
    fs::remove_all(m_sandbox.DataFolder());
    fs::create_directories(m_sandbox.DataFolder());
    std::string sBytes = m_sBytes;
    SwapResource(sBytes, m_block, "#10", c.szName, c.sDescription);
    ASSERT_TRUE(testsupport::ResealPackage(sBytes, m_block.ImageSize()));
    const auto start = testsupport::CpuTimeUsed();
    const RunResult result = m_sandbox.Run(Write(sBytes), {"/s"});
    EXPECT_LT(testsupport::CpuTimeUsed() - start, std::chrono::seconds(10) * testsupport::kTimeScale) << c.szCase;
    EXPECT_EQ(result.nExitStatus, c.nStatus) << c.szCase << ": " << result.sErr;
    EXPECT_NE(result.sErr.find(c.szMessage), std::string::npos) << c.szCase << ": " << result.sErr;
    if (c.nStatus != 0) {
      EXPECT_NE(result.sErr.find("cannot start"), std::string::npos) << c.szCase << ": " << result.sErr;
      ExpectNothingStarted(c.szCase);
    } else {
      EXPECT_TRUE(fs::exists(TargetFolder() + "/installed.txt"));
    }
  }
}

// A deflated helper whose data was changed and the package sealed again,
// so the digest passes and only the helper's own check can catch it: the
// extraction fails before the helper is written or started, naming the
// damage (13, invalid data), and leaves no tool behind.
TEST_F(PackageIntegrity, ADamagedDeflatedHelperIsNeitherWrittenNorStarted) {
  const struct {
    const char* szName;
    const char* szWhat;
    const wchar_t* szLogLine;
  } cases[] = {
      {"#188", "unzip tool", L"Unzip tool not started, error: 13"},
      {"#187", "zlib", L"Unzip tool not started, error: 13"},
      {"#191", "roll-back tool", L"Helper not written (13): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szWhat);
    const platform::ResourceEntry* pEntry = m_block.Find("BIN", c.szName);
    ASSERT_NE(pEntry, nullptr);
    ASSERT_EQ(pEntry->storage, platform::ResourceStorage::kDeflated);
    fs::remove_all(m_sandbox.DataFolder());
    fs::create_directories(m_sandbox.DataFolder());
    const std::string sUnpacked = m_sandbox.Sub("unpacked");
    fs::remove_all(sUnpacked);
    std::string sBytes = m_sBytes;
    sBytes[pEntry->nOffset + pEntry->nStoredSize / 2] ^= 0x08;
    ASSERT_TRUE(testsupport::ResealPackage(sBytes, m_block.ImageSize()));
    const RunResult result = m_sandbox.Run(Write(sBytes), {"/e=" + sUnpacked});
    EXPECT_NE(result.nExitStatus, 0) << result.sErr;
    EXPECT_NE(result.nExitStatus, 254) << result.sErr;
    const std::wstring sLog = DecodeUtf16(ReadBytes(m_sandbox.DefaultLog("changed-pkg")), 2);
    EXPECT_NE(sLog.find(c.szLogLine), std::wstring::npos) << platform::WideToUtf8(sLog);
    EXPECT_FALSE(fs::exists(sUnpacked + "/install.sh"));
    EXPECT_FALSE(fs::exists(sUnpacked + "/appx-rollback"));
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(m_sandbox.DataFolder() + "/updpkg-tools", ec) || ec);
  }
}

// A description whose root is not in the package's own namespace is refused
// by the builder, with the file, the root's line, the root found and the one
// wanted. A package that carries one all the same runs where its reader can
// read it (the prefix stands for the root's own namespace), and is refused in
// the builder's words where it cannot: a root in no namespace where one is
// bound, or in one where none belongs.
TEST_F(PackageIntegrity, ARootOutOfItsNamespaceIsRefusedByTheBuilderAndReadByTheRunnerWhereItCan) {
  const struct {
    const char* szFile;
    const char* szName;
    std::string sFrom, sTo;
    std::string sFound, sWanted;
    bool bRuns;
  } cases[] = {
      {"cmdline.xml", "CMDLINE", "urn:updpkg:commandline", "urn:updpkg:comandline",
       "<commandline> in namespace \"urn:updpkg:comandline\"", "<commandline> in namespace \"urn:updpkg:commandline\"",
       true},
      {"installer.xml", "INSTALL", "urn:updpkg:installer", "urn:updpkg:instaler",
       "<installer> in namespace \"urn:updpkg:instaler\"", "<installer> in namespace \"urn:updpkg:installer\"", true},
      {"cmdline.xml", "CMDLINE", " xmlns=\"urn:updpkg:commandline\"", "", "<commandline> in no namespace",
       "<commandline> in namespace \"urn:updpkg:commandline\"", false},
      {"pkginfo.xml", "PKGINFO", "<package>", "<package xmlns=\"urn:updpkg:package\">",
       "<package> in namespace \"urn:updpkg:package\"", "<package> in no namespace", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sFound);
    fs::remove_all(TargetFolder());
    fs::remove_all(m_sandbox.DataFolder());
    fs::create_directories(m_sandbox.DataFolder());
    std::string sText = ReadBytes(SamplePackageFolder() + "/" + c.szFile);
    const std::size_t nAt = sText.find(c.sFrom);
    ASSERT_NE(nAt, std::string::npos);
    const std::string sLine = std::to_string(1 + std::count(sText.begin(), sText.begin() + nAt, '\n'));
    sText.replace(nAt, c.sFrom.size(), c.sTo);
    const std::string sMessage =
        std::string(c.szFile) + ":" + sLine + ": the root element is " + c.sFound + "; it must be " + c.sWanted;

    const std::string sFolder = m_sandbox.Sub("typo-package");
    fs::remove_all(sFolder);
    fs::copy(SamplePackageFolder(), sFolder, fs::copy_options::recursive);
    WriteBytes(sFolder + "/" + c.szFile, sText);
    const RunResult build =
        m_sandbox.Run(BinPath("updpkg-build"), {"--package", sFolder, "--out", m_sandbox.Sub("typo-pkg")});
    EXPECT_EQ(build.nExitStatus, 1) << build.sErr;
    EXPECT_NE(build.sErr.find(sMessage), std::string::npos) << build.sErr;
    EXPECT_FALSE(fs::exists(m_sandbox.Sub("typo-pkg")));

    // The package's own description (it installs into the test's folder),
    // changed alike.
    std::string sBytes;
    ASSERT_NO_FATAL_FAILURE(EditDescription(c.szName, c.sFrom, c.sTo, sBytes));
    const RunResult result = m_sandbox.Run(Write(sBytes), {"/s"});
    if (c.bRuns) {
      EXPECT_EQ(result.nExitStatus, 0) << result.sErr;
      EXPECT_TRUE(fs::exists(TargetFolder() + "/installed.txt"));
    } else {
      EXPECT_EQ(result.nExitStatus, 254) << result.sErr;
      EXPECT_NE(result.sErr.find(sMessage), std::string::npos) << result.sErr;
      ExpectNothingStarted(c.szFile);
    }
  }
}

// The exit status, the log and the console line come from one decision:
// only a key whose category is a success or a restart has succeeded, and a
// failure never exits 0; where the table gives it no code, or 0, it exits
// 252. Packages the builder would refuse or warn about are built sound and
// changed afterwards.
TEST_F(PackageIntegrity, TheStatusAndTheFailureLineAlwaysAgree) {
  const std::string sSuccessRow = "<result key=\"success\" id=\"success\" category=\"SUCCESS\" code=\"success\"/>";
  const std::string sFailRow = "<result key=\"fail\" id=\"fail\" category=\"FAILURE\" code=\"fail\"/>";
  const std::string sFailWithoutCode = "<result key=\"fail\" id=\"fail\" category=\"FAILURE\"/>";
  const std::string sSystemFolder = "/e=/usr/updpkg-" + std::to_string(getpid());
  const struct {
    const char* szCase;
    const char* szName;
    std::string sFrom, sTo;
    int nStatus;
    bool bFailureLine;
    std::string sCommand = "/s";
  } cases[] = {
      {"exit code mapped to a mistyped result", "INSTALL", "result=\"success\"", "result=\"succes\"", 252, true},
      {"success without a category", "CMDLINE", sSuccessRow, "<result key=\"success\" code=\"success\"/>", 252, true},
      {"success in an unknown category", "CMDLINE", sSuccessRow,
       "<result key=\"success\" id=\"success\" category=\"DONE\" code=\"success\"/>", 252, true},
      {"a failure whose code is 0", "CMDLINE", sSuccessRow,
       "<result key=\"success\" id=\"success\" category=\"FAILURE\" code=\"success\"/>", 252, true},
      {"a failure with a code of its own", "CMDLINE", sSuccessRow,
       "<result key=\"success\" id=\"success\" category=\"FAILURE\" code=\"reboot\"/>", 5, true},
      {"a success with a code of its own", "CMDLINE", sSuccessRow,
       "<result key=\"success\" id=\"success\" category=\"SUCCESS\" code=\"reboot\"/>", 5, false},
      {"a refused system folder with a failure without a code", "CMDLINE", sFailRow, sFailWithoutCode, 252, true,
       sSystemFolder},
      {"a failure code given twice", "CMDLINE", "<code id=\"fail\">1</code>",
       "<code id=\"fail\">1</code><code id=\"fail\">1</code>", 252, true, sSystemFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szCase);
    fs::remove_all(TargetFolder());
    fs::remove(m_sandbox.DefaultLog("changed-pkg"));
    std::string sBytes;
    ASSERT_NO_FATAL_FAILURE(EditDescription(c.szName, c.sFrom, c.sTo, sBytes));
    const RunResult result = m_sandbox.Run(Write(sBytes), {c.sCommand});
    EXPECT_EQ(fs::exists(TargetFolder() + "/installed.txt"), c.sCommand == "/s");
    EXPECT_EQ(result.nExitStatus, c.nStatus) << result.sErr;
    EXPECT_EQ(result.sErr.find("the update failed") != std::string::npos, c.bFailureLine) << result.sErr;
    const std::wstring sLog = DecodeUtf16(ReadBytes(m_sandbox.DefaultLog("changed-pkg")), 2);
    EXPECT_NE(sLog.find(c.bFailureLine ? L"Result: FAILURE" : L"Result: SUCCESS"), std::wstring::npos);
    EXPECT_NE(sLog.find(L"Exit status: " + std::to_wstring(c.nStatus)), std::wstring::npos);
  }
}

}  // namespace
