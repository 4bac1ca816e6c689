// The library's small facade over the operating system: registry checks and
// reads under the local-machine key, loading modules, running and starting
// commands, the current and the program's folder, listing a folder,
// presence tests, attaching to the parent's console, and the
// reference-counted acquisition of the helper tool that the loaded-module
// transport needs. All texts are narrow (UTF-8).
//
// The operations stand in a fixed order in ServicesInterface; the entry
// points and the operations that call others of the same object reach them
// through it, so a class derived from SystemServices can replace any of
// them. Failures are answered through results only (false, null, empty, 1,
// or a Windows error number); nothing is shown.
//
// On Linux a module is loaded and a command started only by absolute path,
// never searched for and never from the current folder; a command line is
// split into an argument vector by the Windows rules and started directly
// (never through a shell), and a command still running at its time-out is
// ended. Windows have no place here, so the show-window flag changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sysmgmt {

using ModuleHandle = void*;

class ServicesInterface {
 public:
  virtual bool IsComponentRegistered() = 0;                                          // 0
  virtual std::int32_t AcquireHelper() = 0;                                          // 1
  virtual std::int32_t ReleaseHelper() = 0;                                          // 2
  virtual ModuleHandle LoadModule(const std::string& sPath) = 0;                     // 3
  virtual std::int32_t FreeModule(ModuleHandle hModule) = 0;                         // 4
  virtual void* GetModuleEntry(ModuleHandle hModule, const std::string& sName) = 0;  // 5
  // The time-out is in milliseconds; null waits without limit.
  virtual std::uint32_t RunCommand(const std::string& sCommandLine, bool bShow,
                                   const std::uint32_t* pTimeout) = 0;  // 6
  virtual std::uint32_t StartCommand(const std::string& sCommandLine, bool bShow,
                                     const std::uint32_t* pTimeout) = 0;        // 7
  virtual void SleepSeconds(std::uint32_t nSeconds) = 0;                        // 8
  virtual std::string GetCurrentFolder() = 0;                                   // 9
  virtual std::string GetProgramFolder() = 0;                                   // 10
  virtual bool FileExistsInCurrentFolder(const std::string& sName) = 0;         // 11
  virtual std::vector<std::string> ListFolder(const std::string& sFolder) = 0;  // 12
  virtual bool PathExists(const std::string& sPath) = 0;                        // 13
  virtual bool QueryPathExists(const std::string& sPath) = 0;                   // 14
  virtual ModuleHandle LoadModuleWithFallback(const std::string& sName) = 0;    // 15
  virtual void AttachParentConsole() = 0;                                       // 16
  virtual void DoNothing() = 0;                                                 // 17
  virtual ~ServicesInterface() = default;
};

class SystemServices : public ServicesInterface {
 public:
  bool IsComponentRegistered() override;
  // 0 ready, 1 failed. The first acquisition runs the helper's acquire
  // command from the program's folder unless the component is registered;
  // a failed one is not counted.
  std::int32_t AcquireHelper() override;
  // 0 done or nothing to do, 1 the release command failed. A release
  // without an acquisition does nothing: the count never goes below 0.
  std::int32_t ReleaseHelper() override;
  ModuleHandle LoadModule(const std::string& sPath) override;
  std::int32_t FreeModule(ModuleHandle hModule) override;
  void* GetModuleEntry(ModuleHandle hModule, const std::string& sName) override;
  // 0, or the Windows error number of the start (2 for a program that is
  // missing or not named by an absolute path).
  std::uint32_t RunCommand(const std::string& sCommandLine, bool bShow, const std::uint32_t* pTimeout) override;
  std::uint32_t StartCommand(const std::string& sCommandLine, bool bShow, const std::uint32_t* pTimeout) override;
  void SleepSeconds(std::uint32_t nSeconds) override;
  // Both end with the separator.
  std::string GetCurrentFolder() override;
  std::string GetProgramFolder() override;
  bool FileExistsInCurrentFolder(const std::string& sName) override;
  std::vector<std::string> ListFolder(const std::string& sFolder) override;
  bool PathExists(const std::string& sPath) override;
  bool QueryPathExists(const std::string& sPath) override;
  // A registered component's module from the folder the registry gives for
  // it; otherwise from the program folder's two module sub-folders.
  ModuleHandle LoadModuleWithFallback(const std::string& sName) override;
  void AttachParentConsole() override;
  void DoNothing() override;

  bool HasRegistryValue();
  bool IsRegistryFlagSet();

 private:
  // Finds the helper in the program's folder and runs its acquire command.
  std::int32_t RunHelperCommand();
};

// Registry helpers under a root key (platform/windows/Registry.h's key values).
// 0 opened, 1 not opened, 3 empty subkey.
std::int32_t CheckRegistryKey(std::uintptr_t hRootKey, const std::string& sSubKey);
// The text of a local-machine value, up to its first NUL; empty when the key
// or the value cannot be read.
std::string ReadRegistryString(const std::string& sSubKey, const std::string& sValueName, bool b64BitView);
// 0 read, 1 key not opened, 2 query failed, 3 not a 32-bit number.
std::int32_t ReadRegistryDword(std::uintptr_t hRootKey, const std::string& sSubKey, const std::string& sValueName,
                               std::uint32_t& nValue, std::uint32_t nExtraAccess);
// The folder the registry gives for the registered component; empty when
// there is none.
std::string RegisteredComponentFolder();

// The process-wide services object, created by the first entry point.
extern SystemServices* g_systemServices;
// Acquisitions not yet balanced by releases (never below 0), and whether the
// first one found the component registered.
extern std::int32_t g_helperUseCount;
extern bool g_helperRegistered;

// Entry points: each creates g_systemServices when needed and calls the
// operation of the same name.
void CreateSystemServices();
bool IsComponentRegistered();
std::int32_t AcquireHelper();
std::int32_t ReleaseHelper();
ModuleHandle LoadModule(const std::string& sPath);
std::int32_t FreeModule(ModuleHandle hModule);
void* GetModuleEntry(ModuleHandle hModule, const std::string& sName);
std::uint32_t RunCommand(const std::string& sCommandLine, bool bShow, const std::uint32_t* pTimeout);
std::uint32_t StartCommand(const std::string& sCommandLine, bool bShow, const std::uint32_t* pTimeout);
void SleepSeconds(std::uint32_t nSeconds);
std::string GetCurrentFolder();
std::string GetProgramFolder();
bool FileExistsInCurrentFolder(const std::string& sName);
std::vector<std::string> ListFolder(const std::string& sFolder);
bool PathExists(const std::string& sPath);
bool QueryPathExists(const std::string& sPath);
ModuleHandle LoadModuleWithFallback(const std::string& sName);
void AttachParentConsole();
void DoNothing();

}  // namespace sysmgmt
