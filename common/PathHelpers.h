// Module, path and locale helpers over the platform's path calls. Each asks
// for the length it needs, allocates that much and asks again, so no path is
// cut. They log nothing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system/Modules.h"

// The module's full file name (null: the running program).
bool GetModulePath(platform::ModuleHandle hModule, std::wstring& sPath);
// The module's file name without folder and extension.
bool GetModuleNameWithoutExtension(platform::ModuleHandle hModule, std::wstring& sName);
// The absolute form of a path; sFileName only when the last component has an
// extension (else left as the caller set it).
bool GetFullPathAndFileName(const std::wstring& sPath, std::wstring& sFullPath, std::wstring& sFileName);
// The short form of an existing path (on this system, the path itself).
bool GetShortPath(std::wstring sPath, std::wstring& sShortPath);
bool GetLocaleString(std::uint32_t nLocale, std::uint32_t nType, std::wstring& sText);
// The path with sMore appended by the shell's rules; unchanged on failure.
bool AppendPath(std::wstring& sPath, const std::wstring& sMore);
// The path without its extension; false only when no working copy is made.
bool RemoveExtension(std::wstring& sPath);
// The parent folder; true (and changed) only when something was removed.
bool RemoveFileSpec(std::wstring& sPath);
