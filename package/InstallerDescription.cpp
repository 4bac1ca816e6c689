/*
 * Builds the installer command for a chosen behavior from the installer model XML. The constructor
 * loads the model, embedded or from a file, and checks its root. GetInstallerCommand picks the
 * model's installer entry, queries the argument elements of the behavior and of each parameter,
 * and collects them as loose items or as containers holding member items. It joins them after the
 * entry's own arguments, then normalizes MSI commands. The items, containers and m_bUnsafeValue
 * are per-build state reset on each call; any unsafe value empties the result.
 */
#include "package/InstallerDescription.h"

#include "common/Convert.h"
#include "common/Trace.h"
#include "package/PackageTexts.h"
#include "package/ResourceData.h"

using namespace installertext;

namespace {

// The separator goes only between parts; an empty part is still appended, so "a" joined with ""
// ends in the separator.
void JoinTo(std::string& strText, const std::string& strPart, const char* pSeparator) {
  if (!strText.empty()) strText += pSeparator;
  strText += strPart;
}

// A missing attribute counts as unset; only the exact kFlagYes text sets it.
bool IsFlagSet(const NodeInfo& node, const char* pAttribute) {
  auto it = node.m_mapAttributes.find(pAttribute);
  return it != node.m_mapAttributes.end() && it->second == kFlagYes;
}

// The item of an argument or member element: it carries the value only when
// its value flag says so.
ArgumentItem FlaggedItem(const NodeInfo& node, const std::string& strValue) {
  return ArgumentItem{node, IsFlagSet(node, kValueFlagAttribute) ? strValue : std::string()};
}

}  // namespace

InstallerDescription::InstallerDescription(std::string strPath) {
  TraceScope trace(L"InstallerDescription::InstallerDescription", GetTraceSinks());
  bool bLoaded = strPath.empty() ? LoadEmbeddedDescription(m_xml, kResourceName, kPrefix)
                                 : m_xml.LoadFile(strPath.c_str(), kPrefix);
  // A loaded model whose root breaks the installer rule is treated as not loaded.
  if (bLoaded && !m_xml.KeepsRootRule(descriptionrules::Description::kInstallerModel)) bLoaded = false;
  if (bLoaded)
    trace.Log(kLevelTrace, std::wstring(kLoaded));
  else
    trace.Log(kLevelError, kLoadFailed + ToWide(strPath));
  // A model that does not parse leaves the installer unknown; one that
  // breaks the description rules is hostile and ends the start-up.
  if (!bLoaded && m_xml.IsRefused()) throw XmlException(kRefusedMessage + m_xml.LoadError());
}

InstallerDescription::~InstallerDescription() {
  m_vArgumentContainers.clear();
  m_vArgumentItems.clear();
}

InstallerCommand InstallerDescription::GetInstallerCommand(std::string strBehavior, std::string strBehaviorValue,
                                                           std::map<std::string, std::string> mapParameters) {
  TraceScope trace(L"InstallerDescription::GetInstallerCommand", GetTraceSinks());
  // Reset first so repeated builds, as in BehaviorCommandList, never carry items or an unsafe mark
  // from an earlier behavior.
  m_vArgumentItems.clear();
  m_vArgumentContainers.clear();
  m_bUnsafeValue = false;
  InstallerCommand command;
  if (!ChooseEntry(command)) return InstallerCommand();

  std::vector<NodeInfo> vBehaviors;
  // A behavior the model does not list yields the empty command, the builder's failure result.
  if (!m_xml.SelectNodesByValue(kBehaviorCheckPrefix + XPathLiteral(strBehavior) + kKeyClose, &vBehaviors)) {
    trace.Log(kLevelError, kNoBehavior + ToWide(strBehavior));
    return InstallerCommand();
  }
  // The behavior's items come first, then each parameter's in the map's key order; that order is
  // the order of the argument text.
  CollectArgumentItems(kBehaviorArgumentPrefix + XPathLiteral(strBehavior) + kKeyClose, strBehaviorValue);
  for (const auto& parameter : mapParameters)
    CollectArgumentItems(kParameterArgumentPrefix + XPathLiteral(parameter.first) + kKeyClose, parameter.second);

  std::string strArguments = BuildArguments();
  // One unsafe value anywhere empties the whole command, although the text was fully built.
  if (m_bUnsafeValue) return InstallerCommand();
  if (!command.m_strArgs.empty() && !strArguments.empty()) command.m_strArgs += kArgumentSeparator;
  command.m_strArgs += strArguments;
  // Normalized last, so an MSI package moves ahead of the entry's and the behavior's arguments: an
  // executable "setup.msi" with "/q" becomes the engine with the install switch, "setup.msi", the
  // separator, then "/q".
  command.NormalizeMsiCommand();
  return command;
}

