// The plain file and text helpers the runner uses in place of streams:
// lines and words must come out as a stream's getline and >> give them in
// the C locale, and whole-file reads and writes must move bytes unchanged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/NumberText.h"
#include "platform/text/TextPieces.h"
#include "platform/system/WholeFiles.h"
#include "tests/TestFiles.h"

namespace {

template <typename TChar>
std::vector<std::basic_string<TChar>> StreamLines(const std::basic_string<TChar>& sText, TChar cDelimiter) {
  std::basic_istringstream<TChar> in(sText);
  std::vector<std::basic_string<TChar>> vLines;
  std::basic_string<TChar> sLine;
  while (std::getline(in, sLine, cDelimiter)) vLines.push_back(sLine);
  return vLines;
}

template <typename TChar>
std::vector<std::basic_string<TChar>> StreamWords(const std::basic_string<TChar>& sText) {
  std::basic_istringstream<TChar> in(sText);
  std::vector<std::basic_string<TChar>> vWords;
  std::basic_string<TChar> sWord;
  while (in >> sWord) vWords.push_back(sWord);
  return vWords;
}

// Random short texts over the characters that decide a cut (every ASCII
// blank, the delimiters, NUL, non-ASCII blanks that must not cut), narrow
// and wide, from a fixed seed.
TEST(TextPiecesTest, LinesAndWordsAreThoseOfAStreamInTheCLocale) {
  const wchar_t alphabet[] = {L'a', L'b', L' ', L'\t', L'\n', L'\v', L'\f', L'\r', L'\\', L'\0', L'\u00a0', L'\u3000'};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet / sizeof alphabet[0] - 1);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  for (int nCase = 0; nCase < 2000 && !::testing::Test::HasFailure(); ++nCase) {
    std::wstring sWide;
    std::string sNarrow;
    const std::size_t nLength = length(random);
    for (std::size_t i = 0; i < nLength; ++i) {
      const wchar_t ch = alphabet[pick(random)];
      sWide += ch;
      sNarrow += ch < 0x80 ? static_cast<char>(ch) : '\xa0';
    }
    SCOPED_TRACE("case " + std::to_string(nCase));
    EXPECT_EQ(platform::SplitLines(sNarrow), StreamLines(sNarrow, '\n'));
    EXPECT_EQ(platform::SplitLines(sWide), StreamLines(sWide, L'\n'));
    EXPECT_EQ(platform::SplitLines(sWide, L'\\'), StreamLines(sWide, L'\\'));
    EXPECT_EQ(platform::SplitWords(sNarrow), StreamWords(sNarrow));
    EXPECT_EQ(platform::SplitWords(sWide), StreamWords(sWide));
  }
}

