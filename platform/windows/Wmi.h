// A small management-query facade: the answers the program asks of the
// management service, the operating-system record, the raw SMBIOS structure
// table and the method of the BIOS calling interface's class, reached
// through the same steps as on Windows (process security, locator,
// connection to a namespace, proxy security, query or instance enumeration,
// the next object, its properties; for the method the class object, its
// input parameters, their values and the call).
//
// Linux has no such service. The operating-system record comes from the
// machine profile's os.txt (platform/windows/OsRecord.h); the SMBIOS table from the
// profile's smbios.bin, or without a profile from the firmware's table in
// /sys; the BIOS calling interface's method from the profile's bios.txt
// (platform/windows/BiosInterface.h), whose class has an instance only when that file
// exists. The profile's wmi.txt can make any one step fail with a result
// code of its choice, or hand a property back with the wrong type. Formats:
// docs/machine-profile.md. Only these three classes exist; anything else is
// answered as the service answers an unknown namespace, class or query.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/windows/Com.h"

namespace platform {

// Result codes of the facade besides the failures of platform/errors/ErrorCodes.h.
constexpr HResult kWbemSNoMoreObjects = 1;                                // Next: the enumeration is at its end
constexpr HResult kCoENotInitialized = static_cast<HResult>(0x800401F0);  // the component runtime is not initialised
constexpr HResult kRpcETooLate = static_cast<HResult>(0x80010119);        // process security is initialised already

constexpr std::uint32_t kClsctxInprocServer = 0x1;
constexpr std::uint32_t kClsctxAll = 0x17;
constexpr std::int32_t kWbemFlagForwardOnly = 0x20;
constexpr std::int32_t kWbemInfinite = -1;
constexpr std::uint32_t kRpcAuthnWinNt = 10;
constexpr std::uint32_t kRpcAuthzNone = 0;
constexpr std::uint32_t kRpcAuthnLevelCall = 3;
constexpr std::uint32_t kRpcImpLevelImpersonate = 3;
constexpr std::uint32_t kRpcAuthnLevelConnect = 2;
constexpr std::int32_t kWbemFlagReturnWbemComplete = 0;
constexpr std::int32_t kWbemFlagConnectUseMaxWait = 0x80;

// Variant types of a property value.
constexpr std::uint16_t kVtEmpty = 0;
constexpr std::uint16_t kVtI4 = 3;
constexpr std::uint16_t kVtUi1 = 17;
constexpr std::uint16_t kVtBstr = 8;
constexpr std::uint16_t kVtArrayUi1 = 0x2011;  // an array of bytes

// The published names of the two classes this facade answers.
constexpr const wchar_t* kWmiOsNamespace = L"ROOT\\CIMV2";
constexpr const wchar_t* kWmiOsQueryLanguage = L"WQL";
constexpr const wchar_t* kWmiOsQuery = L"SELECT * FROM Win32_OperatingSystem";
constexpr const wchar_t* kWmiSmbiosNamespace = L"ROOT\\WMI";
constexpr const wchar_t* kWmiSmbiosClass = L"MSSmBios_RawSMBiosTables";
constexpr const wchar_t* kWmiSmbiosProperty = L"SMBiosData";

// The BIOS calling interface's class: one instance, one method. Its input
// parameters are four bytes, a 32-bit count and a byte array; its output
// parameters a status, a count one above the number of data bytes, and a
// byte array whose element 0 precedes the data.
constexpr const wchar_t* kWmiBiosNamespace = L"ROOT\\WMI";
constexpr const wchar_t* kWmiBiosClass = L"BiosCallInterface";
constexpr const wchar_t* kWmiBiosMethod = L"SendBiosRequest";
constexpr const wchar_t* kWmiBiosPathProperty = L"__RELPATH";
constexpr const wchar_t* kWmiBiosNameProperty = L"InstanceName";
constexpr const wchar_t* kWmiBiosInstancePath = L"BiosCallInterface.InstanceName=\"BIOS0\"";
constexpr const wchar_t* kWmiBiosInstanceName = L"BIOS0";
constexpr const wchar_t* kWmiBiosRequestClass = L"RequestClass";      // byte: request byte 0
constexpr const wchar_t* kWmiBiosFlags = L"Flags";                    // byte
constexpr const wchar_t* kWmiBiosReplySize = L"ReplyBufferSize";      // byte
constexpr const wchar_t* kWmiBiosSelector = L"Selector";              // byte: request byte 1
constexpr const wchar_t* kWmiBiosInputLength = L"InputDataLength";    // 32-bit: bytes in InputData
constexpr const wchar_t* kWmiBiosInputData = L"InputData";            // byte array, optional
constexpr const wchar_t* kWmiBiosStatus = L"Status";                  // 32-bit
constexpr const wchar_t* kWmiBiosOutputLength = L"OutputDataLength";  // 32-bit
constexpr const wchar_t* kWmiBiosOutputData = L"OutputData";          // byte array

constexpr const char* kWmiProfileFile = "wmi.txt";
constexpr const char* kSmbiosProfileFile = "smbios.bin";

// One property value: the field that nType names is set.
struct WmiValue {
  std::uint16_t nType = kVtEmpty;
  std::int32_t nNumber = 0;
  std::wstring sText;
  std::vector<std::uint8_t> bytes;
};

// One object of a class: its properties by name (names compare as written).
class WmiObject {
 public:
  // kWbemNotFound for an unknown name; pCimType, when given, receives the
  // value's variant type.
  HResult Get(const std::wstring& sName, WmiValue& value, std::uint16_t* pCimType) const;
  // Sets a value. A method's input parameters take only the parameters the
  // method declares (else kWbemNotFound), each of its declared type (else
  // kWbemTypeMismatch).
  HResult Put(const std::wstring& sName, const WmiValue& value);

