/*
 * Hand-written matchers for the command-line parser, each a single forward scan with plain loops
 * and no recursion. A caller finds successive options by looping on FindOption and passing the
 * previous match.nEnd back as nFrom.
 */
#include "runner/CommandLinePatterns.h"

namespace commandline {

namespace {

bool IsBlank(wchar_t ch) { return ch == L' ' || (ch >= L'\t' && ch <= L'\r'); }

bool IsNameChar(wchar_t ch) {
  return (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z') || (ch >= L'0' && ch <= L'9') || ch == L'?';
}

}  // namespace

std::size_t LeadingLength(const std::wstring& sText) {
  std::size_t i = 0;
  // At most one quote is skipped, and only as the very first character; blanks before it are not
  // skipped. For example, a quote followed by two spaces and x gives 3.
  if (i < sText.size() && sText[i] == L'"') ++i;
  while (i < sText.size() && IsBlank(sText[i])) ++i;
  return i;
}

bool MatchCapture(const std::wstring& sText, std::wstring& sOut) {
  // The size check comes before any indexing. Exactly "-- " matches and leaves sOut empty.
  if (sText.size() < 3 || sText[0] != L'-' || sText[1] != L'-' || !IsBlank(sText[2])) return false;
  sOut = sText.substr(3);
  return true;
}

bool FindOption(const std::wstring& sText, std::size_t nFrom, OptionMatch& match) {
  const std::size_t nSize = sText.size();
  for (std::size_t nSlash = sText.find(L'/', nFrom); nSlash != std::wstring::npos;
       nSlash = sText.find(L'/', nSlash + 1)) {
    std::size_t nNameEnd = nSlash + 1;
    while (nNameEnd < nSize && IsNameChar(sText[nNameEnd])) ++nNameEnd;
    // A slash with no name character after it, as in "//" or "/ ", is passed over, and the search
    // resumes at the next slash.
    if (nNameEnd == nSlash + 1) continue;
    match.nStart = nSlash;
    match.sName = sText.substr(nSlash + 1, nNameEnd - nSlash - 1);
    const bool bEquals = nNameEnd < nSize && sText[nNameEnd] == L'=';
    // A quoted value counts only with its closing quote; without one the
    // option ends at the opening quote, with an empty value.
    if (bEquals && nNameEnd + 1 < nSize && sText[nNameEnd + 1] == L'"') {
      const std::size_t nClose = sText.find(L'"', nNameEnd + 2);
      if (nClose != std::wstring::npos) {
        match.sValue = sText.substr(nNameEnd + 2, nClose - nNameEnd - 2);
        match.nEnd = nClose + 1;
        match.bQuoted = true;
        return true;
      }
    }
    match.bQuoted = false;
    match.nEnd = nNameEnd;
    match.sValue.clear();
    if (bEquals) {
      std::size_t nValueEnd = nNameEnd + 1;
      while (nValueEnd < nSize && !IsBlank(sText[nValueEnd]) && sText[nValueEnd] != L'"') ++nValueEnd;
      match.sValue = sText.substr(nNameEnd + 1, nValueEnd - nNameEnd - 1);
      match.nEnd = nValueEnd;
    }
    return true;
  }
  return false;
}

}  // namespace commandline
