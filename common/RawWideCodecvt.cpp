#include "common/RawWideCodecvt.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void PutUnit(char*& p, char32_t u) {
  *p++ = static_cast<char>(u & 0xFF);
  *p++ = static_cast<char>((u >> 8) & 0xFF);
}

char32_t GetUnit(const char* p) {
  return static_cast<char32_t>(static_cast<unsigned char>(p[0]) |
                               (static_cast<unsigned char>(p[1]) << 8));
}

// Decodes one character at p; returns the bytes it takes, 0 when the input
// ends inside it.
std::size_t DecodeOne(const char* p, const char* pEnd, char32_t& c) {
  if (pEnd - p < 2) return 0;
  char32_t u = GetUnit(p);
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (pEnd - p < 4) return 0;
    char32_t u2 = GetUnit(p + 2);
    if (u2 >= 0xDC00 && u2 <= 0xDFFF) {
      c = 0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00);
      return 4;
    }
    c = kReplacement;
    return 2;
  }
  c = IsSurrogate(u) ? kReplacement : u;
  return 2;
}

constexpr std::ptrdiff_t kBlock = 16;

// True when every character of the block lies below the surrogates, so that
// its code unit is its own value (wchar_t is signed: a negative one is not).
bool IsPlainBlock(const wchar_t* p) {
  std::uint32_t nHigh = 0;
  for (std::ptrdiff_t i = 0; i < kBlock; ++i) nHigh |= static_cast<std::uint32_t>(p[i]) >= 0xD800 ? 1u : 0u;
  return nHigh == 0;
}

}  // namespace

RawWideCodecvt::result RawWideCodecvt::do_out(state_type&, const intern_type* pFrom,
                                              const intern_type* pFromEnd,
                                              const intern_type*& pFromNext, extern_type* pTo,
                                              extern_type* pToEnd, extern_type*& pToNext) const {
  while (pFrom < pFromEnd) {
    // Blocks below the surrogates, the whole of most logs, go in a loop
    // without branches that the compiler can widen; a block holding anything
    // else takes the character-wise path below for its first such character.
    while (pFromEnd - pFrom >= kBlock && pToEnd - pTo >= 2 * kBlock && IsPlainBlock(pFrom)) {
      for (std::ptrdiff_t i = 0; i < kBlock; ++i) {
        const auto u = static_cast<std::uint32_t>(pFrom[i]);
        pTo[2 * i] = static_cast<char>(u & 0xFF);
        pTo[2 * i + 1] = static_cast<char>((u >> 8) & 0xFF);
      }
      pFrom += kBlock;
      pTo += 2 * kBlock;
    }
    if (pFrom == pFromEnd) break;
    char32_t c = static_cast<char32_t>(*pFrom);
    if (IsSurrogate(c) || c > 0x10FFFF) c = kReplacement;
    std::ptrdiff_t nNeed = c >= 0x10000 ? 4 : 2;
    if (pToEnd - pTo < nNeed) break;
    if (c >= 0x10000) {
      c -= 0x10000;
      PutUnit(pTo, 0xD800 | (c >> 10));
      PutUnit(pTo, 0xDC00 | (c & 0x3FF));
    } else {
      PutUnit(pTo, c);
    }
    ++pFrom;
  }
  pFromNext = pFrom;
  pToNext = pTo;
  return pFrom == pFromEnd ? ok : partial;
}

RawWideCodecvt::result RawWideCodecvt::do_in(state_type&, const extern_type* pFrom,
                                             const extern_type* pFromEnd,
                                             const extern_type*& pFromNext, intern_type* pTo,
                                             intern_type* pToEnd, intern_type*& pToNext) const {
  while (pFrom < pFromEnd && pTo < pToEnd) {
    char32_t c;
    std::size_t n = DecodeOne(pFrom, pFromEnd, c);
    if (n == 0) break;
    *pTo++ = static_cast<intern_type>(c);
    pFrom += n;
  }
  pFromNext = pFrom;
  pToNext = pTo;
  return pFrom == pFromEnd ? ok : partial;
}

RawWideCodecvt::result RawWideCodecvt::do_unshift(state_type&, extern_type* pTo, extern_type*,
                                                  extern_type*& pToNext) const {
  pToNext = pTo;
  return noconv;
}

int RawWideCodecvt::do_encoding() const noexcept { return 0; }

bool RawWideCodecvt::do_always_noconv() const noexcept { return false; }

int RawWideCodecvt::do_length(state_type&, const extern_type* pFrom, const extern_type* pFromEnd,
                              std::size_t nMax) const {
  const extern_type* p = pFrom;
  while (nMax > 0 && p < pFromEnd) {
    char32_t c;
    std::size_t n = DecodeOne(p, pFromEnd, c);
    if (n == 0) break;
    p += n;
    --nMax;
  }
  return static_cast<int>(p - pFrom);
}

int RawWideCodecvt::do_max_length() const noexcept { return 4; }
