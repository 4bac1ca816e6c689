// Where a trace sink's lines go: a text kept in memory (the run's start-up
// traces, copied into the log file once it opens) or the log file itself.
//
// A stream takes whole texts and never throws for a failed write: it goes
// bad instead and takes nothing more, as the sinks expect. The log file is
// UTF-16LE (platform::AppendUtf16Le); each text is encoded into a buffer of
// its own and goes to the file in one write, so lines of the main thread and
// of an interrupted run's ending never interleave inside the file. Other
// runs may write the same log file: each write, and each block of writes
// between BeginWhole and EndWhole, holds the file's lock, so their lines
// never land inside it. Nothing here adds line ends or byte-order marks: the
// caller writes them.
#pragma once

#include "platform/system/UniqueFd.h"
#include <cstddef>
#include <string>

class TraceStream {
 public:
  virtual ~TraceStream() = default;
  // Writes the text; a stream gone bad drops it.
  virtual void Write(const wchar_t* pText, std::size_t nLength) = 0;
  void Write(const std::wstring& sText) { Write(sText.data(), sText.size()); }
  // Ends the stream's use of its destination; later writes fail it.
  virtual void Close() {}
  // What is written from BeginWhole to its EndWhole reaches the destination
  // in one piece (a file's text copied in pieces); the calls nest.
  virtual void BeginWhole() {}
  virtual void EndWhole() {}
  bool IsGood() const { return m_bGood; }
  // The system's reason (an errno value) the stream went bad, 0 when it has
  // none: kept from the failed write itself, since whatever runs between
  // that write and the report (a clock read for the next line) may change
  // errno.
  int Error() const { return m_nError; }

 protected:
  bool m_bGood = true;
  int m_nError = 0;
};

class MemoryTraceStream : public TraceStream {
 public:
  using TraceStream::Write;
  void Write(const wchar_t* pText, std::size_t nLength) override;
  const std::wstring& Text() const { return m_sText; }
  void Clear() { m_sText.clear(); }

 private:
  std::wstring m_sText;
};

// The runner's start-up traces: held in memory until the log file opens and
// takes them, and never given a copied file's text, which would only grow
// them by its whole size.
class StartupTraceBuffer : public MemoryTraceStream {};

class LogFileTraceStream : public TraceStream {
 public:
  // Takes over the open file, written at its end.
  explicit LogFileTraceStream(platform::UniqueFd file);
  ~LogFileTraceStream() override;
  LogFileTraceStream(const LogFileTraceStream&) = delete;
  LogFileTraceStream& operator=(const LogFileTraceStream&) = delete;

  using TraceStream::Write;
  void Write(const wchar_t* pText, std::size_t nLength) override;
  // Bytes as they are (the line breaks between runs, the byte-order mark).
  void WriteBytes(const std::string& sBytes);
  void Close() override;
  // Holds the file's lock against other processes that write it. A lock
  // that another holds past a generous wait (no run writes that long) is
  // given up for the rest of the run: any local user may lock a file they
  // can read, and the log must never hold a run up.
  void BeginWhole() override;
  void EndWhole() override;

 private:
  platform::UniqueFd m_file;
  int m_nWholeDepth = 0;
  bool m_bLocked = false;
  bool m_bLockGivenUp = false;
};
