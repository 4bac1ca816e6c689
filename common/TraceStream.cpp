#include "common/TraceStream.h"

#include <cerrno>

#include "platform/text/TextCodec.h"
#include "platform/system/RunLock.h"
#include "platform/system/WholeFiles.h"
#include "platform/windows/Clock.h"

namespace {

// How long a write waits for another process's hold on the log file: far
// beyond what a run takes to copy the largest installer log.
constexpr std::uint32_t kLogLockWaitMs = 20000;

}  // namespace

void MemoryTraceStream::Write(const wchar_t* pText, std::size_t nLength) {
  if (m_bGood) m_sText.append(pText, nLength);
}

LogFileTraceStream::LogFileTraceStream(platform::UniqueFd file) : m_file(std::move(file)) {}

LogFileTraceStream::~LogFileTraceStream() { Close(); }

void LogFileTraceStream::Write(const wchar_t* pText, std::size_t nLength) {
  if (!m_bGood) return;
  std::string sBytes;
  platform::AppendUtf16Le(sBytes, pText, nLength);
  WriteBytes(sBytes);
}

void LogFileTraceStream::WriteBytes(const std::string& sBytes) {
  if (!m_bGood) return;
  if (!m_file) {
    m_bGood = false;
    m_nError = EBADF;
    return;
  }
  BeginWhole();
  if (!platform::WriteAllBytes(m_file.Get(), sBytes.data(), sBytes.size())) {
    m_bGood = false;
    m_nError = errno;
  }
  EndWhole();
}

void LogFileTraceStream::BeginWhole() {
  if (m_nWholeDepth++ != 0 || !m_file || m_bLockGivenUp) return;
  // The wait's length is read from the profile only when another holds the
  // lock: most writes find it free.
  m_bLocked =
      platform::LockOpenFile(m_file.Get(), 0) ||
      (errno == EWOULDBLOCK && platform::LockOpenFile(m_file.Get(), platform::ScaledMilliseconds(kLogLockWaitMs)));
  m_bLockGivenUp = !m_bLocked;
}

void LogFileTraceStream::EndWhole() {
  if (m_nWholeDepth == 0 || --m_nWholeDepth != 0 || !m_bLocked) return;
  m_bLocked = false;
  if (m_file) platform::UnlockOpenFile(m_file.Get());
}

void LogFileTraceStream::Close() { m_file.Reset(); }
