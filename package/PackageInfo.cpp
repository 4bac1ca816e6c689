/*
 * Loads the package description from a file, or from the embedded resource when the path is empty,
 * and reads it once into the PackageInfoData fields and the per-system OS records. The constructor
 * accepts the document only when it loads, keeps the root rule and parses; otherwise it logs and
 * throws XmlException. Parse runs fixed readers in a set order. ReadLanguages must come after
 * ReadOsDetails because it walks the OS records that ReadOsDetails created. A value the document
 * lacks is logged at trace level and leaves the member at its default.
 */
#include "package/PackageInfo.h"

#include <algorithm>

#include "common/Convert.h"
#include "common/Trace.h"
#include "package/PackageTexts.h"
#include "package/ResourceData.h"

using namespace infotext;

PackageInfo::PackageInfo(std::string strPath) {
  TraceScope trace(L"PackageInfo::PackageInfo", GetTraceSinks());
  bool bLoaded = strPath.empty() ? LoadEmbeddedDescription(m_xml, kResourceName, kPrefix)
                                 : m_xml.LoadFile(strPath.c_str(), kPrefix);
  // The checks short-circuit in order: the root rule is checked only on a loaded document, and
  // Parse runs only after the rule holds. For the embedded document the logged path is empty.
  if (!bLoaded || !m_xml.KeepsRootRule(descriptionrules::Description::kPackageInfo) || !Parse()) {
    trace.Log(kLevelError, kLoadFailed + ToWide(strPath));
    // LoadError is appended after ": " only when it has text.
    throw XmlException(m_xml.LoadError().empty() ? std::string(kLoadFailedMessage)
                                                 : kLoadFailedMessage + std::string(": ") + m_xml.LoadError());
  }
}

PackageInfo::~PackageInfo() { m_vOsDetails.clear(); }

bool PackageInfo::Parse() {
  TraceScope trace(L"PackageInfo::Parse", GetTraceSinks());
  // Cleared because ReadSystemDetails appends. An empty document returns false here, which makes
  // the constructor throw.
  m_vSystemDetails.clear();
  if (m_xml.IsEmpty()) {
    trace.Log(kLevelError, std::wstring(kNoDocument));
    return false;
  }
  ReadTexts();
  ReadConstituentDetails();
  ReadReleaseAttributes();
  std::string strInfo3;
  if (FirstValue(kInfo3Query, strInfo3))
    m_strInfo3 = strInfo3;
  else
    trace.Log(kLevelTrace, std::wstring(kNoInfo3));
  ReadOsDetails();
  ReadLanguages();
  ReadFlag();
  ReadSystemDetails();
  return true;
}

// True when the query matched; the value is set only when there is one.
bool PackageInfo::FirstValue(const char* pQuery, std::string& strValue) {
  std::vector<std::string> vValues;
  if (!m_xml.SelectValues(pQuery, vValues)) return false;
  if (!vValues.empty()) strValue = vValues.front();
  return true;
}

// True when the query gave a value of the attribute.
bool PackageInfo::FirstAttribute(const char* pQuery, const char* pAttribute, std::string& strValue) {
  // The return value of SelectAttributeValues is ignored; an empty result alone means the
  // attribute is missing.
  std::vector<std::string> vValues;
  m_xml.SelectAttributeValues(pQuery, vValues, pAttribute);
  if (vValues.empty()) return false;
  strValue = vValues.front();
  return true;
}

void PackageInfo::ReadTexts() {
  TraceScope trace(L"PackageInfo::ReadTexts", GetTraceSinks());
  if (!FirstValue(kNameQuery, m_strName)) trace.Log(kLevelTrace, std::wstring(kNoName));
  if (!FirstValue(kInfo2Query, m_strInfo2)) trace.Log(kLevelTrace, std::wstring(kNoInfo2));
  std::vector<std::string> vValues;
  // When a query fails, the member keeps its previous content.
  if (m_xml.SelectValues(kDevicesQuery, vValues))
    m_vDevices = vValues;
  else
    trace.Log(kLevelTrace, std::wstring(kNoDevices));
  if (m_xml.SelectValues(kOsListQuery, vValues))
    m_vOperatingSystems = vValues;
  else
    trace.Log(kLevelTrace, std::wstring(kNoOsList));
}

void PackageInfo::ReadConstituentDetails() {
  std::vector<std::string> vDetails;
  std::vector<NodeInfo> vNodes;
  m_xml.SelectNodes(kConstituentQuery, vNodes);
  for (NodeInfo& node : vNodes) {
    // A constituent without a key queries the empty key. Each detail becomes "value (key)": detail
    // Audio of key A1 gives "Audio (A1)". Constituents sharing a key would yield the same texts
    // again, and the find keeps only the first of each.
    std::string strKey =
        node.HasAttribute(kConstituentKeyAttribute) ? node.m_mapAttributes[kConstituentKeyAttribute] : "";
    std::vector<std::string> vValues;
    m_xml.SelectValues((kConstituentPrefix + XPathLiteral(strKey) + kConstituentSuffix).c_str(), vValues);
    for (const std::string& strValue : vValues) {
      std::string strText = strValue + kConstituentJoin + kConstituentKeyOpen + strKey + kConstituentKeyClose;
      if (std::find(vDetails.begin(), vDetails.end(), strText) == vDetails.end()) vDetails.push_back(strText);
    }
  }
  m_vConstituentDetails = vDetails;
}

