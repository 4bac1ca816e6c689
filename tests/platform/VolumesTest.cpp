#include "platform/Volumes.h"

#include <filesystem>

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
  Write("volumes.txt",
        "OLDVOL = " + m_sFolder + "/vol\nOLDVOL.polls = 0\n"
        "PMDATA = " + m_sFolder + "/vol\nPMDATA.polls = 2\n"
        "PMDATA-2 = " + m_sFolder + "/missing\n");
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
