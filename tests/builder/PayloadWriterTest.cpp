// The payload folder written as a zip by the builder itself: which files are
// deflated, the order and repeatability of the entries, what is refused
// while walking, and the zip64 form of a local header. Every archive made
// here is also read back with the unzip tool's checks (PayloadArchive) and
// extracted by Debian's unzip.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>
#include <zlib.h>

#include "BuilderTestSupport.h"
#include "PayloadZip.h"
#include "PieceTable.h"
#include "PiecedEntry.h"
#include "ZipLayout.h"

namespace fs = std::filesystem;
using namespace buildertest;

namespace {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// Past the size a file is deflated whole in: such a file streams.
constexpr std::size_t kStreamedSize = 8 * 1024 * 1024 + 1;

std::string RandomBytes(std::size_t nSize) {
  std::mt19937_64 random(7);
  std::string s(nSize + 8, '\0');
  for (std::size_t i = 0; i < nSize; i += 8) {
    const std::uint64_t nBits = random();
    std::memcpy(&s[i], &nBits, 8);
  }
  s.resize(nSize);
  return s;
}

std::string Text(std::size_t nSize) {
  std::string s;
  for (std::uint64_t i = 0; s.size() < nSize; ++i) s += "line " + std::to_string(i * 7919 % 100003) + " of text\n";
  s.resize(nSize);
  return s;
}

// The folder zipped into a new file after a few bytes that stand for the
// runner; the archive's central directory read back.
struct Zipped {
  bool bOk = false;
  std::string sError;
  std::string sPath;
  std::uint64_t nStart = 0;
  std::uint64_t nEnd = 0;
  std::vector<ziplayout::DirectoryEntry> entries;
};

Zipped ZipFolder(const std::string& sFolder, const std::string& sPath, const builder::ZipSettings& settings) {
  Zipped zipped;
  zipped.sPath = sPath;
  zipped.nStart = 1000;
  const int nFd = open(sPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(nFd, 0);
  EXPECT_EQ(pwrite(nFd, std::string(zipped.nStart, 'I').data(), zipped.nStart, 0), static_cast<ssize_t>(zipped.nStart));
  builder::StartedFiles started;
  zipped.bOk =
      builder::ZipPayloadFolderInto(sFolder, nFd, zipped.nStart, settings, started, zipped.nEnd, zipped.sError);
  if (zipped.bOk) {
    ziplayout::EndRecords end;
    std::string sWhy;
    EXPECT_TRUE(ziplayout::ReadEndRecords(nFd, zipped.nEnd, end, sWhy)) << sWhy;
    ziplayout::DirectoryReader reader(nFd, end);
    for (ziplayout::DirectoryEntry entry; reader.Next(entry);) zipped.entries.push_back(entry);
    EXPECT_EQ(reader.Error(), "");
    EXPECT_EQ(zipped.nEnd, fs::file_size(sPath));
  }
  close(nFd);
  return zipped;
}

const ziplayout::DirectoryEntry* Find(const Zipped& zipped, const std::string& sName) {
  for (const ziplayout::DirectoryEntry& entry : zipped.entries) {
    if (entry.sName == sName) return &entry;
  }
  return nullptr;
}

// The archive passes the unzip tool's checks (central directory against
// local headers, overlaps, data and CRC), and Debian's unzip extracts the
// same bytes with the same permission bits.
void ExpectReadsBack(const Zipped& zipped, const std::string& sFolder, const std::string& sScratch) {
  builder::PayloadArchive archive;
  std::string sWhy;
  EXPECT_TRUE(archive.Open(zipped.sPath, sWhy)) << sWhy;
  const std::string sOut = sScratch + "/out";
  fs::remove_all(sOut);
  RunResult unzip = RunProgram({"unzip", "-qo", zipped.sPath, "-d", sOut}, sScratch);
  EXPECT_LE(unzip.nExitCode, 1) << unzip.sErr;  // 1: a warning about the bytes before the archive
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(sFolder)) {
    const std::string sRelative = fs::relative(item.path(), sFolder).string();
    SCOPED_TRACE(sRelative);
    const fs::path extracted = sOut + "/" + sRelative;
    ASSERT_TRUE(fs::exists(extracted));
    EXPECT_EQ(fs::status(extracted).permissions(), item.status().permissions());
    if (item.is_regular_file()) {
      EXPECT_EQ(ReadFileBytes(extracted.string()), ReadFileBytes(item.path().string()));
    }
  }
}

TEST(PayloadWriterTest, FilesAreDeflatedOnlyWhereThatIsSmaller) {
  TempFolder temp;
  const std::string sFolder = temp / "payload";
  fs::create_directories(sFolder);
  const struct {
    const char* szName;
    std::string sData;
    std::uint16_t nMethod;  // with deflating asked for
  } files[] = {
      {"empty", "", kStored},
      {"tiny", "abc", kStored},
      {"random", RandomBytes(64 * 1024), kStored},
      {"text", Text(64 * 1024), kDeflated},
      {"random-streamed", RandomBytes(kStreamedSize), kStored},
      {"text-streamed", Text(kStreamedSize), kDeflated},
      {"zeros-streamed", std::string(kStreamedSize, '\0'), kDeflated},  // its header still unwritten at the end
      // Judged across its length, not by its first buffer alone.
      {"random-then-zeros-streamed", RandomBytes(kStreamedSize) + std::string(4 << 20, '\0'), kDeflated},
  };
  for (const auto& file : files) WriteFileBytes(sFolder + "/" + file.szName, file.sData);
  fs::permissions(sFolder + "/text", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  for (const bool bStore : {false, true}) {
    SCOPED_TRACE(bStore ? "stored" : "deflated");
    builder::ZipSettings settings;
    settings.bStore = bStore;
    const Zipped zipped = ZipFolder(sFolder, temp / "package", settings);
    ASSERT_TRUE(zipped.bOk) << zipped.sError;
    ASSERT_EQ(zipped.entries.size(), std::size(files));
    for (const auto& file : files) {
      SCOPED_TRACE(file.szName);
      const ziplayout::DirectoryEntry* pEntry = Find(zipped, file.szName);
      ASSERT_NE(pEntry, nullptr);
      EXPECT_EQ(pEntry->nMethod, bStore ? kStored : file.nMethod);
      EXPECT_EQ(pEntry->nSize, file.sData.size());
      if (pEntry->nMethod == kDeflated) {
        EXPECT_LT(pEntry->nCompressedSize, pEntry->nSize);
      } else {
        EXPECT_EQ(pEntry->nCompressedSize, pEntry->nSize);
      }
    }
    ExpectReadsBack(zipped, sFolder, temp.Path());
  }
}

// Depth first, each folder's names in byte order: a folder's entries come
// right after it and before a name that only shares its beginning. The same
// folder gives the same archive, byte for byte.
TEST(PayloadWriterTest, EntriesFollowTheSortedWalkAndRepeatExactly) {
  TempFolder temp;
  const std::string sFolder = temp / "payload";
  for (const char* szFolder : {"a/c", "b", "a-b.d"}) fs::create_directories(sFolder + "/" + szFolder);
  for (const char* szFile : {"a/x", "a/c/d", "a-b", "B", "\xc3\xa9t\xc3\xa9.txt"}) {
    WriteFileBytes(sFolder + "/" + szFile, std::string("data of ") + szFile);
  }
  fs::permissions(sFolder + "/a/x", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::permissions(sFolder + "/b", fs::perms::owner_all);
  const Zipped first = ZipFolder(sFolder, temp / "first", builder::ZipSettings{});
  ASSERT_TRUE(first.bOk) << first.sError;
  std::vector<std::string> names;
  for (const ziplayout::DirectoryEntry& entry : first.entries) names.push_back(entry.sName);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a/", "a/c/", "a/c/d", "a/x", "a-b", "a-b.d/", "b/",
                                             "\xc3\xa9t\xc3\xa9.txt"}));
  EXPECT_EQ(Find(first, "a/x")->nExternal >> 16, S_IFREG | 0750u);
  EXPECT_EQ(Find(first, "b/")->nExternal >> 16, S_IFDIR | 0700u);
  EXPECT_NE(Find(first, "\xc3\xa9t\xc3\xa9.txt")->nFlags & (1u << 11), 0u);  // the name is UTF-8
  ExpectReadsBack(first, sFolder, temp.Path());