// Steps 2 to 8 of the build: the installer entry for this process. False,
// with a level-3 line, when the model's entries contradict each other.
bool InstallerDescription::ChooseEntry(InstallerCommand& command) {
  TraceScope trace(L"InstallerDescription::ChooseEntry", GetTraceSinks());
  std::vector<std::string> vValues;
  m_xml.SelectValues(kEntryCountQuery, vValues);
  // The count query must return one or two values; none or more than two fail.
  if (vValues.empty() || vValues.size() > 2) {
    trace.Log(kLevelError, std::wstring(kBadEntryCount));
    return false;
  }
  // The 64-bit entry is checked but never chosen: the builder is not told
  // the architecture it builds for.
  InstallerCommand result64, result32, result86, resultNoArchitecture;
  bool bFound64 = false, bFound32 = false, bFound86 = false, bFoundNoArch = false;
  // Each reader fails on duplicates of its own architecture, and the first failure stops the rest.
  if (!ReadArchEntry(kExe64Query, kArgs64Query, kEntryArgs64Separator, kTwoEntries64, result64, bFound64) ||
      !ReadArchEntry(kExe32Query, kArgs32Query, kEntryArgsSeparator, kTwoEntries32, result32, bFound32) ||
      !ReadArchEntry(kExe86Query, kArgs86Query, kEntryArgsSeparator, kTwoEntries86, result86, bFound86) ||
      !ReadNoArchEntry(resultNoArchitecture, bFoundNoArch))
    return false;
  // Only all three together contradict; with two, 32 is preferred over 86 and 86 over no
  // architecture, so 32 plus none picks 32.
  if (bFound32 && bFound86 && bFoundNoArch) {
    trace.Log(kLevelError, std::wstring(kAllEntries));
    return false;
  }
  // When only the 64-bit entry exists, the command stays empty and the build still goes on.
  if (bFound32)
    command = result32;
  else if (bFound86)
    command = result86;
  else if (bFoundNoArch)
    command = resultNoArchitecture;
  return true;
}

bool InstallerDescription::ReadArchEntry(const char* pExeQuery, const char* pArgsQuery, const char* pSeparator,
                                         const wchar_t* pTooMany, InstallerCommand& command, bool& bFound) {
  TraceScope trace(L"InstallerDescription::ReadArchEntry", GetTraceSinks());
  std::vector<std::string> vExe;
  m_xml.SelectValues(pExeQuery, vExe);
  // Two executables for one architecture are a contradiction.
  if (vExe.size() >= 2) {
    trace.Log(kLevelError, std::wstring(pTooMany));
    return false;
  }
  // No entry of this architecture is not an error; bFound stays false.
  if (vExe.size() != 1) return true;
  bFound = true;
  command.m_strExe = vExe.front();
  std::vector<std::string> vArgs;
  m_xml.SelectValues(pArgsQuery, vArgs);
  // Every argument value is joined, with the 64-bit entry's own separator where given.
  for (const std::string& strArg : vArgs) JoinTo(command.m_strArgs, strArg, pSeparator);
  return true;
}

