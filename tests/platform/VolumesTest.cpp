#include "platform/windows/Volumes.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/platform/ProfileFolder.h"

namespace {

class VolumesTest : public ProfileFolderTest {};

std::vector<std::string> Labels(const std::vector<platform::LabelledVolume>& volumes) {
  std::vector<std::string> labels;
  for (const auto& volume : volumes) labels.push_back(volume.sLabel);
  return labels;
}

TEST_F(VolumesTest, OnlyVolumesThatAppearAfterTheStartAreNew) {
  std::filesystem::create_directory(m_sFolder + "/vol");
  Write("volumes.txt", "OLDVOL = " + m_sFolder +
                           "/vol\nOLDVOL.polls = 0\n"
                           "PMDATA = " +
                           m_sFolder +
                           "/vol\nPMDATA.polls = 2\n"
                           "PMDATA-2 = " +
                           m_sFolder + "/missing\n");
  platform::VolumeWatch watch;
  watch.Start();  // the first look: only OLDVOL is there
  std::vector<platform::LabelledVolume> volumes;
  ASSERT_TRUE(watch.ListNew(volumes));  // second look
  EXPECT_EQ(Labels(volumes), std::vector<std::string>{"PMDATA-2"});
  volumes.clear();
  ASSERT_TRUE(watch.ListNew(volumes));  // third look
  EXPECT_EQ(Labels(volumes), (std::vector<std::string>{"PMDATA", "PMDATA-2"}));
  std::string sRoot;
  EXPECT_TRUE(watch.Expose(volumes[0], sRoot));
  EXPECT_EQ(sRoot, m_sFolder + "/vol");
  EXPECT_FALSE(watch.Expose(volumes[1], sRoot));  // its folder does not exist
}

TEST_F(VolumesTest, NoVolumesFileMeansNoVolumes) {
  platform::VolumeWatch watch;
  watch.Start();
  std::vector<platform::LabelledVolume> volumes;
  EXPECT_TRUE(watch.ListNew(volumes));
  EXPECT_TRUE(volumes.empty());
}

}  // namespace

namespace {

// mountinfo's sources are texts such as "tmpfs" or "proc": links of those
// names in the current folder must not make a device look mounted there.
// The device is found by its number only.
TEST(VolumeMountTest, AMountIsFoundByTheDeviceNumberNeverBySourceText) {
  namespace fs = std::filesystem;
  fs::path folder = fs::temp_directory_path() / ("volume-mount-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  folder = fs::canonical(folder);
  const std::string sNode = (folder / "node").string();
  // An unmounted device number (a loop device far past any in use).
  if (mknod(sNode.c_str(), S_IFBLK | 0600, makedev(7, 250)) != 0) {
    fs::remove_all(folder);
    GTEST_SKIP() << "making a device node needs the administrator";
  }
  fs::path previous = fs::current_path();
  fs::current_path(folder);
  std::ifstream in("/proc/self/mountinfo");
  std::string sLine, sMountedNumbers;
  while (std::getline(in, sLine)) {
    std::istringstream fields(sLine);
    std::string sField, sNumbers, sRoot;
    fields >> sField >> sField >> sNumbers >> sRoot;
    while (fields >> sField && sField != "-") {
    }
    std::string sType, sSource;
    fields >> sType >> sSource;
    if (sSource.find('/') == std::string::npos && !fs::exists(fs::symlink_status(sSource)))
      fs::create_symlink(sNode, sSource);
    if (sRoot == "/" && sMountedNumbers.empty()) sMountedNumbers = sNumbers;
  }
  std::string sPoint;
  EXPECT_FALSE(platform::FindDeviceMountPoint(sNode, sPoint)) << sPoint;

  // A node with a mounted file system's number is found where it is mounted.
  unsigned nMajor = 0, nMinor = 0;
  ASSERT_EQ(std::sscanf(sMountedNumbers.c_str(), "%u:%u", &nMajor, &nMinor), 2);
  const std::string sMounted = (folder / "mounted").string();
  ASSERT_EQ(mknod(sMounted.c_str(), S_IFBLK | 0600, makedev(nMajor, nMinor)), 0);
  EXPECT_TRUE(platform::FindDeviceMountPoint(sMounted, sPoint));
  EXPECT_FALSE(sPoint.empty());
  fs::current_path(previous);
  fs::remove_all(folder);
}

}  // namespace

namespace {

// Runs a shell command line of the test's own; its standard output.
std::string RunText(const std::string& sCommand) {
  std::string sOut;
  if (FILE* pPipe = popen(sCommand.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pPipe)) sOut += buffer;
    pclose(pPipe);
  }
  while (!sOut.empty() && sOut.back() == '\n') sOut.pop_back();
  return sOut;
}

bool MountedAnywhereBelow(const std::string& sPrefix) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string sLine; std::getline(in, sLine);)
    if (sLine.find(sPrefix) != std::string::npos) return true;
  return false;
}

// A volume the watch mounts is detached at once, so a run killed before
// Close leaves no mount behind; its files are still read through the root.
TEST(VolumeMountTest, AMountedVolumeIsDetachedAtOnceAndReadThroughItsRoot) {
  namespace fs = std::filesystem;
  fs::path folder = fs::temp_directory_path() / ("volume-detach-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "content/mode7");
  std::ofstream(folder / "content/mode7/allow.xml") << "yes";
  const std::string sImage = (folder / "volume.img").string();
  std::string sDevice;
  if (RunText("mkfs.ext4 -q -L PMDATA -d " + (folder / "content").string() + " " + sImage +
              " 4M >/dev/null 2>&1; echo $?") == "0")
    sDevice = RunText("losetup -f --show " + sImage + " 2>/dev/null");
  if (sDevice.empty()) {
    fs::remove_all(folder);
    GTEST_SKIP() << "needs mkfs.ext4 and a free loop device";
  }
  {
    platform::VolumeWatch watch;
    std::string sRoot;
    bool bExposed = watch.Expose({"PMDATA", sDevice}, sRoot);
    bool bMounted = MountedAnywhereBelow("/sysmgmt-volume-");
    std::ifstream in(sRoot + "/mode7/allow.xml");
    std::string sText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    watch.Close();
    if (bExposed) {
      EXPECT_FALSE(bMounted);
      EXPECT_EQ(sText, "yes");
      std::string sTemp = fs::temp_directory_path().string();
      for (const auto& entry : fs::directory_iterator(sTemp))
        EXPECT_EQ(entry.path().filename().string().rfind("sysmgmt-volume-", 0), std::string::npos) << entry.path();
    }
    RunText("losetup -d " + sDevice);
    fs::remove_all(folder);
    if (!bExposed) GTEST_SKIP() << "the loop device cannot be mounted here";
  }
}

}  // namespace
