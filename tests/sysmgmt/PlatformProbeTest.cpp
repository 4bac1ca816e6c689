#include "sysmgmt/PlatformProbe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <regex>
#include <thread>

#include "InterfaceFixture.h"
#include "sysmgmt/FolderCommands.h"
#include "sysmgmt/PlatformProbeInternal.h"
#include "sysmgmt/ProbeTexts.h"
#include "tests/JoiningThread.h"
#include "tests/sysmgmt/SmbiosTestTables.h"

namespace sysmgmt {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// 29 data bytes make the 32-byte reply the kind request needs; the kind is
// reply byte 5, the third data byte.
std::string KindAnswer(const char* pStatus, int nKind) {
  char szKind[4];
  std::snprintf(szKind, sizeof(szKind), "%02x", nKind);
  std::string s = std::string("30 a9 = ") + pStatus + " : 00 00 " + szKind;
  for (int i = 0; i < 26; ++i) s += " 00";
  return s + "\n";
}

// A text answer: reply bytes 3 and 4 are not part of the text.
std::string TextAnswer(const std::string& sText) {
  std::string s = "30 a9 = 00 : 00 00";
  char szByte[4];
  for (unsigned char c : sText) {
    std::snprintf(szByte, sizeof(szByte), " %02x", c);
    s += szByte;
  }
  return s + " 00\n";
}

class PlatformProbeTest : public test::InterfaceFixture {
 protected:
  void SetUp() override {
    Profile("os.txt", test::kWmiSystem);
    Profile("services.txt", test::kServiceRunning);
    Profile("clock.txt", "scale = 1000\n");
    Profile("smbios.bin", test::OemStrings({"Platform Maker"}, 1) + test::EndOfTable());
    fs::create_directories(m_profile / "volume/mode7/drivers");
    WriteFile(m_profile / "volume/mode7/allow.flag", "yes");
    WriteFile(m_profile / "volume/mode7/drivers/a.inf", "inf");
  }

  // A kind-3 platform whose folder opens with handle 0x1234.
  std::string Kind3Script(const std::string& sOpen = "30 a2 = 00 : 00 00 34 12\n") {
    return KindAnswer("00", 3) + TextAnswer("First") + TextAnswer("Second") + sOpen +
           "30 a2 = 00\n30 a2 = 00\n30 d0 = 00 : 00 00 00 00 00 00 00 00\n"
           "30 d1 = 00 : 00 00 00 00 00 00 00 01\n";
  }

  void Volume(const std::string& sLabel, int nPolls) {
    Profile("volumes.txt",
            sLabel + " = " + (m_profile / "volume") + "\n" + sLabel + ".polls = " + std::to_string(nPolls) + "\n");
  }

  // Runs the probe and keeps its standard-error lines, folders replaced.
  int Probe(int nMode, PmInfo*& pInfo) {
    ::testing::internal::CaptureStderr();
    int nResult = GetPmInfo(nMode, &pInfo);
    std::string sText = ::testing::internal::GetCapturedStderr();
    m_sDiagnostics = std::regex_replace(std::regex_replace(sText, std::regex(m_data.Path()), "DATA"),
                                        std::regex(m_profile.Path()), "PROFILE");
    return nResult;
  }

  std::size_t Calls(const std::string& sCode) const {
    std::size_t n = 0;
    for (const std::string& sLine : Transcript()) n += sLine.rfind("call " + sCode, 0) == 0;
    return n;
  }