// The entry without architecture. Its executable and arguments are read from
// that very entry, so an entry lacking one never borrows another's.
bool InstallerDescription::ReadNoArchEntry(InstallerCommand& command, bool& bFound) {
  TraceScope trace(L"InstallerDescription::ReadNoArchEntry", GetTraceSinks());
  std::vector<NodeInfo> vEntries;
  m_xml.SelectNodes(kEntryQuery, vEntries);
  int nCount = 0;
  std::size_t nPosition = 0;
  // Entries with an architecture are skipped; the position of the last one without is kept.
  for (std::size_t i = 0; i < vEntries.size(); ++i) {
    if (vEntries[i].HasAttribute(kArchAttribute)) continue;
    ++nCount;
    nPosition = i;
  }
  if (nCount > 1) {
    trace.Log(kLevelError, std::wstring(kTwoEntriesNoArch));
    return false;
  }
  if (nCount == 0) return true;
  std::string strEntry = kPositionOpen;
  // XPath positions start at 1, so the third entry (i = 2) becomes position 3.
  AppendValue(strEntry, nPosition + 1);
  std::vector<std::string> vExe, vArgs;
  // An entry without an executable counts as not found.
  if (!m_xml.SelectValues((strEntry + kPositionExeSuffix).c_str(), vExe) || vExe.empty()) return true;
  bFound = true;
  command.m_strExe = vExe.front();
  m_xml.SelectValues((strEntry + kPositionArgsSuffix).c_str(), vArgs);
  // Only the first arguments value is taken, unlike the architecture entries, which join all of
  // theirs.
  command.m_strArgs = vArgs.empty() ? "" : vArgs.front();
  return true;
}

void InstallerDescription::CollectArgumentItems(const std::string& strPrefix, const std::string& strValue) {
  TraceScope trace(L"InstallerDescription::CollectArgumentItems", GetTraceSinks());
  std::string strQuery = strPrefix + kSingleArgumentSuffix;
  std::vector<NodeInfo> vNodes;
  if (!m_xml.SelectNodesByValue(strQuery, &vNodes)) trace.Log(kLevelTrace, kNoArguments + ToWide(strQuery));
  // Single argument elements become loose items; container trees are grouped below.
  for (const NodeInfo& node : vNodes) AddArgumentItem(node, strValue);

  std::string strTreeQuery = strPrefix + kContainerTreeSuffix;
  std::vector<std::vector<NodeInfo>> vTrees;
  if (!m_xml.SelectNodeTrees(strTreeQuery, vTrees)) trace.Log(kLevelTrace, kNoContainers + ToWide(strTreeQuery));
  GroupContainers(vTrees, strValue);
}

void InstallerDescription::AddArgumentItem(const NodeInfo& node, const std::string& strValue) {
  m_vArgumentItems.push_back(FlaggedItem(node, strValue));
}

// A tree whose container text matches an existing container with members adds its members there,
// so one container shared by a behavior and parameters becomes one argument; a container without
// members is never matched.
void InstallerDescription::GroupContainers(std::vector<std::vector<NodeInfo>>& vTrees, const std::string& strValue) {
  for (const std::vector<NodeInfo>& vTree : vTrees) {
    std::string strName = FindContainer(vTree);
    ArgumentContainer* pExisting = nullptr;
    for (ArgumentContainer& container : m_vArgumentContainers) {
      if (!container.m_vItems.empty() && container.m_container.m_node.InnerText == strName) {
        pExisting = &container;
        break;
      }
    }
    if (pExisting != nullptr) {
      AppendToContainer(*pExisting, vTree, strValue);
      continue;
    }
    ArgumentContainer container;
    for (const NodeInfo& node : vTree) {
      if (node.Name == kContainerElement)
        container.m_container = ArgumentItem{node, kPlaceholder};
      else if (node.Name == kMemberElement)
        container.m_vItems.push_back(FlaggedItem(node, strValue));
    }
    m_vArgumentContainers.push_back(container);
  }
}

std::string InstallerDescription::FindContainer(const std::vector<NodeInfo>& vTree) const {
  for (const NodeInfo& node : vTree)
    if (node.Name == kContainerElement) return node.InnerText;
  // A tree without a container element groups under the empty name.
  return "";
}

void InstallerDescription::AppendToContainer(ArgumentContainer& container, const std::vector<NodeInfo>& vTree,
                                             const std::string& strValue) {
  for (const NodeInfo& node : vTree)
    if (node.Name == kMemberElement) container.m_vItems.push_back(FlaggedItem(node, strValue));
}

std::string InstallerDescription::BuildArguments() {
  std::string strArguments;
  for (ArgumentItem& item : m_vArgumentItems) JoinTo(strArguments, BuildArgument(item), kArgumentSeparator);
  for (ArgumentContainer& container : m_vArgumentContainers)
    JoinTo(strArguments, BuildContainerArgument(container), kArgumentSeparator);
  return strArguments;
}

