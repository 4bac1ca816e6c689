// Classification of the running system into the library's operating-system
// code (0 to 16), read from the operating-system record (on Linux, the
// machine profile's os.txt; see docs/machine-profile.md).
//
// The calling interface takes its transport and its service check from this
// code. A holder reads the record anew for each use; nothing is cached
// between holders.
#pragma once

#include <cstdint>
#include <vector>

#include "sysmgmt/WideString.h"

namespace sysmgmt {

// The operating-system codes.
enum OsCode : std::int32_t {
  kOsUnknown = 0,        // not detected, or a version the table does not know
  kOs10Workstation = 1,  // 10.0, workstation
  kOs10Server = 2,       // 10.0, server or domain controller
  kOs63Workstation = 3,  // 6.3
  kOs63Server = 4,
  kOs62Workstation = 5,  // 6.2
  kOs62Server = 6,
  kOs61Workstation = 7,  // 6.1: loaded-module transport, no service check
  kOs61Server = 8,
  kOs60Server = 9,  // 6.0: server before workstation
  kOs60Workstation = 10,
  kOs52ServerR2 = 11,       // 5.2 with the "R2" system metric
  kOs52HomeServer = 12,     // 5.2 home server suite; never detected
  kOs52 = 13,               // 5.2 otherwise
  kOs52Workstation64 = 14,  // 5.2 x64 workstation; never detected
  kOs51 = 15,               // 5.1
  kOs50 = 16,               // 5.0
};

// Product classes.
constexpr std::int32_t kProductClassUnknown = 0;
constexpr std::int32_t kProductClassWorkstation = 1;
constexpr std::int32_t kProductClassServer = 2;

// The record the detection fills: the fields of an extended OS-version record.
struct OsVersionRecord {
  std::uint32_t nSize = sizeof(OsVersionRecord);
  std::uint32_t nMajor = 0;
  std::uint32_t nMinor = 0;
  std::uint32_t nBuild = 0;
  std::uint16_t nServicePackMajor = 0;
  std::uint16_t nServicePackMinor = 0;
  std::uint16_t nSuiteMask = 0;
  std::uint8_t nProductType = 0;
};

class OsInfoBase {
 public:
  virtual ~OsInfoBase() = default;
  virtual WideString GetVersionText() const = 0;
  virtual bool DetectOsCode() = 0;

  std::int32_t m_nOsCode = kOsUnknown;
  std::int32_t m_nFurtherField = 0;
  std::int32_t m_nProductClass = kProductClassUnknown;
  std::int32_t m_nDetected = 0;
  WideString m_sText;
};

class OsInfo : public OsInfoBase {
 public:
  // "major.minor.spMajor.spMinor"
  WideString GetVersionText() const override;
  // Always true; a record that cannot be read leaves code 0.
  bool DetectOsCode() override;

  std::int32_t m_nMajor = 0;
  std::int32_t m_nMinor = 0;
  std::int32_t m_nServicePackMajor = 0;
  std::int32_t m_nServicePackMinor = 0;
};

class OsInfoHolder {
 public:
  OsInfoHolder() = default;
  ~OsInfoHolder() { Release(); }
  OsInfoHolder(const OsInfoHolder&) = delete;
  OsInfoHolder& operator=(const OsInfoHolder&) = delete;

  bool EnsureCreated();
  std::int32_t GetOsCode() const { return m_pInfo ? m_pInfo->m_nOsCode : kOsUnknown; }
  std::int32_t GetProductClass() const { return m_pInfo ? m_pInfo->m_nProductClass : 0; }
  std::int32_t GetDetected() const { return m_pInfo ? m_pInfo->m_nDetected : 0; }
  std::int32_t GetFurtherField() const { return m_pInfo ? m_pInfo->m_nFurtherField : 0; }
  void Release();

 private:
  OsInfoBase* m_pInfo = nullptr;
};

bool GetOsVersionFromWmi(OsVersionRecord* pRecord);
bool RunWmiQuery(WideString& sVersion, std::uint16_t& nServicePackMajor, std::uint16_t& nServicePackMinor,
                 std::uint8_t& nProductType);
// Cuts the text at each separator and reads every piece as a decimal int;
// false when a piece is empty, not a number or out of range.
bool SplitVersion(const WideString& sText, char16_t cSeparator, std::vector<std::int32_t>& parts);

}  // namespace sysmgmt
