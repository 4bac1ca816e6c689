// The library's developer trace: time-stamped lines with the writer's source
// file and line, into one text file. It stays off (every line dropped)
// until Open succeeds, and then stays open for the rest of the process.
//
// Only the SMBIOS reader opens it, and only while the marker file exists
// (OpenDebugTraceWhenMarked); the marker and log paths are in
// LibraryFolders.h. Writes from several threads are serialised.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>

namespace sysmgmt {

class DebugTraceLog {
 public:
  // The process-wide log, created on first use and never destroyed.
  static DebugTraceLog& Instance();

  // Opens (emptying) the file unless the log is open already: never through
  // a link, only a plain file of this user's in a folder nobody else may
  // change (LibraryFolders.h), created with mode 0644 exactly. A failed open
  // leaves it closed, so a later Open tries again.
  void Open(const std::string& sPath);
  void Write(const char* pSourceFile, std::uint32_t nLine, const std::string& sMessage);
  // Writes the stream's text and empties the stream; a closed log leaves
  // the stream as it is.
  void WriteStream(const char* pSourceFile, std::uint32_t nLine, std::stringstream& message);
  bool IsOpen() const;
  // Closes the file; a later Open starts a new one (for tests that each
  // start from nothing).
  void Close();
  std::string GetPath() const;

 private:
  DebugTraceLog();
  void WriteLocked(const char* pSourceFile, std::uint32_t nLine, const std::string& sMessage);

  std::string m_sPath;
  std::FILE* m_pFile = nullptr;
  bool m_bOpen = false;
  mutable std::mutex m_lock;
};

// Creates (or empties) the marker file; the log itself is not opened.
bool CreateDebugTraceMarker();
// True when the marker is a plain file in the library's folder that only
// root or the running user can have put there.
bool IsDebugTraceMarked();
// The reader's opening step: opens the log at its path when the marker
// file exists. True when the log is open afterwards.
bool OpenDebugTraceWhenMarked();

}  // namespace sysmgmt
