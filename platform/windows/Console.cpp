/*
 * Maps the console calls onto the inherited standard output. Attaching and freeing always succeed,
 * and closing only flushes.
 */
#include "platform/windows/Console.h"

#include "platform/text/TextCodec.h"

namespace platform {

bool AttachConsole(std::uint32_t /*dwProcessId*/) { return true; }

std::FILE* OpenConsoleOutput() { return stdout; }

void CloseConsoleOutput(std::FILE* pStream) {
  if (pStream) std::fflush(pStream);
}

bool FreeConsole() { return true; }

bool WriteConsoleText(std::FILE* pStream, const std::wstring& sText) {
  if (!pStream) return false;
  std::string sBytes = WideToUtf8(sText);
  // A short write counts as a failure.
  return std::fwrite(sBytes.data(), 1, sBytes.size(), pStream) == sBytes.size();
}

void PostEnterToParentConsole() {}

}  // namespace platform
