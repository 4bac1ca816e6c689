// A test fixture that points UPDPKG_MACHINE at a fresh folder for each test
// and writes profile files into it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class ProfileFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string sTemplate = (std::filesystem::temp_directory_path() / "profile-XXXXXX").string();
    ASSERT_NE(mkdtemp(&sTemplate[0]), nullptr);
    m_sFolder = sTemplate;
    setenv("UPDPKG_MACHINE", m_sFolder.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("UPDPKG_MACHINE");
    std::filesystem::remove_all(m_sFolder);
  }
  void Write(const std::string& sName, const std::string& sText) {
    std::ofstream(m_sFolder + "/" + sName, std::ios::binary) << sText;
  }
  std::string m_sFolder;
};
