/*
 * Drives CallingInterface against scripted machines that InterfaceFixture writes into a profile
 * folder. WmiMachine and ModuleMachine script a reply for each two-byte request head, and Profile
 * adds failure, service and registry files. Transcript returns one line for each call that reached
 * the machine. Initialize must come before Dispatch, because a thread without a session gets
 * kResultNoSession, and ReleaseSession closes only the calling thread's session in the shared
 * SessionRegistry singleton.
 */
#include "sysmgmt/CallingInterface.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/windows/Com.h"
#include "sysmgmt/LibraryFolders.h"
#include "sysmgmt/LibraryLogger.h"

#include "InterfaceFixture.h"
#include "sysmgmt/SystemServices.h"
#include "tests/JoiningThread.h"
#include "sysmgmt/Transport.h"

namespace sysmgmt {
namespace {

using test::InterfaceFixture;

using CallingInterfaceTest = InterfaceFixture;

// The head 11 02 picks the scripted line, and the remaining bytes aa bb go out as input data of
// length 2. The reply is rebuilt as the head, the status 00 and the data 0a 0b 0c.
TEST_F(CallingInterfaceTest, AKnownRequestTravelsAsTheMethodsParametersAndTheReplyComesBack) {
  WmiMachine("11 02 = 00 : 0a 0b 0c\n");
  CallingInterface cif;
  ASSERT_EQ(cif.Initialize(nullptr), kResultSuccess);
  CallingInterfaceRequest request = Request({0x11, 0x02, 0xAA, 0xBB});
  EXPECT_EQ(cif.Dispatch(&request), kResultSuccess);
  EXPECT_EQ(Reply(request), (std::vector<std::uint8_t>{0x11, 0x02, 0x00, 0x0A, 0x0B, 0x0C}));
  ASSERT_EQ(Transcript().size(), 1u);
  EXPECT_EQ(Transcript()[0],
            "call 11 02 | wmi RequestClass=11 Flags=00 ReplyBufferSize=20 Selector=02 InputDataLength=2 "
            "InputData=aa bb -> 00 : 0a 0b 0c");
  EXPECT_EQ(cif.ReleaseSession(), 1);
}

// The method's count is one more than its data bytes, and the data may be
// as long as the caller's reply length: with 32, counts up to 33 are taken
// (the reply length then tells how many bytes came), 34 is refused.
TEST_F(CallingInterfaceTest, TheDataCountIsCheckedAgainstTheCallersReplyLength) {
  const struct {
    int nCount;
    bool bTaken;
  } cases[] = {{1, true}, {31, true}, {32, true}, {33, true}, {34, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nCount);
    std::string sData;
    // For nCount 4 the data is " 01 02 03", one byte fewer than the count, and the values wrap at
    // 10 so each fits one hex pair.
    for (int i = 1; i < c.nCount; ++i) sData += " 0" + std::to_string(i % 10);
    WmiMachine("11 02 = 05" + (sData.empty() ? std::string() : " :" + sData) + "\n");
    CallingInterface cif;
    ASSERT_EQ(cif.Initialize(nullptr), kResultSuccess);
    CallingInterfaceRequest request = Request({0x11, 0x02});
    ASSERT_EQ(request.GetReplyLength(), 32);
    EXPECT_EQ(cif.Dispatch(&request), kResultSuccess);
    EXPECT_EQ(request.ReplyBytes()[2], 0x05);
    if (c.bTaken) {
      // A taken answer sets the reply length to the head, the status and nCount - 1 data bytes.
      // For 33 that is 35, three past the caller's 32.
      EXPECT_EQ(request.GetReplyLength(), c.nCount + 2);
      for (int i = 1; i < c.nCount; ++i) ASSERT_EQ(request.ReplyBytes()[2 + i], i % 10) << i;
    } else {
      EXPECT_EQ(request.GetReplyLength(), 32);   // the caller's, untouched
      EXPECT_EQ(request.ReplyBytes()[3], 0x00);  // nothing taken
    }
    // The data ends at index 1 + nCount, so the byte right after it must still be zero whether or
    // not the data was taken.
    EXPECT_EQ(request.ReplyBytes()[2 + c.nCount], 0x00);  // nothing past the data
    cif.ReleaseSession();
  }
}

// Without settings of its own, a status that is not final is retried until five attempts are used.
// This matches the registry's default of 5 that AFailedServiceCheckLeavesTheSharedSettingsAlone
// checks.
TEST_F(CallingInterfaceTest, RetriesFollowTheStatus) {
  struct Case {
    const char* pScript;
    std::size_t nCalls;
    std::uint8_t nStatus;
  } cases[] = {
      {"11 02 = c0\n", 5, 0xC0},                   // asks for a retry until the attempts run out
      {"11 02 = c1\n", 1, 0xC1},                   // final
      {"11 02 = c0\n11 02 = 00 : 01\n", 2, 0x00},  // answered on the second attempt
      {"11 02 = 07\n", 5, 0x07},                   // not in the final list
  };
  for (const Case& c : cases) {
    WmiMachine(c.pScript);
    // Removing the call log before each case lets Transcript count only this case's attempts.
    std::remove((m_profile / "bios-calls.txt").c_str());
    CallingInterface cif;
    ASSERT_EQ(cif.Initialize(nullptr), kResultSuccess);
    CallingInterfaceRequest request = Request({0x11, 0x02});
    EXPECT_EQ(cif.Dispatch(&request), kResultSuccess) << c.pScript;
    EXPECT_EQ(Transcript().size(), c.nCalls) << c.pScript;
    EXPECT_EQ(request.ReplyBytes()[2], c.nStatus) << c.pScript;
    cif.ReleaseSession();
  }
}

// A busy answer must leave nothing behind for the next attempt: neither its
// reply length (which would refuse the real answer's data) nor its bytes
// (which would pass for the real answer's).
TEST_F(CallingInterfaceTest, ARetryStartsFromTheCallersReplyLengthAndClearedBytes) {
  std::string s29;
  // With 29 data bytes, the head, the status and the data fill exactly the caller's 32-byte reply
  // length.
  for (int i = 0; i < 29; ++i) s29 += " 0" + std::to_string(i % 10);
  struct Case {
    std::string sScript;
    std::vector<std::uint8_t> reply;
  } cases[] = {
      {"11 02 = c0\n11 02 = 00 : 0a 0b 0c\n", {0x11, 0x02, 0x00, 0x0A, 0x0B, 0x0C}},
      {"11 02 = c0 : 01 02 03\n11 02 = 00 :" + s29 + "\n", {}},
      {"11 02 = c0 : 01 02 03\n11 02 = 00\n", {0x11, 0x02, 0x00}},
  };
  cases[1].reply = {0x11, 0x02, 0x00};
  for (int i = 0; i < 29; ++i) cases[1].reply.push_back(static_cast<std::uint8_t>(i % 10));
  // Case two would catch a kept length: the busy answer with three data bytes would leave 6, and
  // the later 29 bytes would then be refused. Case three would catch kept bytes: 01 02 03 must not
  // show at indexes 3 to 5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sScript);
    WmiMachine(c.sScript);
    std::remove((m_profile / "bios-calls.txt").c_str());
    CallingInterface cif;
    ASSERT_EQ(cif.Initialize(nullptr), kResultSuccess);
    CallingInterfaceRequest request = Request({0x11, 0x02});
    EXPECT_EQ(cif.Dispatch(&request), kResultSuccess);
    EXPECT_EQ(Transcript().size(), 2u);
    EXPECT_EQ(Reply(request), c.reply);
    // Every byte from the end of the expected reply to the end of the request area must be zero.
    for (std::size_t i = c.reply.size(); i < CallingInterfaceRequest::kAreaSize; ++i)
      ASSERT_EQ(request.ReplyBytes()[i], 0) << i;
    cif.ReleaseSession();
  }
}

TEST_F(CallingInterfaceTest, ARetryWaitsTheCallersDelayAndStopsAtItsAttempts) {
  WmiMachine("11 02 = c0\n");
  CallingInterface cif;
  ASSERT_EQ(cif.Initialize(nullptr), kResultSuccess);
  // The third field is the attempt count (the registry reports 3 after Initialize with such a
  // record), so three calls are made. The 300 ms bound is three times the 100 in the record.
  InterfaceSettings settings{60, 5, 3, 100, 0, false};
  CallingInterfaceRequest request = Request({0x11, 0x02});
  request.m_pSettings = &settings;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cif.Dispatch(&request), kResultSuccess);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Transcript().size(), 3u);
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  EXPECT_EQ(request.m_pSettings, &settings);  // the caller's record stays the caller's
  EXPECT_EQ(settings.m_nResult, 0);
}

