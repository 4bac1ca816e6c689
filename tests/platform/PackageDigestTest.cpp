// The package digest's format, and what an extraction listed as created
// taken back without reaching outside the target or taking what was there.
#include "platform/packagefile/PackageDigest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>
#include <algorithm>
#include <fstream>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <nettle/sha2.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/packagefile/Sha256Lanes.h"
#include "platform/system/CreatedEntries.h"
#include "platform/system/HeldFolder.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DigestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string sTemplate = (fs::temp_directory_path() / "updpkg-digest-XXXXXX").string();
    ASSERT_NE(mkdtemp(&sTemplate[0]), nullptr);
    m_sRoot = sTemplate;
    // The folder the list is in, the runner's own.
    fs::create_directories(m_sRoot + "/tools");
    fs::permissions(m_sRoot + "/tools", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override { fs::remove_all(m_sRoot); }
  // The target and the list's folder, held as the runner holds them.
  void Hold(platform::HeldFolder& target, platform::HeldFolder& tools) const {
    ASSERT_TRUE(tools.OpenOwn(std::wstring(m_sRoot.begin(), m_sRoot.end()) + L"/tools"));
    const int nTarget = open((m_sRoot + "/target").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(nTarget, 0);
    ASSERT_TRUE(target.StartAtDescriptor(nTarget));
    close(nTarget);
  }
  void Write(const std::string& sName, const std::string& sBytes) const {
    const int nFd = open((m_sRoot + "/" + sName).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(nFd, 0);
    ASSERT_EQ(write(nFd, sBytes.data(), sBytes.size()), static_cast<ssize_t>(sBytes.size()));
    close(nFd);
  }
  std::string m_sRoot;
};

// The format the builder and every runner must agree on, computed here the
// plain way: the SHA-256 of the 1 MiB pieces' SHA-256s, a field read as
// zeros; the same on one thread or several, wherever the range starts.
TEST(PackageDigest, IsTheDigestOfThePiecesDigests) {
  const std::uint64_t nPiece = platform::kDigestPieceSize;
  std::string sBytes(3 * nPiece + 5000, '\0');
  for (std::size_t i = 0; i < sBytes.size(); ++i) sBytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  const platform::PackageReader read = [&sBytes](std::uint64_t nOffset, void* pBuffer, std::size_t nSize) {
    if (nOffset > sBytes.size() || nSize > sBytes.size() - nOffset) return false;
    std::memcpy(pBuffer, sBytes.data() + nOffset, nSize);
    return true;
  };
  auto reference = [&sBytes](std::uint64_t nStart, std::uint64_t nEnd, std::uint64_t nField) {
    std::string sRange = sBytes.substr(nStart, nEnd - nStart);
    if (nField != platform::kNoDigestField) sRange.replace(nField - nStart, platform::kPackageDigestSize, 32, '\0');
    sha256_ctx whole;
    sha256_init(&whole);
    for (std::size_t nAt = 0; nAt < sRange.size(); nAt += nPiece) {
      const std::string sPiece = sRange.substr(nAt, nPiece);
      sha256_ctx piece;
      sha256_init(&piece);
      sha256_update(&piece, sPiece.size(), reinterpret_cast<const std::uint8_t*>(sPiece.data()));
      std::uint8_t digest[32];
      sha256_digest(&piece, 32, digest);
      sha256_update(&whole, 32, digest);
    }
    platform::PackageDigest digest{};
    sha256_digest(&whole, 32, digest.data());
    return digest;
  };
  const struct {
    const char* szCase;
    std::uint64_t nStart, nEnd, nField;
  } ranges[] = {
      {"empty", 777, 777, platform::kNoDigestField},
      {"one byte", 4097, 4098, platform::kNoDigestField},
      {"one whole piece", 1234, 1234 + nPiece, platform::kNoDigestField},
      {"a piece and a byte", 1234, 1235 + nPiece, platform::kNoDigestField},
      {"a field across a piece's end", 0, sBytes.size(), nPiece - 7},
      // Pieces hashed in pairs: one left alone, and a pair of a whole and a
      // short piece.
      {"three pieces, the last short", 100, 100 + 2 * nPiece + 5000, platform::kNoDigestField},
      {"two pieces, the last short", 100, 100 + nPiece + 64, platform::kNoDigestField},
  };
  for (const auto& range : ranges) {
    for (auto hashing : {platform::PieceHashing::kFastest, platform::PieceHashing::kLibraryOnly}) {
      const platform::PackageDigest expected = reference(range.nStart, range.nEnd, range.nField);
      for (unsigned nThreads : {1u, 4u}) {
        platform::PackageDigest digest{};
        ASSERT_TRUE(
            platform::ComputePackageDigest(read, range.nStart, range.nEnd, range.nField, digest, nThreads, hashing));
        EXPECT_EQ(digest, expected) << range.szCase << ", " << nThreads;
      }
      // Begun on threads beside other work, finished on more.
      for (unsigned nBeside : {1u, 3u}) {
        platform::PackageDigestRun run(read, range.nStart, range.nEnd, range.nField, nBeside, hashing);
        platform::PackageDigest digest{};
        ASSERT_TRUE(run.Finish(digest));
        EXPECT_EQ(digest, expected) << range.szCase << ", " << nBeside << " beside";
      }
    }
  }
  platform::PackageDigest digest{};
  EXPECT_FALSE(platform::ComputePackageDigest(read, 0, sBytes.size() + 1, platform::kNoDigestField, digest));
  platform::PackageDigestRun cut(read, 0, sBytes.size() + 1, platform::kNoDigestField, 2);
  EXPECT_FALSE(cut.Finish(digest));
}

// A run nobody finishes (an extraction that ends early) stops its threads at
// their next piece instead of hashing the rest of a large payload.
TEST(PackageDigest, ARunDroppedUnfinishedStopsItsThreads) {
  std::atomic<std::uint64_t> nRead{0};
  const platform::PackageReader read = [&nRead](std::uint64_t, void* pBuffer, std::size_t nSize) {
    std::memset(pBuffer, 0, nSize);
    nRead += nSize;
    return true;
  };
  const std::uint64_t nSize = std::uint64_t{16} * 1024 * 1024 * 1024;
  {
    platform::PackageDigestRun run(read, 0, nSize, platform::kNoDigestField, 4);
  }
  EXPECT_LT(nRead.load(), nSize / 64);
}

// The hash on the processor's SHA instructions against the library's, fed
// the same bytes in every way the digest feeds it: lengths around the block
// and padding edges, cut at odd places, one stream or two side by side
// (also two whose buffered tails differ, which must not share a block run).
TEST(Sha256Lanes, AgreeWithTheLibrary) {
  if (!platform::HaveSha256Instructions()) GTEST_SKIP() << "this processor has no SHA instructions";
  std::string sBytes(70000, '\0');
  for (std::size_t i = 0; i < sBytes.size(); ++i) sBytes[i] = static_cast<char>((i * 2246822519u) >> 11);
  const auto* pBytes = reinterpret_cast<const unsigned char*>(sBytes.data());
  auto library = [pBytes](std::size_t nFrom, std::size_t nSize) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, nSize, pBytes + nFrom);
    platform::PackageDigest digest{};
    sha256_digest(&context, 32, digest.data());
    return digest;
  };
  auto end = [](platform::Sha256State& state) {
    platform::PackageDigest digest{};
    platform::Sha256End(state, digest.data());
    return digest;
  };
  for (std::size_t nSize : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 4096, 65536 + 17}) {
    for (std::size_t nCut : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, nSize / 2 + 3}) {
      if (nCut > nSize) continue;
      // One stream, fed in two parts.
      platform::Sha256State one;
      platform::Sha256Begin(one);
      platform::Sha256Add(one, pBytes, nCut);
      platform::Sha256Add(one, pBytes + nCut, nSize - nCut);
      EXPECT_EQ(end(one), library(0, nSize)) << nSize << " cut at " << nCut;
      // Two streams side by side over different bytes, the first part fed
      // to one alone so the two carry different tails into the pair.
      platform::Sha256State a, b;
      platform::Sha256Begin(a);
      platform::Sha256Begin(b);
      platform::Sha256Add(a, pBytes + 3, nCut % 64);
      platform::Sha256AddTwo(a, pBytes + 3 + nCut % 64, b, pBytes + 1000, nSize);
      EXPECT_EQ(end(a), library(3, nCut % 64 + nSize)) << nSize << " with " << nCut % 64 << " ahead";
      EXPECT_EQ(end(b), library(1000, nSize)) << nSize << " beside";
    }
  }
}

