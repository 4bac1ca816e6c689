// Tracing: levelled, time-stamped log lines written to every registered sink.
//
// A working function opens a TraceScope over the sinks registered at that
// moment (GetTraceSinks); the scope writes an entry line, passes messages on
// with a level, and writes an exit line when it closes. Each sink decides by
// its verbose flag which levels it takes and by its label mode whether the
// scope's name is written. Nothing here throws to its caller. Tracing runs on
// the main thread, except the ending of an interrupted run; each line is
// written whole, under one lock, with one write to the file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/TraceStream.h"
#include "platform/windows/CString.h"

constexpr int kLevelTrace = 0;    // entry and exit lines, routine steps; verbose sinks
constexpr int kLevelNotice = 1;   // odd but harmless; verbose sinks
constexpr int kLevelWarning = 2;  // handled failures; verbose sinks
constexpr int kLevelError = 3;    // failures; every sink, with the scope label
constexpr int kLevelAlways = 4;   // lines every log holds; every sink, no label

// One registered log destination. A plain record, copied freely; it never
// owns its stream. The run's own streams (the memory traces and the log
// file) are owned by the registry (AdoptTraceStream) and destroyed at the end
// of the run (ReleaseTraceSinks), once no scope is open.
struct TraceSink {
  TraceSink(TraceStream* pStream, int nVerbose, int nLabelMode, bool bOwnsStream);

  bool ShouldLog(int nLevel) const;
  // Closes the log file's stream and forgets the stream; destroying it is
  // left to its owner.
  void Close();

  TraceStream* m_pStream;
  int m_nVerbose;      // 0: levels 3 and 4 only; else every level
  int m_nLabelMode;    // 2: label always; 0: when verbose is 1 or level 3; else never
  bool m_bOwnsStream;  // the stream is the log file's stream, closed by Close
};

extern std::vector<TraceSink> g_traceSinks;
std::vector<TraceSink>& GetTraceSinks();
// Hands a stream to the registry, which owns it until ReleaseTraceSinks;
// answers the stream, for a sink to point at.
TraceStream* AdoptTraceStream(std::unique_ptr<TraceStream> pStream);
// The end of a run: closes every sink (the last registered first), empties
// the registry and destroys the streams it owns. No scope may be open.
void ReleaseTraceSinks();

// The log file's path, for the message a log that cannot be written gives.
void SetTraceLogFilePath(const std::wstring& sPath);
// Tells standard error, once per process, that the log file cannot be
// written (nErrno: the system's reason, 0 when unknown); the run goes on
// without it.
void ReportLogFileFailure(int nErrno);
// The same with a reason of the program's own, where the system gave none
// that fits (a FIFO at the log's name, a link on its way).
void ReportLogFileFailure(const char* pReason);
// The message of the last level-3 line logged (empty when none was).
std::wstring LastTraceError();
// A step that can fail starts here: an error an earlier step logged (an
// optional check's) is not this step's reason.
void ForgetTraceError();
// The message of the first level-3 line logged since ForgetTraceError (or
// the start): the cause, where later lines only follow from it ("the tool
// failed" after the tool's own reason), the reason a console line can give
// for a failed step.
std::wstring StepTraceError();

// One sink's view of an open scope.
class Tracer {
 public:
  Tracer(const std::wstring& sScopeName, const TraceSink& sink);
  ~Tracer();
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

  bool IsEnabled() const;
  void WriteLinePrefix(const int& nLevel);
  bool Log(const int& nLevel, const std::wstring& sMessage);
  bool Log(const int& nLevel, const CString& sMessage);

 private:
  void WriteBoundaryLine(const wchar_t* pText);
  std::wstring LinePrefix(int nLevel) const;
  void WriteLine(const std::wstring& sLine);

  std::wstring m_sLabel;
  TraceSink m_sink;
};

// A block of lines written to the sinks' streams piece by piece (a copied
// file): while it lives no other line reaches them, neither from another
// thread of this process nor, in the log file, from another run writing the
// same file, so the block reaches each whole.
class TraceBlock {
 public:
  explicit TraceBlock(const std::vector<TraceSink>& sinks);
  ~TraceBlock();
  TraceBlock(const TraceBlock&) = delete;
  TraceBlock& operator=(const TraceBlock&) = delete;

 private:
  std::vector<TraceStream*> m_vStreams;
};

class TraceScope {
 public:
  TraceScope(const std::wstring& sScopeName, const std::vector<TraceSink>& sinks);
  ~TraceScope();
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

  // True when every tracer took the line (also when there is none).
  bool Log(const int& nLevel, const std::wstring& sMessage);
  bool Log(const int& nLevel, const CString& sMessage);

 private:
  std::vector<Tracer*> m_vTracers;
};
