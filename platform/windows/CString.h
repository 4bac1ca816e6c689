// A small stand-in for the framework's string classes.
//
// CString is a value wrapper over std::wstring with the members this program
// uses; CStringA is its narrow counterpart. Format follows the framework's
// convention that "%s" and "%c" in a wide format take wide arguments ("%S"
// and "%C" take narrow ones), so format texts stay as written. It does not
// model reference-counted buffers or locale-aware compares.
#pragma once

#include <cstdarg>
#include <string>

namespace platform {

class CString {
 public:
  CString() = default;
  CString(const wchar_t* pText) : m_str(pText ? pText : L"") {}
  CString(const wchar_t* pText, int nLength) : m_str(pText ? std::wstring(pText, nLength) : std::wstring()) {}
  CString(const std::wstring& sText) : m_str(sText) {}
  CString(wchar_t ch, int nRepeat = 1) : m_str(nRepeat > 0 ? nRepeat : 0, ch) {}

  const wchar_t* GetString() const { return m_str.c_str(); }
  operator const wchar_t*() const { return m_str.c_str(); }
  const std::wstring& Str() const { return m_str; }
  int GetLength() const { return static_cast<int>(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }
  wchar_t GetAt(int nIndex) const { return m_str.at(static_cast<std::size_t>(nIndex)); }

  CString& operator=(const wchar_t* pText) {
    m_str = pText ? pText : L"";
    return *this;
  }
  CString& operator=(const std::wstring& sText) {
    m_str = sText;
    return *this;
  }
  CString& operator+=(const CString& other) {
    m_str += other.m_str;
    return *this;
  }
  CString& operator+=(const wchar_t* pText) {
    if (pText) m_str += pText;
    return *this;
  }
  CString& operator+=(wchar_t ch) {
    m_str += ch;
    return *this;
  }

  friend CString operator+(const CString& a, const CString& b) { return CString(a.m_str + b.m_str); }
  friend CString operator+(const CString& a, const wchar_t* b) { return CString(a.m_str + (b ? b : L"")); }
  friend CString operator+(const wchar_t* a, const CString& b) { return CString((a ? a : L"") + b.m_str); }
  friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
  friend bool operator==(const CString& a, const wchar_t* b) { return a.m_str == (b ? b : L""); }
  friend bool operator!=(const CString& a, const CString& b) { return a.m_str != b.m_str; }
  friend bool operator!=(const CString& a, const wchar_t* b) { return !(a == b); }
  friend bool operator<(const CString& a, const CString& b) { return a.m_str < b.m_str; }

  // Replaces the contents with the formatted text; see the class comment for
  // the meaning of %s and %c.
  void Format(const wchar_t* pFormat, ...);
  void FormatV(const wchar_t* pFormat, va_list args);
  void AppendFormat(const wchar_t* pFormat, ...);

  int Find(const wchar_t* pSub, int nStart = 0) const;
  int Find(wchar_t ch, int nStart = 0) const;
  int ReverseFind(wchar_t ch) const;
  CString Left(int nCount) const;
  CString Right(int nCount) const;
  CString Mid(int nFirst) const;
  CString Mid(int nFirst, int nCount) const;
  int Replace(const wchar_t* pOld, const wchar_t* pNew);
  CString& Trim();
  CString& TrimLeft();
  CString& TrimRight();
  CString& MakeLower();
  CString& MakeUpper();
  int CompareNoCase(const wchar_t* pOther) const;
  // The program's string-table text of that id (platform/windows/StringTable.h);
  // false, with the text emptied, when there is none.
  bool LoadString(unsigned nId);

 private:
  std::wstring m_str;
};

class CStringA {
 public:
  CStringA() = default;
  CStringA(const char* pText) : m_str(pText ? pText : "") {}
  CStringA(const std::string& sText) : m_str(sText) {}
  const char* GetString() const { return m_str.c_str(); }
  operator const char*() const { return m_str.c_str(); }
  const std::string& Str() const { return m_str; }
  int GetLength() const { return static_cast<int>(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }

 private:
  std::string m_str;
};

// The format text with the framework's %s/%c meaning rewritten for the C
// library's wide printf family (exposed for tests).
std::wstring TranslateWideFormat(const wchar_t* pFormat);

}  // namespace platform

using platform::CString;
using platform::CStringA;
