// The runner's command-line parser: the marker form, the option syntax and
// the program-name rule, on a UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/text/TextCodec.h"
#include "runner/CommandLineParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  std::wstring sLine = platform::Utf8ToWide(reinterpret_cast<const char*>(pData), nSize);
  CommandLineParser parser;
  std::wstring sMarked;
  parser.ExtractMarkerArguments(sMarked, sLine);
  CommandLineParser optionParser;
  if (optionParser.ParseArguments(sLine)) optionParser.GetArguments();
  CommandLineParser nameParser;
  nameParser.GetExecutable(sLine);
  return 0;
}
