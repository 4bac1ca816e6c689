/*
 * Implements the string class's searching, slicing, trimming and case helpers over its wide string
 * member. Format and AppendFormat both go through FormatV. FormatV first rewrites the framework's
 * format conventions for the C wide printf family, then retries in a growing buffer until the text
 * fits.
 */
#include "platform/windows/CString.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "platform/windows/StringTable.h"

namespace platform {

// In the framework, %s and %c in a wide format mean wide text, and %S and %C mean narrow text. The
// C wide printf needs %ls/%lc for wide text and %s/%c for narrow text. For example, "%s=%d"
// becomes "%ls=%d", and "%hs" and "%S" both become "%s".
std::wstring TranslateWideFormat(const wchar_t* pFormat) {
  std::wstring sOut;
  if (!pFormat) return sOut;
  const wchar_t* p = pFormat;
  while (*p) {
    if (*p != L'%') {
      sOut += *p++;
      continue;
    }
    sOut += *p++;
    // "%%" is copied through unchanged.
    if (*p == L'%') {
      sOut += *p++;
      continue;
    }
    // Flags, width, precision.
    while (*p && std::wcschr(L"-+ #0123456789.*", *p)) sOut += *p++;
    // Length modifiers: an explicit one is kept as given, except 'h' before
    // s/c, which the framework reads as "narrow".
    std::wstring sLength;
    while (*p && std::wcschr(L"hlLqjzt", *p)) sLength += *p++;
    wchar_t conv = *p;
    // A directive cut off at the end of the format is copied as it stands.
    if (!conv) {
      sOut += sLength;
      break;
    }
    ++p;
    if (conv == L's' || conv == L'c') {
      // Any length other than a lone 'h' is replaced with 'l', so "%ls" stays "%ls".
      sOut += (sLength == L"h") ? std::wstring() : std::wstring(L"l");
      sOut += conv;
    } else if (conv == L'S' || conv == L'C') {
      sOut += static_cast<wchar_t>(conv == L'S' ? L's' : L'c');
    } else {
      sOut += sLength;
      sOut += conv;
    }
  }
  return sOut;
}

void CString::FormatV(const wchar_t* pFormat, va_list args) {
  std::wstring sFormat = TranslateWideFormat(pFormat);
  std::vector<wchar_t> buf(256);
  for (;;) {
    va_list copy;
    // vswprintf consumes the list it is given, so each attempt needs a fresh copy.
    va_copy(copy, args);
    int n = std::vswprintf(buf.data(), buf.size(), sFormat.c_str(), copy);
    va_end(copy);
    if (n >= 0 && static_cast<std::size_t>(n) < buf.size()) {
      m_str.assign(buf.data(), static_cast<std::size_t>(n));
      return;
    }
    // vswprintf reports -1 both for a short buffer and for a bad format; give
    // up at a size no real message reaches.
    if (buf.size() >= (1u << 24)) {
      m_str.clear();
      return;
    }
    buf.resize(buf.size() * 4);
  }
}

void CString::Format(const wchar_t* pFormat, ...) {
  va_list args;
  va_start(args, pFormat);
  FormatV(pFormat, args);
  va_end(args);
}

void CString::AppendFormat(const wchar_t* pFormat, ...) {
  CString sMore;
  va_list args;
  va_start(args, pFormat);
  // The text is formatted apart first, so a failed format appends an empty text.
  sMore.FormatV(pFormat, args);
  va_end(args);
  m_str += sMore.m_str;
}

int CString::Find(const wchar_t* pSub, int nStart) const {
  if (!pSub || nStart < 0 || static_cast<std::size_t>(nStart) > m_str.size()) return -1;
  std::size_t pos = m_str.find(pSub, static_cast<std::size_t>(nStart));
  return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(wchar_t ch, int nStart) const {
  if (nStart < 0 || static_cast<std::size_t>(nStart) > m_str.size()) return -1;
  std::size_t pos = m_str.find(ch, static_cast<std::size_t>(nStart));
  return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(wchar_t ch) const {
  std::size_t pos = m_str.rfind(ch);
  return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

CString CString::Left(int nCount) const {
  if (nCount <= 0) return CString();
  // substr clamps a count past the end to the length.
  return CString(m_str.substr(0, static_cast<std::size_t>(nCount)));
}

CString CString::Right(int nCount) const {
  if (nCount <= 0) return CString();
  std::size_t n = std::min(m_str.size(), static_cast<std::size_t>(nCount));
  // n is clamped, so a count past the length returns the whole string.
  return CString(m_str.substr(m_str.size() - n));
}

CString CString::Mid(int nFirst) const {
  if (nFirst < 0) nFirst = 0;
  if (static_cast<std::size_t>(nFirst) >= m_str.size()) return CString();
  return CString(m_str.substr(static_cast<std::size_t>(nFirst)));
}

CString CString::Mid(int nFirst, int nCount) const {
  if (nFirst < 0) nFirst = 0;
  if (nCount <= 0 || static_cast<std::size_t>(nFirst) >= m_str.size()) return CString();
  return CString(m_str.substr(static_cast<std::size_t>(nFirst), static_cast<std::size_t>(nCount)));
}

int CString::Replace(const wchar_t* pOld, const wchar_t* pNew) {
  if (!pOld || !*pOld) return 0;
  std::wstring sOld(pOld);
  std::wstring sNew(pNew ? pNew : L"");
  int nCount = 0;
  std::size_t pos = 0;
  while ((pos = m_str.find(sOld, pos)) != std::wstring::npos) {
    m_str.replace(pos, sOld.size(), sNew);
    // Searching resumes after the inserted text, so a replacement that contains sOld is not
    // replaced again. Replacing "a" with "aa" in "aa" makes 2 replacements and gives "aaaa".
    pos += sNew.size();
    ++nCount;
  }
  return nCount;
}

CString& CString::TrimLeft() {
  std::size_t n = 0;
  while (n < m_str.size() && std::iswspace(m_str[n])) ++n;
  // iswspace follows the process locale.
  m_str.erase(0, n);
  return *this;
}

CString& CString::TrimRight() {
  std::size_t n = m_str.size();
  while (n > 0 && std::iswspace(m_str[n - 1])) --n;
  m_str.erase(n);
  return *this;
}

CString& CString::Trim() {
  TrimRight();
  return TrimLeft();
}

CString& CString::MakeLower() {
  for (auto& c : m_str) c = static_cast<wchar_t>(std::towlower(c));
  return *this;
}

CString& CString::MakeUpper() {
  for (auto& c : m_str) c = static_cast<wchar_t>(std::towupper(c));
  return *this;
}

int CString::CompareNoCase(const wchar_t* pOther) const {
  // Both sides are lowered with towlower one character at a time and then compared by value,
  // giving a negative, zero or positive result.
  CString a(*this), b(pOther);
  a.MakeLower();
  b.MakeLower();
  return a.m_str.compare(b.m_str);
}

bool CString::LoadString(unsigned nId) { return LoadProgramString(nId, m_str); }

}  // namespace platform
