#include "platform/windows/CommandLine.h"

#include <iterator>
#include <vector>

#include "platform/text/TextCodec.h"
#include "platform/system/WholeFiles.h"

namespace platform {

namespace {

constexpr const char* kOwnCommandLineFile = "/proc/self/cmdline";
constexpr const wchar_t* kBlanks = L" \t";

bool NeedsQuotes(const std::wstring& sArgument) {
  return sArgument.empty() || sArgument.find_first_of(L" \t\"") != std::wstring::npos;
}

// The program-name rule knows no escapes: a quoted name runs to the next
// quote, an unquoted one to the first blank.
std::wstring QuoteProgramName(const std::wstring& sName) {
  if (sName.find_first_of(kBlanks) == std::wstring::npos && !sName.empty()) return sName;
  return L"\"" + sName + L"\"";
}

std::vector<std::string> ReadOwnArguments() {
  std::string sRaw;
  ReadWholeFile(kOwnCommandLineFile, sRaw);
  std::vector<std::string> vArguments;
  std::string::size_type nStart = 0;
  while (nStart < sRaw.size()) {
    std::string::size_type nEnd = sRaw.find('\0', nStart);
    if (nEnd == std::string::npos) nEnd = sRaw.size();
    vArguments.push_back(sRaw.substr(nStart, nEnd - nStart));
    nStart = nEnd + 1;
  }
  return vArguments;
}

// "/name=value" with a value that needs quotes: on Windows a user writes
// such an option as /name="value", and the option syntax expects exactly
// that form, so only the value is quoted. A value holding a double quote has
// no such form and is quoted whole.
bool QuoteOptionValue(const std::wstring& sArgument, std::wstring& sQuoted) {
  if (sArgument.size() < 3 || sArgument[0] != L'/') return false;
  std::wstring::size_type nEquals = sArgument.find(L'=');
  if (nEquals == std::wstring::npos || nEquals < 2) return false;
  for (std::wstring::size_type i = 1; i < nEquals; ++i) {
    wchar_t ch = sArgument[i];
    bool bNameChar = (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z') ||
                     (ch >= L'0' && ch <= L'9') || ch == L'?';
    if (!bNameChar) return false;
  }
  std::wstring sValue = sArgument.substr(nEquals + 1);
  if (sValue.find(L'"') != std::wstring::npos || !NeedsQuotes(sValue)) return false;
  // Backslashes right before the closing quote would escape it: doubled,
  // they read back as themselves.
  const std::size_t nTrailing = sValue.size() - (sValue.find_last_not_of(L'\\') + 1);
  sQuoted = sArgument.substr(0, nEquals + 1) + L"\"" + sValue + std::wstring(nTrailing, L'\\') + L"\"";
  return true;
}

}  // namespace

std::wstring QuoteArgument(const std::wstring& sArgument) {
  if (!NeedsQuotes(sArgument)) return sArgument;
  std::wstring sQuoted = L"\"";
  std::size_t nBackslashes = 0;
  for (wchar_t ch : sArgument) {
    if (ch == L'\\') {
      ++nBackslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote.
    std::size_t nCopies = ch == L'"' ? nBackslashes * 2 + 1 : nBackslashes;
    sQuoted.append(nCopies, L'\\');
    sQuoted += ch;
    nBackslashes = 0;
  }
  sQuoted.append(nBackslashes * 2, L'\\');
  return sQuoted + L"\"";
}

std::wstring GetProcessCommandLine() {
  std::vector<std::wstring> vArguments;
  for (const std::string& sArgument : ReadOwnArguments()) vArguments.push_back(Utf8ToWide(sArgument));
  return BuildCommandLine(vArguments);
}

std::wstring BuildCommandLine(const std::vector<std::wstring>& vArguments) {
  std::wstring sCommandLine;
  for (std::size_t i = 0; i < vArguments.size(); ++i) {
    const std::wstring& sArgument = vArguments[i];
    if (i == 0) {
      sCommandLine = QuoteProgramName(sArgument);
    } else {
      sCommandLine += L' ';
      std::wstring sOption;
      sCommandLine += QuoteOptionValue(sArgument, sOption) ? sOption : QuoteArgument(sArgument);
    }
  }
  return sCommandLine;
}

}  // namespace platform
