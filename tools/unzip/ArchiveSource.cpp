/*
 * Gives libzip a read-only, seekable source that reads a caller's descriptor through one 1 MiB
 * buffer. OpenArchiveOnDescriptor allocates a SourceState, wraps SourceCallback around it and
 * opens the archive. From then on libzip drives every read, seek and stat through the callback.
 * ReadBuffered serves a read from the buffer, refills the buffer with ReadDirect at the current
 * position, or skips the buffer for reads at least a buffer long. The state lives until libzip
 * sends ZIP_SOURCE_FREE, which deletes it.
 */
#include "ArchiveSource.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace unzip {

namespace {

constexpr std::size_t kBufferSize = 1024 * 1024;

// State of one source. nPosition is libzip's read cursor, kept apart from the descriptor's own
// offset, and the buffer holds nBufferLength bytes that start at nBufferStart.
struct SourceState {
  int nFd;
  std::uint64_t nFileSize;
  std::uint64_t nPosition = 0;
  std::uint64_t nBufferStart = 0;  // file offset of the buffer's first byte
  std::size_t nBufferLength = 0;
  std::vector<char> vBuffer;
  zip_error_t error;
};

// Fills pData with up to nSize bytes at nOffset; -1 on an error.
zip_int64_t ReadDirect(SourceState& state, char* pData, std::size_t nSize, std::uint64_t nOffset) {
  // Retries only when a signal interrupts pread. A short count is returned as it is, and 0 means
  // end of file.
  for (;;) {
    const ssize_t nRead = pread(state.nFd, pData, nSize, static_cast<off_t>(nOffset));
    if (nRead >= 0) return nRead;
    if (errno != EINTR) {
      zip_error_set(&state.error, ZIP_ER_READ, errno);
      return -1;
    }
  }
}

zip_int64_t ReadBuffered(SourceState& state, char* pData, std::uint64_t nWanted) {
  // Reads at or past nFileSize return 0, so libzip sees the data end at the declared size.
  if (state.nPosition >= state.nFileSize) return 0;
  std::size_t nSize = static_cast<std::size_t>(std::min<std::uint64_t>(nWanted, state.nFileSize - state.nPosition));
  const bool bInBuffer = state.nPosition >= state.nBufferStart &&
                         state.nPosition < state.nBufferStart + state.nBufferLength;
  if (!bInBuffer) {
    // A request of a buffer's size or more goes straight into pData and leaves the buffer as it
    // was, so a later small read inside the old range still hits it.
    if (nSize >= kBufferSize) {
      const zip_int64_t nRead = ReadDirect(state, pData, nSize, state.nPosition);
      if (nRead > 0) state.nPosition += static_cast<std::uint64_t>(nRead);
      return nRead;
    }
    if (state.vBuffer.empty()) state.vBuffer.resize(kBufferSize);
    const zip_int64_t nRead = ReadDirect(state, state.vBuffer.data(), kBufferSize, state.nPosition);
    if (nRead <= 0) return nRead;
    state.nBufferStart = state.nPosition;
    state.nBufferLength = static_cast<std::size_t>(nRead);
  }
  const std::size_t nAt = static_cast<std::size_t>(state.nPosition - state.nBufferStart);
  // Copies only up to the buffer's end, so a read can return less than it asked for. With
  // nBufferStart 0, a full 1048576-byte buffer and nPosition 1048000, a request for 4096 yields
  // 576 bytes.
  nSize = std::min(nSize, state.nBufferLength - nAt);
  std::memcpy(pData, state.vBuffer.data() + nAt, nSize);
  state.nPosition += nSize;
  return static_cast<zip_int64_t>(nSize);
}

zip_int64_t SourceCallback(void* pState, void* pData, zip_uint64_t nLength, zip_source_cmd_t eCommand) {
  SourceState& state = *static_cast<SourceState*>(pState);
  switch (eCommand) {
    case ZIP_SOURCE_OPEN:
      // Reopening rewinds the cursor but keeps the buffer, whose bounds still describe the same
      // file bytes.
      state.nPosition = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return ReadBuffered(state, static_cast<char*>(pData), nLength);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      zip_stat_t* pStat = ZIP_SOURCE_GET_ARGS(zip_stat_t, pData, nLength, &state.error);
      if (pStat == nullptr) return -1;
      zip_stat_init(pStat);
      pStat->size = state.nFileSize;
      pStat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&state.error, pData, nLength);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&state.error);
      // Frees the state allocated in OpenArchiveOnDescriptor.
      delete &state;
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t nNew =
          zip_source_seek_compute_offset(state.nPosition, state.nFileSize, pData, nLength, &state.error);
      if (nNew < 0) return -1;
      state.nPosition = static_cast<std::uint64_t>(nNew);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(state.nPosition);
    // Listing SEEK and TELL lets libzip treat the source as seekable.
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&state.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

zip_t* OpenArchiveOnDescriptor(int nFd, std::uint64_t nFileSize, std::string& sError) {
  SourceState* pState = new SourceState{nFd, nFileSize, 0, 0, 0, {}, {}};
  zip_error_init(&pState->error);
  zip_error_t error;
  zip_error_init(&error);
  // The state is ours to delete until zip_source_function_create succeeds. After that the source
  // owns it and frees it through ZIP_SOURCE_FREE.
  zip_source_t* pSource = zip_source_function_create(SourceCallback, pState, &error);
  if (pSource == nullptr) {
    zip_error_fini(&pState->error);
    delete pState;
    sError = zip_error_strerror(&error);
    zip_error_fini(&error);
    return nullptr;
  }
  zip_t* pArchive = zip_open_from_source(pSource, ZIP_RDONLY, &error);
  if (pArchive == nullptr) {
    // Freeing the source runs ZIP_SOURCE_FREE, which deletes pState as well.
    zip_source_free(pSource);
    sError = zip_error_strerror(&error);
  }
  zip_error_fini(&error);
  return pArchive;
}

}  // namespace unzip
