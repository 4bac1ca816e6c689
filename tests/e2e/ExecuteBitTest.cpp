// A package the builder accepted starts its installer, also where the
// payload gave the installer no execute bit (copied from a share or a zip
// made without Unix modes): built from a payload folder or a given
// payload.zip, then run silently, the installer ran.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/E2eSupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

TEST(ExecuteBit, AnInstallerWithoutOneStartsFromThePackageBuilt) {
  const struct {
    const char* pName;
    const char* pZip;  // the shell line that makes payload.zip from payload/; null: the folder is the payload
  } cases[] = {
      {"payload folder", nullptr},
      // Info-ZIP stores the file's own mode, 0644.
      {"payload.zip with a Unix mode", "cd payload && zip -q ../payload.zip install.sh"},
      // No Unix mode at all, as a zipper on Windows writes it.
      {"payload.zip without modes",
       "python3 -c \"import zipfile\nz = zipfile.ZipFile('payload.zip', 'w')\ni = zipfile.ZipInfo('install.sh')\n"
       "i.create_system = 0\nz.writestr(i, open('payload/install.sh', 'rb').read())\nz.close()\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pName);
    Sandbox sandbox;
    const std::string sFolder = sandbox.Sub("package");
    fs::copy(SamplePackageFolder(), sFolder, fs::copy_options::recursive);
    const std::string sRan = sandbox.Sub("ran.txt");
    WriteBytes(sFolder + "/payload/install.sh", "#!/bin/sh\necho ran > '" + sRan + "'\n");
    fs::permissions(sFolder + "/payload/install.sh",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    if (c.pZip != nullptr) {
      const RunResult zip = sandbox.Run("/bin/sh", {"-c", c.pZip}, sFolder);
      ASSERT_EQ(zip.nExitStatus, 0) << zip.sErr;
      fs::remove_all(sFolder + "/payload");
    }
    const std::string sPackage = sandbox.Sub("pkg");
    const RunResult build = sandbox.Run(BinPath("updpkg-build"), {"--package", sFolder, "--out", sPackage});
    ASSERT_EQ(build.nExitStatus, 0) << build.sErr;
    EXPECT_NE(build.sErr.find("warning: installer.xml:12: install.sh has no execute bit: the package carries it "
                              "with mode 0755, so that the runner can start it\n"),
              std::string::npos)
        << build.sErr;
    const RunResult run = sandbox.Run(sPackage, {"/s"});
    EXPECT_EQ(run.nExitStatus, 0) << run.sErr;
    EXPECT_EQ(ReadBytes(sRan), "ran\n");
  }
}

}  // namespace
