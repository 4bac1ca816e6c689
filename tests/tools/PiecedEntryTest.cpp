// The pieced inflate on its own: the outcome for streams whose table agrees
// with them and for those whose table does not, which the tool then
// inflates in one piece (the tool's own tests show that whole road).
#include "EntryRules.h"
#include "PieceTable.h"
#include "PiecedEntry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

constexpr std::uint32_t kPiece = 64 * 1024;
constexpr std::uint64_t kDataAt = 100;  // bytes in front of the stream

std::string Data() {
  std::mt19937 random(3);
  std::string s;
  for (int i = 0; s.size() < 300000; ++i) s += "line " + std::to_string(i * 7919 % 100003) + " of a piece\n";
  for (int i = 0; i < 60000; ++i) s += static_cast<char>(random());  // a piece that does not shrink
  for (int i = 0; s.size() < 600000; ++i) s += "more " + std::to_string(i) + "\n";
  return s;
}

struct Stream {
  std::string sBytes;
  ziplayout::PieceTable table;
};

// The data deflated in pieces of kPiece at nLevel, each but the last ended
// with nFlush (the last with the stream's end unless bOpenEnd).
Stream Deflate(const std::string& sData, int nFlush, int nLevel = 6, bool bOpenEnd = false) {
  Stream stream;
  stream.table.nPieceSize = kPiece;
  z_stream z{};
  deflateInit2(&z, nLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<char> out(2 * kPiece);
  for (std::size_t nAt = 0; nAt < sData.size(); nAt += kPiece) {
    const bool bLast = nAt + kPiece >= sData.size();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(sData.data() + nAt));
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(kPiece, sData.size() - nAt));
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, bLast && !bOpenEnd ? Z_FINISH : nFlush);
    const std::size_t nMade = out.size() - z.avail_out;
    stream.sBytes.append(out.data(), nMade);
    stream.table.vCompressed.push_back(static_cast<std::uint32_t>(nMade));
  }
  deflateEnd(&z);
  return stream;
}

class PiecedEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_sDir = ::testing::TempDir() + "pieced-" + std::to_string(getpid());
    mkdir(m_sDir.c_str(), 0700);
    m_memory.reset(new char[unzip::kPiecesMemory]);
  }
  void TearDown() override {
    std::remove((m_sDir + "/archive").c_str());
    std::remove((m_sDir + "/out").c_str());
    rmdir(m_sDir.c_str());
  }

  // Inflates the stream as an entry of sData (nCrcXor spoils its CRC)
  // into a new file, read back into sOut.
  unzip::PiecedResult Inflate(const Stream& stream, const std::string& sData, unsigned nThreads, std::string& sOut,
                              std::uint32_t nCrcXor = 0, int nOutFlags = O_RDWR) {
    const std::string sArchive = m_sDir + "/archive", sFile = m_sDir + "/out";
    const int nArchive = open(sArchive.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const std::string sBytes = std::string(kDataAt, 'J') + stream.sBytes;
    EXPECT_EQ(pwrite(nArchive, sBytes.data(), sBytes.size(), 0), static_cast<ssize_t>(sBytes.size()));
    std::remove(sFile.c_str());
    close(open(sFile.c_str(), O_CREAT | O_WRONLY, 0600));
    const int nFd = open(sFile.c_str(), nOutFlags);
    unzip::StoredFacts facts;
    facts.nMethod = 8;
    facts.nSize = sData.size();
    facts.nCompressedSize = stream.sBytes.size();
    facts.nCrc = static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(sData.data()), static_cast<uInt>(sData.size()))) ^
                 nCrcXor;
    m_sError.clear();
    const unzip::PiecedResult eResult = unzip::PiecesFit(stream.table, facts)
                                            ? unzip::InflatePieces(nArchive, kDataAt, facts, stream.table, nFd,
                                                                   nThreads, m_memory.get(), "big.bin", m_sError)
                                            : unzip::PiecedResult::Disagrees;
    close(nFd);
    close(nArchive);
    const int nRead = open(sFile.c_str(), O_RDONLY);
    sOut.assign(static_cast<std::size_t>(lseek(nRead, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(nRead, &sOut[0], sOut.size(), 0), static_cast<ssize_t>(sOut.size()));
    close(nRead);
    return eResult;
  }

  std::string m_sDir;
  std::unique_ptr<char[]> m_memory;
  std::string m_sError;
};

TEST_F(PiecedEntryTest, PiecesThatEndWithAFullFlushAreInflatedSideBySide) {
  const std::string sData = Data();
  const Stream stream = Deflate(sData, Z_FULL_FLUSH);
  for (unsigned nThreads : {1U, 4U, 16U}) {
    SCOPED_TRACE(nThreads);
    std::string sOut;
    EXPECT_EQ(Inflate(stream, sData, nThreads, sOut), unzip::PiecedResult::Written);
    EXPECT_TRUE(sOut == sData);
  }
}

TEST_F(PiecedEntryTest, ATableThatDoesNotAgreeWithItsStreamIsLeftToTheOnePieceInflate) {
  const std::string sData = Data();
  Stream shifted = Deflate(sData, Z_FULL_FLUSH);
  shifted.table.vCompressed[2] += 1;  // a cut one byte late, the sum kept
  shifted.table.vCompressed[3] -= 1;
  Stream fewer = Deflate(sData, Z_FULL_FLUSH);
  fewer.table.vCompressed[0] += fewer.table.vCompressed.back();
  fewer.table.vCompressed.pop_back();
  Stream stored = Deflate(sData, Z_NO_FLUSH, 0);  // stored blocks past the cuts
  const std::size_t nEven = stored.sBytes.size() / stored.table.vCompressed.size();
  for (std::uint32_t& nSize : stored.table.vCompressed) nSize = static_cast<std::uint32_t>(nEven);
  stored.table.vCompressed.back() += static_cast<std::uint32_t>(stored.sBytes.size() % nEven);
  const struct {
    const char* pName;
    Stream stream;
    std::uint32_t nCrcXor;
  } vCases[] = {
      // Byte-aligned cuts whose pieces refer back across them.
      {"window kept", Deflate(sData, Z_SYNC_FLUSH), 0},
      {"cut one byte late", shifted, 0},
      {"fewer pieces than the size needs", fewer, 0},
      // Each cut inside a stored block, whose bytes a piece alone would
      // copy on into what follows it.
      {"cut inside stored blocks", stored, 0},
      // The last piece leaves the stream open; its bytes are all there.
      {"no final block", Deflate(sData, Z_FULL_FLUSH, 6, true), 0},
      {"wrong CRC", Deflate(sData, Z_FULL_FLUSH), 0x00010000},
  };
  for (const auto& c : vCases) {
    SCOPED_TRACE(c.pName);
    std::string sOut;
    EXPECT_EQ(Inflate(c.stream, sData, 4, sOut, c.nCrcXor), unzip::PiecedResult::Disagrees);
    EXPECT_EQ(m_sError, "");
  }
}

TEST_F(PiecedEntryTest, AFailedWriteFailsTheEntryWithTheSystemsReason) {
  const std::string sData = Data();
  std::string sOut;
  EXPECT_EQ(Inflate(Deflate(sData, Z_FULL_FLUSH), sData, 4, sOut, 0, O_RDONLY), unzip::PiecedResult::Failed);
  EXPECT_EQ(m_sError, "cannot write file: big.bin: Bad file descriptor");
}

}  // namespace