// The cases are a scripted fail status, a head with no script line, and the exec, method and put
// steps made to fail through wmi.txt. Initialize still succeeds for every one of them, but
// Dispatch must fail.
TEST_F(CallingInterfaceTest, AFailedMethodCallIsAFailureNotAReplyOfZeros) {
  struct Case {
    const char* pWmi;
    const char* pScript;
  } cases[] = {{"", "11 02 = fail\n"},
               {"", "12 00 = 00\n"},  // nothing scripted for the code
               {"fail = exec\n", "11 02 = 00\n"},
               {"fail = method\n", "11 02 = 00\n"},
               {"fail = put\n", "11 02 = 00\n"}};
  for (const Case& c : cases) {
    WmiMachine(c.pScript);
    Profile("wmi.txt", c.pWmi);
    CallingInterface cif;
    ASSERT_EQ(cif.Initialize(nullptr), kResultSuccess) << c.pWmi << c.pScript;
    CallingInterfaceRequest request = Request({0x11, 0x02});
    EXPECT_EQ(cif.Dispatch(&request), kResultWmiFailed) << c.pWmi << c.pScript;
    cif.ReleaseSession();
  }
}

TEST_F(CallingInterfaceTest, AConnectionThatCannotBeMadeLeavesNoSession) {
  // Each named connection step fails in turn. Dispatch on the same thread then finds no session
  // and answers without sending.
  for (const char* pStep : {"security", "locator", "connect", "proxy", "object", "query", "next", "get"}) {
    WmiMachine("11 02 = 00\n");
    Profile("wmi.txt", std::string("fail = ") + pStep + "\n");
    CallingInterface cif;
    EXPECT_EQ(cif.Initialize(nullptr), kResultNoSession) << pStep;
    CallingInterfaceRequest request = Request({0x11, 0x02});
    EXPECT_EQ(cif.Dispatch(&request), kResultNoSession) << pStep;
  }
  // No script: the class has no instance.
  Profile("wmi.txt", "");
  // With wmi.txt cleared of failures, deleting bios.txt removes the machine's script, and that
  // alone must keep Initialize from making a session.
  std::remove((m_profile / "bios.txt").c_str());
  CallingInterface cif;
  EXPECT_EQ(cif.Initialize(nullptr), kResultNoSession);
}

