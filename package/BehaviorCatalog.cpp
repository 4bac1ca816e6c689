/*
 * Loads the command-line model, from the embedded description or a given file, reads it into
 * behaviors, parameters and two lookup tables, and matches a parsed command line against them. The
 * constructor throws XmlException when loading or the root check fails, then reads behaviors,
 * parameters and the result table in that order. MatchBehavior takes the first behavior whose
 * required options are all given and whose excluded options are all absent, and fills the value
 * maps that GetBehaviorValue reads. The lookups answer only from tables built at load.
 */
#include "package/BehaviorCatalog.h"

#include <cctype>
#include <vector>

#include "common/Convert.h"
#include "common/Trace.h"
#include "package/PackageTexts.h"
#include "package/ResourceData.h"

using namespace catalogtext;

namespace {

std::string AttributeOr(NodeInfo& node, const char* pName, const std::string& strDefault) {
  // operator[] runs only after the check, so a missing attribute adds no empty entry to the map.
  return node.HasAttribute(pName) ? node.m_mapAttributes[pName] : strDefault;
}

Option MakeOption(NodeInfo& node) {
  // Only an exact match with kValueYes makes the option take a value; a missing attribute means it
  // takes none.
  bool bRequiresValue = node.HasAttribute(kValueAttribute) && node.m_mapAttributes[kValueAttribute] == kValueYes;
  return Option(node.InnerText, bRequiresValue);
}

template <typename TItem>
void ReadCommonAttributes(NodeInfo& node, TItem& item) {
  // Read without a check: both callers skip nodes without a name before calling.
  item.m_strName = node.m_mapAttributes[kNameAttribute];
  item.m_strCapabilityBit = AttributeOr(node, kCapabilityAttribute, "");
  item.m_strSupport = AttributeOr(node, kSupportAttribute, kDefaultSupport);
}

}  // namespace

