// Conversions between the program's three kinds of text (wide, narrow UTF-8,
// CString) and the two small number formatters every other file uses.
//
// A text is taken up to its first NUL, as the C-string conversions it stands
// in for did. Narrow text is UTF-8; a wide character UTF-8 cannot carry
// becomes '?'.
#pragma once

#include <charconv>
#include <map>
#include <string>
#include <type_traits>

#include "platform/windows/CString.h"

std::wstring ToWide(const std::string& sText);
std::wstring ToWide(const CString& sText);
std::wstring ToWide(const std::wstring& sText);
std::map<std::wstring, std::wstring> ToWide(const std::map<std::string, std::string>& source);

std::string ToNarrow(const std::wstring& sText);
std::string ToNarrow(const CStringA& sText);
std::string ToNarrow(const std::string& sText);
std::map<std::string, std::string> ToNarrow(const std::map<std::wstring, std::wstring>& source);

CString ToCString(const std::string& sText);
CString ToCString(const std::wstring& sText);

// Appends the decimal text of a value (a leading minus for negatives).
template <typename TText, typename TValue>
void AppendValue(TText& sText, const TValue& value) {
  static_assert(std::is_integral<TValue>::value && !std::is_same<TValue, bool>::value, "whole numbers only");
  char szDigits[24];
  const std::to_chars_result result = std::to_chars(szDigits, szDigits + sizeof szDigits, value);
  for (const char* p = szDigits; p != result.ptr; ++p) sText += static_cast<typename TText::value_type>(*p);
}

// Reads a leading decimal integer (blanks skipped, optional sign, the rest
// ignored). When no number can be read, or it does not fit an int, the
// target keeps its value.
void ParseValue(const std::string& sText, int& nValue);