// " dev ino" of a file, as the list names it.
std::string Inode(const std::string& sPath) {
  struct stat info {};
  EXPECT_EQ(lstat(sPath.c_str(), &info), 0) << sPath;
  return " " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino);
}

// Taking back acts on what the list made, by inode, and on nothing else: a
// file whose name now holds another inode stays, a file announced but never
// recorded goes only when its name was free when announced and it is a
// plain file of ours with one name, a kept name that holds another inode is
// not put back, components that leave the folder (a link, "..") are
// refused, a folder someone filled stays, and a line cut short names
// nothing.
TEST_F(DigestFolder, TakingBackActsOnlyOnWhatTheListMade) {
  const std::string sTarget = m_sRoot + "/target";
  for (const char* pFolder : {"/old", "/new/deep", "/filled"}) fs::create_directories(sTarget + pFolder);
  fs::create_directories(m_sRoot + "/outside");
  Write("target/old/mine.txt", "the user's, there before");
  Write("outside/x", "not below the target");
  fs::create_directory_symlink(m_sRoot + "/outside", sTarget + "/link");
  Write("target/old/.updpkg-kept.7.0.1", "the user's, kept");
  Write("target/old/.updpkg-kept.7.0.3", "someone else's");
  Write("target/old/other.txt", "put there meanwhile");
  // A second name of a file outside, planted on a name the tool announced.
  ASSERT_EQ(link((m_sRoot + "/outside/x").c_str(), (sTarget + "/old/linked.txt").c_str()), 0);
  platform::HeldFolder target, tools;
  ASSERT_NO_FATAL_FAILURE(Hold(target, tools));
  ASSERT_TRUE(platform::WriteListHead(tools, L"/created.txt", target, L"/somewhere"));
  Write("target/new/a.txt", "made, recorded");
  Write("target/new/deep/b.txt", "made, never recorded");
  Write("target/old/replaced.txt", "the extraction's");
  Write("target/filled/put-there-meanwhile.txt", "the user's");
  const std::string sOld = sTarget + "/old/";
  std::string sList = ReadText(m_sRoot + "/tools/created.txt");
  sList += "P 0 old\nD 0 new\nD 2 deep\nD 0 filled\nP 0 link\nD 1 ..\n";
  sList += "F 2 a.txt\nF 3 b.txt\nR 1 mine.txt\nR 1 other.txt\nF 5 x\nF 6 x\nF 1 linked.txt\n";
  sList += "I 0" + Inode(sTarget + "/new/a.txt") + "\nI 3" + Inode(sTarget + "/new/a.txt") + "\n";
  sList += "K 1" + Inode(sOld + ".updpkg-kept.7.0.1") + " .updpkg-kept.7.0.1 replaced.txt\n";
  sList += "N 1" + Inode(sOld + "replaced.txt") + " replaced.txt\n";
  sList += "K 1" + Inode(sOld + "mine.txt") + " .updpkg-kept.7.0.3 replaced.txt\n";
  sList += "K 1" + Inode(sOld + "mine.txt") + " ../../outside/x mine.txt\n";
  sList += "F 1 mine";
  Write("tools/created.txt", sList);

  platform::TakenBack taken;
  EXPECT_TRUE(platform::RemoveListedEntries(target, tools, L"/created.txt", taken));

  EXPECT_FALSE(fs::exists(sTarget + "/new"));
  EXPECT_EQ(ReadText(sOld + "replaced.txt"), "the user's, kept");
  EXPECT_EQ(ReadText(sOld + "mine.txt"), "the user's, there before");
  EXPECT_EQ(ReadText(sOld + "other.txt"), "put there meanwhile");
  EXPECT_EQ(ReadText(sOld + ".updpkg-kept.7.0.3"), "someone else's");
  EXPECT_EQ(ReadText(m_sRoot + "/outside/x"), "not below the target");
  EXPECT_EQ(ReadText(sOld + "linked.txt"), "not below the target");
  EXPECT_TRUE(fs::exists(sTarget + "/filled/put-there-meanwhile.txt"));
  EXPECT_TRUE(fs::is_symlink(sTarget + "/link"));
  EXPECT_EQ(taken.nFiles, 3u);     // a.txt, b.txt, replaced.txt
  EXPECT_EQ(taken.nFolders, 2u);   // new/deep, new
  EXPECT_EQ(taken.nRestored, 1u);  // replaced.txt
  EXPECT_EQ(taken.nLeft, 1u);      // filled
}