  const Zipped second = ZipFolder(sFolder, temp / "second", builder::ZipSettings{});
  ASSERT_TRUE(second.bOk) << second.sError;
  EXPECT_EQ(ReadFileBytes(temp / "second"), ReadFileBytes(temp / "first"));
}

// What the package's unzip tool would refuse, or what is no plain file or
// folder, fails the zipping, named, without waiting on a pipe.
TEST(PayloadWriterTest, WhatCannotBeCarriedIsRefusedByName) {
  const struct {
    const char* szCase;
    std::function<void(const std::string& sFolder)> make;
    const char* szMessage;
  } cases[] = {
      {"empty folder", [](const std::string&) {}, "the payload folder is empty: "},
      {"link to a folder", [](const std::string& f) { fs::create_directory_symlink("/etc", f + "/sub/etc"); },
       "the payload holds a link or special file: "},
      {"named pipe", [](const std::string& f) { ASSERT_EQ(mkfifo((f + "/sub/pipe").c_str(), 0600), 0); },
       "the payload holds a link or special file: "},
      {"name that is no UTF-8", [](const std::string& f) { WriteFileBytes(f + "/sub/bad\xff", "x"); },
       "refused entry whose name is not valid UTF-8: sub/bad\\xff"},
      {"name with a control character", [](const std::string& f) { WriteFileBytes(f + "/sub/tab\tname", "x"); },
       "refused entry with a control character in its name: sub/tab\\x09name"},
  };
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.szCase);
    TempFolder temp;
    const std::string sFolder = temp / "payload";
    fs::create_directories(sFolder);
    if (std::string(refusal.szCase) != "empty folder") {
      fs::create_directories(sFolder + "/sub");
      WriteFileBytes(sFolder + "/a.txt", "a");
    }
    refusal.make(sFolder);
    const Zipped zipped = ZipFolder(sFolder, temp / "package", builder::ZipSettings{});
    EXPECT_FALSE(zipped.bOk);
    EXPECT_NE(zipped.sError.find(refusal.szMessage), std::string::npos) << zipped.sError;
  }
}

