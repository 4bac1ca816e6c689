/*
 * Checks how the platform layer answers BIOS requests, service-manager calls and a
 * management-class method call from text files written into the ProfileFolderTest folder. Each
 * test writes its file with Write, calls the Windows-shaped functions and then compares their
 * results, GetLastError and, for BIOS requests, the log kept in bios-calls.txt beside the script.
 * The three fixture names are aliases of ProfileFolderTest and add nothing to it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ProfileFolder.h"
#include "platform/windows/BiosInterface.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"
#include "platform/windows/ServiceControl.h"
#include "platform/windows/Wmi.h"

namespace platform {
namespace {

using BiosScriptTest = ProfileFolderTest;
using ServiceManagerTest = ProfileFolderTest;

// A script line reads "class selector = status", with data bytes optionally after a colon, and '#'
// starts a comment. The test expects the "zz" and "1ff" lines to give no answer, so "00 : 0a 0b"
// stays the last answer for 11 02 and repeats.
TEST_F(BiosScriptTest, AnswersFollowTheScriptInOrderAndTheLastRepeats) {
  Write("bios.txt", "# a comment\n11 02 = c0\n11 02 = 00 : 0a 0b\nzz 02 = 00\n11 02 = 1ff\n12 00 = fail\n");
  std::uint8_t nStatus = 0xEE;
  std::vector<std::uint8_t> data;
  ASSERT_EQ(AnswerBiosRequest(0x11, 0x02, "first", nStatus, data), BiosAnswer::kAnswered);
  EXPECT_EQ(nStatus, 0xC0);
  EXPECT_TRUE(data.empty());
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(AnswerBiosRequest(0x11, 0x02, "again", nStatus, data), BiosAnswer::kAnswered);
    EXPECT_EQ(nStatus, 0x00);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x0A, 0x0B}));
  }
  // A "fail" status and a request no line covers both give kFailed, not kUnavailable, because a
  // script exists.
  EXPECT_EQ(AnswerBiosRequest(0x12, 0x00, "fails", nStatus, data), BiosAnswer::kFailed);
  EXPECT_EQ(AnswerBiosRequest(0x13, 0x00, "unknown", nStatus, data), BiosAnswer::kFailed);
  // Every call is logged in order as "call class selector | tag -> status : bytes", or "-> fail",
  // failed calls included.
  std::ifstream in(m_sFolder + "/bios-calls.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "call 11 02 | first -> c0 : \ncall 11 02 | again -> 00 : 0a 0b\ncall 11 02 | again -> 00 : 0a 0b\n"
            "call 12 00 | fails -> fail\ncall 13 00 | unknown -> fail\n");
}

// Without bios.txt, HasBiosInterface is false and requests give kUnavailable rather than kFailed.
TEST_F(BiosScriptTest, WithoutAScriptThereIsNoInterface) {
  std::uint8_t nStatus = 0;
  std::vector<std::uint8_t> data;
  EXPECT_FALSE(HasBiosInterface());
  EXPECT_EQ(AnswerBiosRequest(0x11, 0x02, "x", nStatus, data), BiosAnswer::kUnavailable);
}

TEST_F(ServiceManagerTest, StatesStartTypesAndRefusals) {
  // A line names a service, then its state and optional start type, as words or as numbers;
  // "flying" is neither, so Odd cannot be opened.
  Write("services.txt", "BiosSvc = running auto\nOld = 1 4\nOdd = flying\n");
  ServiceHandle hManager = OpenSCManagerA(nullptr, nullptr, kScManagerAllAccess);
  ASSERT_NE(hManager, 0u);
  // Names match without regard to case, so "biossvc" opens BiosSvc.
  ServiceHandle hService = OpenServiceA(hManager, "biossvc", kServiceAllAccess);
  ASSERT_NE(hService, 0u);
  ServiceStatusProcess status{};
  std::uint32_t nNeeded = 0;
  // With 35 bytes, one short, the call fails with kErrorInsufficientBuffer and reports 36 in
  // nNeeded.
  EXPECT_FALSE(
      QueryServiceStatusEx(hService, kScStatusProcessInfo, reinterpret_cast<std::uint8_t*>(&status), 35, &nNeeded));
  EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
  EXPECT_EQ(nNeeded, 36u);
  ASSERT_TRUE(
      QueryServiceStatusEx(hService, kScStatusProcessInfo, reinterpret_cast<std::uint8_t*>(&status), 36, &nNeeded));
  EXPECT_EQ(status.nCurrentState, kServiceRunning);
  std::uint32_t nStart = 0;
  ASSERT_TRUE(QueryServiceStartType(hService, nStart));
  EXPECT_EQ(nStart, kServiceAutoStart);
  CloseServiceHandle(hService);

  hService = OpenServiceA(hManager, "Old", kServiceAllAccess);
  ASSERT_NE(hService, 0u);
  ASSERT_TRUE(QueryServiceStartType(hService, nStart));
  EXPECT_EQ(nStart, kServiceDisabled);
  CloseServiceHandle(hService);
  EXPECT_EQ(OpenServiceA(hManager, "Odd", kServiceAllAccess), 0u);  // a line it cannot read is no service
  EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
  CloseServiceHandle(hManager);

  // A "!manager = denied" line makes the manager refuse to open with kErrorAccessDenied; the
  // rewritten file is read by the next call.
  Write("services.txt", "!manager = denied\nBiosSvc = running\n");
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, kScManagerAllAccess), 0u);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

using BiosClassTest = ProfileFolderTest;

// CoInitializeSecurity is set once per process: the first call here may already be too late if an
// earlier test made it, so kSOk and kRpcETooLate both pass, while the second call is always too
// late.
TEST_F(BiosClassTest, TheMethodTakesOnlyItsDeclaredParametersAndSecurityIsSetOnce) {
  Write("bios.txt", "11 02 = 00\n");
  ASSERT_TRUE(Succeeded(CoInitializeEx(nullptr, kCoInitMultithreaded)));
  HResult hrFirst = CoInitializeSecurity(-1, kRpcAuthnLevelConnect, kRpcImpLevelImpersonate, 0);
  EXPECT_TRUE(hrFirst == kSOk || hrFirst == kRpcETooLate);
  EXPECT_EQ(CoInitializeSecurity(-1, kRpcAuthnLevelConnect, kRpcImpLevelImpersonate, 0), kRpcETooLate);
  WmiLocator locator;
  WmiServices services;
  WmiClassObject classObject;
  WmiObject input;
  ASSERT_EQ(locator.Create(kClsctxInprocServer), kSOk);
  ASSERT_EQ(locator.ConnectServer(kWmiBiosNamespace, services), kSOk);
  ASSERT_EQ(services.GetObject(kWmiBiosClass, 0, classObject), kSOk);
  EXPECT_EQ(classObject.GetMethod(L"Other", input), static_cast<HResult>(kWbemInvalidMethod));
  ASSERT_EQ(classObject.GetMethod(kWmiBiosMethod, input), kSOk);
  WmiValue byte;
  byte.nType = kVtUi1;
  byte.nNumber = 0x11;
  WmiValue number;
  number.nType = kVtI4;
  // Put checks the name against the method's declared parameters and the value's type against the
  // parameter's: a kVtI4 for the request class gives kWbemTypeMismatch.
  EXPECT_EQ(input.Put(L"Unknown", byte), static_cast<HResult>(kWbemNotFound));
  EXPECT_EQ(input.Put(kWmiBiosRequestClass, number), static_cast<HResult>(kWbemTypeMismatch));
  EXPECT_EQ(input.Put(kWmiBiosRequestClass, byte), kSOk);
  // A call without all its parameters is refused, not answered.
  WmiObject output;
  // Only the request class was put, so ExecMethod refuses with kWbemInvalidParameter although
  // bios.txt holds an answer for 11 02.
  EXPECT_EQ(services.ExecMethod(kWmiBiosInstancePath, kWmiBiosMethod, 0, input, output),
            static_cast<HResult>(kWbemInvalidParameter));
  CoUninitialize();
}

}  // namespace
}  // namespace platform
