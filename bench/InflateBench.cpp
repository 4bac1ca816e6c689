// bench-inflate: how fast each inflater turns a zip's deflated entries back
// into bytes, CRC included, with nothing written anywhere. A package file
// works as the zip (its payload's offsets count from the start of the file).
//
// Every entry's compressed bytes are read from a mapping of the file that is
// touched once before timing, so the figures are the inflater's and the
// CRC's alone, on one thread. Each inflater's result goes into a bounded
// buffer, as the unzip tool's does, and its CRC is held against the
// directory's (a mismatch is reported and fails the run). The figure is the
// uncompressed bytes per second, median of ROUNDS passes over every entry.
//
// Usage: bench-inflate [-b BUFFER_KIB] [-w WHOLE_MIB] [-r ROUNDS] ZIP
//   -b  the bounded output buffer of the streaming inflaters and the limit
//       of the tool's whole-entry road (default 128, the tool's)
//   -w  the largest result libdeflate inflates in one call in its own row
//       (default 32); larger entries go through zlib there and are counted
//   -r  passes per inflater (default 5)
#include "ZipLayout.h"

#include <libdeflate.h>
#include <zlib.h>
#ifdef BENCH_WITH_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint16_t kMethodDeflate = 8;

struct Entry {
  const unsigned char* pData;
  std::uint64_t nCompressed;
  std::uint64_t nSize;
  std::uint32_t nCrc;
};

struct Options {
  std::size_t nBuffer = 128 * 1024;
  std::size_t nWhole = 32 * 1024 * 1024;
  int nRounds = 5;
  const char* pZip = nullptr;
};

// One inflater: inflates and checks an entry; false on any mismatch.
using Inflater = std::function<bool(const Entry&)>;

class ZlibStream {
 public:
  explicit ZlibStream(std::size_t nBuffer) : m_vOut(nBuffer) {
    std::memset(&m_stream, 0, sizeof m_stream);
    inflateInit2(&m_stream, -MAX_WBITS);
  }
  ~ZlibStream() { inflateEnd(&m_stream); }
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;

  // bLibdeflateCrc: the CRC the tool computes beside zlib's inflate.
  bool Run(const Entry& entry, bool bLibdeflateCrc) {
    inflateReset(&m_stream);
    m_stream.avail_in = 0;
    std::uint64_t nInLeft = entry.nCompressed;
    const unsigned char* pIn = entry.pData;
    std::uint64_t nMade = 0;
    std::uint32_t nCrc = 0;
    for (;;) {
      if (m_stream.avail_in == 0 && nInLeft > 0) {
        const uInt nPiece = static_cast<uInt>(std::min<std::uint64_t>(nInLeft, 1u << 30));
        m_stream.next_in = const_cast<Bytef*>(pIn);
        m_stream.avail_in = nPiece;
        pIn += nPiece;
        nInLeft -= nPiece;
      }
      m_stream.next_out = m_vOut.data();
      m_stream.avail_out = static_cast<uInt>(m_vOut.size());
      const int nResult = inflate(&m_stream, Z_NO_FLUSH);
      const std::size_t nPiece = m_vOut.size() - m_stream.avail_out;
      nCrc = bLibdeflateCrc ? libdeflate_crc32(nCrc, m_vOut.data(), nPiece)
                            : static_cast<std::uint32_t>(crc32(nCrc, m_vOut.data(), static_cast<uInt>(nPiece)));
      nMade += nPiece;
      if (nResult == Z_STREAM_END) break;
      if (nResult != Z_OK && !(nResult == Z_BUF_ERROR && (m_stream.avail_in > 0 || nInLeft > 0))) return false;
    }
    return nMade == entry.nSize && nCrc == entry.nCrc;
  }

 private:
  z_stream m_stream;
  std::vector<Bytef> m_vOut;
};

class LibdeflateWhole {
 public:
  explicit LibdeflateWhole(std::size_t nLimit) : m_pDecompressor(libdeflate_alloc_decompressor()), m_nLimit(nLimit) {}
  ~LibdeflateWhole() { libdeflate_free_decompressor(m_pDecompressor); }
  LibdeflateWhole(const LibdeflateWhole&) = delete;
  LibdeflateWhole& operator=(const LibdeflateWhole&) = delete;

  // The tool's test: the result and one byte more must fit.
  bool Fits(const Entry& entry) const { return entry.nSize < m_nLimit && entry.nCompressed <= m_nLimit; }