// A file that may pass 4 GiB has its sizes in a zip64 extra of its local
// header, written before the sizes are known and again, at the same length,
// after; the central directory keeps the same form.
// A large file is one standard deflate stream whose pieces the table in its
// headers lists: every reader extracts it as it is, the unzip tool by its
// pieces.
TEST(PayloadWriterTest, ALargeFileIsOneStreamInPiecesThatEveryReaderExtracts) {
  TempFolder temp;
  const std::string sFolder = temp / "payload";
  fs::create_directories(sFolder);
  const std::string sData = Text(10 << 20) + RandomBytes(3 << 20) + Text((7 << 20) + 12345);
  WriteFileBytes(sFolder + "/large.bin", sData);

  const Zipped zipped = ZipFolder(sFolder, temp / "package", builder::ZipSettings{});
  ASSERT_TRUE(zipped.bOk) << zipped.sError;
  const ziplayout::DirectoryEntry* pEntry = Find(zipped, "large.bin");
  ASSERT_NE(pEntry, nullptr);
  EXPECT_EQ(pEntry->nMethod, kDeflated);
  ziplayout::PieceTable local, central;
  const int nFd = open(zipped.sPath.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(ziplayout::ReadPieceTable(nFd, pEntry->nLocalOffset, local));
  close(nFd);
  ASSERT_TRUE(ziplayout::FindPieceTable(pEntry->sExtra.data(), pEntry->sExtra.size(), central));
  EXPECT_EQ(local.nPieceSize, 1u << 20);
  EXPECT_EQ(local.vCompressed.size(), 21u);
  EXPECT_EQ(central.vCompressed, local.vCompressed);
  std::uint64_t nTotal = 0;
  for (const std::uint32_t nPiece : local.vCompressed) nTotal += nPiece;
  EXPECT_EQ(nTotal, pEntry->nCompressedSize);
  // A piece of random bytes grows by its stored blocks' few bytes only, so
  // that it still fits the unzip tool's slot; the text shrinks.
  EXPECT_LT(local.vCompressed[11], unzip::kPieceSlotBytes / 2 - 64);
  EXPECT_LT(local.vCompressed[0], 1u << 18);

  ExpectReadsBack(zipped, sFolder, temp.Path());
  const std::string sOut = temp / "out";
  const std::vector<std::vector<std::string>> vReaders = {
      {"bsdtar", "-xf", zipped.sPath, "-C", sOut},
      {"7zz", "x", "-y", "-bd", "-o" + sOut, zipped.sPath},
      {"python3", "-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])", zipped.sPath,
       sOut},
      {BinPath("updpkg-unzip"), zipped.sPath, "-d", sOut},
  };
  for (const std::vector<std::string>& vReader : vReaders) {
    SCOPED_TRACE(vReader[0]);
    fs::remove_all(sOut);
    fs::create_directories(sOut);
    const RunResult result = RunProgram(vReader, temp.Path());
    EXPECT_EQ(result.nExitCode, 0) << result.sErr;
    EXPECT_TRUE(ReadFileBytes(sOut + "/large.bin") == sData);
  }
}

// A firmware image whose packed part is followed by its padding: a large
// file whose first buffers do not shrink comes out as small as Info-ZIP's
// zip -6 makes it.
TEST(PayloadWriterTest, AFileThatShrinksOnlyPastItsStartIsDeflated) {
  TempFolder temp;
  const std::string sFolder = temp / "payload";
  fs::create_directories(sFolder);
  WriteFileBytes(sFolder + "/firmware.bin", RandomBytes(10 << 20) + std::string(30 << 20, '\0'));
  const Zipped zipped = ZipFolder(sFolder, temp / "package", builder::ZipSettings{});
  ASSERT_TRUE(zipped.bOk) << zipped.sError;
  const ziplayout::DirectoryEntry* pEntry = Find(zipped, "firmware.bin");
  ASSERT_NE(pEntry, nullptr);
  EXPECT_EQ(pEntry->nMethod, kDeflated);

  const RunResult zip =
      RunProgram({"sh", "-c", "cd '" + sFolder + "' && zip -q -6 ../zip6.zip firmware.bin"}, temp.Path());
  ASSERT_EQ(zip.nExitCode, 0) << zip.sErr;
  const int nFd = open((temp / "zip6.zip").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(nFd, 0);
  ziplayout::EndRecords end;
  std::string sWhy;
  ziplayout::DirectoryEntry zip6;
  const bool bRead = ziplayout::ReadEndRecords(nFd, fs::file_size(temp / "zip6.zip"), end, sWhy) &&
                     ziplayout::DirectoryReader(nFd, end).Next(zip6);
  close(nFd);
  ASSERT_TRUE(bRead) << sWhy;
  EXPECT_LE(pEntry->nCompressedSize, zip6.nCompressedSize * 101 / 100);
  ExpectReadsBack(zipped, sFolder, temp.Path());
}

TEST(PayloadWriterTest, LocalHeaderWithZip64SizesKeepsItsLengthAndReadsBack) {
  ziplayout::DirectoryEntry entry;
  entry.sName = "big.bin";
  entry.nNeeded = 20;
  entry.nMethod = kDeflated;
  const std::string sBefore = ziplayout::WriteLocalHeader(entry, true);
  entry.nCrc = 0x12345678;
  entry.nSize = (std::uint64_t{5} << 30) + 3;
  entry.nCompressedSize = (std::uint64_t{4} << 30) + 7;
  const std::string sAfter = ziplayout::WriteLocalHeader(entry, true);
  EXPECT_EQ(sAfter.size(), sBefore.size());
  ziplayout::DirectoryEntry parsed;
  std::size_t nNeeded = 0;
  ASSERT_EQ(ziplayout::ParseLocalHeader(sAfter.data(), sAfter.size(), parsed, nNeeded), sAfter.size());
  EXPECT_EQ(parsed.sName, "big.bin");
  EXPECT_EQ(parsed.nNeeded, 45);
  EXPECT_EQ(parsed.nCrc, 0x12345678u);
  EXPECT_EQ(parsed.nSize, entry.nSize);
  EXPECT_EQ(parsed.nCompressedSize, entry.nCompressedSize);
  EXPECT_TRUE(parsed.bSizeIn64 && parsed.bCompressedIn64);
  EXPECT_EQ(ziplayout::ParseLocalHeader(sAfter.data(), sAfter.size() - 1, parsed, nNeeded), 0u);
  EXPECT_EQ(nNeeded, sAfter.size());  // cut short: says how much it needs

  // Small sizes in the zip64 form stay in it in the central directory.
  parsed.nSize = parsed.nCompressedSize = 10;
  ziplayout::DirectoryEntry central;
  const std::string sCentral = ziplayout::WriteDirectoryEntry(parsed);
  ASSERT_EQ(ziplayout::ParseDirectoryEntry(sCentral.data(), sCentral.size(), central), sCentral.size());
  EXPECT_TRUE(central.bSizeIn64 && central.bCompressedIn64);
  EXPECT_EQ(central.nSize, 10u);
}

// A given archive is checked record by record as its central directory
// lists them; records listed out of the order of their offsets are held
// against each other as a whole, so only a real overlap is refused.
TEST(PayloadWriterTest, GivenArchiveIsRefusedOnlyForRecordsThatShareBytes) {
  // Stored entries of 12 bytes each; declared sizes and listing order by case.
  const auto make = [](const std::vector<std::uint64_t>& declared, const std::vector<std::size_t>& order) {
    std::string sArchive;
    std::vector<ziplayout::DirectoryEntry> entries;
    for (std::size_t i = 0; i < declared.size(); ++i) {
      ziplayout::DirectoryEntry entry;
      entry.sName = std::string(1, static_cast<char>('a' + i)) + ".txt";
      entry.nMadeBy = (3 << 8) | 20;
      entry.nNeeded = 20;
      entry.nExternal = (S_IFREG | 0644u) << 16;
      const std::string sData(12, static_cast<char>('a' + i));
      entry.nCrc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(sData.data()), 12));
      entry.nSize = entry.nCompressedSize = declared[i];
      entry.nLocalOffset = sArchive.size();
      sArchive += ziplayout::WriteLocalHeader(entry, false) + sData;
      entries.push_back(entry);
    }
    const std::uint64_t nDirectory = sArchive.size();
    for (const std::size_t i : order) sArchive += ziplayout::WriteDirectoryEntry(entries[i]);
    return sArchive + ziplayout::WriteEndRecords(order.size(), nDirectory, sArchive.size() - nDirectory, "", false);
  };
  const struct {
    const char* szCase;
    std::string sArchive;
    const char* szRefusal;  // null: accepted
  } cases[] = {
      {"in order", make({12, 12, 12}, {0, 1, 2}), nullptr},
      {"listed backwards", make({12, 12, 12}, {2, 1, 0}), nullptr},
      {"last record reaching into the directory", make({12, 12, 40}, {0, 1, 2}),
       "refused entry whose data overlaps another entry or the central directory: c.txt"},
      {"one record listed twice", make({12, 12}, {1, 0, 1}),
       "refused entry whose data overlaps another entry or the central directory: b.txt"},
  };
  TempFolder temp;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.szCase);
    WriteFileBytes(temp / "payload.zip", item.sArchive);
    builder::PayloadArchive archive;
    std::string sWhy;
    EXPECT_EQ(archive.Open(temp / "payload.zip", sWhy), item.szRefusal == nullptr) << sWhy;
    if (item.szRefusal != nullptr) {
      EXPECT_NE(sWhy.find(item.szRefusal), std::string::npos) << sWhy;
    }
  }
}

}  // namespace