TEST(NumberTextTest, HexTextsHaveNoPrefixOrPadding) {
  EXPECT_EQ(platform::HexText(0), "0");
  EXPECT_EQ(platform::HexText(0xABCDEF), "abcdef");
  EXPECT_EQ(platform::HexText(0xFFFFFFFFFFFFFFFFull, true), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(platform::WideHexText(0x8004100E, true), L"8004100E");
}

class WholeFilesTest : public testfiles::RunFoldersTest {
 protected:
  WholeFilesTest() : RunFoldersTest("updpkg-wholefiles") {}
};

TEST_F(WholeFilesTest, BytesGoInAndComeOutUnchanged) {
  const std::string sPath = m_sRoot + "/bytes";
  const std::string sBytes("a\0\xff\r\n", 5);
  const mode_t nMask = umask(022);
  ASSERT_TRUE(platform::AppendToFile(sPath, sBytes));
  umask(nMask);
  struct stat st {};
  ASSERT_EQ(stat(sPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_TRUE(platform::AppendToFile(sPath, "tail"));
  std::string sRead = "kept";
  ASSERT_TRUE(platform::ReadWholeFile(sPath, sRead));
  EXPECT_EQ(sRead, sBytes + "tail");
  ASSERT_TRUE(platform::ReplaceFileContents(sPath, "new"));
  ASSERT_TRUE(platform::ReadWholeFile(sPath, sRead));
  EXPECT_EQ(sRead, "new");
  // Larger than one read.
  const std::string sLarge(100000, 'x');
  ASSERT_TRUE(platform::ReplaceFileContents(sPath, sLarge));
  ASSERT_TRUE(platform::ReadWholeFile(sPath, sRead));
  EXPECT_EQ(sRead, sLarge);
}

TEST_F(WholeFilesTest, FailuresLeaveTheTargetAsItWas) {
  std::string sRead = "kept";
  EXPECT_FALSE(platform::ReadWholeFile(m_sRoot + "/missing", sRead));
  EXPECT_FALSE(platform::ReadWholeFile(m_sRoot, sRead));  // a folder
  EXPECT_EQ(sRead, "kept");
  EXPECT_FALSE(platform::AppendToFile(m_sRoot + "/missing/file", "x"));
  EXPECT_FALSE(platform::ReplaceFileContents(m_sRoot, "x"));
  EXPECT_FALSE(platform::AppendToFile("/dev/full", "x"));
}

void Interrupted(int) {}

// A pipe takes and gives a few KiB a call, and a signal caught without
// SA_RESTART ends a blocked call early, short or with EINTR: the loops must
// still move every byte, in order.
TEST_F(WholeFilesTest, ExactLoopsGoOnThroughShortCountsAndSignals) {
  struct sigaction action {
  }, old{};
  action.sa_handler = Interrupted;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGURG, &action, &old), 0);
  std::string sSent(1 << 20, '\0');
  for (std::size_t i = 0; i < sSent.size(); ++i) sSent[i] = static_cast<char>(i * 131 / 7);
  // A loop that gave up on EINTR fails a round now and then (only a call
  // that has moved nothing yet sees it): enough rounds catch it.
  for (int nRound = 0; nRound < 32 && !HasFailure(); ++nRound) {
    SCOPED_TRACE("round " + std::to_string(nRound));
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);  // more calls, more of them blocked
    std::string sGot(sSent.size() + 1, '\0');
    std::size_t nGot = 0;
    std::atomic<int> nRunning{2};
    bool bWrote = false, bRead = false;
    std::thread writer([&] {
      bWrote = platform::WriteAllBytes(pipeFds[1], sSent.data(), sSent.size());
      close(pipeFds[1]);
      --nRunning;
    });
    std::thread reader([&] {
      bRead = platform::ReadUpTo(pipeFds[0], &sGot[0], sGot.size(), nGot);
      // Whatever is left, so that a reader that gave up leaves no writer
      // blocked on a full pipe.
      char drain[4096];
      while (read(pipeFds[0], drain, sizeof drain) != 0) {
      }
      --nRunning;
    });
    // Bounded: the two end once the bytes are through (or a call failed),
    // however the signals fall.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (nRunning > 0 && std::chrono::steady_clock::now() < deadline) {
      if (nRunning == 2) pthread_kill(writer.native_handle(), SIGURG);
      pthread_kill(reader.native_handle(), SIGURG);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    writer.join();
    reader.join();
    close(pipeFds[0]);
    EXPECT_TRUE(bWrote);
    EXPECT_TRUE(bRead);
    EXPECT_EQ(nGot, sSent.size());
    EXPECT_TRUE(sGot.compare(0, nGot, sSent) == 0);
  }
  sigaction(SIGURG, &old, nullptr);

  // At an offset: the file position stays, a read past the end says EIO.
  const std::string sPath = m_sRoot + "/at";
  ASSERT_TRUE(platform::ReplaceFileContents(sPath, "0123456789"));
  const int nFd = open(sPath.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(nFd, 0);
  ASSERT_TRUE(platform::WriteAllBytesAt(nFd, 8, "abcd", 4));
  char buffer[12] = {};
  ASSERT_TRUE(platform::ReadExactAt(nFd, 0, buffer, 12));
  EXPECT_EQ(std::string(buffer, 12), "01234567abcd");
  EXPECT_EQ(lseek(nFd, 0, SEEK_CUR), 0);
  errno = 0;
  EXPECT_FALSE(platform::ReadExactAt(nFd, 4, buffer, 9));
  EXPECT_EQ(errno, EIO);
  close(nFd);
}

}  // namespace
