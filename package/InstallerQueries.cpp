// The package facts of the installer model: one fixed query each.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/Convert.h"
#include "common/Trace.h"
#include "package/BehaviorCatalog.h"
#include "package/InstallerDescription.h"
#include "package/PackageTexts.h"

using namespace installertext;

// Defined here and declared extern in PackageTexts.h. IsPackGroupSupported compares them with ==
// against ToLowerText results, so an upper-case letter here would make that id never match.
const std::string g_specialPackGroup1 = "maker";
const std::string g_specialPackGroup2 = "maker-bundle";
const std::string g_alwaysSupportedId1 = "fresh";
const std::string g_alwaysSupportedId2 = "silent";
const std::string g_alwaysSupportedId3 = "extract";

namespace {

// A leading decimal number as strtol reads it (blanks and a sign accepted).
// False when there is none or it does not fit an int.
bool ReadDecimal(const std::string& strText, int& nValue) {
  // strtol sets errno only when it fails, so clearing it first keeps an ERANGE left by an earlier
  // call from rejecting a good number.
  errno = 0;
  char* pEnd = nullptr;
  long nRead = std::strtol(strText.c_str(), &pEnd, 10);
  // pEnd still at the start means no digits were read. The int bounds matter where long is wider
  // than int. Trailing text is ignored: "42abc" gives 42, " -7" gives -7 and "abc" gives false.
  if (pEnd == strText.c_str() || errno == ERANGE || nRead < INT_MIN || nRead > INT_MAX) return false;
  nValue = static_cast<int>(nRead);
  return true;
}

}  // namespace

bool IsAllDigits(const std::string& strText) {
  if (strText.empty()) return false;
  // The unsigned char cast keeps bytes above 127 from reaching isdigit as negative values, for
  // which it is not defined. This is stricter than ReadDecimal: "-5", " 5" and "12a" all give
  // false here.
  for (char ch : strText)
    if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
  return true;
}

// Only the yes/no answer of SelectNodesByValue is kept; the matched nodes are dropped.
bool InstallerDescription::HasAnyNode(const std::string& strQuery) {
  std::vector<NodeInfo> vNodes;
  return m_xml.SelectNodesByValue(strQuery, &vNodes);
}

std::string InstallerDescription::SingleValue(const char* pQuery) {
  std::vector<std::string> vValues;
  m_xml.SelectValues(pQuery, vValues);
  // Zero matches and several matches both give an empty text, so a document with two such
  // attributes reads as if it had none.
  return vValues.size() == 1 ? vValues.front() : std::string();
}

bool InstallerDescription::IsPackGroupSupported(std::string strId) {
  TraceScope trace(L"InstallerDescription::IsPackGroupSupported", GetTraceSinks());
  // Both texts are lower-cased here, but the query below compares the model's group ids as
  // written. A mixed-case id in the model is therefore never found.
  std::string strGrouping = ToLowerText(GetPackageGrouping());
  std::string strLowerId = ToLowerText(strId);
  // Under the two special groups the three fixed ids are accepted without consulting the model,
  // and each logs its own text. Any other id still goes to the query.
  if (strGrouping == g_specialPackGroup1 || strGrouping == g_specialPackGroup2) {
    const std::pair<const std::string*, const wchar_t*> specials[] = {{&g_alwaysSupportedId1, kSpecialId1},
                                                                      {&g_alwaysSupportedId2, kSpecialId2},
                                                                      {&g_alwaysSupportedId3, kSpecialId3}};
    for (const auto& special : specials) {
      if (strLowerId != *special.first) continue;
      trace.Log(kLevelAlways, std::wstring(special.second));
      return true;
    }
  }
  return HasAnyNode(kPackGroupPrefix + XPathLiteral(strLowerId) + kKeyClose);
}

// Unlike IsPackGroupSupported, the id is not lower-cased, so the match is case-exact.
bool InstallerDescription::IsListed(std::string strId) {
  return HasAnyNode(kListedPrefix + XPathLiteral(strId) + kKeyClose);
}

std::vector<std::string> InstallerDescription::GetSupportedBehaviors() {
  TraceScope trace(L"InstallerDescription::GetSupportedBehaviors", GetTraceSinks());
  std::vector<std::string> supportedBehaviors;
  std::vector<NodeInfo> vNodes;
  m_xml.SelectNodes(kSupportedBehaviorQuery, vNodes);
  // Nodes without a name attribute are logged and skipped, so the list can be shorter than the
  // number of behavior elements. The order is the one SelectNodes returns.
  for (NodeInfo& node : vNodes) {
    if (node.HasAttribute(kNameAttribute))
      supportedBehaviors.push_back(node.m_mapAttributes[kNameAttribute]);
    else
      trace.Log(kLevelError, std::wstring(kBehaviorWithoutName));
  }
  return supportedBehaviors;
}