// A missing services.txt gives the same result as a denied manager. The service name matches in
// any letter case, and start-pending counts as started.
TEST_F(CallingInterfaceTest, TheServiceCheckGuardsTheStartOnEverySystemButTheModulesOne) {
  struct Case {
    const char* pServices;  // null: no services.txt
    int nResult;
  } cases[] = {{nullptr, kResultServiceManager},
               {"!manager = denied\nBiosSvc = running\n", kResultServiceManager},
               {"Other = running\n", kResultServiceMissing},
               {"BiosSvc = stopped demand\n", kResultServiceStopped},
               {"biossvc = start-pending\n", kResultSuccess},
               {"BiosSvc = running auto\n", kResultSuccess}};
  for (const Case& c : cases) {
    WmiMachine("11 02 = 00\n");
    std::remove((m_profile / "services.txt").c_str());
    if (c.pServices) Profile("services.txt", c.pServices);
    CallingInterface cif;
    EXPECT_EQ(cif.Initialize(nullptr), c.nResult) << (c.pServices ? c.pServices : "none");
    // On the module's system the service is not looked at.
    ModuleMachine("c0 02 = 00\n");
    EXPECT_EQ(cif.Initialize(nullptr), kResultSuccess) << (c.pServices ? c.pServices : "none");
    cif.ReleaseSession();
  }
}

TEST_F(CallingInterfaceTest, AFailedServiceCheckLeavesTheSharedSettingsAlone) {
  WmiMachine("11 02 = 00\n");
  Profile("services.txt", "BiosSvc = stopped\n");
  CallingInterface cif;
  InterfaceSettings settings{1, 2, 3, 4, 0, false};
  // The failing check returns before the record is applied, so the registry keeps 5 attempts. The
  // later success takes the record's third field, 3.
  EXPECT_EQ(cif.Initialize(&settings), kResultServiceStopped);
  EXPECT_EQ(SessionRegistry::Instance()->GetSettings().m_nAttempts, 5);
  Profile("services.txt", test::kServiceRunning);
  EXPECT_EQ(cif.Initialize(&settings), kResultSuccess);
  EXPECT_EQ(SessionRegistry::Instance()->GetSettings().m_nAttempts, 3);
}

