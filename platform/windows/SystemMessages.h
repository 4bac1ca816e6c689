// The system's message texts for Windows error codes, and the message table
// of the built-in WMI message module (platform/system/Modules.h).
//
// The texts are this program's own short wording of what each code of
// platform/errors/ErrorCodes.h means; a result code wrapping a system error code
// (0x8007xxxx) gets the text of that code. Texts end with a line break, as
// the system's do, so callers trim them.
#pragma once

#include <cstdint>

#include "platform/system/Modules.h"

namespace platform {

constexpr std::uint32_t kFormatMessageAllocateBuffer = 0x100;
constexpr std::uint32_t kFormatMessageFromHmodule = 0x800;
constexpr std::uint32_t kFormatMessageFromSystem = 0x1000;
constexpr std::uint32_t kLanguageUserDefault = 0x400;

// Seven arguments as the Windows call: with kFormatMessageAllocateBuffer,
// pBuffer is a wchar_t** that receives a buffer to release with LocalFree;
// otherwise a wchar_t buffer of nSize characters. Returns the text's length
// without the NUL; 0 (kErrorMrMidNotFound) when no table has the code.
// pArguments is not used.
std::uint32_t FormatMessage(std::uint32_t dwFlags, ModuleHandle hSource, std::uint32_t dwMessageId,
                            std::uint32_t dwLanguageId, void* pBuffer, std::uint32_t nSize, void* pArguments);
void LocalFree(void* pMemory);

}  // namespace platform