std::string ToLowerText(const std::string& strText) {
  std::string strLower(strText);
  // Goes through unsigned char, since tolower on a negative char other than EOF is undefined;
  // other bytes change only as the current C locale says.
  for (char& ch : strLower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return strLower;
}

Option::Option(const std::string& strKey, bool bRequiresValue)
    : m_strKey(ToLowerText(strKey)), m_bRequiresValue(bRequiresValue) {}

BehaviorCatalog::BehaviorCatalog(const std::string& strPath) {
  TraceScope trace(L"BehaviorCatalog::BehaviorCatalog", GetTraceSinks());
  // An empty path loads the embedded description; any other is read as a file.
  bool bLoaded = strPath.empty() ? LoadEmbeddedDescription(m_xml, kResourceName, kPrefix)
                                 : m_xml.LoadFile(strPath.c_str(), kPrefix);
  // A document that loads but does not keep the command-line model's root rule fails the same way
  // as one that does not load.
  if (!bLoaded || !m_xml.KeepsRootRule(descriptionrules::Description::kCommandLineModel)) {
    trace.Log(kLevelError, kLoadFailed + ToWide(strPath));
    // The load error follows after ": " only when there is one.
    throw XmlException(m_xml.LoadError().empty() ? std::string(kLoadFailedMessage)
                                                 : kLoadFailedMessage + std::string(": ") + m_xml.LoadError());
  }
  trace.Log(kLevelTrace, std::wstring(kLoaded));
  ReadBehaviors();
  ReadParameters();
  ReadResultTable();
}

// Each behavior and parameter is read with its own options in one pass over
// the catalog: a query per name would make the start-up time grow with the
// square of their number.
void BehaviorCatalog::ReadBehaviors() {
  std::vector<std::vector<NodeInfo>> vTrees;
  m_xml.SelectNodeTrees(kBehaviorQuery, vTrees);
  for (std::vector<NodeInfo>& vTree : vTrees) {
    // Each tree starts with the behavior node itself, with its descendants after it.
    NodeInfo& node = vTree.front();
    if (!node.HasAttribute(kNameAttribute)) continue;
    Behavior behavior;
    ReadCommonAttributes(node, behavior);
    for (std::size_t i = 1; i < vTree.size(); ++i) {
      NodeInfo& option = vTree[i];
      // Only option elements count, and one whose require attribute is neither known value, or is
      // missing, joins neither list.
      if (option.Name != kOptionElement) continue;
      std::string strRequire = AttributeOr(option, kRequireAttribute, "");
      if (strRequire == kRequireGiven)
        behavior.AddValidOption(MakeOption(option));
      else if (strRequire == kRequireAbsent)
        behavior.AddInvalidOption(MakeOption(option));
    }
    m_behaviors.push_back(behavior);
  }
}

void BehaviorCatalog::ReadParameters() {
  std::vector<std::vector<NodeInfo>> vTrees;
  m_xml.SelectNodeTrees(kParameterQuery, vTrees);
  for (std::vector<NodeInfo>& vTree : vTrees) {
    NodeInfo& node = vTree.front();
    if (!node.HasAttribute(kNameAttribute)) continue;
    Parameter parameter;
    ReadCommonAttributes(node, parameter);
    for (std::size_t i = 1; i < vTree.size(); ++i) {
      // A parameter takes every option element under it, whatever its require attribute says.
      if (vTree[i].Name == kOptionElement) parameter.AddOption(MakeOption(vTree[i]));
    }
    m_parameters.push_back(parameter);
  }
}

void BehaviorCatalog::ReadResultTable() {
  // The codes by id, read once; a result takes its code only when exactly
  // one code carries that id.
  std::vector<NodeInfo> vCodes;
  m_xml.SelectNodes(kCodeQuery, vCodes);
  std::map<std::string, std::vector<std::string>> mapCodes;
  for (NodeInfo& code : vCodes) {
    // Codes without an id are skipped; codes sharing an id gather in one list so they can be
    // counted below.
    if (code.HasAttribute(kCodeIdAttribute)) mapCodes[code.m_mapAttributes[kCodeIdAttribute]].push_back(code.InnerText);
  }
  std::vector<NodeInfo> vNodes;
  m_xml.SelectNodes(kResultQuery, vNodes);
  for (NodeInfo& node : vNodes) {
    if (!node.HasAttribute(kKeyAttribute)) continue;
    // The pair table is filled whether or not the code reference resolves; insert keeps the first
    // text for a repeated key.
    if (node.HasAttribute(kPairKeyAttribute) && node.HasAttribute(kPairTextAttribute))
      m_mapAttributePairs.insert({node.m_mapAttributes[kPairKeyAttribute], node.m_mapAttributes[kPairTextAttribute]});
    // A missing reference attribute reads as empty and matches only codes whose id is empty.
    auto it = mapCodes.find(node.m_mapAttributes[kReferenceAttribute]);
    // An id carried by two codes gives nothing; one carried by a single code maps the key to that
    // code's text.
    if (it != mapCodes.end() && it->second.size() == 1)
      m_mapReferenceTexts.insert({node.m_mapAttributes[kKeyAttribute], it->second.front()});
  }
}

std::string BehaviorCatalog::MatchBehavior(const std::map<std::string, std::string>& mapCommandLine) {
  // Option names are compared in lower case; their values keep their case.
  std::map<std::string, std::string> mapGiven;
  // Where two names differ only in case, the first in map order is kept, since insert does not
  // overwrite.
  for (const auto& entry : mapCommandLine) mapGiven.insert({ToLowerText(entry.first), entry.second});
  auto isGiven = [&mapGiven](const Option& option) { return mapGiven.count(option.m_strKey) != 0; };

  const Behavior* pWinner = nullptr;
  // Catalog order decides: the first behavior that fits wins. One with no valid options fits any
  // command line that lacks its invalid ones.
  for (const Behavior& behavior : m_behaviors) {
    bool bAllValid = true, bAnyInvalid = false;
    for (const Option& option : behavior.m_validOptions) bAllValid = bAllValid && isGiven(option);
    for (const Option& option : behavior.m_invalidOptions) bAnyInvalid = bAnyInvalid || isGiven(option);
    if (bAllValid && !bAnyInvalid) {
      pWinner = &behavior;
      break;
    }
  }
  if (pWinner == nullptr) return "";

  // Each valid option of the winner is given here, so each is recorded with its value from the
  // command line, which may be empty.
  for (const Option& option : pWinner->m_validOptions)
    if (isGiven(option)) m_mapBehaviorOptionValues.insert({option.m_strKey, mapGiven[option.m_strKey]});

  // A parameter is taken when every one of its options is given, and one with no options always
  // is; its value is that of the last value-taking option, else empty.
  for (const Parameter& parameter : m_parameters) {
    bool bTaken = true;
    std::string strValue;
    for (const Option& option : parameter.m_options) {
      if (!isGiven(option))
        bTaken = false;
      else if (option.m_bRequiresValue)
        strValue = mapGiven[option.m_strKey];
    }
    if (bTaken) m_mapParameterValues.insert({parameter.m_strName, strValue});
  }

  // Every option on the command line must be accounted for.
  if (m_mapBehaviorOptionValues.size() + m_mapParameterValues.size() < mapGiven.size()) {
    m_mapBehaviorOptionValues.clear();
    m_mapParameterValues.clear();
    return "";
  }
  return pWinner->m_strName;
}

std::string BehaviorCatalog::GetBehaviorValue() const {
  // The first non-empty value in order of the lowered option names.
  for (const auto& entry : m_mapBehaviorOptionValues)
    if (!entry.second.empty()) return entry.second;
  return "";
}

std::string BehaviorCatalog::LookupReferenceText(const std::string& strKey) const {
  auto it = m_mapReferenceTexts.find(strKey);
  return it == m_mapReferenceTexts.end() ? "" : it->second;
}

std::string BehaviorCatalog::ReverseLookupReferenceText(const std::string& strText) const {
  // With several keys for one text, the first key in key order is answered.
  for (const auto& entry : m_mapReferenceTexts)
    if (entry.second == strText) return entry.first;
  return "";
}

std::string BehaviorCatalog::LookupAttributePair(const std::string& strKey) const {
  auto it = m_mapAttributePairs.find(strKey);
  if (it != m_mapAttributePairs.end()) return it->second;
  // A strKey that is not a key but appears as a text is answered unchanged: with pair "k" to "v",
  // "k" gives "v", "v" gives "v", anything else gives empty.
  for (const auto& entry : m_mapAttributePairs)
    if (entry.second == strKey) return strKey;
  return "";
}

bool BehaviorCatalog::GetHelpData(const std::string& strName, HelpEntry& entry) {
  TraceScope trace(L"BehaviorCatalog::GetHelpData", GetTraceSinks());
  std::vector<std::string> vValues;
  // The name goes into the query through XPathLiteral; the entry exists only when the existence
  // query yields a value.
  if (!m_xml.SelectValues((kHelpPrefix + XPathLiteral(strName) + kHelpExistsSuffix).c_str(), vValues) ||
      vValues.empty())
    return false;
  const std::pair<const char*, CString*> fields[] = {
      {kHelpUsageSuffix, &entry.m_strOption},
      {kHelpDescriptionSuffix, &entry.m_strDescription},
      {kHelpExampleSuffix, &entry.m_strExample},
      {kHelpNoteSuffix, &entry.m_strNote},
  };
  for (const auto& field : fields) {
    std::vector<std::string> vField;
    m_xml.SelectValues((kHelpPrefix + XPathLiteral(strName) + field.first).c_str(), vField);
    // Only a field's first value is used, appended to what the entry already holds; a missing
    // field leaves it unchanged.
    if (!vField.empty()) *field.second += ToCString(vField.front());
  }
  return true;
}
