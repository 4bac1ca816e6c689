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

// A copy of the source with the first occurrence of strFind replaced.
std::string ReplaceFirst(const std::string& strSource, const std::string& strFind,
                         const std::string& strReplacement);
