#include "platform/OutsideText.h"
#include "platform/Clock.h"
#include "sysmgmt/DebugTraceLog.h"

#include <cstring>
#include <ctime>
#include <iomanip>

#include "sysmgmt/FilePath.h"
#include "sysmgmt/LibraryFolders.h"
#include "sysmgmt/LibraryTexts.h"

namespace sysmgmt {

namespace {

// The part after the last separator; writers on either system pass either.
const char* ShortFileName(const char* pSourceFile) {
  if (!pSourceFile) return "";
  const char* pName = pSourceFile;
  for (const char* p = pSourceFile; *p; ++p) {
    if (*p == '\\' || *p == '/') pName = p + 1;
  }
  return pName;
}

}  // namespace

DebugTraceLog::DebugTraceLog() : m_sPath(texts::kDebugTraceDefaultPath) {}

DebugTraceLog& DebugTraceLog::Instance() {
  static DebugTraceLog* pInstance = new DebugTraceLog();
  return *pInstance;
}

void DebugTraceLog::Open(const std::string& sPath) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_bOpen) return;
  m_sPath = sPath;
  m_stream.clear();
  m_stream.open(sPath, std::ios::out | std::ios::trunc);
  m_bOpen = m_stream.is_open();
}

void DebugTraceLog::Close() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_stream.is_open()) m_stream.close();
  m_bOpen = false;
}

void DebugTraceLog::Write(const char* pSourceFile, std::uint32_t nLine, const std::string& sMessage) {
  std::lock_guard<std::mutex> guard(m_lock);
  WriteLocked(pSourceFile, nLine, sMessage);
}

void DebugTraceLog::WriteStream(const char* pSourceFile, std::uint32_t nLine,
                                std::stringstream& message) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_bOpen) return;
  WriteLocked(pSourceFile, nLine, message.str());
  message.str(std::string());
  message.clear();
}

bool DebugTraceLog::IsOpen() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_bOpen;
}

std::string DebugTraceLog::GetPath() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_sPath;
}

void DebugTraceLog::WriteLocked(const char* pSourceFile, std::uint32_t nLine,
                                const std::string& sMessage) {
  if (!m_bOpen) return;
  std::string stamp;
  std::tm local{};
  if (platform::LocalCalendar(platform::CurrentTimeSeconds(), local)) {
    stamp = platform::FormatCalendar(local, texts::kDebugTraceTimeFormat);
  }
  m_stream.seekp(0, std::ios::end);
  m_stream << stamp << texts::kDebugTraceSeparatorA << std::setw(texts::kDebugTraceFileWidth)
           << ShortFileName(pSourceFile) << texts::kDebugTraceSeparatorB
           << std::setw(texts::kDebugTraceLineWidth) << nLine << std::setw(0)
           << texts::kDebugTraceSeparatorA << platform::EscapeOutsideText(sMessage) << '\n';
  m_stream.flush();
}

bool CreateDebugTraceMarker() {
  std::ofstream marker(DebugTraceMarkerPath(), std::ios::out | std::ios::trunc);
  return marker.is_open();
}

bool OpenDebugTraceWhenMarked() {
  // The marker counts only as a file that opens for reading, not a folder.
  FilePath marker(WideString(DebugTraceMarkerPath().c_str(), kEncodingUtf8));
  if (!marker.IsReadable()) return DebugTraceLog::Instance().IsOpen();
  DebugTraceLog::Instance().Open(DebugTraceLogPath());
  return DebugTraceLog::Instance().IsOpen();
}

}  // namespace sysmgmt
