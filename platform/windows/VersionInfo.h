// A file's version record, as the version resource calls read it.
//
// The record is resource "#1" of type "#16" in the file's resource block
// (platform/packagefile/ResourceBlock.h): UTF-8 "Key=Value" lines with the keys
// FileVersion and ProductVersion (dotted numbers, e.g. 1.0.0.0). The running
// program, when it carries no block (a bare build), answers with the record
// compiled into it. The root block "\" of a record is its FixedFileInfo.
#pragma once

#include <cstdint>

namespace platform {

constexpr const char* kBuiltInVersionRecord = "FileVersion=1.0.0.0\nProductVersion=1.0.0.0\nProductName=updpkg\n";
constexpr const char* kVersionRecordName = "#1";

struct FixedFileInfo {
  std::uint32_t dwFileVersionMS = 0;  // major << 16 | minor
  std::uint32_t dwFileVersionLS = 0;  // build << 16 | revision
  std::uint32_t dwProductVersionMS = 0;
  std::uint32_t dwProductVersionLS = 0;
};

// The size of the file's version information; 0 (last error set) when the
// file has no readable record or its FileVersion is malformed. *pHandle is 0.
std::uint32_t GetFileVersionInfoSize(const wchar_t* pPath, std::uint32_t* pHandle);
bool GetFileVersionInfo(const wchar_t* pPath, std::uint32_t nHandle, std::uint32_t nSize, void* pData);
// Only the root block "\" is known: it gives a FixedFileInfo.
bool VerQueryValue(const void* pBlock, const wchar_t* pSubBlock, void** ppBuffer, std::uint32_t* pLength);

}  // namespace platform
