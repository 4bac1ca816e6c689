// Volumes with labels, as the platform exposes its folder to the library:
// a volume that appears while the library waits for it, found by its label,
// and the folder through which its files are read.
//
// With a machine profile the volumes come from its volumes.txt (a label, a
// backing folder, and how many looks miss it before it appears). Without
// one they are the labelled block devices of /dev/disk/by-label; a volume
// that is mounted is read where it is mounted (/proc/self/mountinfo), one
// that is not is mounted read-only, without set-id programs, devices or
// execution, in a private folder of its own, detached at once and read
// through its open root until Close.
// Formats: docs/machine-profile.md.
//
// A watch only reports volumes that were not there when it started, so a
// volume that was present before the platform was asked to expose its
// folder never counts as the platform's.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/system/HeldFolder.h"

namespace platform {

constexpr const char* kVolumesProfileFile = "volumes.txt";

struct LabelledVolume {
  std::string sLabel;   // the whole label
  std::string sSource;  // the backing folder (profile) or the device's path
};

// Where the block device sDevice is mounted with its whole file system;
// false when it is not.
bool FindDeviceMountPoint(const std::string& sDevice, std::string& sMountPoint);

class VolumeWatch {
 public:
  VolumeWatch() = default;
  ~VolumeWatch();
  VolumeWatch(const VolumeWatch&) = delete;
  VolumeWatch& operator=(const VolumeWatch&) = delete;

  // Notes the volumes that are there now (this is the first look).
  void Start();
  // One further look: the labelled volumes that are there now and were not
  // at Start. False when the volumes cannot be listed at all.
  bool ListNew(std::vector<LabelledVolume>& volumes);
  // The folder holding a listed volume's files; a device that is not
  // mounted is mounted here first, in a private folder, and at once
  // detached and its folder removed: sRoot is then the path of the root's
  // open descriptor, valid until Close. False when it cannot be reached.
  bool Expose(const LabelledVolume& volume, std::string& sRoot);
  // Closes the roots of what Expose mounted (the file systems go with them).
  void Close();

 private:
  bool ListAll(std::vector<LabelledVolume>& volumes);

  bool m_bStarted = false;
  std::uint32_t m_nLooks = 0;
  std::set<std::string> m_before;       // label and source of each volume at Start
  std::vector<HeldFolder> m_openRoots;  // roots of the detached mounts Expose made
};

}  // namespace platform
