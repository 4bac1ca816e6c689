// The text codecs: the program's UTF-8 and UTF-16LE conversions (the
// latter the log file's) and the library's own UTF-8 codec. Decoding is total and
// what it gives encodes and decodes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>

#include "platform/text/TextCodec.h"
#include "sysmgmt/WideString.h"

namespace {

void CheckProgramCodec(const char* pText, std::size_t nSize) {
  std::wstring sWide = platform::Utf8ToWide(pText, nSize);
  if (platform::Utf8ToWide(platform::WideToUtf8(sWide)) != sWide) __builtin_trap();
  std::wstring sFromUtf16 = platform::Utf16LeToWide(pText, nSize);
  std::string sUtf16 = platform::WideToUtf16Le(sFromUtf16);
  if (platform::Utf16LeToWide(sUtf16.data(), sUtf16.size()) != sFromUtf16) __builtin_trap();
  // Code points as the fuzzer gives them, not only valid ones.
  std::wstring sRaw;
  for (std::size_t i = 0; i + 4 <= nSize; i += 4) {
    std::uint32_t nValue = 0;
    for (int k = 0; k < 4; ++k)
      nValue |= static_cast<std::uint32_t>(static_cast<unsigned char>(pText[i + k])) << (8 * k);
    sRaw += static_cast<wchar_t>(nValue);
  }
  platform::WideToUtf8(sRaw);
  platform::WideToUtf16Le(sRaw);
}

void CheckLibraryCodec(const char* pText, std::size_t nSize) {
  std::u16string sWide = sysmgmt::DecodeUtf8(pText, nSize);
  std::string sUtf8 = sysmgmt::EncodeUtf8(sWide);
  if (sysmgmt::DecodeUtf8(sUtf8.data(), sUtf8.size()) != sWide) __builtin_trap();
  std::string sTerminated(pText, nSize);
  sysmgmt::WideString sFromText(sTerminated.c_str(), sysmgmt::kEncodingUtf8);
  sFromText.ToNarrow();
  std::u16string sUnits;
  for (std::size_t i = 0; i + 2 <= nSize; i += 2) {
    sUnits +=
        static_cast<char16_t>(static_cast<unsigned char>(pText[i]) | (static_cast<unsigned char>(pText[i + 1]) << 8));
  }
  std::string sFromUnits = sysmgmt::EncodeUtf8(sUnits);
  sysmgmt::DecodeUtf8(sFromUnits.data(), sFromUnits.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  const char* pText = reinterpret_cast<const char*>(pData);
  CheckProgramCodec(pText, nSize);
  CheckLibraryCodec(pText, nSize);
  return 0;
}