std::string InstallerDescription::BuildArgument(ArgumentItem& item) {
  TraceScope trace(L"InstallerDescription::BuildArgument", GetTraceSinks());
  NodeInfo& node = item.m_node;
  std::string strValue = item.m_strValue;
  // The value is checked before any cut; an unsafe value only marks the build, which still
  // completes.
  if (!CheckValue(strValue)) m_bUnsafeValue = true;
  if (IsFlagSet(node, kCutFlagAttribute)) {
    // Cutting erases from the last cut character to the end; a value without one stays whole.
    std::string::size_type nCut = strValue.find_last_of(kCutCharacters);
    if (nCut != std::string::npos) strValue.erase(nCut);
  }
  std::string strText;
  // The element's inner text is written only together with a prefix.
  if (node.HasAttribute(kPrefixAttribute)) strText += node.m_mapAttributes[kPrefixAttribute] + node.InnerText;
  if (node.HasAttribute(kSwitchAttribute)) strText += node.m_mapAttributes[kSwitchAttribute];
  // With a wrap attribute, missing wrap-open or wrap-close attributes are inserted into the item's
  // node as empty texts and add nothing.
  if (node.HasAttribute(kWrapAttribute))
    strText += node.m_mapAttributes[kWrapOpenAttribute] + strValue + node.m_mapAttributes[kWrapCloseAttribute];
  else if (node.Name == kQuotedElement)
    strText += kQuoteOpen + strValue + kQuoteClose;
  else
    strText += strValue;
  return strText;
}

std::string InstallerDescription::BuildContainerArgument(ArgumentContainer& container) {
  TraceScope trace(L"InstallerDescription::BuildContainerArgument", GetTraceSinks());
  std::string strContainerText = BuildArgument(container.m_container);
  std::string strOptionValueText;
  for (ArgumentItem& item : container.m_vItems) JoinTo(strOptionValueText, BuildArgument(item), kMemberSeparator);
  // Members are joined with the member separator; only the first placeholder in the container's
  // text is replaced.
  return ReplaceFirst(strContainerText, kPlaceholder, strOptionValueText);
}

// The installer gets its arguments as one text that is split the Windows way.
bool InstallerDescription::CheckValue(const std::string& strValue) {
  TraceScope trace(L"InstallerDescription::CheckValue", GetTraceSinks());
  bool bSafe = IsSafeQuotedValue(strValue);
  if (!bSafe) trace.Log(kLevelError, kUnsafeValue + ToWide(strValue));
  return bSafe;
}

// The arguments are taken as given, without the value check or MSI normalization; only the first
// payload executable is used.
InstallerCommand InstallerDescription::GetPayloadCommand(std::string strArguments) {
  TraceScope trace(L"InstallerDescription::GetPayloadCommand", GetTraceSinks());
  std::vector<std::string> vExe;
  m_xml.SelectValues(kPayloadExeQuery, vExe);
  if (vExe.empty()) {
    trace.Log(kLevelError, std::wstring(kNoPayloadExe));
    return InstallerCommand();
  }
  InstallerCommand command;
  command.m_strExe = vExe.front();
  command.m_strArgs = strArguments;
  return command;
}

std::string InstallerDescription::BehaviorCommandList() {
  std::map<std::string, std::string> mapParameters;
  // Every supported parameter gets the sample value, so each listed command shows all parameters
  // together.
  for (const std::string& strParameter : GetSupportedParameters()) mapParameters[strParameter] = kSampleParameterValue;
  std::string strList;
  for (const std::string& strBehavior : GetSupportedBehaviors()) {
    InstallerCommand command = GetInstallerCommand(strBehavior, kSampleBehaviorValue, mapParameters);
    // The behavior's name right-aligned in its column, never cut.
    strList += kListLineStart;
    // Shorter names are padded on the left; longer ones are written whole and push the rest of the
    // line right.
    if (strBehavior.size() < static_cast<std::size_t>(kListNameWidth)) {
      strList.append(kListNameWidth - strBehavior.size(), ' ');
    }
    strList += strBehavior + kListNameEnd + command.m_strExe + kListArgsStart + command.m_strArgs + '\n';
  }
  return strList;
}