// An extraction that stands: only the files kept aside go, and only while
// their kept names hold the inodes renamed there.
TEST_F(DigestFolder, AnExtractionThatStandsLosesOnlyTheFilesKeptAside) {
  const std::string sTarget = m_sRoot + "/target";
  fs::create_directories(sTarget + "/old");
  Write("target/old/replaced.txt", "the extraction's");
  Write("target/old/.updpkg-kept.7.0.1", "the user's, kept");
  Write("target/old/.updpkg-kept.7.0.2", "someone else's");
  Write("target/old/mine.txt", "the user's");
  Write("target/old/new.txt", "created");
  platform::HeldFolder target, tools;
  ASSERT_NO_FATAL_FAILURE(Hold(target, tools));
  ASSERT_TRUE(platform::WriteListHead(tools, L"/created.txt", target, L"/somewhere"));
  const std::string sOld = sTarget + "/old/";
  Write("tools/created.txt", ReadText(m_sRoot + "/tools/created.txt") + "P 0 old\nF 1 new.txt\nI 0" +
                                 Inode(sOld + "new.txt") + "\nK 1" + Inode(sOld + ".updpkg-kept.7.0.1") +
                                 " .updpkg-kept.7.0.1 replaced.txt\nK 1" + Inode(sOld + "mine.txt") +
                                 " .updpkg-kept.7.0.2 x\nK 1" + Inode(sOld + "mine.txt") + " mine.txt x\n");
  EXPECT_FALSE(platform::ExtractionStands(tools, L"/created.txt"));
  ASSERT_TRUE(platform::MarkExtractionStands(tools, L"/created.txt"));
  EXPECT_TRUE(platform::ExtractionStands(tools, L"/created.txt"));
  std::vector<platform::KeptFile> vKeptLeft(1);
  EXPECT_TRUE(platform::RemoveKeptFiles(target, tools, L"/created.txt", vKeptLeft));
  EXPECT_TRUE(vKeptLeft.empty());
  std::vector<std::string> vLeft;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sTarget)) {
    vLeft.push_back(fs::relative(entry.path(), sTarget).string());
  }
  std::sort(vLeft.begin(), vLeft.end());
  EXPECT_EQ(vLeft, (std::vector<std::string>{"old", "old/.updpkg-kept.7.0.2", "old/mine.txt", "old/new.txt",
                                             "old/replaced.txt"}));
  platform::ListHead head;
  ASSERT_TRUE(platform::ReadListHead(tools, L"/created.txt", head));
  EXPECT_EQ(head.sPath, "/somewhere");
  EXPECT_EQ(Inode(sTarget), " " + std::to_string(head.nDevice) + " " + std::to_string(head.nInode));
}

