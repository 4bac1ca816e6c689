/*
 * Finds labelled volumes that appear after a watch starts and gives a folder through which their
 * files are read. Each ListAll call is one look, taken from the machine profile's volumes.txt or
 * from /dev/disk/by-label; Start records the label and source of what is there, and ListNew
 * reports only what was not. Expose turns a listed volume into a root: a profile folder as it is,
 * a mounted device at its mount point, or a device it mounts itself and holds open until Close.
 */
#include "platform/windows/Volumes.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <utility>

#include "platform/windows/MachineProfile.h"
#include "platform/system/FileSystem.h"
#include "platform/text/TextPieces.h"
#include "platform/system/WholeFiles.h"

namespace platform {
namespace {

// "MAJOR:MINOR", each in decimal.
bool ParseDeviceNumbers(const std::string& sText, unsigned& nMajor, unsigned& nMinor) {
  const std::size_t nColon = sText.find(':');
  if (nColon == std::string::npos) return false;
  auto parse = [](const std::string& sDigits, unsigned& nValue) {
    // At most nine digits, so the strtoul result always fits an unsigned.
    if (sDigits.empty() || sDigits.size() > 9 || sDigits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    nValue = static_cast<unsigned>(std::strtoul(sDigits.c_str(), nullptr, 10));
    return true;
  };
  return parse(sText.substr(0, nColon), nMajor) && parse(sText.substr(nColon + 1), nMinor);
}

constexpr const char* kByLabelFolder = "/dev/disk/by-label";
constexpr const char* kMountInfo = "/proc/self/mountinfo";
constexpr const char* kFileSystems = "/proc/filesystems";
constexpr const char* kPollsSuffix = ".polls";
constexpr const char* kOwnDescriptors = "/proc/self/fd/";
constexpr const char* kMountFolderPrefix = "/sysmgmt-volume-XXXXXX";
constexpr std::uint32_t kDefaultPolls = 1;

// Label and source together: the same label on another device counts as a different volume.
std::string Key(const LabelledVolume& volume) { return volume.sLabel + '\n' + volume.sSource; }

// udev writes unsafe characters of a label as \xNN.
std::string DecodeLabel(const std::string& sName) {
  std::string sLabel;
  for (std::size_t i = 0; i < sName.size(); ++i) {
    // E.g. "My\x20Disk" decodes to "My Disk".
    if (sName[i] == '\\' && i + 3 < sName.size() && sName[i + 1] == 'x') {
      char* pEnd = nullptr;
      std::string sHex = sName.substr(i + 2, 2);
      long nValue = std::strtol(sHex.c_str(), &pEnd, 16);
      if (pEnd && *pEnd == '\0') {
        sLabel += static_cast<char>(nValue);
        i += 3;
        continue;
      }
    }
    sLabel += sName[i];
  }
  return sLabel;
}

// mountinfo writes blanks and backslashes in paths as \ooo.
std::string DecodeMountPath(const std::string& sText) {
  std::string sPath;
  for (std::size_t i = 0; i < sText.size(); ++i) {
    bool bOctal = sText[i] == '\\' && i + 3 < sText.size();
    // Exactly three octal digits must follow, e.g. "/mnt/my\040disk" becomes "/mnt/my disk".
    for (std::size_t k = 1; bOctal && k <= 3; ++k) bOctal = sText[i + k] >= '0' && sText[i + k] <= '7';
    if (bOctal) {
      sPath += static_cast<char>(std::strtol(sText.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      sPath += sText[i];
    }
  }
  return sPath;
}

}  // namespace

// A mount's source is only a text (tmpfs, proc, or a path that resolves
// against whatever folder is current), so the mount is matched by the
// device number mountinfo gives, never by resolving its source.
bool FindDeviceMountPoint(const std::string& sDevice, std::string& sMountPoint) {
  struct stat st;
  // Only a block device has a device number to match against mountinfo's major:minor field.
  if (stat(sDevice.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  std::string sTable;
  if (!ReadWholeFile(kMountInfo, sTable)) return false;
  for (const std::string& sLine : SplitLines(sTable)) {
    // id, parent, major:minor, root, mount point, ...
    std::vector<std::string> vFields = SplitWords(sLine);
    // A root other than "/" is a bind of a folder inside the file system rather than the whole of
    // it; the first whole mount found is used.
    if (vFields.size() < 5 || vFields[3] != "/") continue;
    unsigned nMajor = 0, nMinor = 0;
    if (!ParseDeviceNumbers(vFields[2], nMajor, nMinor)) continue;
    const std::string& sPoint = vFields[4];
    if (nMajor == major(st.st_rdev) && nMinor == minor(st.st_rdev)) {
      sMountPoint = DecodeMountPath(sPoint);
      return true;
    }
  }
  return false;
}

namespace {

// The file-system types the kernel can mount from a device.
std::vector<std::string> DeviceFileSystems() {
  std::vector<std::string> types;
  std::string sTable;
  if (!ReadWholeFile(kFileSystems, sTable)) return types;
  for (const std::string& sLine : SplitLines(sTable)) {
    // Types marked nodev need no device, so they are not tried on one; the other lines carry just
    // the type name after leading blanks.
    if (sLine.rfind("nodev", 0) == 0) continue;
    std::vector<std::string> vFields = SplitWords(sLine);
    if (!vFields.empty()) types.push_back(vFields[0]);
  }
  return types;
}

std::string TempFolder() {
  const char* pValue = std::getenv("TMPDIR");
  // TMPDIR is used only when absolute; trailing slashes are trimmed, e.g. "/var/tmp//" becomes
  // "/var/tmp".
  std::string sFolder = pValue && *pValue == '/' ? pValue : "/tmp";
  while (sFolder.size() > 1 && sFolder.back() == '/') sFolder.pop_back();
  return sFolder;
}

}  // namespace

VolumeWatch::~VolumeWatch() { Close(); }

bool VolumeWatch::ListAll(std::vector<LabelledVolume>& volumes) {
  // Each call is one look: Start's is the first, each ListNew's the next.
  ++m_nLooks;
  if (HasMachineProfile()) {
    std::map<std::string, std::string> settings;
    // With a profile but no volumes.txt the listing succeeds and is empty.
    if (!ReadMachineProfileSettings(kVolumesProfileFile, settings)) return true;  // no volumes at all
    const std::string sSuffix = kPollsSuffix;
    for (const auto& entry : settings) {
      const std::string& sKey = entry.first;
      if (sKey.size() > sSuffix.size() && sKey.compare(sKey.size() - sSuffix.size(), sSuffix.size(), sSuffix) == 0)
        continue;
      std::uint32_t nPolls = kDefaultPolls;
      auto itPolls = settings.find(sKey + kPollsSuffix);
      if (itPolls != settings.end()) ParseProfileNumber(itPolls->second, nPolls);
      // A volume appears only once the looks exceed its count: with the default 1 it is absent at
      // Start and present from the first ListNew; with a count of 3 it shows on the third ListNew.
      if (m_nLooks > nPolls) volumes.push_back({sKey, entry.second});
    }
    return true;
  }
  std::vector<std::string> names;
  // Without the by-label folder nothing can be listed, so the look fails; entries whose link does
  // not resolve are skipped.
  if (!ListFolder(kByLabelFolder, names)) return false;
  for (const std::string& sName : names) {
    std::string sDevice;
    if (ResolveExistingPath(std::string(kByLabelFolder) + "/" + sName, sDevice))
      volumes.push_back({DecodeLabel(sName), sDevice});
  }
  return true;
}

void VolumeWatch::Start() {
  m_before.clear();
  m_nLooks = 0;
  m_bStarted = true;
  std::vector<LabelledVolume> volumes;
  // A failed listing leaves the before set empty, so every volume found later counts as new.
  ListAll(volumes);
  for (const LabelledVolume& volume : volumes) m_before.insert(Key(volume));
}

bool VolumeWatch::ListNew(std::vector<LabelledVolume>& volumes) {
  // ListNew without Start starts first, so that call's own look is already the second.
  if (!m_bStarted) Start();
  std::vector<LabelledVolume> all;
  if (!ListAll(all)) return false;
  for (const LabelledVolume& volume : all) {
    if (!m_before.count(Key(volume))) volumes.push_back(volume);
  }
  return true;
}

bool VolumeWatch::Expose(const LabelledVolume& volume, std::string& sRoot) {
  if (HasMachineProfile()) {
    if (KindOf(volume.sSource, true) != EntryKind::kFolder) return false;
    sRoot = volume.sSource;
    return true;
  }
  if (FindDeviceMountPoint(volume.sSource, sRoot)) return true;
  std::string sTemplate = TempFolder() + kMountFolderPrefix;
  // mkdtemp replaces the XXXXXX of the template in place, so sTemplate then names the created
  // folder.
  if (!mkdtemp(&sTemplate[0])) return false;
  // Each device file-system type is tried read-only until one mounts; a failed mount moves on to
  // the next type.
  for (const std::string& sType : DeviceFileSystems()) {
    if (mount(volume.sSource.c_str(), sTemplate.c_str(), sType.c_str(), MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
              nullptr) != 0)
      continue;
    // Held open and detached at once, so a run killed before Close leaves
    // no mount and no folder behind; the files are read through the open
    // root, which keeps the detached file system alive until it is closed.
    HeldFolder root;
    const bool bHeld = root.Open(sTemplate);
    umount2(sTemplate.c_str(), MNT_DETACH);
    rmdir(sTemplate.c_str());
    if (!bHeld) return false;
    // E.g. descriptor 7 gives /proc/self/fd/7, a path that reaches the detached root while the
    // descriptor stays open.
    sRoot = std::string(kOwnDescriptors) + std::to_string(root.Descriptor());
    m_openRoots.push_back(std::move(root));
    return true;
  }
  rmdir(sTemplate.c_str());
  return false;
}

void VolumeWatch::Close() {
  // The look count resets with the rest, so a later Start counts its looks from one again.
  m_openRoots.clear();
  m_before.clear();
  m_bStarted = false;
  m_nLooks = 0;
}

}  // namespace platform
