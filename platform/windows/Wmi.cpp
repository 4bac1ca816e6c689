/*
 * Answers WMI-style calls from local sources: the OS record, the SMBIOS table and the BIOS
 * interface. A WmiLocator, created only once COM is initialised, connects to one of three
 * namespaces; the WmiServices it fills, and each enumerator, object and class object derived from
 * it, carry that namespace along. Each call first consults wmi.txt through InjectedFailure, so a
 * profile can make one named step fail, optionally only within one namespace. The BIOS method path
 * runs GetObject, GetMethod, Put on the declared parameters, then ExecMethod, which turns them
 * into a text record for AnswerBiosRequest.
 */
#include "platform/windows/Wmi.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <iterator>

#include "platform/windows/BiosInterface.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/windows/FirmwareTable.h"
#include "platform/windows/MachineProfile.h"
#include "platform/windows/OsRecord.h"
#include "platform/text/TextCodec.h"

namespace platform {
namespace {

// Case-insensitive by towupper, character by character; e.g. L"Version" equals L"VERSION", but
// names of different length never match.
bool SameName(const std::wstring& sLeft, const std::wstring& sRight) {
  if (sLeft.size() != sRight.size()) return false;
  for (std::size_t i = 0; i < sLeft.size(); ++i) {
    if (std::towupper(static_cast<wint_t>(sLeft[i])) != std::towupper(static_cast<wint_t>(sRight[i]))) return false;
  }
  return true;
}

// The failure wmi.txt asks of this step in this namespace, else kSOk.
HResult InjectedFailure(const char* pStep, const std::wstring& sNamespace) {
  std::map<std::string, std::string> settings;
  // The settings are fetched on every call.
  if (!ReadMachineProfileSettings(kWmiProfileFile, settings)) return kSOk;
  auto itFail = settings.find("fail");
  if (itFail == settings.end() || itFail->second != pStep) return kSOk;
  auto itNamespace = settings.find("namespace");
  // The locator belongs to no namespace: a namespace limit does not spare it.
  if (itNamespace != settings.end() && !sNamespace.empty() && !SameName(Utf8ToWide(itNamespace->second), sNamespace))
    return kSOk;
  HResult hr = static_cast<HResult>(kWbemFailed);
  auto itCode = settings.find("code");
  std::uint32_t nCode = 0;
  // code is parsed as a profile number; when it is unparsable kWbemFailed stays, and a success
  // code such as 0 is also replaced by kWbemFailed.
  if (itCode != settings.end() && ParseProfileNumber(itCode->second, nCode)) hr = static_cast<HResult>(nCode);
  // A step told to fail must fail, whatever code was written.
  return Failed(hr) ? hr : static_cast<HResult>(kWbemFailed);
}

WmiValue TextValue(const std::string& sText) {
  WmiValue value;
  value.nType = kVtBstr;
  value.sText = Utf8ToWide(sText);
  return value;
}

WmiValue NumberValue(std::int32_t nNumber) {
  WmiValue value;
  value.nType = kVtI4;
  value.nNumber = nNumber;
  return value;
}

// The profile's table when a profile is set, else the firmware's.
bool ReadSmbiosTable(std::vector<std::uint8_t>& table) { return ReadSmbiosStructureTable(table); }

// A value of another type than the class publishes: text for numbers and
// byte arrays, a number for text.
WmiValue WrongType(const WmiValue& value) {
  // Text becomes the number 0; anything else becomes empty text.
  if (value.nType == kVtBstr) return NumberValue(0);
  return TextValue(std::string());
}

}  // namespace

HResult WmiObject::Get(const std::wstring& sName, WmiValue& value, std::uint16_t* pCimType) const {
  // The get fault is checked before the lookup, so it fails even for names the object lacks.
  HResult hr = InjectedFailure("get", m_sNamespace);
  if (Failed(hr)) return hr;
  auto it = m_properties.find(sName);
  if (it == m_properties.end()) return static_cast<HResult>(kWbemNotFound);
  // A type fault keeps the call successful but hands back a value of the wrong type, and pCimType
  // reports that wrong type.
  value = Failed(InjectedFailure("type", m_sNamespace)) ? WrongType(it->second) : it->second;
  if (pCimType) *pCimType = value.nType;
  return kSOk;
}

HResult WmiObject::Put(const std::wstring& sName, const WmiValue& value) {
  HResult hr = InjectedFailure("put", m_sNamespace);
  if (Failed(hr)) return hr;
  // Objects with no declared parameters accept any name and type; those filled by GetMethod accept
  // only declared names, each with its declared type.
  if (!m_declared.empty()) {
    auto it = m_declared.find(sName);
    if (it == m_declared.end()) return static_cast<HResult>(kWbemNotFound);
    if (it->second != value.nType) return static_cast<HResult>(kWbemTypeMismatch);
  }
  m_properties[sName] = value;
  return kSOk;
}

HResult WmiClassObject::GetMethod(const std::wstring& sMethod, WmiObject& inParameters) const {
  HResult hr = InjectedFailure("method", m_sNamespace);
  if (Failed(hr)) return hr;
  if (!SameName(m_sClass, kWmiBiosClass) || !SameName(sMethod, kWmiBiosMethod))
    return static_cast<HResult>(kWbemInvalidMethod);
  // The parameter object is reset, so earlier properties are dropped, and the six declared types
  // make Put reject any other name or type.
  inParameters = WmiObject();
  inParameters.m_sNamespace = m_sNamespace;
  inParameters.m_declared = {{kWmiBiosRequestClass, kVtUi1}, {kWmiBiosFlags, kVtUi1},
                             {kWmiBiosReplySize, kVtUi1},    {kWmiBiosSelector, kVtUi1},
                             {kWmiBiosInputLength, kVtI4},   {kWmiBiosInputData, kVtArrayUi1}};
  return kSOk;
}

HResult WmiEnumerator::Next(std::int32_t /*nTimeout*/, WmiObject& object, std::uint32_t& nReturned) {
  nReturned = 0;
  HResult hr = InjectedFailure("next", m_sNamespace);
  if (Failed(hr)) return hr;
  // The fault check comes before the end check, so a next fault fails even on an empty enumerator;
  // at the end nReturned stays 0.
  if (m_nNext >= m_objects.size()) return kWbemSNoMoreObjects;
  object.m_sNamespace = m_sNamespace;
  // Each object gets only its property map and the namespace; m_nNext advances by one per call.
  object.m_properties = m_objects[m_nNext++];
  nReturned = 1;
  return kSOk;
}

HResult WmiServices::SetProxyBlanket(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  // The four settings are ignored; only a proxy fault can make this fail.
  return InjectedFailure("proxy", m_sNamespace);
}

HResult WmiServices::ExecQuery(const std::wstring& sLanguage, const std::wstring& sQuery, std::int32_t /*nFlags*/,
                               WmiEnumerator& enumerator) {
  HResult hr = InjectedFailure("query", m_sNamespace);
  if (Failed(hr)) return hr;
  // Only the one OS query in the OS namespace is known; namespace, language and query text must
  // each match as a whole, case aside.
  if (!SameName(m_sNamespace, kWmiOsNamespace) || !SameName(sLanguage, kWmiOsQueryLanguage) ||
      !SameName(sQuery, kWmiOsQuery))
    return static_cast<HResult>(kWbemInvalidQuery);
  OsRecord record;
  if (!QueryOsRecord(record)) return static_cast<HResult>(kWbemNotFound);
  enumerator = WmiEnumerator();
  enumerator.m_sNamespace = m_sNamespace;
  enumerator.m_objects.push_back({{L"Version", TextValue(record.sVersion)},
                                  {L"ServicePackMajorVersion", NumberValue(record.nServicePackMajor)},
                                  {L"ServicePackMinorVersion", NumberValue(record.nServicePackMinor)},
                                  {L"BuildNumber", TextValue(record.sBuildNumber)},
                                  {L"Caption", TextValue(record.sCaption)},
                                  {L"OSArchitecture", TextValue(record.sArchitecture)},
                                  {L"ProductType", NumberValue(record.nProductType)}});
  return kSOk;
}

HResult WmiServices::CreateInstanceEnum(const std::wstring& sClass, std::int32_t /*nFlags*/,
                                        WmiEnumerator& enumerator) {
  HResult hr = InjectedFailure("query", m_sNamespace);
  if (Failed(hr)) return hr;
  if (SameName(m_sNamespace, kWmiBiosNamespace) && SameName(sClass, kWmiBiosClass)) {
    enumerator = WmiEnumerator();
    enumerator.m_sNamespace = m_sNamespace;
    // No script: the machine has no such interface, so the class has no instance.
    if (HasBiosInterface()) {
      // The instance's path property holds the same path ExecMethod accepts.
      enumerator.m_objects.push_back({{kWmiBiosPathProperty, TextValue(WideToUtf8(kWmiBiosInstancePath))},
                                      {kWmiBiosNameProperty, TextValue(WideToUtf8(kWmiBiosInstanceName))}});
    }
    return kSOk;
  }
  if (!SameName(m_sNamespace, kWmiSmbiosNamespace) || !SameName(sClass, kWmiSmbiosClass))
    return static_cast<HResult>(kWbemInvalidClass);
  enumerator = WmiEnumerator();
  enumerator.m_sNamespace = m_sNamespace;
  WmiValue table;
  table.nType = kVtArrayUi1;
  // No readable table: the class has no instance.
  if (ReadSmbiosTable(table.bytes)) enumerator.m_objects.push_back({{kWmiSmbiosProperty, table}});
  return kSOk;
}

HResult WmiServices::GetObject(const std::wstring& sPath, std::int32_t /*nFlags*/, WmiClassObject& object) {
  HResult hr = InjectedFailure("object", m_sNamespace);
  if (Failed(hr)) return hr;
  // Only the BIOS class in the BIOS namespace has a class object; anything else is not found.
  if (!SameName(m_sNamespace, kWmiBiosNamespace) || !SameName(sPath, kWmiBiosClass))
    return static_cast<HResult>(kWbemNotFound);
  object.m_sNamespace = m_sNamespace;
  object.m_sClass = kWmiBiosClass;
  return kSOk;
}

namespace {

// A byte parameter, or false when it is missing or of another type.
bool ByteParameter(const WmiObject& parameters, const wchar_t* pName, std::uint8_t& nByte) {
  WmiValue value;
  std::uint16_t nType = kVtEmpty;
  // Get's own faults apply here too, so an injected get or type failure makes every byte parameter
  // missing.
  if (Failed(parameters.Get(pName, value, &nType)) || nType != kVtUi1) return false;
  nByte = static_cast<std::uint8_t>(value.nNumber);
  return true;
}

std::string HexByte(std::uint8_t nByte) { return FormatHexBytes(&nByte, 1); }

}  // namespace

HResult WmiServices::ExecMethod(const std::wstring& sObjectPath, const std::wstring& sMethod, std::int32_t /*nFlags*/,
                                const WmiObject& inParameters, WmiObject& outParameters) {
  HResult hr = InjectedFailure("exec", m_sNamespace);
  if (Failed(hr)) return hr;
  // Without a BIOS interface the instance does not exist, in line with CreateInstanceEnum's empty
  // result.
  if (!SameName(m_sNamespace, kWmiBiosNamespace) || !SameName(sObjectPath, kWmiBiosInstancePath) || !HasBiosInterface())
    return static_cast<HResult>(kWbemNotFound);
  if (!SameName(sMethod, kWmiBiosMethod)) return static_cast<HResult>(kWbemInvalidMethod);
  std::uint8_t nClass = 0, nFlags = 0, nReplySize = 0, nSelector = 0;
  WmiValue length, data;
  std::uint16_t nLengthType = kVtEmpty;
  // The four bytes and a non-negative kVtI4 length are required; any of them missing or mistyped
  // gives invalid parameter.
  if (!ByteParameter(inParameters, kWmiBiosRequestClass, nClass) ||
      !ByteParameter(inParameters, kWmiBiosFlags, nFlags) ||
      !ByteParameter(inParameters, kWmiBiosReplySize, nReplySize) ||
      !ByteParameter(inParameters, kWmiBiosSelector, nSelector) ||
      Failed(inParameters.Get(kWmiBiosInputLength, length, &nLengthType)) || nLengthType != kVtI4 || length.nNumber < 0)
    return static_cast<HResult>(kWbemInvalidParameter);
  // The data array is left out when there is no data.
  if (Failed(inParameters.Get(kWmiBiosInputData, data, nullptr))) data = WmiValue();
  // The array must hold at least length bytes; extra bytes are allowed, and all of them go into
  // the record.
  if (data.bytes.size() < static_cast<std::size_t>(length.nNumber)) return static_cast<HResult>(kWbemInvalidParameter);
  // The record lists each parameter as name=value in a fixed order after "wmi", bytes in hex and
  // the length in decimal.
  std::string sRecord = "wmi " + WideToUtf8(kWmiBiosRequestClass) + "=" + HexByte(nClass) + " " +
                        WideToUtf8(kWmiBiosFlags) + "=" + HexByte(nFlags) + " " + WideToUtf8(kWmiBiosReplySize) + "=" +
                        HexByte(nReplySize) + " " + WideToUtf8(kWmiBiosSelector) + "=" + HexByte(nSelector) + " " +
                        WideToUtf8(kWmiBiosInputLength) + "=" + std::to_string(length.nNumber) + " " +
                        WideToUtf8(kWmiBiosInputData) + "=" + FormatHexBytes(data.bytes.data(), data.bytes.size());
  std::uint8_t nStatus = 0;
  std::vector<std::uint8_t> reply;
  // Any other BiosAnswer is reported as kWbemFailed.
  if (AnswerBiosRequest(nClass, nSelector, sRecord, nStatus, reply) != BiosAnswer::kAnswered)
    return static_cast<HResult>(kWbemFailed);
  outParameters = WmiObject();
  outParameters.m_sNamespace = m_sNamespace;
  WmiValue output;
  output.nType = kVtArrayUi1;
  // A leading zero byte, then the reply.
  output.bytes.assign(reply.size() + 1, 0);
  std::copy(reply.begin(), reply.end(), output.bytes.begin() + 1);
  // E.g. a 4-byte reply gives 5 output bytes, and OutputLength counts the leading zero: 5.
  outParameters.m_properties = {{kWmiBiosStatus, NumberValue(nStatus)},
                                {kWmiBiosOutputLength, NumberValue(static_cast<std::int32_t>(output.bytes.size()))},
                                {kWmiBiosOutputData, output}};
  return kSOk;
}

HResult CoInitializeSecurity(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  static std::atomic<bool> s_bInitialized{false};
  HResult hr = InjectedFailure("security", std::wstring());
  if (Failed(hr)) return hr;
  // exchange sets the flag and returns its old value: the first successful call gets kSOk, every
  // later one kRpcETooLate, and a failure injected before it does not use up the first call.
  return s_bInitialized.exchange(true) ? kRpcETooLate : kSOk;
}

HResult WmiLocator::Create(std::uint32_t /*nContext*/) {
  // COM must be initialised first; the locator fault cannot be reached otherwise.
  if (ComInitializationCount() == 0) return kCoENotInitialized;
  HResult hr = InjectedFailure("locator", std::wstring());
  if (Failed(hr)) return hr;
  m_bCreated = true;
  return kSOk;
}

HResult WmiLocator::ConnectServer(const std::wstring& sNamespace, WmiServices& services) {
  if (!m_bCreated) return static_cast<HResult>(kWbemFailed);
  // The connect fault is checked against the requested namespace before that namespace is
  // validated, so it can target an unknown one too.
  HResult hr = InjectedFailure("connect", sNamespace);
  if (Failed(hr)) return hr;
  if (!SameName(sNamespace, kWmiOsNamespace) && !SameName(sNamespace, kWmiSmbiosNamespace) &&
      !SameName(sNamespace, kWmiBiosNamespace))
    return static_cast<HResult>(kWbemInvalidNamespace);
  services.m_sNamespace = sNamespace;
  return kSOk;
}

}  // namespace platform
