// The installer to start: its executable and its argument text, as the
// installer model builds them. An empty command (both empty) is the
// builder's failure result.
#pragma once

#include <string>

class InstallerCommand {
 public:
  // An MSI package, or the MSI engine written with options, becomes a
  // command of the engine itself.
  void NormalizeMsiCommand();
  bool IsEmpty() const { return m_strExe.empty() && m_strArgs.empty(); }

  std::string m_strExe;
  std::string m_strArgs;
};

// Whether a value can stand between two double quotes of an argument text
// that is split the Windows way without changing where it splits: no double
// quote, line break or NUL inside, and no backslash at its end (a backslash
// run before the closing quote would escape it).
bool IsSafeQuotedValue(const std::string& strValue);

// A copy of the source with the first occurrence of strFind replaced.
std::string ReplaceFirst(const std::string& strSource, const std::string& strFind, const std::string& strReplacement);
