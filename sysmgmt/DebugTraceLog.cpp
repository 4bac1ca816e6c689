/*
 * A process-wide trace log guarded by one mutex. Open resolves the path's parent folder with
 * OpenTrustedParent and opens the file through that held folder, and only a non-null stream sets
 * m_bOpen. Write and WriteStream take the lock and hand the line to WriteLocked, which drops it
 * while the log is closed and otherwise builds a local-time stamp, the padded short source name
 * and the line number, escapes the message and appends the result with a flush. The free functions
 * check a marker file in the library folder: IsDebugTraceMarked reports a refused folder on
 * standard error, and OpenDebugTraceWhenMarked opens the log only when the marker passes that
 * check.
 */
#include "platform/text/OutsideText.h"
#include "platform/windows/Clock.h"
#include "sysmgmt/DebugTraceLog.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <ctime>
#include <string>

#include "platform/system/FileSystem.h"
#include "platform/system/PrivateFiles.h"
#include "platform/text/TextCodec.h"
#include "sysmgmt/FilePath.h"
#include "sysmgmt/LibraryFolders.h"
#include "sysmgmt/LibraryTexts.h"

namespace sysmgmt {

namespace {

// The part after the last separator; writers on either system pass either.
const char* ShortFileName(const char* pSourceFile) {
  // A null source file gives an empty name, which WriteLocked then pads to the full width with
  // spaces.
  if (!pSourceFile) return "";
  const char* pName = pSourceFile;
  // Each separator moves the start just past it, so "src/io/b.cpp" and "src\io\b.cpp" both give
  // "b.cpp", and a trailing separator gives "".
  for (const char* p = pSourceFile; *p; ++p) {
    if (*p == '\\' || *p == '/') pName = p + 1;
  }
  return pName;
}

}  // namespace

// The default path is set here so that GetPath has an answer before any Open.
DebugTraceLog::DebugTraceLog() : m_sPath(texts::kDebugTraceDefaultPath) {}

DebugTraceLog& DebugTraceLog::Instance() {
  // The instance is never deleted, so no static destructor frees it while a late writer still uses
  // it.
  static DebugTraceLog* pInstance = new DebugTraceLog();
  return *pInstance;
}

void DebugTraceLog::Open(const std::string& sPath) {
  std::lock_guard<std::mutex> guard(m_lock);
  // While the log is open, a second Open changes neither the file nor the recorded path, even when
  // given another path.
  if (m_bOpen) return;
  // The path is recorded before the attempt, so GetPath reports the asked path even when the open
  // fails.
  m_sPath = sPath;
  // Emptied, never through a link, and only a plain file of this user's.
  platform::HeldFolder folder;
  std::string sName;
  // On a refused parent the log stays closed, and m_bOpen stays false, so a later Open tries
  // again.
  if (!OpenTrustedParent(sPath, folder, sName)) return;
  m_pFile = platform::OpenLogStreamAt(folder, platform::Utf8ToWide(sName), kLibraryFileMode, false);
  m_bOpen = m_pFile != nullptr;
}

void DebugTraceLog::Close() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Clearing both the stream and the flag lets a later Open start a new file.
  if (m_pFile) std::fclose(m_pFile);
  m_pFile = nullptr;
  m_bOpen = false;
}

void DebugTraceLog::Write(const char* pSourceFile, std::uint32_t nLine, const std::string& sMessage) {
  std::lock_guard<std::mutex> guard(m_lock);
  WriteLocked(pSourceFile, nLine, sMessage);
}