  std::string m_sDiagnostics;
  test::ScopedEnv m_debugEnv{"UPDPKG_DEBUG", "1"};  // the diagnostic lines on standard error
};

TEST_F(PlatformProbeTest, FullKind3ProbeGoldenTranscript) {
  Profile("bios.txt", Kind3Script());
  Volume("PMDATA", 3);
  PmInfo* pInfo = nullptr;
  ASSERT_EQ(Probe(7, pInfo), 0);
  const std::vector<std::string> golden = {
      "call 30 a9 | wmi RequestClass=30 Flags=00 ReplyBufferSize=20 Selector=a9 InputDataLength=4 "
      "InputData=12 00 00 00 -> 00 : 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
      "00 00 00",
      "call 30 d0 | wmi RequestClass=30 Flags=00 ReplyBufferSize=20 Selector=d0 InputDataLength=6 "
      "InputData=01 29 08 00 00 00 -> 00 : 00 00 00 00 00 00 00 00",
      "call 30 a9 | wmi RequestClass=30 Flags=00 ReplyBufferSize=20 Selector=a9 InputDataLength=4 "
      "InputData=14 00 00 00 -> 00 : 00 00 46 69 72 73 74 00",
      "call 30 a9 | wmi RequestClass=30 Flags=00 ReplyBufferSize=20 Selector=a9 InputDataLength=4 "
      "InputData=13 00 00 00 -> 00 : 00 00 53 65 63 6f 6e 64 00",
      "call 30 a2 | wmi RequestClass=30 Flags=00 ReplyBufferSize=20 Selector=a2 InputDataLength=10 "
      "InputData=21 fa 00 07 ff ff 00 00 00 00 -> 00 : 00 00 34 12",
      "call 30 a2 | wmi RequestClass=30 Flags=00 ReplyBufferSize=20 Selector=a2 InputDataLength=7 "
      "InputData=23 34 12 00 00 00 00 -> 00 : ",
      "call 30 a2 | wmi RequestClass=30 Flags=00 ReplyBufferSize=20 Selector=a2 InputDataLength=5 "
      "InputData=01 34 12 00 00 -> 00 : ",
      "call 30 d1 | wmi RequestClass=30 Flags=00 ReplyBufferSize=20 Selector=d1 InputDataLength=8 "
      "InputData=01 02 03 00 00 00 07 00 -> 00 : 00 00 00 00 00 00 00 01",
  };
  EXPECT_EQ(Transcript(), golden);
  EXPECT_EQ(
      m_sDiagnostics,
      "probe: command [@remove-tree --nofollow DATA/sysmgmt/platform --quiet --safe] -> 0\n"
      "probe: command [@create-folder -p DATA/sysmgmt/platform --quiet --safe] -> 0\n"
      "probe: command [@busy-marker --switch DATA/sysmgmt/platform/. --quiet --safe] -> 0\n"
      "probe: volume PMDATA not there yet (1)\n"
      "probe: volume PMDATA not there yet (2)\n"
      "probe: label PMDATA\n"
      "probe: copy [@copy-tree --files-folders PROFILE/volume/mode7  DATA/sysmgmt/platform --quiet --fresh] -> 0\n"
      "probe: command [@busy-marker --switch --released] -> 0\n"
      "probe: close request 1, handle 4660, status 0\n"
      "probe: close request 2, status 0\n"
      "probe: OEM name 'Platform Maker' (14)\n"
      "probe: state request value 1\n"
      "probe: state flag 1\n");
  EXPECT_EQ(pInfo->m_nStatus, 0);
  EXPECT_EQ(pInfo->m_nKind, 3);
  EXPECT_STREQ(pInfo->m_pszText1, "First");
  EXPECT_STREQ(pInfo->m_pszText2, "Second");
  EXPECT_EQ(pInfo->m_pszPath, m_data / "sysmgmt/platform");
  EXPECT_EQ(pInfo->m_pszError, nullptr);
  EXPECT_STREQ(pInfo->m_pszName, "Platform Maker");
  EXPECT_TRUE(pInfo->m_bStateOk);
  EXPECT_FALSE(pInfo->m_bBlocked);
  EXPECT_EQ(ReadFile(m_data / "sysmgmt/platform/allow.flag"), "yes");
  EXPECT_EQ(ReadFile(m_data / "sysmgmt/platform/drivers/a.inf"), "inf");
  EXPECT_FALSE(fs::exists(m_data / "sysmgmt/platform/.filling"));
}

TEST_F(PlatformProbeTest, KindRequestOutcomesByStatus) {
  struct Case {
    const char* pStatus;
    int nReturn, nStatus, nKind;
    bool bFolderStep, bStateRead;
  } cases[] = {
      {"00", 0, 0, 2, true, true},    // kind 2 as answered
      {"01", 0, 1, 0, false, false},  // nothing to report
      {"03", 0, 1, 0, false, false}, {"c1", 0, 1, 0, false, false},
      {"c3", 0, 1, 0, false, false}, {"05", 0, 0, 1, true, true},  // kind 1
      {"07", 1, -1, 0, true, false},                               // unknown: not classifiable
  };
  Volume("PMDATA", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pStatus);
    std::remove((m_profile / "bios-calls.txt").c_str());
    // The transport repeats a request whose status it does not know, so an
    // unknown status has no text answers after it to run into.
    bool bKnown = std::string(c.pStatus) != "07";
    Profile("bios.txt", KindAnswer(c.pStatus, 2) + (bKnown ? TextAnswer("One") + TextAnswer("Two") : "") +
                            "30 a2 = 00 : 00 00 01 00\n30 d0 = 00 : 00 00 00 00 00 00 00 01\n"
                            "30 d1 = 00 : 00 00 00 00 00 00 00 00\n");
    PmInfo* pInfo = nullptr;
    EXPECT_EQ(Probe(7, pInfo), c.nReturn);
    EXPECT_EQ(pInfo->m_nStatus, c.nStatus);
    EXPECT_EQ(pInfo->m_nKind, c.nKind);
    EXPECT_TRUE(pInfo->m_bBlocked);  // asked whatever the kind
    EXPECT_EQ(Calls("30 a2") > 0, c.bFolderStep);
    EXPECT_EQ(pInfo->m_bStateOk, !c.bStateRead);  // the platform answers 0
    EXPECT_EQ(pInfo->m_pszName != nullptr, c.nKind >= 2);
    if (c.nReturn == 1) {
      EXPECT_STREQ(pInfo->m_pszError, texts::kProbeNoAnswer);
    }
  }
}

