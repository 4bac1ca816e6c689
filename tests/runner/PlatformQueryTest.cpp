// The platform query: AutoPlay switched off for exactly the probe's call
// and put back as it was on every way out, and the probe's record copied
// into the platform state.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/system/Modules.h"
#include "platform/windows/Registry.h"
#include "runner/AutoPlay.h"
#include "runner/PmInfoProbe.h"
#include "tests/runner/RunnerTestSupport.h"

using namespace runnertest;

namespace {

// The AutoplayHandlers section header as the registry text file holds it; cases append a
// DisableAutoplay line below it, or use it alone so the key exists without the value.
const char* const kAutoPlayKey =
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers]\n";

// The AutoPlay value as the registry holds it: "key absent", "absent",
// "dword:N" or "type T".
std::string AutoPlayValue() {
  platform::RegistryKey hKey = 0;
  // Opening read-only through g_autoPlayKeyPath; any nonzero status is reported as "key absent".
  if (platform::RegOpenKeyEx(platform::kHKeyCurrentUser, g_autoPlayKeyPath, 0, platform::kKeyRead, &hKey) != 0) {
    return "key absent";
  }
  // cbData starts as the size of data and is passed in and out of the query.
  std::uint32_t dwType = 0, cbData = 64;
  unsigned char data[64] = {};
  std::int32_t nResult = platform::RegQueryValueEx(hKey, L"DisableAutoplay", nullptr, &dwType, data, &cbData);
  platform::RegCloseKey(hKey);
  if (nResult != 0) return "absent";
  // A value of another type reports only its type number; the REG_SZ case in the table below reads
  // back as "type 1".
  if (dwType != platform::kRegDword) return "type " + std::to_string(dwType);
  std::uint32_t dwValue = 0;
  // Four bytes in host order; the all-bits-set case gives "dword:4294967295".
  std::memcpy(&dwValue, data, 4);
  return "dword:" + std::to_string(dwValue);
}

// What the probe saw and what it answers.
std::string g_sDuringProbe;
// Filled by FakeProbe while it runs, so the checks see what the query set up around the call
// rather than what is left after it.
std::wstring g_sModuleFolderDuringProbe;
int g_nProbeResult = 0;
// When set, FakeProbe throws before handing out the record, which exercises the query's way out by
// exception.
bool g_bProbeThrows = false;
PmInfo g_record;

// Checks that the query asks for mode 7 and records AutoPlay and the module folder as they are
// during the call. It then throws, or points ppInfo at g_record and returns g_nProbeResult; the
// query answers only when that is 0.
int FakeProbe(int nMode, PmInfo** ppInfo) {
  EXPECT_EQ(nMode, 7);
  g_sDuringProbe = AutoPlayValue();
  g_sModuleFolderDuringProbe = platform::GetDllDirectory();
  if (g_bProbeThrows) throw std::runtime_error("probe failed");
  *ppInfo = &g_record;
  return g_nProbeResult;
}

class PlatformQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_data.Sub("machine"));
    setenv("UPDPKG_MACHINE", m_data.Sub("machine").c_str(), 1);
    // Keeps the probe that was installed before so TearDown can put it back.
    m_pPrevious = SetPmInfoProbe(&FakeProbe);
    g_sDuringProbe.clear();
    g_nProbeResult = 0;
    g_bProbeThrows = false;
    // The UTF-8 name is expected back as wide text in the second test.
    g_record = PmInfo{0, 3, nullptr, nullptr, const_cast<char*>("/var/platform"),    nullptr, 0,
                      0, 0, true,    false,   const_cast<char*>("Platform \xC3\x84")};
  }
  void TearDown() override {
    SetPmInfoProbe(m_pPrevious);
    unsetenv("UPDPKG_MACHINE");
  }
  void Registry(const std::string& sText) {
    std::ofstream(m_data.Sub("machine/registry.txt"), std::ios::binary) << sText;
  }
  std::string RegistryText() { return ReadBytes(m_data.Sub("machine/registry.txt")); }

  DataFolder m_data;
  PmInfoProbe m_pPrevious = nullptr;
};

