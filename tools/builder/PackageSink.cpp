/*
 * Buffers libzip's writes and puts them into the package file with pwrite at whole-file positions,
 * so the archive's offsets already count the bytes before nStart. Callback dispatches each libzip
 * command: Write appends to one pending run, SeekWrite only moves m_nPosition, and Flush writes
 * the run at m_nPendingAt. A seek and the commit both flush first. m_nEnd tracks the furthest byte
 * written, for SEEK_END and End().
 */
#include "PackageSink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace builder {
namespace {

constexpr std::size_t kPendingLimit = 1024 * 1024;

}  // namespace

PackageSink::PackageSink(int nFd, std::uint64_t nStart)
    : m_nFd(nFd), m_nStart(nStart), m_nPosition(nStart), m_nEnd(nStart) {
  zip_error_init(&m_error);
  // Reserved once so a run up to the limit does not reallocate; one write larger than the limit
  // can still grow it.
  m_vPending.reserve(kPendingLimit);
}

PackageSink::~PackageSink() { zip_error_fini(&m_error); }

zip_source_t* PackageSink::MakeSource(zip_error_t* pError) {
  return zip_source_function_create(&PackageSink::Callback, this, pError);
}

bool PackageSink::Flush() {
  const char* pAt = m_vPending.data();
  std::size_t nLeft = m_vPending.size();
  std::uint64_t nOffset = m_nPendingAt;
  while (nLeft > 0) {
    const ssize_t nWritten = pwrite(m_nFd, pAt, nLeft, static_cast<off_t>(nOffset));
    // A zero return would loop forever, so it is reported as a full disk (ENOSPC).
    if (nWritten <= 0) {
      zip_error_set(&m_error, ZIP_ER_WRITE, nWritten < 0 ? errno : ENOSPC);
      return false;
    }
    pAt += nWritten;
    nLeft -= static_cast<std::size_t>(nWritten);
    nOffset += static_cast<std::uint64_t>(nWritten);
  }
  m_vPending.clear();
  return true;
}

zip_int64_t PackageSink::Write(const void* pData, zip_uint64_t nLength) {
  // Pending bytes must form one contiguous run; if the position no longer follows that run, it is
  // written out first.
  if (!m_vPending.empty() && m_nPendingAt + m_vPending.size() != m_nPosition && !Flush()) return -1;
  if (m_vPending.empty()) m_nPendingAt = m_nPosition;
  const char* pBytes = static_cast<const char*>(pData);
  m_vPending.insert(m_vPending.end(), pBytes, pBytes + nLength);
  m_nPosition += nLength;
  if (m_nPosition > m_nEnd) m_nEnd = m_nPosition;
  if (m_vPending.size() >= kPendingLimit && !Flush()) return -1;
  return static_cast<zip_int64_t>(nLength);
}

zip_int64_t PackageSink::SeekWrite(void* pData, zip_uint64_t nLength) {
  auto* pArgs = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, pData, nLength, &m_error);
  if (pArgs == nullptr) return -1;
  std::int64_t nBase = 0;
  switch (pArgs->whence) {
    case SEEK_SET: nBase = 0; break;
    case SEEK_CUR: nBase = static_cast<std::int64_t>(m_nPosition); break;
    case SEEK_END: nBase = static_cast<std::int64_t>(m_nEnd); break;
    default: return zip_error_set(&m_error, ZIP_ER_INVAL, 0), -1;
  }
  // The offset may be negative: SEEK_END with offset -22 and m_nEnd 1000 targets 978.
  const std::int64_t nTarget = nBase + pArgs->offset;
  // Nothing before the archive's start belongs to it.
  if (nTarget < static_cast<std::int64_t>(m_nStart)) return zip_error_set(&m_error, ZIP_ER_INVAL, 0), -1;
  m_nPosition = static_cast<std::uint64_t>(nTarget);
  return 0;
}

zip_int64_t PackageSink::Callback(void* pUser, void* pData, zip_uint64_t nLength, zip_source_cmd_t command) {
  PackageSink& sink = *static_cast<PackageSink*>(pUser);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT:
      // There is no archive to read yet: libzip then starts a new one.
      zip_error_set(&sink.m_error, ZIP_ER_READ, ENOENT);
      return -1;
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
      sink.m_vPending.clear();
      // The file is cut back to nStart so nothing from an earlier archive remains past the new
      // one.
      sink.m_nPosition = sink.m_nEnd = sink.m_nStart;
      if (ftruncate(sink.m_nFd, static_cast<off_t>(sink.m_nStart)) != 0) {
        return zip_error_set(&sink.m_error, ZIP_ER_WRITE, errno), -1;
      }
      return 0;
    case ZIP_SOURCE_WRITE:
      return sink.Write(pData, nLength);
    case ZIP_SOURCE_SEEK_WRITE:
      return sink.Flush() ? sink.SeekWrite(pData, nLength) : -1;
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(sink.m_nPosition);
    case ZIP_SOURCE_COMMIT_WRITE:
      return sink.Flush() ? 0 : -1;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      // Only the pending bytes are dropped; bytes already flushed stay in the file.
      sink.m_vPending.clear();
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&sink.m_error, pData, nLength);
    default:
      zip_error_set(&sink.m_error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace builder