TEST_F(PlatformProbeTest, FailedDispatchesAreFailedRequests) {
  // The kind request fails outright: not a reply of zeros read as kind 0.
  Profile("bios.txt", "30 a9 = fail\n30 a2 = fail\n30 d0 = fail\n30 d1 = fail\n");
  PmInfo* pInfo = nullptr;
  EXPECT_EQ(Probe(7, pInfo), 1);
  EXPECT_EQ(pInfo->m_nStatus, -1);
  EXPECT_EQ(pInfo->m_nKind, 0);
  EXPECT_STREQ(pInfo->m_pszError, texts::kProbeNoAnswer);
  EXPECT_FALSE(pInfo->m_bBlocked);
  EXPECT_EQ(pInfo->m_pszPath, nullptr);
  EXPECT_EQ(Calls("30 a2"), 1u);  // the open failed, so no commands and no close
  EXPECT_EQ(m_sDiagnostics.find("command"), std::string::npos);

  // A kind-3 platform whose folder-open request fails is reported as kind 2.
  std::remove((m_profile / "bios-calls.txt").c_str());
  Profile("bios.txt", Kind3Script("30 a2 = fail\n"));
  EXPECT_EQ(Probe(7, pInfo), 0);
  EXPECT_EQ(pInfo->m_nKind, 2);
  EXPECT_EQ(pInfo->m_pszPath, nullptr);
  EXPECT_STREQ(pInfo->m_pszError, texts::kProbeNoAnswer);
  EXPECT_NE(m_sDiagnostics.find("kind 3 without its platform folder, reported as kind 2"), std::string::npos);

  // A text request that fails: kinds 2 and 3 fall back to 1, kind 4 stays.
  std::remove((m_profile / "bios-calls.txt").c_str());
  Profile("bios.txt", KindAnswer("00", 4) + "30 a9 = fail\n30 a2 = fail\n30 d0 = 00\n30 d1 = fail\n");
  EXPECT_EQ(Probe(7, pInfo), 0);
  EXPECT_EQ(pInfo->m_nKind, 4);
  EXPECT_EQ(pInfo->m_nStatus, -1);
  EXPECT_TRUE(pInfo->m_bStateOk);  // a failed state request reads as 1
}

