// Settling an extraction into a folder of the user's from its list: the
// next run's settling of a killed run's extraction, and a list that cannot
// be opened again when the run settles its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/Trace.h"
#include "platform/system/HeldFolder.h"
#include "runner/ExtractionSettle.h"
#include "tests/runner/RunnerTestSupport.h"

namespace fs = std::filesystem;
using runnertest::DataFolder;
using runnertest::ReadBytes;
using runnertest::ToNarrowText;

namespace {

// " dev ino" of an entry, as the list names it.
std::string Inode(const std::string& sPath) {
  struct stat info {};
  EXPECT_EQ(lstat(sPath.c_str(), &info), 0) << sPath;
  return " " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino);
}

// A target of the user's, an extraction's changes in it, and the list of
// them in a tools folder of the run's own: a file it made (new.txt) and one
// it replaced and kept aside (old.txt).
class SettleFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_sTarget);
    fs::create_directories(m_sTools);
    fs::permissions(m_sTools, fs::perms::owner_all, fs::perm_options::replace);
    WriteFileBytes(m_sTarget + "/.updpkg-kept.7.0.1", "the user's");
    WriteFileBytes(m_sTarget + "/old.txt", "the extraction's");
    WriteFileBytes(m_sTarget + "/new.txt", "the extraction's");
    ASSERT_TRUE(m_tools.OpenOwn(ToWide(m_sTools)));
    ASSERT_TRUE(HoldTarget());
    ASSERT_TRUE(platform::WriteListHead(m_tools, L"/created.txt", m_target, ToWide(m_sTarget)));
    WriteFileBytes(List(), ReadBytes(List()) + "F 0 new.txt\nI 0" + Inode(m_sTarget + "/new.txt") + "\nK 0" +
                               Inode(m_sTarget + "/.updpkg-kept.7.0.1") + " .updpkg-kept.7.0.1 old.txt\nN 0" +
                               Inode(m_sTarget + "/old.txt") + " old.txt\n");
  }
  static std::wstring ToWide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  bool HoldTarget() {
    const int nFd = open(m_sTarget.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool bHeld = nFd >= 0 && m_target.StartAtDescriptor(nFd);
    if (nFd >= 0) close(nFd);
    return bHeld;
  }
  std::string List() const { return m_sTools + "/created.txt"; }
  // The folder as the extraction found it.
  void ExpectAsItWas() const {
    EXPECT_FALSE(fs::exists(m_sTarget + "/new.txt"));
    EXPECT_FALSE(fs::exists(m_sTarget + "/.updpkg-kept.7.0.1"));
    EXPECT_EQ(ReadBytes(m_sTarget + "/old.txt"), "the user's");
  }

  DataFolder m_data;
  const std::string m_sTarget = m_data.Sub("target");
  const std::string m_sTools = m_data.Sub("tools");
  platform::HeldFolder m_target, m_tools;
};

// The next run's settling of a killed extraction that was marked as
// standing lets it stand: only the replaced file kept aside goes.
TEST_F(SettleFolder, AKilledExtractionMarkedAsStandingStands) {
  ASSERT_TRUE(platform::MarkExtractionStands(m_tools, L"/created.txt"));
  TraceScope trace(L"Test", GetTraceSinks());
  EXPECT_TRUE(SettleKilledExtraction(m_tools, trace));
  EXPECT_EQ(ReadBytes(m_sTarget + "/new.txt"), "the extraction's");
  EXPECT_EQ(ReadBytes(m_sTarget + "/old.txt"), "the extraction's");
  EXPECT_FALSE(fs::exists(m_sTarget + "/.updpkg-kept.7.0.1"));
}