  bool Run(const Entry& entry) {
    if (m_vOut.size() < entry.nSize + 1) m_vOut.resize(entry.nSize + 1);
    std::size_t nMade = 0;
    if (libdeflate_deflate_decompress(m_pDecompressor, entry.pData, entry.nCompressed, m_vOut.data(), entry.nSize + 1,
                                      &nMade) != LIBDEFLATE_SUCCESS) {
      return false;
    }
    return nMade == entry.nSize && libdeflate_crc32(0, m_vOut.data(), nMade) == entry.nCrc;
  }

 private:
  libdeflate_decompressor* m_pDecompressor;
  std::size_t m_nLimit;
  std::vector<unsigned char> m_vOut;
};

#ifdef BENCH_WITH_ISAL
class IsalStream {
 public:
  explicit IsalStream(std::size_t nBuffer) : m_vOut(nBuffer) {}

  bool Run(const Entry& entry) {
    isal_inflate_init(&m_state);
    // Raw deflate with the gzip CRC (the zip one) kept over the result.
    m_state.crc_flag = ISAL_GZIP_NO_HDR;
    std::uint64_t nInLeft = entry.nCompressed;
    const unsigned char* pIn = entry.pData;
    std::uint64_t nMade = 0;
    while (m_state.block_state != ISAL_BLOCK_FINISH) {
      if (m_state.avail_in == 0 && nInLeft > 0) {
        const std::uint32_t nPiece = static_cast<std::uint32_t>(std::min<std::uint64_t>(nInLeft, 1u << 30));
        m_state.next_in = const_cast<unsigned char*>(pIn);
        m_state.avail_in = nPiece;
        pIn += nPiece;
        nInLeft -= nPiece;
      }
      m_state.next_out = m_vOut.data();
      m_state.avail_out = static_cast<std::uint32_t>(m_vOut.size());
      const int nResult = isal_inflate(&m_state);
      const std::size_t nPiece = m_vOut.size() - m_state.avail_out;
      nMade += nPiece;
      if (nResult != ISAL_DECOMP_OK) return false;
      if (nPiece == 0 && m_state.avail_in == 0 && nInLeft == 0 && m_state.block_state != ISAL_BLOCK_FINISH) {
        return false;
      }
    }
    return nMade == entry.nSize && m_state.crc == entry.nCrc;
  }

 private:
  inflate_state m_state;
  std::vector<unsigned char> m_vOut;
};
#endif

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string sArg = argv[i];
    if ((sArg == "-b" || sArg == "-w" || sArg == "-r") && i + 1 < argc) {
      const long nValue = std::strtol(argv[++i], nullptr, 10);
      if (nValue <= 0) return false;
      if (sArg == "-b") options.nBuffer = static_cast<std::size_t>(nValue) * 1024;
      if (sArg == "-w") options.nWhole = static_cast<std::size_t>(nValue) * 1024 * 1024;
      if (sArg == "-r") options.nRounds = static_cast<int>(nValue);
    } else if (options.pZip == nullptr && !sArg.empty() && sArg[0] != '-') {
      options.pZip = argv[i];
    } else {
      return false;
    }
  }
  return options.pZip != nullptr;
}

bool ReadEntries(int nFd, std::uint64_t nFileSize, const unsigned char* pFile, std::vector<Entry>& vEntries,
                 std::uint64_t& nOthers) {
  ziplayout::EndRecords end;
  std::string sWhy;
  if (!ziplayout::ReadEndRecords(nFd, nFileSize, end, sWhy)) {
    std::fprintf(stderr, "bench-inflate: %s\n", sWhy.c_str());
    return false;
  }
  ziplayout::DirectoryReader reader(nFd, end);
  ziplayout::DirectoryEntry entry;
  while (reader.Next(entry)) {
    ziplayout::LocalHeader header;
    if (!ziplayout::ReadLocalHeader(nFd, entry.nLocalOffset, header) ||
        header.nDataOffset + entry.nCompressedSize > nFileSize) {
      std::fprintf(stderr, "bench-inflate: bad local header: %s\n", entry.sName.c_str());
      return false;
    }
    if (entry.nMethod == kMethodDeflate) {
      vEntries.push_back({pFile + header.nDataOffset, entry.nCompressedSize, entry.nSize, entry.nCrc});
    } else {
      ++nOthers;
    }
  }
  if (!reader.Error().empty()) {
    std::fprintf(stderr, "bench-inflate: %s\n", reader.Error().c_str());
    return false;
  }
  return true;
}