TEST_F(PlatformProbeTest, NoVolumeAfterSixtyPollsOnTheFastClock) {
  struct Case {
    const char* pName;
    std::string sVolumes;
  } cases[] = {
      {"no volume", ""},
      {"label sharing its first characters", "PMDATA-OLD = " + (m_profile / "volume") + "\nPMDATA-OLD.polls = 1\n"},
      {"the label there before the request", "PMDATA = " + (m_profile / "volume") + "\nPMDATA.polls = 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pName);
    std::remove((m_profile / "bios-calls.txt").c_str());
    Profile("bios.txt", Kind3Script());
    Profile("volumes.txt", c.sVolumes);
    PmInfo* pInfo = nullptr;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Probe(7, pInfo), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_NE(m_sDiagnostics.find("not there yet (60)\n"), std::string::npos);
    EXPECT_EQ(m_sDiagnostics.find("not there yet (61)"), std::string::npos);
    EXPECT_EQ(m_sDiagnostics.find("copy ["), std::string::npos);  // nothing copied from a guess
    EXPECT_EQ(pInfo->m_nKind, 2);                                 // kind 3 without its folder
    EXPECT_EQ(pInfo->m_pszPath, nullptr);
    EXPECT_STREQ(pInfo->m_pszError, texts::kProbeNoAnswer);
    EXPECT_EQ(Calls("30 a2"), 3u);  // the folder is still closed
    EXPECT_FALSE(fs::exists(m_data / "sysmgmt/platform/allow.flag"));
  }
}

TEST_F(PlatformProbeTest, StartFailureAndRecordsThatStay) {
  Profile("services.txt", "BiosSvc = stopped\n");
  PmInfo* pFirst = nullptr;
  EXPECT_EQ(Probe(7, pFirst), 1);
  EXPECT_EQ(pFirst->m_nStatus, -1);
  EXPECT_EQ(pFirst->m_nKind, 1);
  EXPECT_STREQ(pFirst->m_pszError, texts::kProbeStartFailed);
  EXPECT_TRUE(pFirst->m_bStateOk);
  EXPECT_FALSE(pFirst->m_bBlocked);
  EXPECT_EQ(pFirst->m_pszText1, nullptr);
  ShutdownCallingInterface();

  PmInfo* pSecond = nullptr;
  EXPECT_EQ(GetDefaultPmInfo(7, &pSecond), 0);
  EXPECT_NE(pSecond, pFirst);
  EXPECT_STREQ(pFirst->m_pszError, texts::kProbeStartFailed);  // the first is unchanged
  EXPECT_EQ(pSecond->m_nKind, 1);
  EXPECT_EQ(pSecond->m_nStatus, 0);
  EXPECT_EQ(ReleasePmInfoTexts(nullptr), 0);

  char szText[] = "name##rest";
  TruncateAtMarker(szText);
  EXPECT_STREQ(szText, "name");
}

TEST_F(PlatformProbeTest, ModeOutsideTheTableCopiesNothing) {
  Profile("bios.txt", Kind3Script());
  Volume("PMDATA", 1);
  PmInfo* pInfo = nullptr;
  EXPECT_EQ(Probe(9, pInfo), 0);
  EXPECT_EQ(pInfo->m_pszPath, nullptr);
  EXPECT_NE(m_sDiagnostics.find("no folder for mode 9"), std::string::npos);
}

TEST_F(PlatformProbeTest, CopyStaysOnTheVolumeAndSkipsSpecialFiles) {
  fs::path volume = m_profile / "volume/mode7";
  fs::create_directory_symlink(m_data.Path(), volume / "outside");
  fs::create_symlink("/etc/passwd", volume / "passwd");
  ASSERT_EQ(mkfifo((volume / "pipe").c_str(), 0600), 0);
  fs::create_directory(m_data / "target");
  FolderCommand copy;
  AppendWords(copy, texts::kCopyPrefix);
  AppendWhole(copy, volume.string());
  AppendWords(copy, texts::kSourceTargetSeparator);
  AppendWhole(copy, m_data / "target");
  AppendWords(copy, texts::kCopyTrailer);
  EXPECT_EQ(RunFolderCommand(copy, 300000), 0u);
  EXPECT_TRUE(fs::exists(m_data / "target/allow.flag"));
  EXPECT_TRUE(fs::exists(m_data / "target/drivers/a.inf"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(m_data / "target/outside")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(m_data / "target/passwd")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(m_data / "target/pipe")));

  // Removing the tree removes a link inside it, never what it points at.
  fs::create_directory_symlink(m_profile / "volume", m_data / "target/link");
  FolderCommand remove;
  AppendWords(remove, texts::kRemovePrefix);
  AppendWhole(remove, m_data / "target");
  EXPECT_EQ(RunFolderCommand(remove, 300000), 0u);
  EXPECT_FALSE(fs::exists(m_data / "target"));
  EXPECT_TRUE(fs::exists(volume / "allow.flag"));
  EXPECT_EQ(RunFolderCommand(FolderCommand{"x", {"@format-disk"}}, 1), kCommandUnknown);

  // A copy past its time-out is ended before its next entry.
  fs::create_directory(m_data / "late");
  copy.arguments[3] = (m_data / "late");
  EXPECT_EQ(RunFolderCommand(copy, 0), kCommandTimedOut);
  EXPECT_TRUE(fs::is_empty(m_data / "late"));
}

TEST_F(PlatformProbeTest, DeviceNodesAreNotCopied) {
  fs::path volume = m_profile / "volume/mode7";
  if (mknod((volume / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) GTEST_SKIP() << "needs the administrator";
  fs::create_directory(m_data / "target");
  FolderCommand copy{"", {texts::kHelperCopyTree, "--files-folders", volume.string(), m_data / "target"}};
  EXPECT_EQ(RunFolderCommand(copy, 300000), 0u);
  EXPECT_TRUE(fs::exists(m_data / "target/allow.flag"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(m_data / "target/null")));
}

TEST_F(PlatformProbeTest, TextsStayInsideTheReplyAndEndInANul) {
  // 27 text bytes without a NUL fill the 32-byte reply (bytes 5 to 31).
  std::string sText = "30 a9 = 00 : 00 00";
  for (int i = 0; i < 27; ++i) sText += " 78";
  Profile("bios.txt",
          KindAnswer("05", 0) + sText + "\n" + "30 a2 = fail\n30 d0 = 00\n30 d1 = 00 : 00 00 00 00 00 00 00 01\n");
  PmInfo* pInfo = nullptr;
  EXPECT_EQ(Probe(7, pInfo), 0);
  EXPECT_EQ(pInfo->m_nKind, 1);
  ASSERT_NE(pInfo->m_pszText2, nullptr);
  EXPECT_EQ(std::string(pInfo->m_pszText2), std::string(27, 'x'));
}

// A file of nSize bytes that holds only a hole (and sTail at its end).
void SparseFile(const std::string& sPath, std::uint64_t nSize, const std::string& sTail = "") {
  int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << sPath;
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(nSize - sTail.size())), 0);
  if (!sTail.empty()) {
    ASSERT_EQ(lseek(fd, 0, SEEK_END), static_cast<off_t>(nSize - sTail.size()));
    ASSERT_EQ(write(fd, sTail.data(), sTail.size()), static_cast<ssize_t>(sTail.size()));
  }
  close(fd);
}

FolderCommand CopyCommand(const std::string& sSource, const std::string& sTarget) {
  return FolderCommand{"", {texts::kHelperCopyTree, "--files-folders", sSource, sTarget}};
}

// The copy is bounded: a file past the size bound is refused before anything
// is written, a slow file is ended inside at the time-out, and holes stay
// holes. Each leaves no partial target file.
TEST_F(PlatformProbeTest, TheCopyIsBoundedInSizeAndTimeAndKeepsHoles) {
  Profile("clock.txt", "scale = 1\n");
  fs::path volume = m_profile / "volume/big";
  fs::create_directories(volume);
  struct Case {
    const char* pName;
    std::uint64_t nSize;
    std::uint32_t nTimeoutMs;
    std::uint32_t nResult;
  } cases[] = {
      {"4 GiB sparse file", 4ull << 30, 300000, kCommandTooLarge},
      {"just past the bound", kPlatformFolderMaxBytes + 1, 300000, kCommandTooLarge},
      {"slower than its time-out", 400ull << 20, 30, kCommandTimedOut},
      {"sparse within the bound", 64ull << 20, 300000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pName);
    SparseFile(volume / "file", c.nSize, "end");
    fs::remove_all(m_data / "target");
    fs::create_directory(m_data / "target");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunFolderCommand(CopyCommand(volume, m_data / "target"), c.nTimeoutMs), c.nResult);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // a hang guard only
    struct stat st {};
    bool bCopied = stat((m_data / "target/file").c_str(), &st) == 0;
    EXPECT_EQ(bCopied, c.nResult == 0);
    if (bCopied) {
      EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), c.nSize);
      EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20);  // the hole is kept
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

