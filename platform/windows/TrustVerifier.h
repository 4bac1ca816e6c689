// The file signature check, answered from the machine profile's file
// signatures.txt: one "path = answer" line per file, the answer being
// "trusted", "untrusted", "unsigned" or a result code (decimal or 0x...).
// A file the profile does not list is unsigned. Without a profile, or
// without the file, no trust provider is available.
#pragma once

#include <cstdint>

namespace platform {

constexpr const char* kSignatureProfileFile = "signatures.txt";

constexpr std::uint32_t kTrustUiNone = 2;
constexpr std::uint32_t kTrustRevokeNone = 0;
constexpr std::uint32_t kTrustChoiceFile = 1;
constexpr std::uint32_t kTrustStateVerify = 1;
constexpr std::uint32_t kTrustStateClose = 2;

struct TrustFileInfo {
  std::uint32_t cbStruct = 16;
  const wchar_t* pcwszFilePath = nullptr;
};

struct TrustData {
  std::uint32_t cbStruct = 52;
  std::uint32_t dwUIChoice = 0;
  std::uint32_t fdwRevocationChecks = 0;
  std::uint32_t dwUnionChoice = 0;
  TrustFileInfo* pFile = nullptr;
  std::uint32_t dwStateAction = 0;
};

// The generic verify action: 0 when the file is trusted, else a result
// code (platform/errors/ErrorCodes.h); the close action always answers 0.
std::int32_t WinVerifyTrust(TrustData* pData);

}  // namespace platform