std::vector<std::string> InstallerDescription::GetSupportedParameters() {
  TraceScope trace(L"InstallerDescription::GetSupportedParameters", GetTraceSinks());
  std::vector<std::string> supportedParameters;
  std::vector<NodeInfo> vNodes;
  m_xml.SelectNodes(kSupportedParameterQuery, vNodes);
  for (NodeInfo& node : vNodes) {
    if (node.HasAttribute(kNameAttribute))
      supportedParameters.push_back(node.m_mapAttributes[kNameAttribute]);
    else
      trace.Log(kLevelError, std::wstring(kParameterWithoutName));
  }
  return supportedParameters;
}

std::string InstallerDescription::GetExitCodeResult(std::string strCode) {
  TraceScope trace(L"InstallerDescription::GetExitCodeResult", GetTraceSinks());
  std::vector<NodeInfo> vNodes;
  // Codes compare as text, so "0" and "00" are different codes. An unknown code is logged. A known
  // code without a result attribute also gives an empty text, but it is not logged.
  if (!m_xml.SelectNodesByValue(kExitCodePrefix + XPathLiteral(strCode) + kKeyClose, &vNodes)) {
    trace.Log(kLevelError, kNoExitCode + ToWide(strCode));
    return "";
  }
  // The first matching exitcode element decides when several share a code.
  NodeInfo& first = vNodes.front();
  return first.HasAttribute(kResultAttribute) ? first.m_mapAttributes[kResultAttribute] : "";
}

std::string InstallerDescription::GetDriverArchive() {
  std::vector<NodeInfo> vNodes;
  m_xml.SelectNodes(kDriverArchiveQuery, vNodes);
  return vNodes.empty() ? "" : vNodes.front().InnerText;
}

std::string InstallerDescription::GetExecutionTimeout() {
  std::vector<NodeInfo> vNodes;
  m_xml.SelectNodes(kExecutionQuery, vNodes);
  // The first execution element that carries a timeout wins. Its text is returned unchecked, not
  // parsed as a number.
  for (NodeInfo& node : vNodes)
    if (node.HasAttribute(kTimeoutAttribute)) return node.m_mapAttributes[kTimeoutAttribute];
  return "";
}

std::vector<std::string> InstallerDescription::GetOsCodes() {
  TraceScope trace(L"InstallerDescription::GetOsCodes", GetTraceSinks());
  std::vector<std::string> extractedOSCodes;
  std::vector<NodeInfo> vNodes;
  m_xml.SelectNodes(kOsCodeQuery, vNodes);
  for (NodeInfo& node : vNodes) {
    // An os element needs both attributes; code "10" with qualifier "x64" gives "10-x64".
    if (!node.HasAttribute(kOsCodeAttribute) || !node.HasAttribute(kOsQualifierAttribute)) continue;
    extractedOSCodes.push_back(node.m_mapAttributes[kOsCodeAttribute] + kOsCodeSeparator +
                               node.m_mapAttributes[kOsQualifierAttribute]);
  }
  return extractedOSCodes;
}

bool InstallerDescription::HasAttributeValue() {
  std::vector<NodeInfo> vNodes;
  m_xml.SelectNodes(kPackageQuery, vNodes);
  // The comparison with "yes" is case-sensitive, and any one package element holding it is enough.
  for (NodeInfo& node : vNodes)
    if (node.HasAttribute(kLogFolderAttribute) && node.m_mapAttributes[kLogFolderAttribute] == kFlagYes) return true;
  return false;
}

int InstallerDescription::GetSpecificationMajorVersion() {
  TraceScope trace(L"InstallerDescription::GetSpecificationMajorVersion", GetTraceSinks());
  std::vector<std::string> wexSpecificationVer;
  m_xml.SelectValues(kSpecVersionQuery, wexSpecificationVer);
  // Examples: "2.1" gives 2 and " 3.0" gives 3. "2" has no delimiter and gives -1. ".5" leaves an
  // empty token and gives -1. Zero or several specversion values also give -1.
  if (wexSpecificationVer.size() != 1) return -1;
  const std::string& msVersion = wexSpecificationVer.front();
  std::string::size_type nDelimiter = msVersion.find(kSpecVersionDelimiter);
  if (nDelimiter == std::string::npos) return -1;
  std::string token = msVersion.substr(0, nDelimiter);
  int nMajor = -1;
  return ReadDecimal(token, nMajor) ? nMajor : -1;  // no number before the delimiter: no version
}

std::string InstallerDescription::GetPackageGrouping() {
  TraceScope trace(L"InstallerDescription::GetPackageGrouping", GetTraceSinks());
  std::string packageGrouping = SingleValue(kGroupingQuery);
  return packageGrouping;
}

