// Cutting a text into lines and words, the two ways the program reads its
// small line-based files (machine profile files, /proc tables).
//
// Lines end at the delimiter; a text that ends with it has no empty last
// line, and an empty text has none. Words are runs of characters other than
// the ASCII blanks (space, tab, line feed, vertical tab, form feed, carriage
// return), as a plain C program reads them whatever the process locale.
#pragma once

#include <string>
#include <vector>

namespace platform {

template <typename TChar>
std::vector<std::basic_string<TChar>> SplitLines(const std::basic_string<TChar>& sText,
                                                 TChar cDelimiter = TChar('\n')) {
  std::vector<std::basic_string<TChar>> vLines;
  std::size_t nStart = 0;
  while (nStart < sText.size()) {
    std::size_t nEnd = sText.find(cDelimiter, nStart);
    if (nEnd == std::basic_string<TChar>::npos) nEnd = sText.size();
    vLines.push_back(sText.substr(nStart, nEnd - nStart));
    nStart = nEnd + 1;
  }
  return vLines;
}

template <typename TChar>
bool IsAsciiBlank(TChar ch) {
  return ch == TChar(' ') || (ch >= TChar('\t') && ch <= TChar('\r'));
}

template <typename TChar>
std::vector<std::basic_string<TChar>> SplitWords(const std::basic_string<TChar>& sText) {
  std::vector<std::basic_string<TChar>> vWords;
  std::size_t i = 0;
  while (i < sText.size()) {
    while (i < sText.size() && IsAsciiBlank(sText[i])) ++i;
    std::size_t nStart = i;
    while (i < sText.size() && !IsAsciiBlank(sText[i])) ++i;
    if (i > nStart) vWords.push_back(sText.substr(nStart, i - nStart));
  }
  return vWords;
}

}  // namespace platform
