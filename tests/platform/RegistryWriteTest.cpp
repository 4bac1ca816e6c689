// Registry writes in the profile: created keys (volatile ones marked), set
// and deleted values, all seen by a later opening through the file, and the
// refusals of read-only keys, closed handles and read-only handles.
#include "platform/windows/Registry.h"

#include <cstring>
#include <string>

#include "ProfileFolder.h"
#include "platform/errors/ErrorCodes.h"

namespace {

using namespace platform;

constexpr std::int32_t kOk = 0;
constexpr std::int32_t kDenied = static_cast<std::int32_t>(kErrorAccessDenied);
constexpr std::int32_t kNotFound = static_cast<std::int32_t>(kErrorFileNotFound);
constexpr std::int32_t kInvalid = static_cast<std::int32_t>(kErrorInvalidParameter);

std::string ReadAll(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RegistryWriteTest : public ProfileFolderTest {
 protected:
  void SetUp() override {
    ProfileFolderTest::SetUp();
    Write("registry.txt",
          "# a comment\n"
          "[HKCU\\Software\\Existing]\n"
          "Keep = REG_SZ:kept text\n"
          "[HKLM\\SOFTWARE\\Locked]\n"
          "!access = read-only\n"
          "Value = REG_DWORD:7\n");
  }
  // The DWORD value of a fresh opening, or -1 when it cannot be read.
  long long ReadDword(const wchar_t* pKey, const wchar_t* pName) {
    RegistryKey hKey = 0;
    if (RegOpenKeyEx(kHKeyCurrentUser, pKey, 0, kKeyRead, &hKey) != kOk) return -1;
    std::uint32_t dwType = 0, dwValue = 0, cbData = 4;
    std::int32_t nResult =
        RegQueryValueEx(hKey, pName, nullptr, &dwType, reinterpret_cast<unsigned char*>(&dwValue), &cbData);
    RegCloseKey(hKey);
    return nResult == kOk && dwType == kRegDword ? static_cast<long long>(dwValue) : -1;
  }
};

TEST_F(RegistryWriteTest, CreatedKeysAndValuesPersistInTheProfile) {
  RegistryKey hKey = 0;
  std::uint32_t dwDisposition = 0;
  ASSERT_EQ(RegCreateKeyEx(kHKeyCurrentUser, L"Software\\New\\Deeper", kRegOptionVolatile, kKeyAllAccess, &hKey,
                           &dwDisposition),
            kOk);
  EXPECT_EQ(dwDisposition, kRegCreatedNewKey);
  std::uint32_t dwValue = 0xFFFFFFFF;
  EXPECT_EQ(RegSetValueEx(hKey, L"AllBits", kRegDword, reinterpret_cast<unsigned char*>(&dwValue), 4), kOk);
  const wchar_t szText[] = L"a text";
  EXPECT_EQ(RegSetValueEx(hKey, L"Text", kRegSz, reinterpret_cast<const unsigned char*>(szText), sizeof(szText)), kOk);
  const unsigned char bytes[] = {0x00, 0xAB, 0xFF};
  EXPECT_EQ(RegSetValueEx(hKey, nullptr, kRegBinary, bytes, sizeof(bytes)), kOk);
  RegCloseKey(hKey);
  EXPECT_EQ(ReadDword(L"software\\new\\deeper", L"allbits"), 0xFFFFFFFFll);

  // An existing key is opened, not replaced; its other values stay.
  ASSERT_EQ(
      RegCreateKeyEx(kHKeyCurrentUser, L"Software\\Existing", kRegOptionVolatile, kKeySetValue, &hKey, &dwDisposition),
      kOk);
  EXPECT_EQ(dwDisposition, kRegOpenedExistingKey);
  dwValue = 0;
  EXPECT_EQ(RegSetValueEx(hKey, L"Zero", kRegDword, reinterpret_cast<unsigned char*>(&dwValue), 4), kOk);
  EXPECT_EQ(RegDeleteValue(hKey, L"zero"), kOk);
  EXPECT_EQ(RegDeleteValue(hKey, L"Zero"), kNotFound);
  RegCloseKey(hKey);

  EXPECT_EQ(ReadAll(m_sFolder + "/registry.txt"),
            "[HKEY_CURRENT_USER\\Software\\Existing]\n"
            "Keep = REG_SZ:kept text\n"
            "[HKEY_CURRENT_USER\\Software\\New\\Deeper]\n"
            "!volatile = yes\n"
            "@ = REG_BINARY:00 ab ff\n"
            "AllBits = REG_DWORD:0xFFFFFFFF\n"
            "Text = REG_SZ:a text\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Locked]\n"
            "!access = read-only\n"
            "Value = REG_DWORD:0x7\n");
  // Nothing but the file is left in the profile folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_sFolder), std::filesystem::directory_iterator()), 1);
}

TEST_F(RegistryWriteTest, WritesAreRefusedWhereTheyMayNotHappen) {
  RegistryKey hKey = 0;
  // Read-only keys refuse changes and new keys below them.
  EXPECT_EQ(RegCreateKeyEx(kHKeyLocalMachine, L"SOFTWARE\\Locked", 0, kKeyAllAccess, &hKey, nullptr), kDenied);
  EXPECT_EQ(RegCreateKeyEx(kHKeyLocalMachine, L"SOFTWARE\\Locked\\Below", 0, kKeyAllAccess, &hKey, nullptr), kDenied);
  // A handle opened for reading sets nothing.
  ASSERT_EQ(RegOpenKeyEx(kHKeyCurrentUser, L"Software\\Existing", 0, kKeyQueryValue, &hKey), kOk);
  std::uint32_t dwValue = 1;
  EXPECT_EQ(RegSetValueEx(hKey, L"V", kRegDword, reinterpret_cast<unsigned char*>(&dwValue), 4), kDenied);
  EXPECT_EQ(RegDeleteValue(hKey, L"Keep"), kDenied);
  RegCloseKey(hKey);
  // Values the file could not hold as written are refused.
  ASSERT_EQ(RegOpenKeyEx(kHKeyCurrentUser, L"Software\\Existing", 0, kKeyAllAccess, &hKey), kOk);
  const wchar_t szBreak[] = L"two\nlines";
  EXPECT_EQ(RegSetValueEx(hKey, L"T", kRegSz, reinterpret_cast<const unsigned char*>(szBreak), sizeof(szBreak)),
            kInvalid);
  EXPECT_EQ(RegSetValueEx(hKey, L"a=b", kRegDword, reinterpret_cast<unsigned char*>(&dwValue), 4), kInvalid);
  EXPECT_EQ(RegSetValueEx(hKey, L"!access", kRegDword, reinterpret_cast<unsigned char*>(&dwValue), 4), kInvalid);
  EXPECT_EQ(RegSetValueEx(hKey, L"Short", kRegDword, reinterpret_cast<unsigned char*>(&dwValue), 2), kInvalid);
  RegCloseKey(hKey);
  EXPECT_EQ(RegSetValueEx(kHKeyCurrentUser, L"V", kRegDword, reinterpret_cast<unsigned char*>(&dwValue), 4), kDenied);
  // Without a profile nothing can be created.
  unsetenv("UPDPKG_MACHINE");
  EXPECT_EQ(RegCreateKeyEx(kHKeyCurrentUser, L"Software\\Other", kRegOptionVolatile, kKeyAllAccess, &hKey, nullptr),
            kDenied);
}

}  // namespace