TEST_F(PlatformQueryTest, AutoPlayIsOffDuringTheProbeAndPutBackAfterIt) {
  const struct {
    const char* szName;
    std::string sRegistry;
    int nProbeResult;
    bool bThrows;
    std::string sAfter;
  } cases[] = {
      {"value absent", kAutoPlayKey, 0, false, "absent"},
      {"value 0", std::string(kAutoPlayKey) + "DisableAutoplay = REG_DWORD:0\n", 0, false, "dword:0"},
      {"all bits set", std::string(kAutoPlayKey) + "DisableAutoplay = REG_DWORD:0xFFFFFFFF\n", 0, false,
       "dword:4294967295"},
      {"a text value", std::string(kAutoPlayKey) + "DisableAutoplay = REG_SZ:0\n", 0, false, "type 1"},
      {"key absent", "[HKCU\\Software\\Other]\n", 0, false, "absent"},
      {"probe fails", std::string(kAutoPlayKey) + "DisableAutoplay = REG_DWORD:0\n", 1, false, "dword:0"},
      {"probe throws", std::string(kAutoPlayKey) + "DisableAutoplay = REG_DWORD:0\n", 0, true, "dword:0"},
  };
  // Each case rewrites the registry text and uses a fresh runner and state, so nothing carries
  // over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szName);
    Registry(c.sRegistry);
    g_nProbeResult = c.nProbeResult;
    g_bProbeThrows = c.bThrows;
    PackageRunner runner(L"prog /s", SamplePaths());
    PlatformState state;
    bool bAnswered = false;
    if (c.bThrows) {
      // The probe's exception leaves the query, and the checks below then show that AutoPlay and
      // the module folder were still put back.
      EXPECT_THROW(runner.QueryPmInfo(state, L"/probe"), std::runtime_error);
    } else {
      bAnswered = runner.QueryPmInfo(state, L"/probe");
    }
    // bAnswered stays false in the throwing case because the assignment never runs.
    EXPECT_EQ(bAnswered, c.nProbeResult == 0 && !c.bThrows);
    // Whatever the registry held before, the probe sees the DWORD 1.
    EXPECT_EQ(g_sDuringProbe, "dword:1");
    EXPECT_EQ(g_sModuleFolderDuringProbe, L"/probe/bin");
    // The module folder is the probe folder plus /bin during the call and empty again once the
    // query returns.
    EXPECT_EQ(platform::GetDllDirectory(), L"");
    // For "key absent" the reading afterwards is "absent", not "key absent", because the query
    // created the key.
    EXPECT_EQ(AutoPlayValue(), c.sAfter);
  }
  // A key the query had to create stays, marked volatile.
  g_bProbeThrows = false;
  // With no AutoplayHandlers section, the query must create the key; the registry text then holds
  // it with a volatile marker line.
  Registry("[HKCU\\Software\\Other]\n");
  PackageRunner runner(L"prog /s", SamplePaths());
  PlatformState state;
  runner.QueryPmInfo(state, L"/probe");
  EXPECT_NE(RegistryText().find("AutoplayHandlers]\n!volatile = yes\n"), std::string::npos) << RegistryText();
}

TEST_F(PlatformQueryTest, TheRecordFillsThePlatformStateOnlyWhenTheProbeAnswered) {
  Registry(kAutoPlayKey);
  // Held by pointer so it can be destroyed at the end, after which the log is read.
  auto pRunner = std::make_unique<PackageRunner>(L"prog /s", SamplePaths());
  PackageRunner& runner = *pRunner;
  PlatformState state;
  ASSERT_TRUE(runner.QueryPmInfo(state, L"/probe"));
  // The first record gives status OK; m_nProbeFlag follows the record's true flag.
  EXPECT_EQ(state.m_bValid, 1);
  EXPECT_EQ(state.m_strName.Str(), L"Platform \u00c4");
  EXPECT_EQ(state.m_strDetail.Str(), L"/var/platform");
  EXPECT_EQ(state.m_nProbeFlag, 1);
  EXPECT_EQ(state.m_nKind, 3);
  EXPECT_EQ(state.m_strStatus.Str(), L"OK");

  // Null texts become empty; a failed step's status is copied all the same,
  // and the failure is an error in the log.
  g_record = PmInfo{-1, 2, nullptr, nullptr, nullptr, const_cast<char*>("state request failed"),
                    0,  0, 0,       false,   false,   nullptr};
  PlatformState second;
  ASSERT_TRUE(runner.QueryPmInfo(second, L"/probe"));
  // Null name and detail pointers in the record come back as empty strings.
  EXPECT_EQ(second.m_strName.Str(), L"");
  EXPECT_EQ(second.m_strDetail.Str(), L"");
  EXPECT_EQ(second.m_nProbeFlag, 0);
  EXPECT_EQ(second.m_nKind, 2);
  EXPECT_EQ(second.m_strStatus.Str(), L"ERR");

  // No answer leaves the state as it was.
  g_nProbeResult = 1;
  PlatformState untouched;
  // With a nonzero probe result the query returns false, and the fresh state keeps its zero and
  // empty defaults.
  EXPECT_FALSE(runner.QueryPmInfo(untouched, L"/probe"));
  EXPECT_EQ(untouched.m_bValid, 0);
  EXPECT_EQ(untouched.m_nKind, 0);
  EXPECT_EQ(untouched.m_strStatus.Str(), L"");
  pRunner.reset();  // the log is complete once the runner is gone
  // The log is UTF-16LE, and decoding starts at byte 2, past its first two bytes.
  std::wstring sLog = DecodeUtf16(ReadBytes(m_data.DefaultLog()), 2);
  EXPECT_NE(sLog.find(L"A step of the platform probe failed: state request failed"), std::wstring::npos);
}

}  // namespace
