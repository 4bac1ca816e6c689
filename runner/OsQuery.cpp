/*
 * Reads the first operating-system record from the management service and takes version text apart
 * into numbers. The query connects, sets the proxy security, runs the forward-only query and
 * fetches one object. Each setup step that fails logs its own text with the service's message. The
 * caller's outputs change only after all four properties have been read.
 */
#include "runner/OsQuery.h"

#include <climits>

#include "common/Convert.h"
#include "common/ErrorText.h"
#include "common/Trace.h"
#include "platform/windows/Wmi.h"
#include "runner/CheckTexts.h"

using namespace checktext;

namespace {

bool LogWmiFailure(TraceScope& trace, const wchar_t* pText, platform::HResult hr) {
  trace.Log(kLevelError, pText + GetWmiErrorMessage(hr));
  return false;
}

bool GetText(const platform::WmiObject& object, const wchar_t* pName, std::string& sText) {
  platform::WmiValue value;
  // Only a string-typed value is accepted; any other type returns false and leaves sText
  // untouched.
  if (platform::Failed(object.Get(pName, value, nullptr)) || value.nType != platform::kVtBstr) return false;
  sText = ToNarrow(value.sText);
  return true;
}

bool GetNumber(const platform::WmiObject& object, const wchar_t* pName, int& nNumber) {
  platform::WmiValue value;
  // Only a 32-bit integer value is accepted; a value of any other type fails the whole query.
  if (platform::Failed(object.Get(pName, value, nullptr)) || value.nType != platform::kVtI4) return false;
  nNumber = value.nNumber;
  return true;
}

}  // namespace

bool QueryOsInfoWmi(std::string& sVersion, int& nServicePackMajor, int& nServicePackMinor, std::string& sBuild) {
  TraceScope trace(kScopeQueryOsInfo, GetTraceSinks());
  platform::WmiLocator locator;
  platform::HResult hr = locator.Create(platform::kClsctxAll);
  if (platform::Failed(hr)) return LogWmiFailure(trace, kLocatorFailedText, hr);
  platform::WmiServices services;
  hr = locator.ConnectServer(platform::kWmiOsNamespace, services);
  if (platform::Failed(hr)) return LogWmiFailure(trace, kConnectFailedText, hr);
  hr = services.SetProxyBlanket(platform::kRpcAuthnWinNt, platform::kRpcAuthzNone, platform::kRpcAuthnLevelCall,
                                platform::kRpcImpLevelImpersonate);
  if (platform::Failed(hr)) return LogWmiFailure(trace, kProxyFailedText, hr);
  platform::WmiEnumerator enumerator;
  hr = services.ExecQuery(platform::kWmiOsQueryLanguage, platform::kWmiOsQuery, platform::kWbemFlagForwardOnly,
                          enumerator);
  if (platform::Failed(hr)) return LogWmiFailure(trace, kOsQueryFailedText, hr);
  platform::WmiObject object;
  std::uint32_t nReturned = 0;
  hr = enumerator.Next(platform::kWbemInfinite, object, nReturned);
  // An empty result set or a failed fetch returns false without a log line, unlike the setup steps
  // above.
  if (platform::Failed(hr) || nReturned == 0) return false;
  std::string sVersionRead, sBuildRead;
  int nMajorRead = 0, nMinorRead = 0;
  // The properties are read into locals first, so a missing or mistyped property leaves every
  // output unchanged.
  if (!GetText(object, kOsVersionProperty, sVersionRead) ||
      !GetNumber(object, kOsServicePackMajorProperty, nMajorRead) ||
      !GetNumber(object, kOsServicePackMinorProperty, nMinorRead) ||
      !GetText(object, kOsBuildNumberProperty, sBuildRead))
    return false;
  sBuild = sBuildRead;
  sVersion = sVersionRead;
  nServicePackMajor = nMajorRead;
  nServicePackMinor = nMinorRead;
  return true;
}

std::vector<std::string> SplitVersionText(const std::string& sText, char cDelimiter) {
  std::vector<std::string> vPieces;
  std::size_t nStart = 0;
  for (;;) {
    std::size_t nEnd = sText.find(cDelimiter, nStart);
    // For "10.0.19041" this gives "10", "0" and "19041". For "1..2" it gives "1", "" and "2", and
    // a trailing delimiter adds a final empty piece.
    vPieces.push_back(sText.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart));
    if (nEnd == std::string::npos) return vPieces;
    nStart = nEnd + 1;
  }
}

bool ParseDecimal(const std::string& sText, int& nValue) {
  if (sText.empty()) return false;
  long long nNumber = 0;
  for (char c : sText) {
    if (c < '0' || c > '9') return false;
    nNumber = nNumber * 10 + (c - '0');
    // The check runs after each digit, so the long long never exceeds INT_MAX*10+9 and cannot
    // overflow. "2147483647" passes and "2147483648" fails.
    if (nNumber > INT_MAX) return false;
  }
  nValue = static_cast<int>(nNumber);
  return true;
}

std::vector<int> SplitToInts(const std::string& sText, char cDelimiter) {
  std::vector<int> vNumbers;
  for (const std::string& sPiece : SplitVersionText(sText, cDelimiter)) {
    int nValue = 0;
    // Parsing stops at the first bad piece, so "10.x.5" gives only {10}. An empty text gives {},
    // because its single empty piece fails ParseDecimal.
    if (!ParseDecimal(sPiece, nValue)) break;
    vNumbers.push_back(nValue);
  }
  return vNumbers;
}
