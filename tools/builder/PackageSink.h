// A libzip source that writes a new archive straight into the package file,
// after the runner and the resource block already there.
//
// libzip records every offset it writes (local headers, the central
// directory, the zip64 end record) from what the source tells it, so this
// source tells positions in the whole file: the archive comes out with its
// offsets already counted from the start of the package, as the runner's
// unzip tool and other zip readers need, and with zip64 records wherever an
// offset of the whole file passes 4 GiB. Writes are gathered into 1 MiB
// pieces. It writes only; the archive it makes is never read back through it.
#pragma once

#include <cstdint>
#include <vector>

#include <zip.h>

namespace builder {

class PackageSink {
 public:
  // The package file open for writing (the caller's descriptor); the archive
  // starts at nStart, and whatever lies there is replaced.
  PackageSink(int nFd, std::uint64_t nStart);
  ~PackageSink();
  PackageSink(const PackageSink&) = delete;
  PackageSink& operator=(const PackageSink&) = delete;

  // A libzip source over this sink (null with zip's error on failure). The
  // sink must outlive it; libzip frees the source with its archive.
  zip_source_t* MakeSource(zip_error_t* pError);
  // After the archive is closed: the file offset past its last byte.
  std::uint64_t End() const { return m_nEnd; }

 private:
  static zip_int64_t Callback(void* pUser, void* pData, zip_uint64_t nLength, zip_source_cmd_t command);
  zip_int64_t Write(const void* pData, zip_uint64_t nLength);
  zip_int64_t SeekWrite(void* pData, zip_uint64_t nLength);
  bool Flush();

  int m_nFd;
  std::uint64_t m_nStart;
  std::uint64_t m_nPosition;
  std::uint64_t m_nEnd;
  std::vector<char> m_vPending;          // bytes not yet written, from m_nPendingAt
  std::uint64_t m_nPendingAt = 0;
  zip_error_t m_error;
};

}  // namespace builder
