/*
 * Answers service control queries from the machine profile's services file. OpenSCManagerA reads
 * the file once and keeps every entry that parses as a ServiceRecord in a map inside a heap
 * OpenHandle, whose address serves as the handle. OpenServiceA copies one record into a new
 * OpenHandle, and the two queries read only that copy. So changes to the file after the manager
 * opens are not seen, and closing the manager leaves its service handles usable. Each handle,
 * manager or service, is freed by CloseServiceHandle.
 */
#include "platform/windows/ServiceControl.h"

#include <cctype>
#include <cstring>
#include <map>
#include <string>

#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"
#include "platform/windows/MachineProfile.h"
#include "platform/text/TextPieces.h"

namespace platform {
namespace {

// Defaults to a stopped, demand-start service; a file entry that names no start type keeps the
// demand default.
struct ServiceRecord {
  std::uint32_t nState = kServiceStopped;
  std::uint32_t nStartType = kServiceDemandStart;
};

struct OpenHandle {
  // Tells the two kinds apart: the queries refuse a manager handle and OpenServiceA refuses a
  // service handle, both with kErrorInvalidHandle.
  bool bManager = false;
  std::map<std::string, ServiceRecord> services;  // the manager's, by folded name
  ServiceRecord service;                          // a service handle's
};

std::string Fold(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ParseWord(const std::string& sWord, const char* const* pNames, std::uint32_t nFirst, std::uint32_t nCount,
               std::uint32_t& nValue) {
  for (std::uint32_t i = 0; i < nCount; ++i) {
    // A listed name maps to its position plus nFirst, e.g. "running" at index 3 with nFirst
    // kServiceStopped (1) gives 4, kServiceRunning; a word not in the list is tried as a number.
    if (sWord == pNames[i]) {
      nValue = nFirst + i;
      return true;
    }
  }
  return ParseProfileNumber(sWord, nValue);
}

// "running auto": the state, then the start type when given.
bool ParseService(const std::string& sText, ServiceRecord& record) {
  static const char* const kStates[] = {"stopped",          "start-pending", "stop-pending", "running",
                                        "continue-pending", "pause-pending", "paused"};
  static const char* const kStartTypes[] = {"boot", "system", "auto", "demand", "disabled"};
  std::vector<std::string> vWords = SplitWords(Fold(sText));
  // The text is folded first, so "Running" matches; an empty text or an unknown state word rejects
  // the entry.
  if (vWords.empty() || !ParseWord(vWords[0], kStates, kServiceStopped, 7, record.nState)) return false;
  return vWords.size() < 2 || ParseWord(vWords[1], kStartTypes, kServiceBootStart, 5, record.nStartType);
}

OpenHandle* AsHandle(ServiceHandle h) { return reinterpret_cast<OpenHandle*>(h); }

}  // namespace

ServiceHandle OpenSCManagerA(const char* /*pMachine*/, const char* /*pDatabase*/, std::uint32_t /*nAccess*/) {
  std::map<std::string, std::string> settings;
  // operator[] inserts an empty "!manager" entry when the file has none; the loop below skips it
  // by its leading '!'.
  if (!ReadMachineProfileSettings(kServicesProfileFile, settings) || Fold(settings["!manager"]) == "denied") {
    SetLastError(kErrorAccessDenied);
    return 0;
  }
  OpenHandle* pManager = new OpenHandle();
  pManager->bManager = true;
  for (const auto& entry : settings) {
    ServiceRecord record;
    // Names starting with '!' are manager settings, not services; an entry whose text does not
    // parse is dropped, so OpenServiceA later reports it as not existing.
    if (entry.first.empty() || entry.first[0] == '!' || !ParseService(entry.second, record)) continue;
    pManager->services[Fold(entry.first)] = record;
  }
  return reinterpret_cast<ServiceHandle>(pManager);
}

ServiceHandle OpenServiceA(ServiceHandle hManager, const char* pName, std::uint32_t /*nAccess*/) {
  OpenHandle* pManager = AsHandle(hManager);
  if (!pManager || !pManager->bManager) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  auto it = pManager->services.find(Fold(pName ? pName : ""));
  if (it == pManager->services.end()) {
    SetLastError(kErrorServiceDoesNotExist);
    return 0;
  }
  OpenHandle* pService = new OpenHandle();
  pService->service = it->second;
  return reinterpret_cast<ServiceHandle>(pService);
}

bool QueryServiceStatusEx(ServiceHandle hService, std::uint32_t nLevel, std::uint8_t* pBuffer, std::uint32_t nSize,
                          std::uint32_t* pNeeded) {
  OpenHandle* pService = AsHandle(hService);
  if (!pService || pService->bManager) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (nLevel != kScStatusProcessInfo) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // The needed size is reported before the buffer check, so a caller can size its buffer after a
  // kErrorInsufficientBuffer failure.
  if (pNeeded) *pNeeded = sizeof(ServiceStatusProcess);
  if (!pBuffer || nSize < sizeof(ServiceStatusProcess)) {
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  // Fields not set below, such as the exit codes, checkpoint and wait hint, stay zero from the
  // value initialisation.
  ServiceStatusProcess status{};
  status.nServiceType = kServiceWin32OwnProcess;
  status.nCurrentState = pService->service.nState;
  // A running service accepts the stop request and has a process.
  status.nControlsAccepted = status.nCurrentState == kServiceRunning ? 1 : 0;
  status.nProcessId = status.nCurrentState == kServiceStopped ? 0 : 1000;
  std::memcpy(pBuffer, &status, sizeof(status));
  return true;
}

bool QueryServiceStartType(ServiceHandle hService, std::uint32_t& nStartType) {
  OpenHandle* pService = AsHandle(hService);
  if (!pService || pService->bManager) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  nStartType = pService->service.nStartType;
  return true;
}

bool CloseServiceHandle(ServiceHandle hHandle) {
  if (!hHandle) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  delete AsHandle(hHandle);
  return true;
}

}  // namespace platform