void DebugTraceLog::WriteStream(const char* pSourceFile, std::uint32_t nLine, std::stringstream& message) {
  std::lock_guard<std::mutex> guard(m_lock);
  // The check comes first so that a closed log keeps the stream's text; going straight to
  // WriteLocked would drop the line and still empty the stream.
  if (!m_bOpen) return;
  WriteLocked(pSourceFile, nLine, message.str());
  // Setting an empty string empties the buffer, and clear() resets the error flags, so the caller
  // can reuse the same stream.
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

void DebugTraceLog::WriteLocked(const char* pSourceFile, std::uint32_t nLine, const std::string& sMessage) {
  if (!m_bOpen) return;
  std::string stamp;
  std::tm local{};
  // If the local time cannot be got, the stamp stays empty and the line begins with the first
  // separator.
  if (platform::LocalCalendar(platform::CurrentTimeSeconds(), local)) {
    stamp = platform::FormatCalendar(local, texts::kDebugTraceTimeFormat);
  }
  // The source file's name and the line number right-aligned in their
  // widths, never cut.
  std::string sName = ShortFileName(pSourceFile);
  // With a width of 12, "io.cpp" (6 characters) gets 6 leading spaces; a name longer than the
  // width is kept whole, so its line is wider.
  if (sName.size() < static_cast<std::size_t>(texts::kDebugTraceFileWidth)) {
    sName.insert(0, texts::kDebugTraceFileWidth - sName.size(), ' ');
  }
  char szPlace[16];
  std::snprintf(szPlace, sizeof szPlace, "%*u", texts::kDebugTraceLineWidth, static_cast<unsigned>(nLine));
  const std::string sLine = stamp + texts::kDebugTraceSeparatorA + sName + texts::kDebugTraceSeparatorB + szPlace +
                            texts::kDebugTraceSeparatorA + platform::EscapeOutsideText(sMessage) + '\n';
  // Seeking to the end before each write puts every line after whatever the file holds by then.
  std::fseek(m_pFile, 0, SEEK_END);
  std::fwrite(sLine.data(), 1, sLine.size(), m_pFile);
  // The flush runs while the lock is held, so each line is in the file before the next writer
  // starts.
  std::fflush(m_pFile);
}

bool CreateDebugTraceMarker() {
  platform::HeldFolder folder;
  if (!OpenLibraryFolder(folder, false)) return false;
  // The marker's name text is used from its second character on, the same way IsDebugTraceMarked
  // looks for it.
  std::FILE* pMarker = platform::OpenLogStreamAt(folder, platform::Utf8ToWide(texts::kDebugTraceMarkerName + 1),
                                                 kLibraryFileMode, false);
  if (!pMarker) return false;
  // Only the file's existence matters, so it is closed at once.
  std::fclose(pMarker);
  return true;
}

namespace {

// Whoever put the marker there asked for a trace they will not get: said on
// standard error, as a log that cannot be opened is, once for each refusal.
void TellMarkerRefused(const platform::FolderRefusal& refusal) {
  const std::string sMarker = DebugTraceMarkerPath();
  // Nothing is said when no entry exists at the marker's path, since then nobody asked for a
  // trace.
  if (platform::KindOf(sMarker, false) == platform::EntryKind::kNone) return;
  // A trust value other than the two named ones is reported with the shared-folder reason.
  const char* pReason = refusal.nTrust == platform::FolderTrust::ForeignOwner     ? texts::kForeignFolderReason
                        : refusal.nTrust == platform::FolderTrust::OthersCanWrite ? texts::kWritableFolderReason
                                                                                  : texts::kSharedFolderReason;
  char szLine[4096];
  std::snprintf(szLine, sizeof szLine, texts::kMarkerRefusedFormat, platform::EscapeOutsideText(sMarker).c_str(),
                platform::EscapeOutsideText(platform::WideToUtf8(refusal.sFolder)).c_str(), pReason);
  // The last line said is kept under its own mutex: a refusal repeated unchanged is printed once,
  // but after a different refusal it is printed again.
  static std::mutex told;
  static std::string sLastTold;
  const std::lock_guard<std::mutex> guard(told);
  if (sLastTold == szLine) return;
  sLastTold = szLine;
  std::fputs(szLine, stderr);
  std::fflush(stderr);
}

}  // namespace

bool IsDebugTraceMarked() {
  platform::HeldFolder folder;
  platform::FolderRefusal refusal;
  if (!OpenLibraryFolder(folder, false, &refusal)) {
    // A refusal that names no folder is not reported.
    if (!refusal.sFolder.empty()) TellMarkerRefused(refusal);
    return false;
  }
  return folder.HasTrustedFile(platform::Utf8ToWide(texts::kDebugTraceMarkerName + 1));
}

bool OpenDebugTraceWhenMarked() {
  // When there is no marker, a log that is already open is left open, and the answer reports that.
  if (!IsDebugTraceMarked()) return DebugTraceLog::Instance().IsOpen();
  // If the log is already open, this Open does nothing.
  DebugTraceLog::Instance().Open(DebugTraceLogPath());
  return DebugTraceLog::Instance().IsOpen();
}

}  // namespace sysmgmt