// A folder put at the list's path in place of the one the list was made
// for is not the extraction's: nothing in it is touched, nor in the folder
// renamed away, even a file on a name the tool announced on a free name.
TEST_F(SettleFolder, AKilledExtractionWhoseFolderWasReplacedIsLeftAlone) {
  WriteFileBytes(List(), ReadBytes(List()) + "F 0 late.txt\n");
  WriteFileBytes(m_sTarget + "/late.txt", "the extraction's, never recorded");
  fs::rename(m_sTarget, m_sTarget + "-moved");
  fs::create_directories(m_sTarget);
  WriteFileBytes(m_sTarget + "/late.txt", "the user's");
  WriteFileBytes(m_sTarget + "/new.txt", "the user's");
  TraceScope trace(L"Test", GetTraceSinks());
  EXPECT_TRUE(SettleKilledExtraction(m_tools, trace));
  EXPECT_EQ(ReadBytes(m_sTarget + "/late.txt"), "the user's");
  EXPECT_EQ(ReadBytes(m_sTarget + "/new.txt"), "the user's");
  EXPECT_EQ(ReadBytes(m_sTarget + "-moved/late.txt"), "the extraction's, never recorded");
  EXPECT_TRUE(fs::exists(m_sTarget + "-moved/.updpkg-kept.7.0.1"));
}

// The list cannot be opened again when the run settles (no descriptor is
// left: neither the mark nor the take-back can read it): it stays whole,
// the outcome says the next run settles the folder, a sweep that cannot
// read it either keeps it, and the next run's settling puts the folder
// back as it was.
TEST_F(SettleFolder, AListThatCannotBeOpenedAgainIsLeftForTheNextRun) {
  const std::string sList = ReadBytes(List());
  ExtractionOutcome outcome;
  {
    ListedExtraction listed(m_target, m_tools, ToWide(m_sTarget));
    TraceScope trace(L"Test", GetTraceSinks());
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The lowest free descriptor: every opening from here fails.
    const int nFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(nFree, 0);
    close(nFree);
    struct rlimit none = limit;
    none.rlim_cur = static_cast<rlim_t>(nFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    outcome = listed.Settle(true, trace);
    // A sweep that cannot read it either leaves it for a later one.
    const bool bSwept = SettleKilledExtraction(m_tools, trace);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_FALSE(bSwept);
  }
  EXPECT_TRUE(outcome.bSettled);
  EXPECT_FALSE(outcome.bStands);
  EXPECT_TRUE(outcome.bListKept);
  EXPECT_NE(OutcomeText(outcome).find(L"the next run of a package settles it"), std::wstring::npos);
  EXPECT_EQ(ReadBytes(List()), sList);
  EXPECT_EQ(ReadBytes(m_sTarget + "/new.txt"), "the extraction's");

  TraceScope trace(L"Test", GetTraceSinks());
  EXPECT_TRUE(SettleKilledExtraction(m_tools, trace));
  ExpectAsItWas();
}

// An extraction that stands loses the files it replaced and kept aside;
// one that cannot be removed (here a mount point: the file bound onto
// itself) is named, with the name it replaced, and the run's word on the
// folder says so.
TEST_F(SettleFolder, AKeptFileThatCannotBeRemovedIsNamed) {
  const std::string sKept = m_sTarget + "/.updpkg-kept.7.0.1";
  if (mount(sKept.c_str(), sKept.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "a bind mount needs root: " << std::strerror(errno);
  }
  ExtractionOutcome outcome;
  {
    ListedExtraction listed(m_target, m_tools, ToWide(m_sTarget));
    TraceScope trace(L"Test", GetTraceSinks());
    outcome = listed.Settle(true, trace);
  }
  umount2(sKept.c_str(), MNT_DETACH);
  EXPECT_TRUE(outcome.bStands);
  ASSERT_EQ(outcome.vKept.size(), 1u);
  EXPECT_EQ(outcome.vKept[0].sPath, "old.txt");
  EXPECT_EQ(outcome.vKept[0].sKept, ".updpkg-kept.7.0.1");
  EXPECT_EQ(OutcomeText(outcome).rfind(L"the extraction stands, but 1 files it replaced stay kept aside: old.txt is "
                                       L"kept as .updpkg-kept.7.0.1 (",
                                       0),
            0u)
      << ToNarrowText(OutcomeText(outcome));
  EXPECT_EQ(ReadBytes(sKept), "the user's");
}

}  // namespace