// Entries are swapped while copies run: a sub-folder for a link to a folder
// outside the volume, a file for a pipe. No copy may leave the volume, hang
// on the pipe or make anything but the owner's own files.
TEST_F(PlatformProbeTest, EntriesSwappedDuringTheCopyNeverLeadOffTheVolumeOrHang) {
  Profile("clock.txt", "scale = 1\n");
  fs::path volume = m_profile / "volume/mode7";
  fs::path spare = m_profile / "spare";
  fs::create_directories(spare);
  fs::create_directories(m_profile / "outside");
  for (int i = 0; i < 20; ++i) WriteFile(m_profile / ("outside/secret" + std::to_string(i)), "secret");
  fs::create_directories(volume / "sub");
  WriteFile(volume / "sub/inside", "inside");
  fs::create_directory_symlink(m_profile / "outside", spare / "sub");
  WriteFile(volume / "item", "item");
  ASSERT_EQ(mkfifo((spare / "item").c_str(), 0600), 0);

  std::atomic<int> nSwaps{0};
  testsupport::JoiningThread swapper([&](const std::atomic<bool>& bStop) {
    while (!bStop) {
      renameat2(AT_FDCWD, (volume / "sub").c_str(), AT_FDCWD, (spare / "sub").c_str(), RENAME_EXCHANGE);
      renameat2(AT_FDCWD, (volume / "item").c_str(), AT_FDCWD, (spare / "item").c_str(), RENAME_EXCHANGE);
      ++nSwaps;
    }
  });
  while (nSwaps == 0) std::this_thread::yield();
  // The attack plays for two seconds, yet for at least twenty copies however
  // slow a busy machine makes them. The time-out is a guard only: a copy
  // that waits on the pipe meets it and fails, a merely slow one does not.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int nRuns = 0;
  for (; nRuns < 400 && (nRuns < 20 || std::chrono::steady_clock::now() < end); ++nRuns) {
    const std::string sTarget = m_data / ("t" + std::to_string(nRuns));
    fs::create_directory(sTarget);
    std::uint32_t nResult = RunFolderCommand(CopyCommand(volume, sTarget), 60000);
    ASSERT_TRUE(nResult == 0 || nResult == kCommandFailed) << nResult;
    for (const auto& entry : fs::recursive_directory_iterator(sTarget)) {
      ASSERT_EQ(entry.path().filename().string().rfind("secret", 0), std::string::npos) << entry.path();
      struct stat st {};
      ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
      ASSERT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) << entry.path();
      ASSERT_EQ(st.st_mode & 0077, 0u) << entry.path();
    }
  }
  swapper.RequestStop();
  swapper.Join();
  EXPECT_GT(nSwaps.load(), 1) << "the entries were swapped once only";
}

