/*
 * Rebuilds the process's command line as one wide string from /proc/self/cmdline, whose arguments
 * are NUL-separated UTF-8. The program name is quoted by a rule without escapes, and every other
 * argument by QuoteArgument's backslash rule; arguments are joined with single spaces. An
 * unreadable file gives an empty line.
 */
#include "platform/CommandLine.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/TextCodec.h"

namespace platform {

namespace {

constexpr const char* kOwnCommandLineFile = "/proc/self/cmdline";
constexpr const wchar_t* kBlanks = L" \t";

// An empty argument is quoted so it still counts as an argument; a backslash alone needs no
// quotes.
bool NeedsQuotes(const std::wstring& sArgument) {
  return sArgument.empty() || sArgument.find_first_of(L" \t\"") != std::wstring::npos;
}

// The program-name rule knows no escapes: a quoted name runs to the next
// quote, an unquoted one to the first blank.
std::wstring QuoteProgramName(const std::wstring& sName) {
  // A quote inside the name is left as is, since this rule has no way to escape it.
  if (sName.find_first_of(kBlanks) == std::wstring::npos && !sName.empty()) return sName;
  return L"\"" + sName + L"\"";
}

std::vector<std::string> ReadOwnArguments() {
  std::ifstream in(kOwnCommandLineFile, std::ios::binary);
  std::string sRaw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> vArguments;
  std::string::size_type nStart = 0;
  while (nStart < sRaw.size()) {
    // The trailing NUL ends the last argument without adding an empty one, but two NULs in a row
    // give an empty argument.
    std::string::size_type nEnd = sRaw.find('\0', nStart);
    if (nEnd == std::string::npos) nEnd = sRaw.size();
    vArguments.push_back(sRaw.substr(nStart, nEnd - nStart));
    nStart = nEnd + 1;
  }
  return vArguments;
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
  std::vector<std::string> vArguments = ReadOwnArguments();
  std::wstring sCommandLine;
  for (std::size_t i = 0; i < vArguments.size(); ++i) {
    std::wstring sArgument = Utf8ToWide(vArguments[i]);
    if (i == 0) {
      sCommandLine = QuoteProgramName(sArgument);
    } else {
      sCommandLine += L' ';
      sCommandLine += QuoteArgument(sArgument);
    }
  }
  return sCommandLine;
}

}  // namespace platform
