/*
 * Module loading is carried out with the dynamic loader: a name equal to kWmiMessageModuleName
 * yields one static record with no library, absolute paths go to dlopen, and LoadLibraryIn opens a
 * file relative to a held folder and loads it through its descriptor path. Every other handle is a
 * heap record that FreeLibrary closes and deletes. The DLL folder is only stored and returned,
 * under a lock.
 */
#include "platform/system/Modules.h"

#include <cwchar>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors/ErrorCodes.h"
#include "platform/system/HeldFolder.h"
#include "platform/errors/LastError.h"
#include "platform/system/OwnImage.h"
#include "platform/system/UniqueFd.h"
#include "platform/text/TextCodec.h"

namespace platform {

struct ModuleRecord {
  void* pLibrary = nullptr;  // dlopen handle; null for the built-in module
};

namespace {
// The built-in module's record has a null pLibrary, so GetProcAddress fails on it with
// kErrorInvalidHandle, and FreeLibrary returns true without deleting it.
ModuleRecord g_wmiMessageModule;
}  // namespace

ModuleHandle LoadLibrary(const wchar_t* pName) {
  std::string sName = pName ? WideToUtf8(pName, std::wcslen(pName)) : std::string();
  if (sName == kWmiMessageModuleName) return &g_wmiMessageModule;
  // Only an absolute path is loaded; a bare or relative name fails with kErrorModNotFound instead
  // of being searched for.
  if (sName.empty() || sName[0] != '/') {
    SetLastError(kErrorModNotFound);
    return nullptr;
  }
  void* pLibrary = dlopen(sName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!pLibrary) {
    SetLastError(kErrorModNotFound);
    return nullptr;
  }
  return new ModuleRecord{pLibrary};
}

ModuleHandle LoadLibraryIn(const HeldFolder& folder, const std::wstring& sName, std::string* pDetail) {
  // With no folder open the descriptor stays invalid, so the load below is skipped and the call
  // ends in kErrorModNotFound.
  const UniqueFd module(folder.IsOpen() ? openat(folder.Descriptor(), HeldFolder::RelativeName(sName).c_str(),
                                                 O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                                        : -1);
  struct stat st {};
  void* pLibrary = nullptr;
  // A link fails the O_NOFOLLOW open, and a folder or device fails S_ISREG, so only a regular file
  // reaches dlopen.
  if (module && fstat(module.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
    // The loader maps the file this name opens, which is the descriptor's.
    const std::string sByDescriptor = "/proc/self/fd/" + std::to_string(module.Get());
    pLibrary = dlopen(sByDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    // pDetail gets the loader's message only when dlopen itself failed, not when the open or the
    // file check did.
    if (!pLibrary && pDetail) {
      const char* pError = dlerror();
      *pDetail = pError ? pError : "";
    }
  }
  if (!pLibrary) {
    SetLastError(kErrorModNotFound);
    return nullptr;
  }
  return new ModuleRecord{pLibrary};
}

ModuleHandle LoadLibraryA(const char* pName) {
  std::wstring sName = Utf8ToWide(pName ? pName : "");
  return LoadLibrary(sName.c_str());
}

void* GetProcAddress(ModuleHandle hModule, const char* pName) {
  if (!hModule || !hModule->pLibrary) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  void* pEntry = pName && *pName ? dlsym(hModule->pLibrary, pName) : nullptr;
  if (!pEntry) SetLastError(kErrorProcNotFound);
  return pEntry;
}

bool FreeLibrary(ModuleHandle hModule) {
  if (!hModule) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (hModule == &g_wmiMessageModule) return true;
  // The record is deleted even when dlclose fails, so the handle is gone either way.
  bool bClosed = dlclose(hModule->pLibrary) == 0;
  delete hModule;
  return bClosed;
}

bool IsWmiMessageModule(ModuleHandle hModule) { return hModule == &g_wmiMessageModule; }

std::uint32_t GetModuleFileName(ModuleHandle hModule, wchar_t* pBuffer, std::uint32_t nSize) {
  std::string sPath;
  if (!hModule) {
    sPath = OwnProgramPath();
  } else if (hModule->pLibrary) {
    struct link_map* pMap = nullptr;
    if (dlinfo(hModule->pLibrary, RTLD_DI_LINKMAP, &pMap) == 0 && pMap && pMap->l_name) sPath = pMap->l_name;
  }
  if (sPath.empty()) {
    SetLastError(kErrorModNotFound);
    return 0;
  }
  std::wstring sWide = Utf8ToWide(sPath);
  if (!pBuffer || nSize == 0) {
    SetLastError(kErrorInsufficientBuffer);
    return 0;
  }
  // A 10-character path with nSize 5 copies 4 characters plus the terminator and returns 5. A path
  // that fits returns its length without the terminator.
  if (sWide.size() + 1 > nSize) {
    std::wmemcpy(pBuffer, sWide.c_str(), nSize - 1);
    pBuffer[nSize - 1] = L'\0';
    SetLastError(kErrorInsufficientBuffer);
    return nSize;
  }
  std::wmemcpy(pBuffer, sWide.c_str(), sWide.size() + 1);
  return static_cast<std::uint32_t>(sWide.size());
}

namespace {
std::mutex g_dllDirectoryLock;
// Kept only for GetDllDirectory; neither load function here reads it.
std::wstring g_sDllDirectory;
}  // namespace

bool SetDllDirectory(const wchar_t* pFolder) {
  std::lock_guard<std::mutex> guard(g_dllDirectoryLock);
  g_sDllDirectory = pFolder ? pFolder : L"";
  return true;
}

std::wstring GetDllDirectory() {
  std::lock_guard<std::mutex> guard(g_dllDirectoryLock);
  return g_sDllDirectory;
}

}  // namespace platform