// A replaced file whose name holds a file again (the user's, written while
// the extraction ran) is not put back over it: it stays under its kept name,
// and the take-back names both.
TEST_F(DigestFolder, AReplacedFileThatCannotBePutBackIsNamed) {
  const std::string sTarget = m_sRoot + "/target";
  fs::create_directories(sTarget + "/old");
  Write("target/old/.updpkg-kept.7.0.1", "the user's, kept");
  Write("target/old/replaced.txt", "the user's, written meanwhile");
  platform::HeldFolder target, tools;
  ASSERT_NO_FATAL_FAILURE(Hold(target, tools));
  ASSERT_TRUE(platform::WriteListHead(tools, L"/created.txt", target, L"/somewhere"));
  const std::string sOld = sTarget + "/old/";
  Write("tools/created.txt", ReadText(m_sRoot + "/tools/created.txt") + "P 0 old\nK 1" +
                                 Inode(sOld + ".updpkg-kept.7.0.1") + " .updpkg-kept.7.0.1 replaced.txt\n");
  platform::TakenBack taken;
  EXPECT_TRUE(platform::RemoveListedEntries(target, tools, L"/created.txt", taken));
  EXPECT_EQ(ReadText(sOld + "replaced.txt"), "the user's, written meanwhile");
  EXPECT_EQ(ReadText(sOld + ".updpkg-kept.7.0.1"), "the user's, kept");
  EXPECT_EQ(taken.nRestored, 0u);
  EXPECT_EQ(taken.nLeft, 1u);
  ASSERT_EQ(taken.vNotPutBack.size(), 1u);
  EXPECT_EQ(taken.vNotPutBack[0].sPath, "old/replaced.txt");
  EXPECT_EQ(taken.vNotPutBack[0].sKept, "old/.updpkg-kept.7.0.1");
  EXPECT_EQ(taken.vNotPutBack[0].nError, EEXIST);
}

