/*
 * Converts between UTF-8, code-point wide text and UTF-16LE bytes. Utf8ToWide steps through its
 * input one DecodeUtf8Sequence at a time and emits one wide character per sequence. The encoders
 * write each code point as bytes or units and replace values their form cannot carry.
 * AppendUtf16Le reserves the worst case up front and trims the buffer afterwards.
 */
#include "platform/text/TextCodec.h"

namespace platform {
namespace {

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

Utf8Sequence DecodeUtf8Sequence(const unsigned char* p, std::size_t n) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, Utf8State::kValid};
  std::size_t nLen;
  char32_t c;
  char32_t cMin;
  // A lead byte's top bits give the length and its payload bits. Continuation bytes 80 to BF and
  // bytes F8 to FF match no pattern and fall through to the invalid branch below.
  if ((b0 & 0xE0) == 0xC0) {
    nLen = 2;
    c = b0 & 0x1F;
    cMin = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    nLen = 3;
    c = b0 & 0x0F;
    cMin = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    nLen = 4;
    c = b0 & 0x07;
    cMin = 0x10000;
  } else {
    return {kReplacementChar, 1, Utf8State::kInvalid};
  }
  for (std::size_t i = 1; i < nLen; ++i) {
    // Here i bytes have been seen, all of them valid so far, so the sequence counts as cut rather
    // than invalid.
    if (i >= n) return {kReplacementChar, i, Utf8State::kCut};
    // The count is i, so the byte that broke the sequence is read again as the start of the next
    // one.
    if ((p[i] & 0xC0) != 0x80) return {kReplacementChar, i, Utf8State::kInvalid};
    c = (c << 6) | (p[i] & 0x3F);
  }
  // cMin rejects overlong forms: C0 80 decodes to 0, which is below 0x80. F4 90 80 80 decodes to
  // 0x110000, which is past the range.
  if (c < cMin || c > 0x10FFFF || IsSurrogate(c)) return {kReplacementChar, nLen, Utf8State::kInvalid};
  return {c, nLen, Utf8State::kValid};
}

std::wstring Utf8ToWide(const char* pText, std::size_t nLength) {
  std::wstring sResult;
  sResult.reserve(nLength);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pText);
  std::size_t i = 0;
  while (i < nLength) {
    const Utf8Sequence seq = DecodeUtf8Sequence(p + i, nLength - i);
    // nBytes is at least 1, so the loop always advances. A cut sequence at the end yields one
    // U+FFFD for all of its bytes.
    i += seq.nBytes;
    sResult.push_back(static_cast<wchar_t>(seq.cCode));
  }
  return sResult;
}

std::wstring Utf8ToWide(const std::string& sText) { return Utf8ToWide(sText.data(), sText.size()); }

std::string WideToUtf8(const wchar_t* pText, std::size_t nLength) {
  std::string sResult;
  sResult.reserve(nLength);
  for (std::size_t i = 0; i < nLength; ++i) {
    char32_t c = static_cast<char32_t>(pText[i]);
    if (c < 0x80) {
      sResult.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // For example, U+00E9 becomes C3 A9.
      sResult.push_back(static_cast<char>(0xC0 | (c >> 6)));
      sResult.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (IsSurrogate(c) || c > 0x10FFFF) {
      sResult.push_back(kDefaultNarrowChar);
    } else if (c < 0x10000) {
      sResult.push_back(static_cast<char>(0xE0 | (c >> 12)));
      sResult.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      sResult.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // For example, U+1F600 becomes F0 9F 98 80.
      sResult.push_back(static_cast<char>(0xF0 | (c >> 18)));
      sResult.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      sResult.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      sResult.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return sResult;
}

std::string WideToUtf8(const std::wstring& sText) { return WideToUtf8(sText.data(), sText.size()); }

std::string WideToUtf16Le(const std::wstring& sText) {
  std::string sResult;
  AppendUtf16Le(sResult, sText.data(), sText.size());
  return sResult;
}

void AppendUtf16Le(std::string& sOut, const wchar_t* pText, std::size_t nLength) {
  // Room for the worst case (a surrogate pair each), cut back at the end.
  const std::size_t nStart = sOut.size();
  // Four bytes per wide character covers a surrogate pair for every one.
  sOut.resize(nStart + 4 * nLength);
  char* pTo = &sOut[0] + nStart;
  auto put = [&pTo](char32_t u) {
    *pTo++ = static_cast<char>(u & 0xFF);
    *pTo++ = static_cast<char>((u >> 8) & 0xFF);
  };
  for (std::size_t i = 0; i < nLength; ++i) {
    char32_t c = static_cast<char32_t>(pText[i]);
    // Every code below D800 is one unit, low byte first.
    if (c < 0xD800) {
      put(c);
    } else if (IsSurrogate(c) || c > 0x10FFFF) {
      put(kReplacementChar);
    } else if (c < 0x10000) {
      put(c);
    } else {
      // For example, U+1F600 becomes 0xF600 after the subtraction, which splits into D83D and
      // DE00.
      c -= 0x10000;
      put(0xD800 | (c >> 10));
      put(0xDC00 | (c & 0x3FF));
    }
  }
  // The buffer is cut back to the bytes actually written, measured from pTo.
  sOut.resize(static_cast<std::size_t>(pTo - sOut.data()));
}

std::wstring Utf16LeToWide(const char* pBytes, std::size_t nBytes) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pBytes);
  std::wstring sResult;
  sResult.reserve(nBytes / 2 + 1);
  std::size_t i = 0;
  // Each unit is read low byte first.
  auto unit = [p](std::size_t k) { return static_cast<char32_t>(p[k] | (p[k + 1] << 8)); };
  while (i + 1 < nBytes) {
    char32_t u = unit(i);
    i += 2;
    // A high surrogate is joined only with a low surrogate that follows it. Otherwise it becomes
    // U+FFFD, and the next unit is read on its own.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < nBytes) {
        char32_t u2 = unit(i);
        if (u2 >= 0xDC00 && u2 <= 0xDFFF) {
          i += 2;
          sResult.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00)));
          continue;
        }
      }
      sResult.push_back(kReplacementChar);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      sResult.push_back(kReplacementChar);
    } else {
      sResult.push_back(static_cast<wchar_t>(u));
    }
  }
  // An odd trailing byte becomes one U+FFFD.
  if (i < nBytes) sResult.push_back(kReplacementChar);
  return sResult;
}

}  // namespace platform
