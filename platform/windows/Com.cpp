/*
 * Counts component-runtime initialisations for each thread. Two thread_local values hold the
 * number of unreleased initialisations and the model set by the first one. CoInitializeEx checks
 * its argument, then the failure injected by the profile, then the model, so a failing call never
 * changes the count. CoUninitialize never lets the count drop below zero.
 */
#include "platform/windows/Com.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/windows/MachineProfile.h"

namespace platform {
namespace {

thread_local int t_nCount = 0;
// Read only while t_nCount is above zero, so the model left behind by the last release is ignored.
thread_local std::uint32_t t_nModel = 0;

// The failure the profile asks for, or kSOk.
HResult ProfileFailure() {
  std::map<std::string, std::string> settings;
  if (!ReadMachineProfileSettings(kComProfileFile, settings)) return kSOk;
  auto itFail = settings.find("fail");
  if (itFail == settings.end() || itFail->second != "1") return kSOk;
  HResult hr = kRpcEChangedMode;
  auto itCode = settings.find("code");
  std::uint32_t nCode = 0;
  // The code is parsed as unsigned and cast, so a value with the top bit set becomes a negative
  // failure.
  if (itCode != settings.end() && ParseProfileNumber(itCode->second, nCode)) hr = static_cast<HResult>(nCode);
  // A success code would turn a failure into an uncounted success.
  return Failed(hr) ? hr : kRpcEChangedMode;
}

}  // namespace

HResult CoInitializeEx(void* pReserved, std::uint32_t nModel) {
  if (pReserved) return kEInvalidArg;
  HResult hr = ProfileFailure();
  if (Failed(hr)) return hr;
  if (t_nCount > 0 && t_nModel != nModel) return kRpcEChangedMode;
  t_nModel = nModel;
  // The post-increment sees 0 on the thread's first counted call, which returns kSOk; later calls
  // return kSFalse.
  return t_nCount++ == 0 ? kSOk : kSFalse;
}

void CoUninitialize() {
  if (t_nCount > 0) --t_nCount;
}

int ComInitializationCount() { return t_nCount; }

}  // namespace platform