// Folders the extraction made that the user renamed away, and folders of
// the user's made in their places under the same names: the user's stay,
// whether empty or not, and none counts as an entry left.
TEST_F(DigestFolder, MadeFoldersRenamedAwayLeaveTheUsersFoldersOfTheirNames) {
  const std::string sTarget = m_sRoot + "/target";
  fs::create_directories(sTarget + "/new/deep");
  fs::create_directories(sTarget + "/full");
  platform::HeldFolder target, tools;
  ASSERT_NO_FATAL_FAILURE(Hold(target, tools));
  ASSERT_TRUE(platform::WriteListHead(tools, L"/created.txt", target, L"/somewhere"));
  Write("tools/created.txt", ReadText(m_sRoot + "/tools/created.txt") + "D 0 new\nM 1" + Inode(sTarget + "/new") +
                                 "\nD 1 deep\nM 2" + Inode(sTarget + "/new/deep") + "\nD 0 full\nM 3" +
                                 Inode(sTarget + "/full") + "\n");
  fs::rename(sTarget + "/new", sTarget + "/moved");
  fs::rename(sTarget + "/full", sTarget + "/moved-too");
  fs::create_directories(sTarget + "/new/deep");
  fs::create_directories(sTarget + "/full");
  Write("target/full/mine.txt", "the user's");
  platform::TakenBack taken;
  EXPECT_TRUE(platform::RemoveListedEntries(target, tools, L"/created.txt", taken));
  EXPECT_TRUE(fs::is_directory(sTarget + "/new/deep"));
  EXPECT_TRUE(fs::exists(sTarget + "/full/mine.txt"));
  EXPECT_EQ(taken.nFolders, 0u);
  EXPECT_EQ(taken.nLeft, 0u);
}

// A file the tool announced on a free name and did not live to record is
// judged by no clock: here the head's moment lies after the file's birth,
// as when the clock was stepped back during the extraction; the partial
// file goes all the same, and a file on a name that was taken when
// announced stays.
TEST_F(DigestFolder, AnAnnouncedFileIsJudgedByNoClock) {
  const std::string sTarget = m_sRoot + "/target";
  fs::create_directories(sTarget);
  Write("target/partial.txt", "half written");
  Write("target/mine.txt", "the user's");
  platform::HeldFolder target, tools;
  ASSERT_NO_FATAL_FAILURE(Hold(target, tools));
  const std::string sTomorrow = std::to_string(time(nullptr) + 86400);
  Write("tools/created.txt", "H" + Inode(sTarget) + " " + sTomorrow + " 0 /somewhere\nF 0 partial.txt\nR 0 mine.txt\n");
  platform::TakenBack taken;
  EXPECT_TRUE(platform::RemoveListedEntries(target, tools, L"/created.txt", taken));
  EXPECT_FALSE(fs::exists(sTarget + "/partial.txt"));
  EXPECT_EQ(ReadText(sTarget + "/mine.txt"), "the user's");
  EXPECT_EQ(taken.nFiles, 1u);
  EXPECT_EQ(taken.nLeft, 0u);
}

}  // namespace
