/*
 * Provides the library's system services: registry reads, module loading, starting and running
 * programs, folder listing, and a counted hold on a helper program. Every free entry point at the
 * end calls Services(), which creates the single SystemServices object once and forwards to it.
 * LoadModuleWithFallback loads from the registered component's folder when the component key
 * opens, and otherwise from two subfolders of the program folder. Each path must pass
 * MayLoadOrStart before it is loaded or started. AcquireHelper and ReleaseHelper share a use count
 * and a registered flag under one mutex. The first acquisition runs the helper with its load
 * option, and the last release runs it with its unload option, unless the component was
 * registered.
 */
#include "sysmgmt/SystemServices.h"

#include <mutex>
#include <new>

#include "platform/windows/Clock.h"
#include "platform/windows/CommandLine.h"
#include "platform/windows/Console.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"
#include "platform/system/Modules.h"
#include "platform/system/FolderTrust.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Process.h"
#include "platform/windows/Registry.h"
#include "platform/text/TextCodec.h"
#include "sysmgmt/CallingInterfaceTexts.h"
#include "sysmgmt/DebugTraceLog.h"
#include "sysmgmt/LibraryLog.h"
#include "sysmgmt/FilePath.h"

namespace sysmgmt {

// Set by CreateSystemServices; the entry points below reach it only through Services().
SystemServices* g_systemServices = nullptr;
// Acquisitions not yet balanced by a release; 0 means the helper is not held. It is read and
// written only under g_helperLock.
std::int32_t g_helperUseCount = 0;
// Whether the component was registered at the first acquisition. When it was, the helper is run
// neither then nor at the last release.
bool g_helperRegistered = false;

namespace {

// Guards the helper's count and flag: sessions of several threads may each
// open a loaded-module transport.
std::mutex g_helperLock;

// Writes to the DebugTraceLog singleton under this file's source name; callers pass __LINE__ as
// nLine.
void Trace(std::uint32_t nLine, const std::string& sMessage) {
  DebugTraceLog::Instance().Write(texts::kServicesSourceFile, nLine, sMessage);
}

// Registry calls return a signed status, so success is converted once for comparing with them.
constexpr std::int32_t kStatusOk = static_cast<std::int32_t>(platform::kErrorSuccess);

// Starts the command line's program by absolute path with its arguments.
std::uint32_t StartProcess(const std::string& sCommandLine, platform::Process& process) {
  // The UTF-8 line is widened before splitting. An empty line or an empty first argument gives an
  // invalid-parameter error.
  std::vector<std::wstring> arguments = platform::SplitCommandLine(platform::Utf8ToWide(sCommandLine));
  if (arguments.empty() || arguments[0].empty()) return platform::kErrorInvalidParameter;
  // A program is never searched for, nor taken from the current folder.
  if (arguments[0][0] != L'/') return platform::kErrorFileNotFound;
  // Element 0 of the argument vector is the program itself. A failed start returns the platform's
  // last error.
  return process.Start(arguments[0], arguments, std::wstring()) ? platform::kErrorSuccess : platform::GetLastError();
}

// Runs the program at the absolute sProgram with its arguments as a vector
// (never a text split again, so no character of the folder's name can start
// another program), ending it at its time-out.
std::uint32_t RunProgram(const std::string& sProgram, const std::vector<std::string>& arguments,
                         std::uint32_t nTimeoutMs) {
  // The program is element 0, matching the vector that StartProcess gets from splitting a line.
  std::vector<std::wstring> vector{platform::Utf8ToWide(sProgram)};
  for (const std::string& sArgument : arguments) vector.push_back(platform::Utf8ToWide(sArgument));
  platform::Process process;
  if (!process.Start(vector[0], vector, std::wstring())) return platform::GetLastError();
  // A program that times out is terminated, yet 0 is still returned, so only a failed start
  // reaches the caller as an error.
  if (process.Wait(platform::ScaledMilliseconds(nTimeoutMs)) == platform::WaitResult::TimedOut) {
    Trace(__LINE__, texts::kLogCommandStillRunningAtItsTime + sProgram);
    process.Terminate();
  }
  return 0;
}

// Whether what is at sPath may be loaded or started in this process; a
// refusal says which entry and why in the library's log.
bool MayLoadOrStart(const std::string& sPath) {
  std::string sWhy;
  // On refusal IsTrustedPath fills sWhy, which goes to the library log as a warning and to the
  // trace.
  if (platform::IsTrustedPath(sPath, sWhy)) return true;
  SYSMGMT_LOG(texts::kServicesSourceFileWide, kLogLevelWarning, 0, texts::kLogNotTrusted, sPath.c_str(), sWhy.c_str());
  Trace(__LINE__, std::string(texts::kLogNotTrustedShort) + sWhy);
  return false;
}

// The part of a name pattern after the last separator matches a name; "*.*"
// matches every name, as on Windows.
bool MatchesListing(const std::string& sNamePattern, const std::string& sName) {
  // The every-name pattern is compared literally before MatchesPattern, so a name without a dot,
  // such as "README", still matches it.
  return sNamePattern == texts::kEveryNamePattern || platform::MatchesPattern(sNamePattern, sName);
}

}  // namespace

// Only checks that the key opens for reading in the 32-bit view and closes it again. Returns 0
// when it opens, 1 when it does not, and 3 for an empty subkey.
std::int32_t CheckRegistryKey(std::uintptr_t hRootKey, const std::string& sSubKey) {
  if (sSubKey.empty()) {
    Trace(__LINE__, texts::kLogRegistryCheckEmptySubkey);
    return 3;
  }
  platform::RegistryKey hKey = 0;
  if (platform::RegOpenKeyExA(hRootKey, sSubKey.c_str(), 0, platform::kKeyRead | platform::kKeyWow64_32Key, &hKey) !=
      kStatusOk) {
    Trace(__LINE__, texts::kLogRegistryCheckKeyNotOpened + sSubKey);
    return 1;
  }
  platform::RegCloseKey(hKey);
  Trace(__LINE__, texts::kLogRegistryCheckKeyOpened + sSubKey);
  return 0;
}

// Reads a string value under HKEY_LOCAL_MACHINE. Any failure gives an empty string, so a missing
// value and an empty one look the same to callers.
std::string ReadRegistryString(const std::string& sSubKey, const std::string& sValueName, bool b64BitView) {
  constexpr std::uint32_t kKeyQueryValue = 1;
  platform::RegistryKey hKey = 0;
  std::uint32_t nAccess = kKeyQueryValue | (b64BitView ? platform::kKeyWow64_64Key : 0);
  if (platform::RegOpenKeyExA(platform::kHKeyLocalMachine, sSubKey.c_str(), 0, nAccess, &hKey) != kStatusOk)
    return std::string();
  // The buffer is kept one byte longer than the size offered, so a terminating zero always fits.
  std::vector<unsigned char> buffer(texts::kRegistryStringStart + 1, 0);
  std::uint32_t nSize = texts::kRegistryStringStart;
  std::int32_t nStatus;
  // On more-data, nSize holds the needed size. With start size S and a need of 100 bytes, the
  // buffer grows to 100+S+1 and the next query is offered 100+S.
  while ((nStatus = platform::RegQueryValueExA(hKey, sValueName.c_str(), nullptr, nullptr, buffer.data(), &nSize)) ==
         static_cast<std::int32_t>(platform::kErrorMoreData)) {
    buffer.assign(nSize + texts::kRegistryStringStart + 1, 0);
    nSize += texts::kRegistryStringStart;
  }
  platform::RegCloseKey(hKey);
  if (nStatus != kStatusOk) return std::string();
  // Terminates at the returned length, clamped inside the buffer; the string also ends at any
  // earlier zero.
  buffer[std::min<std::size_t>(nSize, buffer.size() - 1)] = 0;
  return std::string(reinterpret_cast<const char*>(buffer.data()));
}

// Returns 0 with nValue set, 1 when the key does not open, 2 when the value is missing or
// unreadable, and 3 when it is not a DWORD. nValue is untouched on any nonzero result.
std::int32_t ReadRegistryDword(std::uintptr_t hRootKey, const std::string& sSubKey, const std::string& sValueName,
                               std::uint32_t& nValue, std::uint32_t nExtraAccess) {
  platform::RegistryKey hKey = 0;
  if (platform::RegOpenKeyExA(hRootKey, sSubKey.c_str(), 0, platform::kKeyRead | nExtraAccess, &hKey) != kStatusOk) {
    Trace(__LINE__, texts::kLogRegistryNumberKeyNotOpened + sSubKey);
    return 1;
  }
  std::uint32_t nType = 0, nSize = 0;
  std::int32_t nResult = 0;
  // The first query has no buffer and fetches only the type and size.
  if (platform::RegQueryValueExA(hKey, sValueName.c_str(), nullptr, &nType, nullptr, &nSize) != kStatusOk) {
    Trace(__LINE__, texts::kLogRegistryNumberNoValue + sValueName);
    nResult = 2;
  } else if (nType != platform::kRegDword) {
    Trace(__LINE__, texts::kLogRegistryNumberNotANumber + sValueName);
    nResult = 3;
  } else {
    std::uint32_t nRead = 0;
    // The first query left the stored size here, so it is reset to exactly four bytes.
    nSize = sizeof(nRead);
    if (platform::RegQueryValueExA(hKey, sValueName.c_str(), nullptr, &nType, reinterpret_cast<unsigned char*>(&nRead),
                                   &nSize) != kStatusOk) {
      Trace(__LINE__, texts::kLogRegistryNumberValueNotRead + sValueName);
      nResult = 2;
    } else {
      nValue = nRead;
      Trace(__LINE__, texts::kLogRegistryNumber + sValueName + texts::kLogValueSeparator + std::to_string(nRead));
    }
  }
  platform::RegCloseKey(hKey);
  return nResult;
}

// Empty when the value is missing or does not start with '/'.
std::string RegisteredComponentFolder() {
  std::string sFolder = ReadRegistryString(texts::kComponentKey, texts::kComponentFolderValue, false);
  // Only an absolute folder names a place; anything else would be searched.
  return !sFolder.empty() && sFolder[0] == '/' ? sFolder : std::string();
}

bool SystemServices::IsComponentRegistered() {
  platform::RegistryKey hKey = 0;
  if (platform::RegOpenKeyExA(platform::kHKeyLocalMachine, texts::kComponentKey, 0, platform::kKeyRead, &hKey) !=
      kStatusOk)
    return false;
  platform::RegCloseKey(hKey);
  return true;
}

bool SystemServices::HasRegistryValue() {
  return !ReadRegistryString(texts::kValueKey, texts::kValueName, false).empty();
}

// The key must first open in the 32-bit view. Only a result of 1 (key not opened) brings a retry
// in the 64-bit view. The flag counts as set only when the read succeeded and equals
// kFlagSetValue.
bool SystemServices::IsRegistryFlagSet() {
  if (CheckRegistryKey(platform::kHKeyLocalMachine, texts::kFlagKey) != 0) return false;
  std::uint32_t nValue = 0;
  std::int32_t nResult = ReadRegistryDword(platform::kHKeyLocalMachine, texts::kFlagKey, texts::kFlagValueName, nValue,
                                           platform::kKeyWow64_32Key);
  if (nResult == 1) {
    Trace(__LINE__, texts::kLogFlagTryingTheBitView);
    nResult = ReadRegistryDword(platform::kHKeyLocalMachine, texts::kFlagKey, texts::kFlagValueName, nValue,
                                platform::kKeyWow64_64Key);
  }
  bool bSet = nResult == 0 && nValue == texts::kFlagSetValue;
  Trace(__LINE__, bSet ? texts::kLogFlagSet : texts::kLogFlagNotSet);
  return bSet;
}

ModuleHandle SystemServices::LoadModule(const std::string& sPath) { return platform::LoadLibraryA(sPath.c_str()); }

// Returns 1 when FreeLibrary succeeded, and 0 for a null handle or a failure.
std::int32_t SystemServices::FreeModule(ModuleHandle hModule) {
  if (!hModule) return 0;
  return platform::FreeLibrary(static_cast<platform::ModuleHandle>(hModule)) ? 1 : 0;
}

void* SystemServices::GetModuleEntry(ModuleHandle hModule, const std::string& sName) {
  if (!hModule || sName.empty()) return nullptr;
  return platform::GetProcAddress(static_cast<platform::ModuleHandle>(hModule), sName.c_str());
}

// bShow is ignored and a null pTimeout waits without limit. The result is the start error, or 0,
// including after a timed-out command is terminated.
std::uint32_t SystemServices::RunCommand(const std::string& sCommandLine, bool /*bShow*/,
                                         const std::uint32_t* pTimeout) {
  platform::Process process;
  std::uint32_t nError = StartProcess(sCommandLine, process);
  if (nError != 0) return nError;
  std::uint32_t nWait = pTimeout ? platform::ScaledMilliseconds(*pTimeout) : platform::kWaitInfinite;
  if (process.Wait(nWait) == platform::WaitResult::TimedOut) {
    Trace(__LINE__, texts::kLogCommandStillRunningAtItsTime + sCommandLine);
    process.Terminate();
  }
  return 0;
}

// Returns as soon as the start succeeds or fails, without waiting; bShow and pTimeout are ignored.
std::uint32_t SystemServices::StartCommand(const std::string& sCommandLine, bool /*bShow*/,
                                           const std::uint32_t* /*pTimeout*/) {
  platform::Process process;
  return StartProcess(sCommandLine, process);
}

void SystemServices::SleepSeconds(std::uint32_t nSeconds) {
  // Multiplied in 64 bits so large counts cannot wrap. For example, 5,000,000 seconds gives
  // 5,000,000,000 ms, which is clamped to 4,294,967,294.
  platform::SleepMilliseconds(static_cast<std::uint32_t>(std::min<std::uint64_t>(nSeconds * 1000ull, 0xFFFFFFFEull)));
}

std::string SystemServices::GetCurrentFolder() {
  std::string sFolder;
  // When the current folder cannot be read, only the separator is returned.
  if (!platform::CurrentFolder(sFolder)) sFolder.clear();
  return sFolder + texts::kSeparator;
}

std::string SystemServices::GetProgramFolder() {
  std::string sFolder;
  try {
    // The library module's path is cut at its last '/' and the separator appended, so
    // "/opt/app/lib.so" becomes "/opt/app" plus the separator. The result is empty when the path
    // is empty or memory runs out.
    sFolder = LibraryModulePath(true).ToNarrow();
    if (sFolder.empty()) return sFolder;
    std::size_t nLast = sFolder.rfind('/');
    if (nLast != std::string::npos) sFolder.erase(nLast);
    sFolder += texts::kSeparator;
  } catch (const std::bad_alloc&) {
    Trace(__LINE__, texts::kLogProgramFolderOutOfMemory);
  }
  return sFolder;
}

bool SystemServices::FileExistsInCurrentFolder(const std::string& sName) {
  // Counts only when the file opens for reading.
  return platform::OpensForReading(GetCurrentFolder() + sName);
}

std::vector<std::string> SystemServices::ListFolder(const std::string& sFolder) {
  std::string sPattern = sFolder.empty() ? texts::kDefaultListingPattern : sFolder + texts::kListingPatternSuffix;
  std::string sPrefix = sFolder.empty() ? std::string(texts::kSeparator) : sFolder + texts::kSeparator;
  // The pattern is split at its last '/': the part before it is the folder listed (the root when
  // the slash comes first) and the part after is matched against each name.
  std::size_t nCut = sPattern.rfind('/');
  std::string sSearched = nCut == 0 ? std::string(texts::kSeparator) : sPattern.substr(0, nCut);
  std::string sNamePattern = sPattern.substr(nCut + 1);
  std::vector<std::string> names, result;
  if (!platform::ListFolder(sSearched, names)) return result;
  for (const std::string& sName : names) {
    // The two skipped entries are never returned; each returned name carries sPrefix in front.
    if (sName == texts::kSkippedEntry1 || sName == texts::kSkippedEntry2) continue;
    if (MatchesListing(sNamePattern, sName)) result.push_back(sPrefix + sName);
  }
  return result;
}

bool SystemServices::PathExists(const std::string& sPath) { return platform::OpensForReading(sPath); }

// True for any entry KindOf recognizes, whereas PathExists needs the path to open for reading.
bool SystemServices::QueryPathExists(const std::string& sPath) {
  return platform::KindOf(sPath, true) != platform::EntryKind::kNone;
}

ModuleHandle SystemServices::LoadModuleWithFallback(const std::string& sName) {
  Trace(__LINE__, texts::kLogLoadingModule + sName);
  platform::RegistryKey hKey = 0;
  // An openable component key means modules come only from the registered component's folder.
  if (platform::RegOpenKeyExA(platform::kHKeyLocalMachine, texts::kComponentKey, 0, platform::kKeyRead, &hKey) ==
      kStatusOk) {
    platform::RegCloseKey(hKey);
    // The registered component's own folder, never a search by bare name.
    std::string sFolder = RegisteredComponentFolder();
    // A registered component without an absolute folder yields null; the program folder is not
    // tried.
    if (sFolder.empty()) return nullptr;
    std::string sPath = sFolder + texts::kSeparator + sName;
    return MayLoadOrStart(sPath) ? LoadModule(sPath) : nullptr;
  }
  std::string sBase = GetProgramFolder();
  ModuleHandle hModule = nullptr;
  // The first subfolder is tried before the second. A path that is missing, refused or fails to
  // load moves on to the next.
  for (const char* pSubFolder : {texts::kFirstModuleFolder, texts::kSecondModuleFolder}) {
    // Linux has no per-process library folder to set: the module's own
    // dependencies are found through its RUNPATH.
    std::string sPath = sBase + pSubFolder + sName;
    Trace(__LINE__, texts::kLogModulePath + sPath);
    if (!platform::OpensForReading(sPath) || !MayLoadOrStart(sPath)) continue;
    hModule = LoadModule(sPath);
    if (hModule) break;
  }
  if (hModule) Trace(__LINE__, texts::kLogModuleLoaded);
  return hModule;
}

// Only the first acquisition does work; later ones just add to the count.
std::int32_t SystemServices::AcquireHelper() {
  std::lock_guard<std::mutex> lock(g_helperLock);
  if (g_helperUseCount != 0) {
    ++g_helperUseCount;
    return 0;
  }
  g_helperRegistered = IsComponentRegistered();
  // A failed helper run returns 1 and leaves the count at 0, so the next acquisition tries again.
  if (!g_helperRegistered && RunHelperCommand() != 0) return 1;
  // Only an acquisition that succeeded counts: a later one must not read a
  // failed first one as "already acquired".
  g_helperUseCount = 1;
  return 0;
}

// Returns 0 when the helper started, even if it was later terminated at its time-out; otherwise it
// returns 1.
std::int32_t SystemServices::RunHelperCommand() {
  // Only the program's folder: a helper in the current folder is never run.
  std::string sFolder = GetProgramFolder();
  if (sFolder.empty() || !QueryPathExists(sFolder + texts::kHelperFileName)) {
    Trace(__LINE__, texts::kLogHelperNotFound);
    return 1;
  }
  Trace(__LINE__, texts::kLogHelperIn + sFolder);
  std::string sHelper = sFolder + texts::kHelperFileName;
  if (!MayLoadOrStart(sHelper)) return 1;
  return RunProgram(sHelper, {texts::kHelperLoadOption}, texts::kHelperTimeoutMs) != 0 ? 1 : 0;
}

std::int32_t SystemServices::ReleaseHelper() {
  std::lock_guard<std::mutex> lock(g_helperLock);
  // A release without an acquisition has nothing to balance.
  if (g_helperUseCount <= 0) return 0;
  // Only the release that brings the count to 0 goes on.
  if (--g_helperUseCount != 0) return 0;
  // The helper was not run at acquisition, so there is nothing to unload.
  if (g_helperRegistered) return 0;
  std::string sHelper = GetProgramFolder() + texts::kHelperFileName;
  if (!MayLoadOrStart(sHelper)) return 1;
  return RunProgram(sHelper, {texts::kHelperUnloadOption}, texts::kHelperTimeoutMs) != 0 ? 1 : 0;
}

void SystemServices::AttachParentConsole() {
  // The inherited standard streams are the parent's console already.
  platform::AttachConsole(platform::kAttachParentProcess);
}

void SystemServices::DoNothing() {}

// --- Entry points ----------------------------------------------------------------

namespace {
// Calls CreateSystemServices each time; call_once makes every call after the first cheap.
ServicesInterface& Services() {
  CreateSystemServices();
  return *g_systemServices;
}
}  // namespace

void CreateSystemServices() {
  static std::once_flag s_created;
  // call_once lets concurrent first calls create exactly one object; the null check keeps an
  // object already set.
  std::call_once(s_created, [] {
    if (!g_systemServices) g_systemServices = new SystemServices();
  });
}

// Each function below forwards unchanged to the single services object.
bool IsComponentRegistered() { return Services().IsComponentRegistered(); }
std::int32_t AcquireHelper() { return Services().AcquireHelper(); }
std::int32_t ReleaseHelper() { return Services().ReleaseHelper(); }
ModuleHandle LoadModule(const std::string& sPath) { return Services().LoadModule(sPath); }
std::int32_t FreeModule(ModuleHandle hModule) { return Services().FreeModule(hModule); }
void* GetModuleEntry(ModuleHandle hModule, const std::string& sName) {
  return Services().GetModuleEntry(hModule, sName);
}
std::uint32_t RunCommand(const std::string& sCommandLine, bool bShow, const std::uint32_t* pTimeout) {
  return Services().RunCommand(sCommandLine, bShow, pTimeout);
}
std::uint32_t StartCommand(const std::string& sCommandLine, bool bShow, const std::uint32_t* pTimeout) {
  return Services().StartCommand(sCommandLine, bShow, pTimeout);
}
void SleepSeconds(std::uint32_t nSeconds) { Services().SleepSeconds(nSeconds); }
std::string GetCurrentFolder() { return Services().GetCurrentFolder(); }
std::string GetProgramFolder() { return Services().GetProgramFolder(); }
bool FileExistsInCurrentFolder(const std::string& sName) { return Services().FileExistsInCurrentFolder(sName); }
std::vector<std::string> ListFolder(const std::string& sFolder) { return Services().ListFolder(sFolder); }
bool PathExists(const std::string& sPath) { return Services().PathExists(sPath); }
bool QueryPathExists(const std::string& sPath) { return Services().QueryPathExists(sPath); }
ModuleHandle LoadModuleWithFallback(const std::string& sName) { return Services().LoadModuleWithFallback(sName); }
void AttachParentConsole() { Services().AttachParentConsole(); }
void DoNothing() { Services().DoNothing(); }

}  // namespace sysmgmt
