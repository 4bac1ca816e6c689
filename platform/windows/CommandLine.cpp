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
    bool bNameChar =
        (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z') || (ch >= L'0' && ch <= L'9') || ch == L'?';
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

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The program name: to the next quote when it starts with one, else to the
// first blank. Returns the position after it.
std::size_t SplitProgramName(const std::wstring& sText, std::size_t nPos, std::wstring& sName) {
  if (sText[nPos] == L'"') {
    const std::size_t nClose = sText.find(L'"', nPos + 1);
    const std::size_t nEnd = (nClose == std::wstring::npos) ? sText.size() : nClose;
    sName = sText.substr(nPos + 1, nEnd - nPos - 1);
    return (nClose == std::wstring::npos) ? nEnd : nEnd + 1;
  }
  std::size_t nEnd = nPos;
  while (nEnd < sText.size() && !IsBlank(sText[nEnd])) ++nEnd;
  sName = sText.substr(nPos, nEnd - nPos);
  return nEnd;
}

// One argument after the program name, by the backslash and quote rules.
std::size_t SplitArgument(const std::wstring& sText, std::size_t nPos, std::wstring& sArg) {
  bool bQuoted = false;
  while (nPos < sText.size() && (bQuoted || !IsBlank(sText[nPos]))) {
    const wchar_t c = sText[nPos];
    if (c == L'\\') {
      std::size_t nCount = 0;
      while (nPos < sText.size() && sText[nPos] == L'\\') {
        ++nCount;
        ++nPos;
      }
      if (nPos < sText.size() && sText[nPos] == L'"') {
        sArg.append(nCount / 2, L'\\');
        if (nCount % 2 == 1) {
          sArg += L'"';
          ++nPos;
        }
      } else {
        sArg.append(nCount, L'\\');
      }
    } else if (c == L'"') {
      if (bQuoted && nPos + 1 < sText.size() && sText[nPos + 1] == L'"') {
        sArg += L'"';
        nPos += 2;
      } else {
        bQuoted = !bQuoted;
        ++nPos;
      }
    } else {
      sArg += c;
      ++nPos;
    }
  }
  return nPos;
}

std::size_t SkipBlanks(const std::wstring& sText, std::size_t nPos) {
  while (nPos < sText.size() && IsBlank(sText[nPos])) ++nPos;
  return nPos;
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

std::vector<std::wstring> SplitCommandLine(const std::wstring& sCommandLine) {
  std::vector<std::wstring> vArguments;
  if (sCommandLine.empty()) return vArguments;
  // The program name starts at the very first character: a line that
  // starts with a blank has an empty program name, as on Windows.
  std::wstring sName;
  std::size_t nPos = SkipBlanks(sCommandLine, SplitProgramName(sCommandLine, 0, sName));
  vArguments.push_back(sName);
  while (nPos < sCommandLine.size()) {
    std::wstring sArg;
    nPos = SkipBlanks(sCommandLine, SplitArgument(sCommandLine, nPos, sArg));
    vArguments.push_back(sArg);
  }
  return vArguments;
}

}  // namespace platform