TEST_F(CallingInterfaceTest, NoRequestAndNoSessionAreAnsweredWithoutSending) {
  WmiMachine("11 02 = 00\n");
  CallingInterface cif;
  // Dispatch with no request on a thread that never initialized returns kResultNoSession and
  // creates no registry session.
  EXPECT_EQ(cif.Dispatch(nullptr), kResultNoSession);
  EXPECT_EQ(cif.ReleaseSession(), 1);  // this thread has no session
  EXPECT_EQ(SessionRegistry::Instance()->GetSessionCount(), 0u);
  EXPECT_TRUE(Transcript().empty());
}

TEST_F(CallingInterfaceTest, EachThreadHasASessionOfItsOwn) {
  WmiMachine("11 02 = 00 : 01\n");
  CallingInterface cif;
  const InterfaceSession* sessions[2] = {};
  const Transport* transports[2] = {};
  int results[2] = {-1, -1};
  std::mutex lock;
  std::condition_variable changed;
  int nReady = 0;
  bool bRelease = false;
  // Each worker holds its session open until the main thread has seen both. Only with both alive
  // at once are the count of 2 and the pointer comparisons meaningful, since a closed session's
  // address could be reused.
  auto work = [&](int i) {
    results[i] = cif.Initialize(nullptr);
    CallingInterfaceRequest request = Request({0x11, 0x02});
    if (results[i] == 0) results[i] = cif.Dispatch(&request);
    sessions[i] = SessionRegistry::Instance()->GetSession();
    transports[i] = sessions[i]->GetTransport();
    std::unique_lock<std::mutex> guard(lock);
    ++nReady;
    changed.notify_all();
    changed.wait(guard, [&] { return bRelease; });
    guard.unlock();
    cif.ReleaseSession();  // each thread closes its own
  };
  testsupport::JoiningThread first([&] { work(0); }), second([&] { work(1); });
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return nReady == 2; });
  }
  EXPECT_EQ(SessionRegistry::Instance()->GetSessionCount(), 2u);
  {
    std::lock_guard<std::mutex> guard(lock);
    // bRelease is set under the lock so a worker cannot test it and then miss the notify.
    bRelease = true;
  }
  changed.notify_all();
  first.Join();
  second.Join();
  EXPECT_EQ(SessionRegistry::Instance()->GetSessionCount(), 0u);
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
  EXPECT_NE(sessions[0], sessions[1]);
  EXPECT_NE(transports[0], nullptr);
  EXPECT_NE(transports[0], transports[1]);
  EXPECT_EQ(Transcript().size(), 2u);
}

// Destroying the interface on one thread leaves another thread's transport
// (and its component-runtime count) alone; that thread's own release
// closes it.
TEST_F(CallingInterfaceTest, DestructionLeavesOtherThreadsTransportsToTheirOwnRelease) {
  WmiMachine("11 02 = 00 : 01\n");
  std::mutex lock;
  std::condition_variable changed;
  // nStep orders the two threads: 1 means the worker holds its session, and 2 means the main
  // thread has destroyed the registry.
  int nStep = 0;
  int nCountHeld = -1, nCountAfterDestroy = -1, nCountReleased = -1;
  auto waitFor = [&](int n) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return nStep >= n; });
  };
  auto step = [&](int n) {
    std::lock_guard<std::mutex> guard(lock);
    nStep = n;
    changed.notify_all();
  };
  testsupport::JoiningThread worker([&] {
    CallingInterface cif;
    cif.Initialize(nullptr);
    nCountHeld = platform::ComInitializationCount();
    step(1);
    waitFor(2);
    nCountAfterDestroy = platform::ComInitializationCount();
    cif.ReleaseSession();
    nCountReleased = platform::ComInitializationCount();
  });
  waitFor(1);
  const int nMainBefore = platform::ComInitializationCount();
  // Destroying the registry here must change neither this thread's count nor the worker's count.
  SessionRegistry::Destroy();
  EXPECT_EQ(platform::ComInitializationCount(), nMainBefore);  // nothing released on this thread
  step(2);
  worker.Join();
  EXPECT_EQ(nCountHeld, 1);
  EXPECT_EQ(nCountAfterDestroy, 1);
  // Only the worker's own ReleaseSession brings its count from 1 to 0.
  EXPECT_EQ(nCountReleased, 0);
}