void PackageInfo::ReadReleaseAttributes() {
  TraceScope trace(L"PackageInfo::ReadReleaseAttributes", GetTraceSinks());
  const struct {
    const char* pAttribute;
    std::string* pMember;
    const wchar_t* pMissing;
  } fields[] = {
      {kInfo1Attribute, &m_strInfo1, kNoInfo1},
      {kInfo5Attribute, &m_strInfo5, kNoInfo5},
      {kInfo4Attribute, &m_strInfo4, kNoInfo4},
      {kReleaseIdAttribute, &m_strReleaseId, kNoReleaseId},
  };
  // Each attribute is read from the first release element on its own, so one missing attribute
  // does not stop the others.
  for (const auto& field : fields)
    if (!FirstAttribute(kReleaseQuery, field.pAttribute, *field.pMember))
      trace.Log(kLevelTrace, std::wstring(field.pMissing));
}

// Grows the list with default records, whose numbers are -1, so columns of different lengths still
// line up by index. A column longer than the name list creates unnamed records.
OsDetail& PackageInfo::OsRecord(std::size_t nIndex) {
  while (m_vOsDetails.size() <= nIndex) m_vOsDetails.push_back(OsDetail());
  return m_vOsDetails[nIndex];
}

// The n-th value of each column goes to the n-th record.
void PackageInfo::ReadOsDetails() {
  TraceScope trace(L"PackageInfo::ReadOsDetails", GetTraceSinks());
  std::vector<std::string> vNames;
  // Missing names are only logged; the number columns are still read.
  if (!m_xml.SelectAttributeValues(kOsQuery, vNames, kOsNameAttribute) || vNames.empty())
    trace.Log(kLevelTrace, std::wstring(kNoOsNames));
  for (std::size_t i = 0; i < vNames.size(); ++i) OsRecord(i).m_strName = vNames[i];
  ReadOsColumn(kOsMajorAttribute, &OsDetail::m_nMajorVersion);
  ReadOsColumn(kOsMinorAttribute, &OsDetail::m_nMinorVersion);
  ReadOsColumn(kOsSpMajorAttribute, &OsDetail::m_nServicePackMajor);
  ReadOsColumn(kOsSpMinorAttribute, &OsDetail::m_nServicePackMinor);
}

void PackageInfo::ReadOsColumn(const char* pAttribute, int OsDetail::*pNumber) {
  TraceScope trace(L"PackageInfo::ReadOsColumn", GetTraceSinks());
  std::vector<std::string> vValues;
  if (!m_xml.SelectAttributeValues(kOsQuery, vValues, pAttribute)) {
    trace.Log(kLevelTrace, kNoOsColumn + ToWide(std::string(pAttribute)));
    return;
  }
  // The pointer to member picks which number field of record i receives the i-th value.
  for (std::size_t i = 0; i < vValues.size(); ++i) ParseValue(vValues[i], OsRecord(i).*pNumber);
}

void PackageInfo::ReadLanguages() {
  TraceScope trace(L"PackageInfo::ReadLanguages", GetTraceSinks());
  bool bAny = false;
  // XPath positions start at 1, hence k starts at 1 and fills record k-1. The third os element is
  // queried as the language prefix, then 3, then the suffix. Only positions that have a record are
  // asked.
  for (std::size_t k = 1; k <= m_vOsDetails.size(); ++k) {
    std::string strQuery = kLanguagePrefix;
    AppendValue(strQuery, k);
    strQuery += kLanguageSuffix;
    std::vector<std::string> vLanguages;
    if (!m_xml.SelectAttributeValues(strQuery.c_str(), vLanguages, kLanguageAttribute)) continue;
    m_vOsDetails[k - 1].m_vLanguages = vLanguages;
    bAny = bAny || !vLanguages.empty();
  }
  if (!bAny) trace.Log(kLevelTrace, std::wstring(kNoLanguages));
}

void PackageInfo::ReadFlag() {
  std::vector<std::string> vValues;
  if (!m_xml.SelectAttributeValues(kFlagQuery, vValues, kFlagAttribute)) return;
  // Only the first value counts, and only an exact "yes". A failed query leaves the flag at its
  // default false.
  m_bFlag = !vValues.empty() && vValues.front() == kFlagExpected;
}

void PackageInfo::ReadSystemDetails() {
  std::vector<NodeInfo> vSystems;
  m_xml.SelectNodes(kSystemQuery, vSystems);
  for (NodeInfo& system : vSystems) {
    SystemDetail detail;
    if (system.HasAttribute(kSystemKeyAttribute)) detail.m_strFirst = system.m_mapAttributes[kSystemKeyAttribute];
    if (system.HasAttribute(kSystemSecondAttribute))
      detail.m_strSecond = system.m_mapAttributes[kSystemSecondAttribute];
    std::vector<NodeInfo> vIds;
    // Ids and descriptions are found through the system's id attribute; a system without one
    // queries the empty id.
    m_xml.SelectNodesByValue(kSystemIdPrefix + XPathLiteral(detail.m_strFirst) + kSystemIdSuffix, &vIds);
    // Ids skip sysid elements that have no value attribute, while descriptions take the inner text
    // of each one. The two lists therefore line up by position only when every sysid has a value.
    for (NodeInfo& id : vIds)
      if (id.HasAttribute(kSystemIdAttribute)) detail.m_vSystemIds.push_back(id.m_mapAttributes[kSystemIdAttribute]);
    std::vector<NodeInfo> vDescriptions;
    m_xml.SelectNodesByValue(kSystemDescriptionPrefix + XPathLiteral(detail.m_strFirst) + kSystemDescriptionSuffix,
                             &vDescriptions);
    for (const NodeInfo& description : vDescriptions) detail.m_vSystemDescriptions.push_back(description.InnerText);
    m_vSystemDetails.push_back(detail);
  }
}
