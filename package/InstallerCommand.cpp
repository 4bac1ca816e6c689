#include "package/InstallerCommand.h"

#include <cctype>
#include <cstring>

#include "package/PackageTexts.h"

using namespace installertext;

namespace {

// The extension of the last path component, from its last dot, dot included;
// empty when it has none.
std::string FileExtension(const std::string& strPath) {
  std::string::size_type nSlash = strPath.find_last_of("/\\");
  std::string strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
  std::string::size_type nDot = strName.rfind('.');
  return nDot == std::string::npos ? "" : strName.substr(nDot);
}

bool ContainsNoCase(const std::string& strText, const std::string& strFind) {
  auto upper = [](char ch) { return std::toupper(static_cast<unsigned char>(ch)); };
  for (std::size_t i = 0; i + strFind.size() <= strText.size(); ++i) {
    std::size_t j = 0;
    while (j < strFind.size() && upper(strText[i + j]) == upper(strFind[j])) ++j;
    if (j == strFind.size()) return true;
  }
  return false;
}

bool StartsWith(const std::string& strText, std::size_t nAt, const char* pPrefix) {
  return strText.compare(nAt, std::strlen(pPrefix), pPrefix) == 0;
}

// The length of the engine's name and the spaces after it at the start of
// the text; 0 when the text does not start so.
std::size_t MsiEngineLength(const std::string& strExe) {
  if (!StartsWith(strExe, 0, kMsiExec)) return 0;
  std::size_t nAt = std::strlen(kMsiExec);
  // The suffix counts only when spaces follow it; else the spaces must
  // follow the bare name.
  if (StartsWith(strExe, nAt, kMsiEngineSuffix) && strExe.size() > nAt + std::strlen(kMsiEngineSuffix) &&
      strExe[nAt + std::strlen(kMsiEngineSuffix)] == ' ') {
    nAt += std::strlen(kMsiEngineSuffix);
  }
  const std::size_t nSpaces = strExe.find_first_not_of(' ', nAt);
  const std::size_t nEnd = nSpaces == std::string::npos ? strExe.size() : nSpaces;
  return nEnd > nAt ? nEnd : 0;
}

}  // namespace

std::string ReplaceFirst(const std::string& strSource, const std::string& strFind, const std::string& strReplacement) {
  std::string strResult(strSource);
  std::string::size_type nAt = strFind.empty() ? std::string::npos : strResult.find(strFind);
  if (nAt != std::string::npos) strResult.replace(nAt, strFind.size(), strReplacement);
  return strResult;
}

void InstallerCommand::NormalizeMsiCommand() {
  if (const std::size_t nEngine = MsiEngineLength(m_strExe)) {
    std::string strRest = m_strExe.substr(nEngine);
    m_strArgs = strRest + kMsiSeparator + m_strArgs;
    m_strExe = kMsiExec;
    return;
  }
  if (ContainsNoCase(FileExtension(m_strExe), kMsiExtension)) {
    m_strArgs = kMsiInstallSwitch + m_strExe + kMsiSeparator + m_strArgs;
    m_strExe = kMsiExec;
    return;
  }
  if (std::strcmp(m_strExe.c_str(), kMsiEngine) == 0) m_strExe = kMsiExec;
}

bool IsSafeQuotedValue(const std::string& strValue) {
  return strValue.find_first_of(std::string("\"\r\n\0", 4)) == std::string::npos &&
         (strValue.empty() || strValue.back() != '\\');
}
