// Writes a zip archive into a file that already holds other data, from the
// given offset on, with every offset counted from the start of the file (so
// the archive needs zip64 records wherever an offset of the whole file
// passes 4 GiB).
//
// Memory stays bounded whatever the number of entries: an entry is written
// as soon as it is added, and the central directory is made at the end from
// the local headers read back from the file; the one thing a local header
// lacks, the entry's Unix mode, is the only thing kept per entry (2 bytes).
// A file that fits a buffer is deflated in one call (libdeflate) and stored
// when that is not smaller; a larger one is stored when none of the samples
// taken across its length shrinks and is otherwise deflated as a stream (zlib), its local
// header written again with the CRC and sizes once the data is written; from
// 16 MiB that stream is deflated in pieces on several threads, and its local
// header carries the pieces' table (PiecedDeflate.h). It
// writes only what it is given: which files to add, and in what order, is
// the caller's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct stat;
struct z_stream_s;
struct libdeflate_compressor;

namespace ziplayout {
struct DirectoryEntry;
}

namespace builder {

struct ZipSettings;

class ZipWriter {
 public:
  // The file open for reading and writing (the caller's descriptor); the
  // archive starts at nStart, and whatever lies there is replaced.
  ZipWriter(int nFd, std::uint64_t nStart, const ZipSettings& settings);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Cuts the file at the archive's start. False with the reason.
  bool Begin(std::string& sError);
  // A folder entry: sName ends in '/'; info gives its mode and time.
  bool AddFolder(const std::string& sName, const struct stat& info, std::string& sError);
  // A file entry read from nFileFd to its end; info (from fstat on it)
  // gives its mode, time and expected size.
  bool AddFile(const std::string& sName, int nFileFd, const struct stat& info, std::string& sError);
  // Writes the central directory and the end records; nEnd is the file
  // offset past the archive.
  bool Finish(std::uint64_t& nEnd, std::string& sError);

 private:
  bool WriteAt(const char* pData, std::size_t nSize, std::uint64_t nOffset, std::string& sError);
  bool Put(const char* pData, std::size_t nSize, std::string& sError);
  bool Flush(std::string& sError);
  bool Rewrite(std::uint64_t nOffset, const std::string& sBytes, std::string& sError);
  bool Fail(const std::string& sWhat, int nErrno, std::string& sError);
  bool ShrinksWhole(std::size_t nSize, std::size_t& nDeflated);
  bool SamplesShrink(int nFileFd, std::uint64_t nSize);
  bool AddWholeFile(ziplayout::DirectoryEntry& entry, std::size_t nSize, std::string& sError);
  bool StreamFile(ziplayout::DirectoryEntry& entry, int nFileFd, std::size_t nFirst, bool bZip64,
                  std::uint64_t nExpected, std::string& sError);
  bool DeflateInPieces(ziplayout::DirectoryEntry& entry, int nFileFd, std::uint64_t nSize, bool bZip64,
                       std::string& sError);
  bool DeflateChunk(const char* pData, std::size_t nSize, bool bLast, std::uint64_t& nWritten, std::string& sError);
  bool WriteDirectory(std::uint64_t& nDirectorySize, std::string& sError);

  int m_nFd;
  std::uint64_t m_nStart;
  int m_nLevel;
  bool m_bStore;
  std::uint64_t m_nPosition;     // the file offset of the next byte
  std::vector<char> m_vPending;  // bytes not yet written, from m_nPendingAt
  std::uint64_t m_nPendingAt;
  std::unique_ptr<char[]> m_pIn;  // a file's data; not zeroed: every byte used is read first
  std::unique_ptr<char[]> m_pOut;
  std::unique_ptr<struct z_stream_s> m_pStream;
  bool m_bStreamReady = false;
  struct libdeflate_compressor* m_pWhole = nullptr;
  struct libdeflate_compressor* m_pSample = nullptr;
  std::vector<std::uint16_t> m_vModes;  // each entry's Unix mode, in order
};

}  // namespace builder
