#include "common/TraceStream.h"

#include <cerrno>

#include "platform/text/TextCodec.h"
#include "platform/system/WholeFiles.h"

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
  } else if (!platform::WriteAllBytes(m_file.Get(), sBytes.data(), sBytes.size())) {
    m_bGood = false;
    m_nError = errno;
  }
}

void LogFileTraceStream::Close() {
  m_file.Reset();
}