std::string InstallerDescription::GetInstallerType() {
  TraceScope trace(L"InstallerDescription::GetInstallerType", GetTraceSinks());
  std::string installerType = SingleValue(kInstallerTypeQuery);
  return installerType;
}

bool InstallerDescription::ValidateSupportedOsBuildNumbers() {
  TraceScope trace(L"InstallerDescription::ValidateSupportedOsBuildNumbers", GetTraceSinks());
  std::vector<NodeInfo> vNodes;
  m_xml.SelectNodes(kBuildQuery, vNodes);
  for (NodeInfo& node : vNodes) {
    // Build elements without a number attribute pass. The first value that is not plain digits,
    // such as "-5" or "19041a", fails the whole check. No build elements at all gives true.
    if (!node.HasAttribute(kBuildNumberAttribute)) continue;
    std::string supOSBuildNumber = node.m_mapAttributes[kBuildNumberAttribute];
    if (!IsAllDigits(supOSBuildNumber)) {
      trace.Log(kLevelAlways, kBadBuildNumber + ToWide(supOSBuildNumber));
      return false;
    }
  }
  return true;
}

int InstallerDescription::GetBaseOsBuildNumber(std::vector<int>& vBuildNumbers) {
  TraceScope trace(L"InstallerDescription::GetBaseOsBuildNumber", GetTraceSinks());
  // -2 means no base build. It is also the result when every node is skipped.
  int buildNum = -2;
  bool bBase = false;
  std::vector<NodeInfo> vNodes;
  m_xml.SelectNodes(kBaseBuildQuery, vNodes);
  if (vNodes.empty() || vNodes.size() > 2) {
    trace.Log(kLevelAlways, std::wstring(kBaseNodeCount));
    return -2;
  }
  for (NodeInfo& node : vNodes) {
    if (!node.HasAttribute(kEntryAttribute)) {
      trace.Log(kLevelAlways, std::wstring(kBaseWithoutEntry));
      continue;
    }
    // bBase carries over from the previous node. A node with no kind attribute, or with a kind
    // other than base or other, keeps the earlier decision, and the first such node starts from
    // false. Nodes [kind=base build=19041] then [no kind, build=22000] push both numbers and
    // return 22000.
    if (node.HasAttribute(kKindAttribute)) {
      std::string dch = ToLowerText(node.m_mapAttributes[kKindAttribute]);
      if (dch == kKindBase) {
        bBase = true;
        trace.Log(kLevelAlways, std::wstring(kBaseKindBase));
      } else if (dch == kKindOther) {
        bBase = false;
        trace.Log(kLevelAlways, std::wstring(kBaseKindOther));
        continue;
      }
    }
    if (!bBase || !node.HasAttribute(kBaseBuildAttribute)) continue;
    std::string baseOSBuildNum = node.m_mapAttributes[kBaseBuildAttribute];
    if (!IsAllDigits(baseOSBuildNum)) {
      trace.Log(kLevelAlways, kBadBaseBuild + ToWide(baseOSBuildNum));
      return -2;
    }
    // Plain digits can still overflow int, e.g. "99999999999". A -2 here leaves any numbers
    // already pushed for earlier nodes in vBuildNumbers.
    if (!ReadDecimal(baseOSBuildNum, buildNum)) {
      trace.Log(kLevelTrace, std::wstring(kBaseBuildRange));
      return -2;
    }
    vBuildNumbers.push_back(buildNum);
  }
  return buildNum;
}

std::set<int> InstallerDescription::GetBuildNumbers() {
  std::set<int> setNumbers;
  std::vector<NodeInfo> vNodes;
  m_xml.SelectNodes(kBuildQuery, vNodes);
  for (NodeInfo& node : vNodes) {
    int nNumber = 0;
    // Unlike ValidateSupportedOsBuildNumbers, bad numbers are dropped silently and ReadDecimal's
    // leniency applies, so "12abc" counts as 12. The set removes duplicates and sorts in ascending
    // order.
    if (node.HasAttribute(kBuildNumberAttribute) && ReadDecimal(node.m_mapAttributes[kBuildNumberAttribute], nNumber))
      setNumbers.insert(nNumber);
  }
  return setNumbers;
}

int InstallerDescription::GetHighestBuildNumberUpTo(unsigned int nLimit) {
  int nHighest = 0;
  // This relies on the ascending order of the set, so the last number within the limit is the
  // highest. Negatives are skipped before the unsigned cast, so -1 cannot turn into a huge value.
  // Builds {100, 200, 300} with limit 250 give 200. When no build is at or below the limit the
  // result is 0, the same as for a build numbered 0.
  for (int nNumber : GetBuildNumbers())
    if (nNumber >= 0 && static_cast<unsigned int>(nNumber) <= nLimit) nHighest = nNumber;
  return nHighest;
}