// The median seconds of nRounds passes; negative when an entry failed.
double Time(const std::vector<Entry>& vEntries, int nRounds, const Inflater& inflater) {
  std::vector<double> vSeconds;
  for (int nRound = 0; nRound < nRounds; ++nRound) {
    const auto start = std::chrono::steady_clock::now();
    for (const Entry& entry : vEntries) {
      if (!inflater(entry)) return -1;
    }
    vSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(vSeconds.begin(), vSeconds.end());
  return vSeconds[vSeconds.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: bench-inflate [-b BUFFER_KIB] [-w WHOLE_MIB] [-r ROUNDS] ZIP\n");
    return 2;
  }
  const int nFd = open(options.pZip, O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (nFd < 0 || fstat(nFd, &info) != 0 || info.st_size == 0) {
    std::perror(options.pZip);
    return 1;
  }
  const std::uint64_t nFileSize = static_cast<std::uint64_t>(info.st_size);
  void* pMap = mmap(nullptr, nFileSize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, nFd, 0);
  if (pMap == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  const auto* pFile = static_cast<const unsigned char*>(pMap);
  std::vector<Entry> vEntries;
  std::uint64_t nOthers = 0;
  if (!ReadEntries(nFd, nFileSize, pFile, vEntries, nOthers)) return 1;
  std::uint64_t nIn = 0, nOut = 0, nSmall = 0, nWhole = 0;
  volatile unsigned char nTouch = 0;
  for (const Entry& entry : vEntries) {
    nIn += entry.nCompressed;
    nOut += entry.nSize;
    nSmall += entry.nSize < options.nBuffer && entry.nCompressed <= options.nBuffer;
    nWhole += entry.nSize < options.nWhole && entry.nCompressed <= options.nWhole;
    for (std::uint64_t i = 0; i < entry.nCompressed; i += 4096) nTouch = nTouch + entry.pData[i];
  }
  std::printf(
      "%zu deflated entries (%llu others, stored or folders, left out): %.1f MiB -> %.1f MiB; %llu fit %zu KiB, "
      "%llu fit %zu MiB\n",
      vEntries.size(), static_cast<unsigned long long>(nOthers), nIn / 1048576.0, nOut / 1048576.0,
      static_cast<unsigned long long>(nSmall), options.nBuffer / 1024, static_cast<unsigned long long>(nWhole),
      options.nWhole / 1048576);

  ZlibStream zlib(options.nBuffer);
  LibdeflateWhole toolWhole(options.nBuffer);
  LibdeflateWhole whole(options.nWhole);
  struct Row {
    const char* pName;
    Inflater run;
  };
  std::vector<Row> vRows = {
      {"zlib inflate + zlib crc32", [&](const Entry& e) { return zlib.Run(e, false); }},
      {"zlib inflate + libdeflate crc32", [&](const Entry& e) { return zlib.Run(e, true); }},
      {"the tool's mix (libdeflate whole <= buffer, else zlib)",
       [&](const Entry& e) { return toolWhole.Fits(e) ? toolWhole.Run(e) : zlib.Run(e, true); }},
      {"libdeflate whole <= -w, else zlib",
       [&](const Entry& e) { return whole.Fits(e) ? whole.Run(e) : zlib.Run(e, true); }},
  };
#ifdef BENCH_WITH_ISAL
  IsalStream isal(options.nBuffer);
  vRows.push_back({"ISA-L isal_inflate + its crc", [&](const Entry& e) { return isal.Run(e); }});
#else
  std::printf("(ISA-L not found at build time: its row is left out)\n");
#endif
  std::printf("single thread, buffer %zu KiB, median of %d passes, GB/s of uncompressed bytes:\n",
              options.nBuffer / 1024, options.nRounds);
  int nStatus = 0;
  for (const Row& row : vRows) {
    const double nSeconds = Time(vEntries, options.nRounds, row.run);
    if (nSeconds < 0) {
      std::printf("  %-56s failed: an entry's size or CRC did not match\n", row.pName);
      nStatus = 1;
    } else {
      std::printf("  %-56s %6.3f GB/s  (%.3f s)\n", row.pName, nSeconds > 0 ? nOut / nSeconds / 1e9 : 0.0, nSeconds);
    }
    std::fflush(stdout);
  }
  munmap(pMap, nFileSize);
  close(nFd);
  return nStatus;
}
