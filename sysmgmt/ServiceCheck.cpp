#include "sysmgmt/ServiceCheck.h"

#include "platform/errors/LastError.h"
#include "platform/windows/ServiceControl.h"
#include "sysmgmt/CallingInterfaceTexts.h"
#include "sysmgmt/LibraryLog.h"
#include "sysmgmt/ResultCodes.h"

namespace sysmgmt {

ServiceCheck g_serviceCheck;

ServiceCheck::~ServiceCheck() {
  SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelProgress, 0, texts::kLogServiceCheckEnds);
  SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelProgress, 0, texts::kLogServiceCheckGone);
}

int ServiceCheck::Check() {
  platform::ServiceHandle hManager = platform::OpenSCManagerA(nullptr, nullptr, platform::kScManagerAllAccess);
  if (!hManager) {
    std::uint32_t nError = platform::GetLastError();
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, static_cast<int>(nError),
                texts::kLogServiceManagerNotOpenedError, nError);
    return kResultServiceManager;
  }
  platform::ServiceHandle hService = platform::OpenServiceA(hManager, texts::kServiceName, platform::kServiceAllAccess);
  if (!hService) {
    std::uint32_t nError = platform::GetLastError();
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, static_cast<int>(nError),
                texts::kLogServiceNotOpenedError, texts::kServiceName, nError);
    platform::CloseServiceHandle(hManager);
    return kResultServiceMissing;
  }
  platform::ServiceStatusProcess status{};
  std::uint32_t nNeeded = 0;
  int nResult = kResultSuccess;
  if (!platform::QueryServiceStatusEx(hService, platform::kScStatusProcessInfo,
                                      reinterpret_cast<std::uint8_t*>(&status), sizeof(status), &nNeeded)) {
    std::uint32_t nError = platform::GetLastError();
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, static_cast<int>(nError),
                texts::kLogServiceStatusNotReadError, nError);
    nResult = kResultServiceManager;
  } else {
    if (status.nCurrentState == platform::kServiceStopped) {
      SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelWarning, 0, texts::kLogServiceIsStopped, texts::kServiceName);
      nResult = kResultServiceStopped;
    }
    SYSMGMT_LOG(texts::kTransportSourceFile, kLogLevelProgress, 0, texts::kLogCheckPointControlsStateProcessFlags,
                status.nCheckPoint, status.nControlsAccepted, status.nCurrentState, status.nProcessId,
                status.nServiceFlags, status.nServiceSpecificExitCode, status.nServiceType, status.nWaitHint,
                status.nWin32ExitCode);
  }
  platform::CloseServiceHandle(hService);
  platform::CloseServiceHandle(hManager);
  return nResult;
}

}  // namespace sysmgmt
