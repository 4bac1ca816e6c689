// The plain file and text helpers the runner uses in place of streams:
// lines and words must come out as a stream's getline and >> give them in
// the C locale, and whole-file reads and writes must move bytes unchanged.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <string>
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

}  // namespace
