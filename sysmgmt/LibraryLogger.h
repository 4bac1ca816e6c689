// The library's diagnostic log: one process-wide writer that prints, for each
// record, a header (name, level, date, time, function, source file, line,
// status) and a printf-style message into the log file, and echoes some
// levels into a second stream.
//
// Until Configure has opened both streams, and after Close, every Write does
// nothing. One lock serialises opening, writing and closing, and guards the
// active settings, so records never interleave and any thread may log.
#pragma once

#include <mutex>

#include "sysmgmt/FilePath.h"
#include "sysmgmt/WideString.h"

namespace sysmgmt {

// Record levels index the table of level names (0 to 8). Level 5 is special
// to the echo rule: an echo level of 5 echoes only level-5 records (to the
// standard error stream), any other echo level every record up to it but 5.
constexpr int kLogLevelWarning = 2;
constexpr int kLogLevelProgress = 4;
constexpr int kLogLevelEchoOnly = 5;

// The library's lock: recursive, as a Windows critical section is.
class CriticalSectionLock {
 public:
  bool Lock() {
    m_mutex.lock();
    return true;
  }
  bool Unlock() {
    m_mutex.unlock();
    return true;
  }

 private:
  std::recursive_mutex m_mutex;
};

class LoggerSettings {
 public:
  bool SetName(const WideString& sName) {
    m_sName = sName;
    return true;
  }
  bool SetFileLevel(int nLevel) {
    m_nFileLevel = nLevel;
    return true;
  }
  bool SetEchoLevel(int nLevel) {
    m_nEchoLevel = nLevel;
    return true;
  }
  bool SetEchoPath(const FilePath& path) {
    m_echoPath = path;
    return true;
  }
  bool SetLogFilePath(const FilePath& path) {
    m_logFilePath = path;
    return true;
  }
  WideString GetName() const { return m_sName; }
  int GetFileLevel() const { return m_nFileLevel; }
  int GetEchoLevel() const { return m_nEchoLevel; }
  FilePath GetEchoPath() const { return m_echoPath; }
  FilePath GetLogFilePath() const { return m_logFilePath; }

 private:
  WideString m_sName;
  // Kept and readable; the log file receives every record whatever its level.
  int m_nFileLevel = 0;
  int m_nEchoLevel = 0;
  FilePath m_echoPath;
  FilePath m_logFilePath;
};

class LibraryLogger {
 public:
  // Opens the streams that are not open yet (appending to an existing file)
  // and installs the settings. False when a stream it tried to open failed;
  // the failure is reported once on the standard error stream.
  static bool Configure(const LoggerSettings& settings);
  // One record. The format and its arguments follow printf and are UTF-8.
  static void Write(const WideString& sFunction, const WideString& sSourceFile, int nLine, int nStatus, int nLevel,
                    const char* pFormat, ...) __attribute__((format(printf, 6, 7)));
  // Closes both streams; an echo switched to the standard error stream stays.
  static bool Close();
  // Closes both streams and forgets that switch too: the logger is as a new
  // process finds it (for tests that each start from nothing).
  static void Reset();
  static CriticalSectionLock& GetLock();
};

// The shut-down archive of the log files: each existing file is copied to a
// time-stamped name in $UPDPKG_DATA/smlogs/archive/, created when missing.
// The calling interface decides whether to archive (its diagnostics switch)
// and names the two files; the outcome of each copy is not looked at.
bool ArchiveLogFiles(const FilePath& echoLog, const FilePath& logFile);
// The archive name of a log file: archive folder + the file's name without
// its extension + the time stamp. False when UPDPKG_DATA is not set, the
// time cannot be formatted or the archive folder cannot be made.
bool MakeArchiveName(WideString sPath, WideString& sArchiveName);

}  // namespace sysmgmt
