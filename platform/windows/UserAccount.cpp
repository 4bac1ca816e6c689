/*
 * Reports administrator rights: a parsable admin value in the profile's user.txt decides when
 * present, otherwise an effective user id of 0 does.
 */
#include "platform/windows/UserAccount.h"

#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/windows/MachineProfile.h"

namespace platform {

bool IsUserAnAdmin() {
  std::map<std::string, std::string> settings;
  std::uint32_t nAdmin = 0;
  if (ReadMachineProfileSettings(kUserProfileFile, settings) && ParseProfileNumber(settings["admin"], nAdmin)) {
    return nAdmin != 0;
  }
  return geteuid() == 0;
}

}  // namespace platform
