/*
 * Turns an SDDL text into a SecurityDescriptor holding a POSIX mode and control bits. ParseSddl
 * checks the "D:" prefix and the DACL flags, then passes each parenthesised entry to AceMode,
 * which splits it on semicolons and maps its rights (through RightsBits) and its SID to mode bits.
 * The conversion call copies a parsed result into a heap descriptor, which the caller frees with
 * FreeSecurityDescriptor. SetSecurityDescriptorControl may afterwards change only the protected
 * bit.
 */
#include "platform/system/Security.h"

#include <string>
#include <vector>

#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"

namespace platform {
namespace {

// Permission bits (rwx) of an SDDL rights text; false for one we do not know.
bool RightsBits(const std::wstring& sRights, unsigned& nBits) {
  if (sRights == L"FA" || sRights == L"GA")
    nBits = 7;
  else if (sRights == L"FR" || sRights == L"GR")
    nBits = 5;
  else if (sRights == L"FX" || sRights == L"GX")
    nBits = 1;
  else if (sRights == L"FW" || sRights == L"GW")
    nBits = 2;
  else
    return false;
  return true;
}

// The mode bits one "(A;flags;rights;;;sid)" entry grants.
bool AceMode(const std::wstring& sAce, unsigned& nMode) {
  std::vector<std::wstring> fields(1);
  for (wchar_t ch : sAce) {
    if (ch == L';')
      fields.emplace_back();
    else
      fields.back() += ch;
  }
  unsigned nBits = 0;
  // An entry needs exactly six fields: "A;;FR;;;BU" splits into A, "", FR, "", "", BU. Any other
  // type, such as "D", fails the whole parse.
  if (fields.size() != 6 || fields[0] != L"A" || !RightsBits(fields[2], nBits)) return false;
  const std::wstring& sSid = fields[5];
  // Owner SIDs put the bits in the owner triple, while broad groups copy them into both group and
  // other. FR for BU therefore gives 055.
  if (sSid == L"OW" || sSid == L"SY" || sSid == L"BA" || sSid == L"CO")
    nMode = nBits << 6;
  else if (sSid == L"BU" || sSid == L"AU" || sSid == L"WD" || sSid == L"IU")
    nMode = (nBits << 3) | nBits;
  else
    return false;
  return true;
}

bool ParseSddl(const std::wstring& sSddl, SecurityDescriptor& descriptor) {
  if (sSddl.compare(0, 2, L"D:") != 0) return false;
  std::size_t nPos = 2;
  while (nPos < sSddl.size() && sSddl[nPos] != L'(') {
    if (sSddl[nPos] == L'P')
      descriptor.m_nControl |= kSeDaclProtected;
    else if (sSddl[nPos] != L'A' && sSddl[nPos] != L'I')
      return false;  // AI, AR flags
    ++nPos;
  }
  while (nPos < sSddl.size()) {
    if (sSddl[nPos] != L'(') return false;
    std::size_t nEnd = sSddl.find(L')', nPos);
    if (nEnd == std::wstring::npos) return false;
    unsigned nMode = 0;
    if (!AceMode(sSddl.substr(nPos + 1, nEnd - nPos - 1), nMode)) return false;
    // Entries are combined by OR, so "(A;;FA;;;OW)(A;;FR;;;BU)" gives 0755.
    descriptor.m_nMode |= nMode;
    nPos = nEnd + 1;
  }
  return true;
}

}  // namespace

bool ConvertStringSecurityDescriptorToSecurityDescriptor(const wchar_t* pSddl, std::uint32_t nRevision,
                                                         SecurityDescriptor** ppDescriptor, std::uint32_t* pSize) {
  SecurityDescriptor descriptor;
  if (!pSddl || !ppDescriptor || nRevision != kSddlRevision1 || !ParseSddl(pSddl, descriptor)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  *ppDescriptor = new SecurityDescriptor(descriptor);
  if (pSize) *pSize = sizeof(SecurityDescriptor);
  return true;
}

bool SetSecurityDescriptorControl(SecurityDescriptor* pDescriptor, std::uint16_t nBitsOfInterest,
                                  std::uint16_t nBitsToSet) {
  if (!pDescriptor || (nBitsOfInterest & ~kSeDaclProtected) != 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // Bits outside nBitsOfInterest are kept as they were; inside it, nBitsToSet decides each bit.
  pDescriptor->m_nControl =
      static_cast<std::uint16_t>((pDescriptor->m_nControl & ~nBitsOfInterest) | (nBitsToSet & nBitsOfInterest));
  return true;
}

void FreeSecurityDescriptor(SecurityDescriptor* pDescriptor) { delete pDescriptor; }

}  // namespace platform