// A failed folder step fails the folder: no path, the error text, and the
// busy marker left to show the folder is not whole.
TEST_F(PlatformProbeTest, AFailedFolderStepLeavesNoPathAndKeepsTheMarker) {
  struct Case {
    const char* pName;
    std::function<void()> prepare;
  } cases[] = {
      {"the volume's folder is gone", [&] { fs::remove_all(m_profile / "volume/mode7"); }},
      {"the copy is too large", [&] { SparseFile(m_profile / "volume/mode7/huge", kPlatformFolderMaxBytes + 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pName);
    SetUp();
    fs::remove_all(m_data / "sysmgmt");
    std::remove((m_profile / "bios-calls.txt").c_str());
    Profile("bios.txt", Kind3Script());
    Volume("PMDATA", 1);
    c.prepare();
    PmInfo* pInfo = nullptr;
    EXPECT_EQ(Probe(7, pInfo), 0);
    EXPECT_EQ(pInfo->m_nKind, 2);  // kind 3 without its folder
    EXPECT_EQ(pInfo->m_pszPath, nullptr);
    EXPECT_STREQ(pInfo->m_pszError, texts::kProbeNoAnswer);
    EXPECT_TRUE(fs::exists(m_data / "sysmgmt/platform/.filling")) << m_sDiagnostics;
    EXPECT_EQ(Calls("30 a2"), 3u);  // the folder is closed on the platform all the same
    fs::remove_all(m_profile / "volume");
  }
}

// The remove step holds one folder open at a time, so a tree deeper than the
// open-file limit goes; and a link in place of the library's folder is
// refused, never followed.
TEST_F(PlatformProbeTest, TheRemoveStepTakesAnyDepthAndNeverFollowsALink) {
  std::string sDeep = m_data / "sysmgmt/platform";
  fs::create_directories(sDeep);
  for (int i = 0; i < 300; ++i) {
    sDeep += "/d";
    ASSERT_EQ(mkdir(sDeep.c_str(), 0700), 0);
  }
  struct rlimit previous {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
  struct rlimit low = previous;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  FolderCommand remove{"", {texts::kHelperRemoveTree, "--nofollow", m_data / "sysmgmt/platform"}};
  std::uint32_t nDeep = RunFolderCommand(remove, 300000);
  setrlimit(RLIMIT_NOFILE, &previous);
  EXPECT_EQ(nDeep, 0u);
  EXPECT_FALSE(fs::exists(m_data / "sysmgmt/platform"));

  fs::remove_all(m_data / "sysmgmt");
  fs::create_directories(m_profile / "elsewhere/platform");
  WriteFile(m_profile / "elsewhere/platform/keep", "keep");
  fs::create_directory_symlink(m_profile / "elsewhere", m_data / "sysmgmt");
  EXPECT_EQ(RunFolderCommand(remove, 300000), kCommandFailed);
  EXPECT_EQ(ReadFile(m_profile / "elsewhere/platform/keep"), "keep");
  fs::remove(m_data / "sysmgmt");
  fs::create_directories(m_data / "sysmgmt");
  fs::create_directory_symlink(m_profile / "elsewhere/platform", m_data / "sysmgmt/platform");
  EXPECT_EQ(RunFolderCommand(remove, 300000), kCommandFailed);
  EXPECT_EQ(ReadFile(m_profile / "elsewhere/platform/keep"), "keep");
}

// A firmware string cannot forge a diagnostic line or reach the terminal.
TEST_F(PlatformProbeTest, OutsideTextsInDiagnosticLinesAreEscaped) {
  Profile("smbios.bin", test::OemStrings({"Maker\nprobe: state flag 1\x1b[2J"}, 1) + test::EndOfTable());
  Profile("bios.txt", Kind3Script());
  Volume("PMDATA", 1);
  PmInfo* pInfo = nullptr;
  ASSERT_EQ(Probe(7, pInfo), 0);
  EXPECT_NE(m_sDiagnostics.find("probe: OEM name 'Maker\\x0Aprobe: state flag 1\\x1B[2J' (29)\n"), std::string::npos)
      << m_sDiagnostics;
  EXPECT_EQ(m_sDiagnostics.find('\x1b'), std::string::npos);
  EXPECT_STREQ(pInfo->m_pszName, "Maker\nprobe: state flag 1\x1b[2J");  // the record keeps the text itself
}

std::vector<std::string> g_sinkLines;
void KeepLine(const char* pszLine) { g_sinkLines.push_back(pszLine); }

// Unless asked for, the probe's lines go to the caller's sink only.
TEST_F(PlatformProbeTest, DiagnosticLinesGoToTheSinkAndToStandardErrorOnlyWhenAsked) {
  Volume("PMDATA", 1);
  for (const char* pDebug : {"0", "1"}) {
    SCOPED_TRACE(pDebug);
    std::remove((m_profile / "bios-calls.txt").c_str());
    Profile("bios.txt", Kind3Script());
    test::ScopedEnv debug("UPDPKG_DEBUG", pDebug);
    g_sinkLines.clear();
    ProbeDiagnosticSink pBefore = SetProbeDiagnosticSink(&KeepLine);
    PmInfo* pInfo = nullptr;
    Probe(7, pInfo);
    SetProbeDiagnosticSink(pBefore);
    ASSERT_FALSE(g_sinkLines.empty());
    EXPECT_EQ(g_sinkLines.back(), "probe: state flag 1");
    EXPECT_EQ(m_sDiagnostics.empty(), std::string(pDebug) == "0") << m_sDiagnostics;
  }
}

}  // namespace
}  // namespace sysmgmt
