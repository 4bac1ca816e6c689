// The service control manager, read from the machine profile's services.txt:
// services by name (compared without regard to letter case) with a start
// type and a current state. Only opening the manager and a service, the
// status query, the start-type query and closing are modelled; nothing is
// started or stopped. The file can make the manager refuse to open; without
// a profile or without the file there is no manager to open.
// Format: docs/machine-profile.md.
#pragma once

#include <cstdint>

namespace platform {

using ServiceHandle = std::uintptr_t;  // 0: no handle

constexpr std::uint32_t kScManagerAllAccess = 0xF003F;
constexpr std::uint32_t kServiceAllAccess = 0xF01FF;
constexpr std::uint32_t kScStatusProcessInfo = 0;  // the status query's only level

// Current states.
constexpr std::uint32_t kServiceStopped = 1;
constexpr std::uint32_t kServiceStartPending = 2;
constexpr std::uint32_t kServiceStopPending = 3;
constexpr std::uint32_t kServiceRunning = 4;
constexpr std::uint32_t kServiceContinuePending = 5;
constexpr std::uint32_t kServicePausePending = 6;
constexpr std::uint32_t kServicePaused = 7;

// Start types.
constexpr std::uint32_t kServiceBootStart = 0;
constexpr std::uint32_t kServiceSystemStart = 1;
constexpr std::uint32_t kServiceAutoStart = 2;
constexpr std::uint32_t kServiceDemandStart = 3;
constexpr std::uint32_t kServiceDisabled = 4;

constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;

// The status record of the process-status level (36 bytes).
struct ServiceStatusProcess {
  std::uint32_t nServiceType;
  std::uint32_t nCurrentState;
  std::uint32_t nControlsAccepted;
  std::uint32_t nWin32ExitCode;
  std::uint32_t nServiceSpecificExitCode;
  std::uint32_t nCheckPoint;
  std::uint32_t nWaitHint;
  std::uint32_t nProcessId;
  std::uint32_t nServiceFlags;
};

constexpr const char* kServicesProfileFile = "services.txt";

// Each failure sets the last error (platform/errors/LastError.h): kErrorAccessDenied
// when the manager refuses, kErrorServiceDoesNotExist for an unknown service,
// kErrorInvalidHandle for a bad handle, kErrorInsufficientBuffer for a
// record too small, kErrorInvalidParameter for another level.
ServiceHandle OpenSCManagerA(const char* pMachine, const char* pDatabase, std::uint32_t nAccess);
ServiceHandle OpenServiceA(ServiceHandle hManager, const char* pName, std::uint32_t nAccess);
bool QueryServiceStatusEx(ServiceHandle hService, std::uint32_t nLevel, std::uint8_t* pBuffer, std::uint32_t nSize,
                          std::uint32_t* pNeeded);
bool QueryServiceStartType(ServiceHandle hService, std::uint32_t& nStartType);
bool CloseServiceHandle(ServiceHandle hHandle);

}  // namespace platform
