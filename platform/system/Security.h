// Security descriptors and attributes, as far as folder creation uses them.
//
// A descriptor is built from an SDDL text whose DACL grants access to SIDs;
// here it becomes the POSIX mode of the folder it is given to. The owner
// side (OW, SY, BA, CO) maps to the owner bits, the broad groups (BU, AU,
// WD, IU) to the group and other bits; rights FA/GA give rwx, FR/GR r-x,
// FX/GX --x, FW/GW -w-. Deny entries, SACLs and other SIDs are refused, so a
// text this layer cannot honour fails to convert instead of being loosened.
// A protected DACL (control bit 0x1000) means the mode is set exactly,
// whatever the process's umask.
#pragma once

#include <cstdint>

namespace platform {

constexpr std::uint32_t kSddlRevision1 = 1;
constexpr std::uint16_t kSeDaclProtected = 0x1000;

struct SecurityDescriptor {
  unsigned m_nMode = 0;          // permission bits the descriptor grants
  std::uint16_t m_nControl = 0;  // control bits, e.g. kSeDaclProtected
};

struct SecurityAttributes {
  std::uint32_t nLength = sizeof(SecurityAttributes);
  SecurityDescriptor* pSecurityDescriptor = nullptr;
  bool bInheritHandle = false;
};

// Builds a descriptor from an SDDL text; the caller frees it with
// FreeSecurityDescriptor. False (last error set) for a text or revision that
// cannot be honoured.
bool ConvertStringSecurityDescriptorToSecurityDescriptor(const wchar_t* pSddl, std::uint32_t nRevision,
                                                         SecurityDescriptor** ppDescriptor, std::uint32_t* pSize);
bool SetSecurityDescriptorControl(SecurityDescriptor* pDescriptor, std::uint16_t nBitsOfInterest,
                                  std::uint16_t nBitsToSet);
void FreeSecurityDescriptor(SecurityDescriptor* pDescriptor);

}  // namespace platform
