// The Windows-rule splitter of installer command texts, and the quoting
// that must give the same arguments back when split again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows/CommandLine.h"
#include "platform/text/TextCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  std::wstring sLine = platform::Utf8ToWide(reinterpret_cast<const char*>(pData), nSize);
  std::vector<std::wstring> vArguments = platform::SplitCommandLine(sLine);
  std::wstring sRebuilt = L"program";
  for (const std::wstring& sArgument : vArguments) sRebuilt += L" " + platform::QuoteArgument(sArgument);
  std::vector<std::wstring> vAgain = platform::SplitCommandLine(sRebuilt);
  if (vAgain.empty() || vAgain[0] != L"program") __builtin_trap();
  if (std::vector<std::wstring>(vAgain.begin() + 1, vAgain.end()) != vArguments) __builtin_trap();
  return 0;
}
