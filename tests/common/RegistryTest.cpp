/*
 * Checks OpenRegistryKey and QueryRegistryValue against a registry read from registry.txt in the
 * folder named by UPDPKG_MACHINE. Each section names a key, each line sets a typed value, "@" is
 * the key's default value, and an "!access" line limits how the key may be opened. The tests cover
 * case-insensitive names, typed values and their sizes, parent keys without a section of their
 * own, and the error codes for missing, refused and too-small cases.
 */
#include "common/FileWrappers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "TempFolder.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/windows/Registry.h"

namespace {

using platform::RegistryKey;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("UPDPKG_MACHINE", m_temp.Path().c_str(), 1);
    // The profile is rewritten for each test and uses both long and short root names.
    WriteFileBytes(m_temp.Sub("registry.txt"),
                   "# services\n"
                   "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Example]\n"
                   "Start = REG_DWORD:4\n"
                   "ImagePath = REG_SZ:/usr/sbin/example\n"
                   "@ = REG_SZ:default text\n"
                   "Blob = REG_BINARY:01 ab FF\n"
                   "Big = REG_QWORD:0x100000000\n"
                   "[HKLM\\SOFTWARE\\Locked]\n"
                   "!access = none\n"
                   "[HKCU\\Software\\ReadOnly]\n"
                   "!access = read-only\n"
                   "Value = REG_DWORD:0x91\n");
  }
  void TearDown() override { unsetenv("UPDPKG_MACHINE"); }

  TempFolder m_temp;
};

TEST_F(RegistryTest, TypedValuesAreReadFromTheProfile) {
  RegistryKey hKey = 0;
  // The key path matches without regard to case, and so do value names below.
  ASSERT_EQ(OpenRegistryKey(platform::kHKeyLocalMachine, L"system\\currentcontrolset\\services\\EXAMPLE", 0,
                            platform::kKeyRead, &hKey),
            0);
  // cbData passes in the room in bytes and comes back as the value's size in bytes.
  std::uint32_t dwType = 0, dwValue = 0, cbData = sizeof(dwValue);
  EXPECT_EQ(QueryRegistryValue(hKey, L"Start", nullptr, &dwType, reinterpret_cast<unsigned char*>(&dwValue), &cbData),
            0);
  EXPECT_EQ(dwType, platform::kRegDword);
  EXPECT_EQ(dwValue, 4u);
  EXPECT_EQ(cbData, 4u);

  wchar_t szText[64];
  cbData = sizeof(szText);
  EXPECT_EQ(QueryRegistryValue(hKey, L"imagepath", nullptr, &dwType, reinterpret_cast<unsigned char*>(szText), &cbData),
            0);
  EXPECT_EQ(dwType, platform::kRegSz);
  EXPECT_STREQ(szText, L"/usr/sbin/example");
  // A string's size counts its terminating zero: 17 characters give 18 * sizeof(wchar_t) bytes.
  EXPECT_EQ(cbData, (std::wcslen(szText) + 1) * sizeof(wchar_t));
  cbData = sizeof(szText);
  // An empty value name reads the "@" entry.
  EXPECT_EQ(QueryRegistryValue(hKey, L"", nullptr, &dwType, reinterpret_cast<unsigned char*>(szText), &cbData), 0);
  EXPECT_STREQ(szText, L"default text");

  unsigned char blob[8] = {};
  cbData = 2;
  // Two bytes are too few for the 3-byte blob, so the call fails with kErrorMoreData and sets
  // cbData to the 3 needed.
  EXPECT_EQ(QueryRegistryValue(hKey, L"Blob", nullptr, &dwType, blob, &cbData),
            static_cast<std::int32_t>(platform::kErrorMoreData));
  EXPECT_EQ(cbData, 3u);
  cbData = sizeof(blob);
  EXPECT_EQ(QueryRegistryValue(hKey, L"Blob", nullptr, &dwType, blob, &cbData), 0);
  EXPECT_EQ(std::memcmp(blob, "\x01\xab\xff", 3), 0);
  std::uint64_t nBig = 0;
  cbData = sizeof(nBig);
  // A REG_QWORD value above 32 bits comes back as all eight bytes.
  EXPECT_EQ(QueryRegistryValue(hKey, L"Big", nullptr, &dwType, reinterpret_cast<unsigned char*>(&nBig), &cbData), 0);
  EXPECT_EQ(nBig, 0x100000000ull);
  EXPECT_EQ(QueryRegistryValue(hKey, L"Missing", nullptr, &dwType, blob, &cbData),
            static_cast<std::int32_t>(platform::kErrorFileNotFound));
  EXPECT_EQ(platform::RegCloseKey(hKey), 0);
}

TEST_F(RegistryTest, ParentKeysExistAndMissingOrRefusedKeysFail) {
  RegistryKey hKey = 0;
  ASSERT_EQ(OpenRegistryKey(platform::kHKeyLocalMachine, L"SYSTEM\\CurrentControlSet", 0, platform::kKeyRead, &hKey),
            0);
  RegistryKey hSub = 0;
  // SYSTEM\CurrentControlSet has no section yet opens because a key below it exists, and
  // Services\Example opens relative to that handle.
  EXPECT_EQ(OpenRegistryKey(hKey, L"Services\\Example", 0, platform::kKeyRead, &hSub), 0);
  platform::RegCloseKey(hSub);
  platform::RegCloseKey(hKey);
  EXPECT_EQ(OpenRegistryKey(platform::kHKeyLocalMachine, L"SYSTEM\\Other", 0, platform::kKeyRead, &hKey),
            static_cast<std::int32_t>(platform::kErrorFileNotFound));
  // The same path under the other root does not exist.
  EXPECT_EQ(OpenRegistryKey(platform::kHKeyCurrentUser, L"SYSTEM\\CurrentControlSet", 0, platform::kKeyRead, &hKey),
            static_cast<std::int32_t>(platform::kErrorFileNotFound));
  // "!access = none" refuses even reading; "read-only" refuses full access but allows reading.
  EXPECT_EQ(OpenRegistryKey(platform::kHKeyLocalMachine, L"SOFTWARE\\Locked", 0, platform::kKeyRead, &hKey),
            static_cast<std::int32_t>(platform::kErrorAccessDenied));
  EXPECT_EQ(OpenRegistryKey(platform::kHKeyCurrentUser, L"Software\\ReadOnly", 0, platform::kKeyAllAccess, &hKey),
            static_cast<std::int32_t>(platform::kErrorAccessDenied));
  ASSERT_EQ(OpenRegistryKey(platform::kHKeyCurrentUser, L"Software\\ReadOnly", 0, platform::kKeyRead, &hKey), 0);
  platform::RegCloseKey(hKey);
}

TEST_F(RegistryTest, WithoutAProfileNoKeyExists) {
  // Without a profile even the top-level SYSTEM key is reported missing.
  unsetenv("UPDPKG_MACHINE");
  RegistryKey hKey = 0;
  EXPECT_EQ(OpenRegistryKey(platform::kHKeyLocalMachine, L"SYSTEM", 0, platform::kKeyRead, &hKey),
            static_cast<std::int32_t>(platform::kErrorFileNotFound));
}

}  // namespace