 private:
  friend class WmiEnumerator;
  friend class WmiClassObject;
  friend class WmiServices;
  std::wstring m_sNamespace;
  std::map<std::wstring, WmiValue> m_properties;
  std::map<std::wstring, std::uint16_t> m_declared;  // input parameters: name and type
};

// A class definition, the way to its methods' parameters.
class WmiClassObject {
 public:
  // The method's input-parameter object, with no values set.
  HResult GetMethod(const std::wstring& sMethod, WmiObject& inParameters) const;

 private:
  friend class WmiServices;
  std::wstring m_sNamespace;
  std::wstring m_sClass;
};

// The objects a query or an enumeration gave, handed out one at a time.
class WmiEnumerator {
 public:
  // One object and nReturned 1; at the end kWbemSNoMoreObjects and 0.
  HResult Next(std::int32_t nTimeout, WmiObject& object, std::uint32_t& nReturned);

 private:
  friend class WmiServices;
  std::wstring m_sNamespace;
  std::vector<std::map<std::wstring, WmiValue>> m_objects;
  std::size_t m_nNext = 0;
};

// A connection to one namespace.
class WmiServices {
 public:
  HResult SetProxyBlanket(std::uint32_t nAuthn, std::uint32_t nAuthz, std::uint32_t nAuthnLevel,
                          std::uint32_t nImpLevel);
  HResult ExecQuery(const std::wstring& sLanguage, const std::wstring& sQuery, std::int32_t nFlags,
                    WmiEnumerator& enumerator);
  HResult CreateInstanceEnum(const std::wstring& sClass, std::int32_t nFlags, WmiEnumerator& enumerator);
  // The class object by its name.
  HResult GetObject(const std::wstring& sPath, std::int32_t nFlags, WmiClassObject& object);
  // Calls a method on the instance the path names; outParameters receives
  // its results. A call the interface refuses is a failure (kWbemFailed).
  HResult ExecMethod(const std::wstring& sObjectPath, const std::wstring& sMethod, std::int32_t nFlags,
                     const WmiObject& inParameters, WmiObject& outParameters);

 private:
  friend class WmiLocator;
  std::wstring m_sNamespace;
};

// The locator: the way in. Create needs the component runtime initialised
// on the calling thread (platform/windows/Com.h).
class WmiLocator {
 public:
  HResult Create(std::uint32_t nContext);
  HResult ConnectServer(const std::wstring& sNamespace, WmiServices& services);

 private:
  bool m_bCreated = false;
};

// The process's security for the service. The first call in the process
// sets it; every later one answers kRpcETooLate, as the system does.
HResult CoInitializeSecurity(std::int32_t nAuthnServices, std::uint32_t nAuthnLevel, std::uint32_t nImpLevel,
                             std::uint32_t nCapabilities);

}  // namespace platform
