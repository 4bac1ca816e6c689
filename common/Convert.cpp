#include "common/Convert.h"

#include <cwchar>
#include <cstring>

#include "platform/TextCodec.h"

namespace {
std::string UpToNul(const std::string& sText) { return std::string(sText.c_str()); }
std::wstring UpToNul(const std::wstring& sText) { return std::wstring(sText.c_str()); }
}  // namespace

std::wstring ToWide(const std::string& sText) {
  const char* p = sText.c_str();
  return platform::Utf8ToWide(p, std::strlen(p));
}

std::wstring ToWide(const CString& sText) { return std::wstring(sText.GetString()); }

std::wstring ToWide(const std::wstring& sText) { return sText; }

std::map<std::wstring, std::wstring> ToWide(const std::map<std::string, std::string>& source) {
  std::map<std::wstring, std::wstring> result;
  for (const auto& entry : source) result[ToWide(entry.first)] = ToWide(entry.second);
  return result;
}

std::string ToNarrow(const std::wstring& sText) {
  const wchar_t* p = sText.c_str();
  return platform::WideToUtf8(p, std::wcslen(p));
}

std::string ToNarrow(const CStringA& sText) { return std::string(sText.GetString()); }

std::string ToNarrow(const std::string& sText) { return sText; }

std::map<std::string, std::string> ToNarrow(const std::map<std::wstring, std::wstring>& source) {
  std::map<std::string, std::string> result;
  for (const auto& entry : source) result[ToNarrow(entry.first)] = ToNarrow(entry.second);
  return result;
}

CString ToCString(const std::string& sText) { return CString(ToWide(sText)); }

CString ToCString(const std::wstring& sText) { return CString(UpToNul(sText)); }

void ParseValue(const std::string& sText, int& nValue) {
  std::istringstream strStream(UpToNul(sText));
  int nRead = 0;
  // Read into a local: on overflow the stream stores the limit and sets the
  // fail bit, and the caller's value must survive that.
  if (strStream >> nRead) nValue = nRead;
}
