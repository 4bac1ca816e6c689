/*
 * Builds PackageRunner's display values from the package info that m_pPackageInfo points to,
 * picking each field by a PackageInfo member-function pointer. Two helpers turn the narrow text
 * into CString and log each value with a prefix under the getter's own trace scope. One returns
 * the single value and the other appends each item to the caller's list. When m_pPackageInfo is
 * null, every getter yields an empty CString or adds nothing.
 */
#include <string>
#include <vector>

#include "common/Convert.h"
#include "common/Trace.h"
#include "package/PackageInfo.h"
#include "runner/PackageRunner.h"
#include "runner/RunnerTexts.h"

using namespace runnertext;

namespace {

// One display text: the package's narrow text, logged and handed over.
CString HandOver(const wchar_t* pScope, const wchar_t* pPrefix, const std::string& strText) {
  TraceScope trace(pScope, GetTraceSinks());
  CString strResult = ToCString(strText);
  // The logged line is the prefix followed by the converted text, so an empty value logs only the
  // prefix.
  trace.Log(kLevelTrace, pPrefix + strResult);
  return strResult;
}

// One display list: every item appended to the caller's list, each logged.
void HandOverList(const wchar_t* pScope, const wchar_t* pPrefix, const std::vector<std::string>& vItems,
                  CList<CString>& list) {
  TraceScope trace(pScope, GetTraceSinks());
  for (const std::string& strItem : vItems) {
    CString strText = ToCString(strItem);
    trace.Log(kLevelTrace, pPrefix + strText);
    // Items are appended at the tail, and whatever the caller's list already held stays in front
    // of them.
    list.AddTail(strText);
  }
}

template <typename TGetter>
std::string Read(const PackageInfo* pInfo, TGetter getter) {
  // With no package info the getter is never called, and an empty string is handed over instead.
  return pInfo ? (pInfo->*getter)() : std::string();
}

template <typename TGetter>
std::vector<std::string> ReadList(const PackageInfo* pInfo, TGetter getter) {
  // The list counterpart of Read: with no package info the result is an empty vector, so no line
  // is logged or appended.
  return pInfo ? (pInfo->*getter)() : std::vector<std::string>();
}

}  // namespace

CString PackageRunner::GetPackageName() {
  return HandOver(runnerscope::kGetPackageName, kNamePrefix, Read(m_pPackageInfo, &PackageInfo::GetName));
}

// This text comes from GetInfo1 and is logged with the title prefix.
CString PackageRunner::GetDisplayTextB() {
  return HandOver(runnerscope::kGetDisplayTextB, kTitlePrefix, Read(m_pPackageInfo, &PackageInfo::GetInfo1));
}

CString PackageRunner::GetReleaseId() {
  return HandOver(runnerscope::kGetReleaseId, kReleasePrefix, Read(m_pPackageInfo, &PackageInfo::GetReleaseId));
}

CString PackageRunner::GetVendorVersion() {
  return HandOver(runnerscope::kGetVendorVersion, kVendorPrefix, Read(m_pPackageInfo, &PackageInfo::GetInfo4));
}

// The value comes from GetInfo5 and is logged with the maker prefix.
CString PackageRunner::GetZelkVersion() {
  return HandOver(runnerscope::kGetZelkVersion, kMakerPrefix, Read(m_pPackageInfo, &PackageInfo::GetInfo5));
}

CString PackageRunner::GetDisplayTextC() {
  return HandOver(runnerscope::kGetDisplayTextC, kSummaryPrefix, Read(m_pPackageInfo, &PackageInfo::GetInfo2));
}

CString PackageRunner::GetPageText() {
  return HandOver(runnerscope::kGetPageText, kPagePrefix, Read(m_pPackageInfo, &PackageInfo::GetInfo3));
}

void PackageRunner::GetDevices(CList<CString>& list) {
  HandOverList(runnerscope::kGetDevices, kDevicePrefix, ReadList(m_pPackageInfo, &PackageInfo::GetDevices), list);
}

void PackageRunner::GetOperatingSystems(CList<CString>& list) {
  HandOverList(runnerscope::kGetOperatingSystems, kOsPrefix,
               ReadList(m_pPackageInfo, &PackageInfo::GetOperatingSystems), list);
}

void PackageRunner::GetConstituentDetails(CList<CString>& list) {
  HandOverList(runnerscope::kGetConstituentDetails, kDetailPrefix,
               ReadList(m_pPackageInfo, &PackageInfo::GetConstituentDetails), list);
}
