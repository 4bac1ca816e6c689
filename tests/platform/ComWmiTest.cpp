// The component-runtime counter, the management-query facade and the
// profile's locale.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/windows/Com.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/windows/Locale.h"
#include "platform/windows/Wmi.h"
#include "tests/platform/ProfileFolder.h"

namespace {

using ProfileTest = ProfileFolderTest;

// CoInitializeEx counts calls per thread: the first gives kSOk, a repeat with the same model
// kSFalse, and both count; another model gives kRpcEChangedMode and does not count, so the count
// is 2. Once two CoUninitialize calls bring it to 0, the other model is accepted.
TEST_F(ProfileTest, ComCountsPerThreadAndKeepsItsModel) {
  EXPECT_EQ(platform::CoInitializeEx(nullptr, platform::kCoInitApartmentThreaded), platform::kSOk);
  EXPECT_EQ(platform::CoInitializeEx(nullptr, platform::kCoInitApartmentThreaded), platform::kSFalse);
  EXPECT_EQ(platform::CoInitializeEx(nullptr, platform::kCoInitMultithreaded), platform::kRpcEChangedMode);
  EXPECT_EQ(platform::ComInitializationCount(), 2);
  platform::CoUninitialize();
  platform::CoUninitialize();
  EXPECT_EQ(platform::ComInitializationCount(), 0);
  EXPECT_EQ(platform::CoInitializeEx(nullptr, platform::kCoInitMultithreaded), platform::kSOk);
  platform::CoUninitialize();
}

TEST_F(ProfileTest, ComFailsWhenTheProfileAsks) {
  // With "fail = 1" in com.txt, initialization fails with the code the file gives.
  Write("com.txt", "fail = 1\ncode = 0x8007000E\n");
  EXPECT_EQ(platform::CoInitializeEx(nullptr, platform::kCoInitApartmentThreaded),
            static_cast<platform::HResult>(0x8007000E));
  Write("com.txt", "fail = 1\ncode = 0\n");  // a success code cannot make it fail silently
  // A success code in the file is replaced by kRpcEChangedMode, and neither failed call adds to
  // the count.
  EXPECT_EQ(platform::CoInitializeEx(nullptr, platform::kCoInitApartmentThreaded), platform::kRpcEChangedMode);
  EXPECT_EQ(platform::ComInitializationCount(), 0);
}

// Every WmiTest runs with the runtime initialized on its thread; TearDown's CoUninitialize
// balances SetUp, so a test that uninitializes must initialize again before it ends.
class WmiTest : public ProfileTest {
 protected:
  void SetUp() override {
    ProfileTest::SetUp();
    ASSERT_TRUE(platform::Succeeded(platform::CoInitializeEx(nullptr, platform::kCoInitApartmentThreaded)));
  }
  void TearDown() override {
    platform::CoUninitialize();
    ProfileTest::TearDown();
  }
  // Returns the first failure of creating the locator and connecting it to pNamespace.
  platform::HResult Connect(const wchar_t* pNamespace, platform::WmiServices& services) {
    platform::WmiLocator locator;
    platform::HResult hr = locator.Create(platform::kClsctxAll);
    return platform::Failed(hr) ? hr : locator.ConnectServer(pNamespace, services);
  }
};

TEST_F(WmiTest, AnswersTheOsRecord) {
  // Each "Name = value" line of os.txt becomes a property of the single record the
  // operating-system query yields.
  Write("os.txt", "Version = 10.0.19045\nServicePackMajorVersion = 2\nBuildNumber = 19045\n");
  platform::WmiServices services;
  ASSERT_EQ(Connect(L"root\\cimv2", services), platform::kSOk);
  platform::WmiEnumerator enumerator;
  ASSERT_EQ(services.ExecQuery(L"WQL", platform::kWmiOsQuery, platform::kWbemFlagForwardOnly, enumerator),
            platform::kSOk);
  platform::WmiObject object;
  std::uint32_t nReturned = 0;
  ASSERT_EQ(enumerator.Next(platform::kWbemInfinite, object, nReturned), platform::kSOk);
  ASSERT_EQ(nReturned, 1u);
  platform::WmiValue value;
  std::uint16_t nType = 0;
  // Version comes back as text typed kVtBstr, ServicePackMajorVersion as a number in nNumber.
  ASSERT_EQ(object.Get(L"Version", value, &nType), platform::kSOk);
  EXPECT_EQ(nType, platform::kVtBstr);
  EXPECT_EQ(value.sText, L"10.0.19045");
  ASSERT_EQ(object.Get(L"ServicePackMajorVersion", value, nullptr), platform::kSOk);
  EXPECT_EQ(value.nNumber, 2);
  EXPECT_EQ(object.Get(L"NoSuchProperty", value, nullptr), static_cast<platform::HResult>(platform::kWbemNotFound));
  // After the one record, Next gives kWbemSNoMoreObjects and sets nReturned to 0.
  EXPECT_EQ(enumerator.Next(platform::kWbemInfinite, object, nReturned), platform::kWbemSNoMoreObjects);
  EXPECT_EQ(nReturned, 0u);
}

TEST_F(WmiTest, AnswersTheRawTableAndRefusesTheUnknown) {
  // Six raw bytes go into smbios.bin and come back unchanged from the class as a six-byte
  // kVtArrayUi1.
  Write("smbios.bin", std::string("\x7F\x04\x00\x00\x00\x00", 6));
  platform::WmiServices services;
  // An unknown namespace fails at ConnectServer with kWbemInvalidNamespace, an unknown class at
  // CreateInstanceEnum with kWbemInvalidClass.
  EXPECT_EQ(Connect(L"ROOT\\OTHER", services), static_cast<platform::HResult>(platform::kWbemInvalidNamespace));
  ASSERT_EQ(Connect(platform::kWmiSmbiosNamespace, services), platform::kSOk);
  platform::WmiEnumerator enumerator;
  EXPECT_EQ(services.CreateInstanceEnum(L"Other", 0, enumerator),
            static_cast<platform::HResult>(platform::kWbemInvalidClass));
  ASSERT_EQ(services.CreateInstanceEnum(platform::kWmiSmbiosClass, 0, enumerator), platform::kSOk);
  platform::WmiObject object;
  std::uint32_t nReturned = 0;
  ASSERT_EQ(enumerator.Next(platform::kWbemInfinite, object, nReturned), platform::kSOk);
  platform::WmiValue value;
  ASSERT_EQ(object.Get(platform::kWmiSmbiosProperty, value, nullptr), platform::kSOk);
  EXPECT_EQ(value.nType, platform::kVtArrayUi1);
  EXPECT_EQ(value.bytes.size(), 6u);
}

TEST_F(WmiTest, WithoutTableFileTheClassHasNoInstance) {
  platform::WmiServices services;
  ASSERT_EQ(Connect(platform::kWmiSmbiosNamespace, services), platform::kSOk);
  platform::WmiEnumerator enumerator;
  ASSERT_EQ(services.CreateInstanceEnum(platform::kWmiSmbiosClass, 0, enumerator), platform::kSOk);
  platform::WmiObject object;
  // nReturned starts nonzero to show that Next writes 0 when there is no table file.
  std::uint32_t nReturned = 7;
  EXPECT_EQ(enumerator.Next(platform::kWbemInfinite, object, nReturned), platform::kWbemSNoMoreObjects);
  EXPECT_EQ(nReturned, 0u);
}

TEST_F(WmiTest, LocatorNeedsComAndFailuresFollowTheProfile) {
  // Undoing SetUp's initialization makes Create fail with kCoENotInitialized; initializing again
  // keeps TearDown balanced.
  platform::CoUninitialize();
  platform::WmiLocator locator;
  EXPECT_EQ(locator.Create(platform::kClsctxAll), platform::kCoENotInitialized);
  ASSERT_TRUE(platform::Succeeded(platform::CoInitializeEx(nullptr, platform::kCoInitApartmentThreaded)));
  // wmi.txt fails one step for one namespace: connecting to root\wmi fails although the file
  // writes ROOT\WMI, so the match ignores case, while ROOT\CIMV2 still connects.
  Write("wmi.txt", "fail = connect\ncode = 0x80041003\nnamespace = ROOT\\WMI\n");
  platform::WmiServices services;
  EXPECT_EQ(Connect(L"root\\wmi", services), static_cast<platform::HResult>(platform::kWbemAccessDenied));
  EXPECT_EQ(Connect(L"ROOT\\CIMV2", services), platform::kSOk);
  // "fail = proxy" without a code makes SetProxyBlanket fail with kWbemFailed.
  Write("wmi.txt", "fail = proxy\n");
  EXPECT_EQ(services.SetProxyBlanket(10, 0, 3, 3), static_cast<platform::HResult>(platform::kWbemFailed));
}

TEST_F(ProfileTest, LocaleFromTheProfileElseTheEnvironment) {
  // LANG is the only locale variable left set, so without locale.txt the language comes from it.
  setenv("LANG", "pt_BR.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  wchar_t szText[16];
  ASSERT_GT(platform::GetLocaleInfo(platform::kLocaleUserDefault, platform::kLocaleSIso639LangName, szText, 16), 0);
  EXPECT_EQ(std::wstring(szText), L"pt");
  // A profile locale wins over the environment: the language is the part before the underscore and
  // the country the part after it, both in the case written, without the encoding.
  Write("locale.txt", "name = De_at.UTF-8\n");
  ASSERT_GT(platform::GetLocaleInfo(platform::kLocaleUserDefault, platform::kLocaleSIso639LangName, szText, 16), 0);
  EXPECT_EQ(std::wstring(szText), L"De");
  ASSERT_GT(platform::GetLocaleInfo(platform::kLocaleUserDefault, platform::kLocaleSIso3166CtryName, szText, 16), 0);
  EXPECT_EQ(std::wstring(szText), L"at");
}

}  // namespace
