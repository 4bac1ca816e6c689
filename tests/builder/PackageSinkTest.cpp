// A payload folder zipped straight into a package file at an offset past
// 4 GiB (a sparse file: only the archive takes room on the disk). Every
// offset the builder's zip writer writes is one of the whole file, so the
// archive needs zip64 records, and it reads back with the unzip tool's
// checks and with Debian's unzip.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "BuilderTestSupport.h"
#include "PayloadZip.h"
#include "ZipLayout.h"

namespace fs = std::filesystem;
using namespace buildertest;

namespace {

TEST(PackageSinkTest, ArchiveWrittenPastFourGiBCarriesZip64OffsetsAndReadsBack) {
  TempFolder temp;
  const std::string sFolder = temp / "payload";
  fs::create_directories(sFolder + "/sub");
  WriteFileBytes(sFolder + "/a.txt", std::string(100000, 'a'));
  WriteFileBytes(sFolder + "/sub/b.sh", "#!/bin/sh\necho b\n");
  fs::permissions(sFolder + "/sub/b.sh", fs::perms::owner_all);
  const std::string sPackage = temp / "sparse.pkg";
  const std::uint64_t nStart = (std::uint64_t{5} << 30) + 123;
  int nFd = open(sPackage.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(nFd, 0);
  ASSERT_EQ(pwrite(nFd, "IMAGE", 5, 0), 5);
  std::uint64_t nEnd = 0;
  std::string sWhy;
  builder::StartedFiles started;
  const bool bZipped = builder::ZipPayloadFolderInto(sFolder, nFd, nStart, builder::ZipSettings{}, started, nEnd, sWhy);
  close(nFd);
  ASSERT_TRUE(bZipped) << sWhy;
  EXPECT_EQ(nEnd, fs::file_size(sPackage));

  builder::PayloadArchive archive;
  EXPECT_TRUE(archive.Open(sPackage, sWhy)) << sWhy;
  nFd = open(sPackage.c_str(), O_RDONLY | O_CLOEXEC);
  char szImage[6] = {};
  EXPECT_EQ(pread(nFd, szImage, 5, 0), 5);
  EXPECT_STREQ(szImage, "IMAGE");  // what lies before the archive stays
  ziplayout::EndRecords end;
  ASSERT_TRUE(ziplayout::ReadEndRecords(nFd, nEnd, end, sWhy)) << sWhy;
  EXPECT_TRUE(end.bZip64);
  EXPECT_GT(end.nDirectoryOffset, nStart);
  ziplayout::DirectoryReader reader(nFd, end);
  ziplayout::DirectoryEntry entry;
  std::uint64_t nEntries = 0;
  std::uint64_t nFirst = nEnd;
  for (; reader.Next(entry); ++nEntries) nFirst = std::min(nFirst, entry.nLocalOffset);
  close(nFd);
  EXPECT_EQ(reader.Error(), "");
  EXPECT_EQ(nEntries, 3u);  // a.txt, sub/, sub/b.sh
  EXPECT_EQ(nFirst, nStart);

  const std::string sOut = temp / "out";
  RunResult unzip = RunProgram({"unzip", "-qo", sPackage, "-d", sOut}, temp.Path());
  EXPECT_LE(unzip.nExitCode, 1) << unzip.sErr;  // 1: a warning about the bytes before the archive
  EXPECT_EQ(ReadFileBytes(sOut + "/a.txt"), std::string(100000, 'a'));
  EXPECT_EQ(ReadFileBytes(sOut + "/sub/b.sh"), "#!/bin/sh\necho b\n");
  EXPECT_EQ(fs::status(sOut + "/sub/b.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

}  // namespace
