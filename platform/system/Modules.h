// Loaded modules: the program's own file, shared libraries loaded by
// absolute path, and the built-in message module that stands in for the
// system module describing WMI result codes.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class HeldFolder;
struct ModuleRecord;
using ModuleHandle = ModuleRecord*;  // null: the running program itself

// The name under which LoadLibrary gives the built-in WMI message module.
constexpr const char* kWmiMessageModuleName = "wmimessages";

// The built-in module by its name, else a shared library by absolute path
// (never searched for); null with kErrorModNotFound otherwise.
ModuleHandle LoadLibrary(const wchar_t* pName);
// The narrow (UTF-8) form, for callers that keep UTF-8 texts.
ModuleHandle LoadLibraryA(const char* pName);
// A shared library inside a held folder of the program's own: opened
// relative to the folder without following a link at its end and loaded
// from that descriptor, so a folder swapped in under the same path cannot
// supply it. Null with kErrorModNotFound when it is not there or not loaded
// (the loader's message in *pDetail when given).
ModuleHandle LoadLibraryIn(const HeldFolder& folder, const std::wstring& sName, std::string* pDetail = nullptr);
bool FreeLibrary(ModuleHandle hModule);
// An exported function or object of a loaded shared library; null with
// kErrorProcNotFound when it has none of that name, kErrorInvalidHandle for
// the running program or the built-in module.
void* GetProcAddress(ModuleHandle hModule, const char* pName);
// The module's full file name, by the Windows rules: the length copied
// without the NUL, or nSize (text cut, kErrorInsufficientBuffer) when it
// does not fit; 0 on failure.
std::uint32_t GetModuleFileName(ModuleHandle hModule, wchar_t* pBuffer, std::uint32_t nSize);
// True for the built-in WMI message module.
bool IsWmiMessageModule(ModuleHandle hModule);
// The folder searched for modules before the usual places; null or empty
// resets it. Modules are only ever loaded by absolute path here, so the
// folder is kept for GetDllDirectory and changes no loading.
bool SetDllDirectory(const wchar_t* pFolder);
std::wstring GetDllDirectory();

}  // namespace platform