// With the library's log switched on, every operation of the interface
// writes an entry and an exit line.
TEST_F(CallingInterfaceTest, EachOperationWritesItsEntryAndExitLines) {
  WmiMachine("11 02 = 00 : 01\n");
  // The library's data folder is made first because the marker file lives inside it.
  ASSERT_EQ(mkdir((m_data / "sysmgmt").c_str(), 0700), 0);
  test::WriteFile(DebugTraceMarkerPath(), "");
  LibraryLogger::Reset();
  {
    CallingInterface cif;
    ASSERT_EQ(cif.Initialize(nullptr), kResultSuccess);
    CallingInterfaceRequest request = Request({0x11, 0x02});
    cif.Dispatch(&request);
    cif.ReleaseSession();
  }
  LibraryLogger::Reset();
  std::string sLog = test::ReadFile(LogFilePath());
  // For each operation, the first line naming the function and CallingInterface.cpp is located,
  // and an enter line and a leave line must follow from there.
  for (const char* pFunction : {"Initialize", "Dispatch", "ReleaseSession"}) {
    SCOPED_TRACE(pFunction);
    std::size_t nEnter = sLog.find(std::string(" ") + pFunction + " CallingInterface.cpp(");
    ASSERT_NE(nEnter, std::string::npos) << sLog;
    EXPECT_NE(sLog.find("]: enter\n", nEnter), std::string::npos);
    EXPECT_NE(sLog.find("]: leave\n", nEnter), std::string::npos);
  }
  EXPECT_NE(sLog.find("INFO"), std::string::npos);  // level 4
}

TEST_F(CallingInterfaceTest, TheModuleAnswersOnItsSystem) {
  // The module's machine is scripted under c0 02, and the reply's head reads c0 02 although the
  // request began 11 02. The bytes c0 02 aa appear inside the block sent to the module.
  ModuleMachine("c0 02 = 00 : 0a 0b\n");
  CallingInterface cif;
  ASSERT_EQ(cif.Initialize(nullptr), kResultSuccess);
  CallingInterfaceRequest request = Request({0x11, 0x02, 0xAA});
  EXPECT_EQ(cif.Dispatch(&request), kResultSuccess);
  EXPECT_EQ(Reply(request), (std::vector<std::uint8_t>{0xC0, 0x02, 0x00, 0x0A, 0x0B}));
  ASSERT_EQ(Transcript().size(), 1u);
  EXPECT_EQ(Transcript()[0],
            "call c0 02 | module 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0b 00 00 00 20 00 00 00 "
            "03 00 00 00 20 00 00 00 c0 02 aa 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 -> 00 : 0a 0b");
}

TEST_F(CallingInterfaceTest, AModuleThatReportsFailureGivesOne) {
  ModuleMachine("c0 02 = fail\n");
  CallingInterface cif;
  ASSERT_EQ(cif.Initialize(nullptr), kResultSuccess);
  CallingInterfaceRequest request = Request({0x11, 0x02});
  EXPECT_EQ(cif.Dispatch(&request), kResultModuleFailed);
  // A request that does not fit the module's block is not sent.
  CallingInterfaceRequest big = Request(std::vector<std::uint8_t>(41, 0x11));
  EXPECT_EQ(cif.Dispatch(&big), kResultModuleFailed);
  EXPECT_EQ(Transcript().size(), 1u);
}

TEST_F(CallingInterfaceTest, AModuleThatCannotBeLoadedFailsTheStart) {
  ModuleMachine("c0 02 = 00\n");
  // The registry entry points the module's install path at a folder that does not exist, so
  // loading fails and no session is made.
  Profile("registry.txt", "[HKLM\\SOFTWARE\\SysMgmt\\BiosInterface]\nInstallPath = REG_SZ:/nonexistent\n");
  CallingInterface cif;
  EXPECT_EQ(cif.Initialize(nullptr), kResultNoSession);
}

}  // namespace
}  // namespace sysmgmt
