/*
 * Turns the operating-system record into the library's OS code and product class.
 * OsInfoHolder::EnsureCreated makes one OsInfo and runs DetectOsCode on it. DetectOsCode reads the
 * record through GetOsVersionFromWmi, which gets the platform record via RunWmiQuery and splits
 * its version text with SplitVersion. ChooseCode then maps major, minor and product type onto a
 * code, and ProductClassOf groups that code into workstation or server.
 */
#include "sysmgmt/OsInfo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/windows/OsRecord.h"

namespace sysmgmt {

namespace {

// Product type 1 picks the workstation half of a pair; every other value, including 0 from an
// unread record, picks the other half.
constexpr std::uint8_t kProductTypeWorkstation = 1;

struct CodePair {
  std::int32_t nWorkstation;
  std::int32_t nOther;
};

// Returns false only for a major version other than 5, 6 or 10, and then leaves nCode as it was. A
// known major with an unknown minor returns true with kOsUnknown. Example: 6.1 with product type 1
// gives kOs61Workstation, and with type 3 gives kOs61Server.
bool ChooseCode(const OsVersionRecord& record, std::int32_t& nCode) {
  bool bWorkstation = record.nProductType == kProductTypeWorkstation;
  CodePair pair{kOsUnknown, kOsUnknown};
  switch (record.nMajor) {
    case 10:
      if (record.nMinor == 0) pair = {kOs10Workstation, kOs10Server};
      break;
    case 6:
      if (record.nMinor == 3) pair = {kOs63Workstation, kOs63Server};
      if (record.nMinor == 2) pair = {kOs62Workstation, kOs62Server};
      if (record.nMinor == 1) pair = {kOs61Workstation, kOs61Server};
      if (record.nMinor == 0) pair = {kOs60Workstation, kOs60Server};
      break;
    case 5: {
      if (record.nMinor == 2) {
        platform::OsRecord os;
        // For 5.2 both halves get the same code, chosen by the platform record's R2 value. A
        // record that cannot be read counts as not R2.
        bool bR2 = platform::QueryOsRecord(os) && os.nServerR2 != 0;
        pair.nWorkstation = pair.nOther = bR2 ? kOs52ServerR2 : kOs52;
      }
      if (record.nMinor == 1) pair = {kOs51, kOs51};
      if (record.nMinor == 0) pair = {kOs50, kOs50};
      break;
    }
    default:
      return false;  // any other major version writes nothing
  }
  nCode = bWorkstation ? pair.nWorkstation : pair.nOther;
  return true;
}

// Codes outside both lists, such as kOsUnknown, fall to the unknown class.
std::int32_t ProductClassOf(std::int32_t nCode) {
  switch (nCode) {
    case kOs10Workstation:
    case kOs63Workstation:
    case kOs62Workstation:
    case kOs61Workstation:
    case kOs60Workstation:
    case kOs51:
    case kOs50:
      return kProductClassWorkstation;
    case kOs10Server:
    case kOs63Server:
    case kOs62Server:
    case kOs61Server:
    case kOs60Server:
    case kOs52ServerR2:
    case kOs52:
      return kProductClassServer;
    default:
      return kProductClassUnknown;
  }
}

}  // namespace

WideString OsInfo::GetVersionText() const {
  WideString sText;
  sText.AppendNumber(m_nMajor);
  sText += ".";
  sText.AppendNumber(m_nMinor);
  sText += ".";
  sText.AppendNumber(m_nServicePackMajor);
  sText += ".";
  sText.AppendNumber(m_nServicePackMinor);
  return sText;
}

bool OsInfo::DetectOsCode() {
  OsVersionRecord record;
  // A failed read leaves all-zero fields. Major 0 then makes ChooseCode fail, so the code and
  // class keep their earlier values while m_nDetected is still set to 1.
  if (!GetOsVersionFromWmi(&record)) record = OsVersionRecord();
  m_nMajor = static_cast<std::int32_t>(record.nMajor);
  m_nMinor = static_cast<std::int32_t>(record.nMinor);
  m_nServicePackMajor = record.nServicePackMajor;
  m_nServicePackMinor = record.nServicePackMinor;
  m_nDetected = 1;
  std::int32_t nCode = m_nOsCode;
  if (ChooseCode(record, nCode)) {
    m_nOsCode = nCode;
    m_nProductClass = ProductClassOf(nCode);
  }
  return true;
}

bool OsInfoHolder::EnsureCreated() {
  // Detection runs only when no object is held; later calls reuse the first result until Release
  // deletes it and nulls the pointer.
  if (!m_pInfo) {
    m_pInfo = new OsInfo();
    m_pInfo->DetectOsCode();
  }
  return true;
}

void OsInfoHolder::Release() {
  delete m_pInfo;
  m_pInfo = nullptr;
}

bool GetOsVersionFromWmi(OsVersionRecord* pRecord) {
  if (!pRecord) return false;
  WideString sVersion;
  std::uint16_t nSpMajor = 0, nSpMinor = 0;
  std::uint8_t nProductType = 0;
  if (!RunWmiQuery(sVersion, nSpMajor, nSpMinor, nProductType)) return false;
  std::vector<std::int32_t> parts;
  if (!SplitVersion(sVersion, u'.', parts) || parts.size() != 3) return false;
  pRecord->nMajor = static_cast<std::uint32_t>(parts[0]);
  pRecord->nMinor = static_cast<std::uint32_t>(parts[1]);
  pRecord->nBuild = static_cast<std::uint32_t>(parts[2]);
  pRecord->nServicePackMajor = nSpMajor;
  pRecord->nServicePackMinor = nSpMinor;
  pRecord->nProductType = nProductType;
  pRecord->nSuiteMask = 0;
  return true;
}

bool RunWmiQuery(WideString& sVersion, std::uint16_t& nServicePackMajor, std::uint16_t& nServicePackMinor,
                 std::uint8_t& nProductType) {
  platform::OsRecord record;
  if (!platform::QueryOsRecord(record)) return false;
  sVersion = WideString(record.sVersion.c_str(), kEncodingUtf8);
  // The masks keep only the low 16 or 8 bits of the wider record fields.
  nServicePackMajor = static_cast<std::uint16_t>(record.nServicePackMajor & 0xFFFF);
  nServicePackMinor = static_cast<std::uint16_t>(record.nServicePackMinor & 0xFFFF);
  nProductType = static_cast<std::uint8_t>(record.nProductType & 0xFF);
  return true;
}

bool SplitVersion(const WideString& sText, char16_t cSeparator, std::vector<std::int32_t>& parts) {
  parts.clear();
  std::size_t nStart = 0;
  for (;;) {
    // When no separator remains, nEnd is npos, so substr takes the rest of the text and the loop
    // ends after this piece.
    std::size_t nEnd = sText.find(cSeparator, nStart);
    std::string sPiece = WideString(sText.substr(nStart, nEnd - nStart)).ToNarrow();
    errno = 0;
    char* pEnd = nullptr;
    long n = std::strtol(sPiece.c_str(), &pEnd, 10);
    // strtol skips leading white space and accepts a sign, so " 7" and "-1" pass. "7a", an empty
    // piece as in "10..0", or a value beyond int fails the whole split, and parts keeps the pieces
    // read so far.
    if (sPiece.empty() || *pEnd != '\0' || pEnd == sPiece.c_str() || errno != 0 || n < INT_MIN || n > INT_MAX) {
      return false;
    }
    parts.push_back(static_cast<std::int32_t>(n));
    if (nEnd == std::u16string::npos) return true;
    nStart = nEnd + 1;
  }
}

}  // namespace sysmgmt
