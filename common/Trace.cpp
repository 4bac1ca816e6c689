/*
 * Keeps the process-wide registry of trace sinks and the streams it owns, and formats and writes
 * each trace line. A TraceScope makes one Tracer per sink; each Tracer writes its entry line when
 * built and its exit line when destroyed, and builds every line as prefix plus message, handed
 * whole to WriteLine under one shared recursive lock. Level-3 messages are also kept as the last
 * error and as the step's first error. A log-file stream that fails is reported once to standard
 * error, and lines for it are then dropped.
 */
#include "common/Trace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/Convert.h"
#include "common/TraceTexts.h"
#include "platform/windows/CTime.h"
#include "platform/text/OutsideText.h"

std::vector<TraceSink> g_traceSinks;

std::vector<TraceSink>& GetTraceSinks() { return g_traceSinks; }

namespace {

// The streams the registry owns; destroyed before g_traceSinks, which is
// defined first.
std::vector<std::unique_ptr<TraceStream>> g_ownedStreams;

struct LineTexts {
  std::wstring sOpenMark;
  std::wstring sTimeFormat;
  std::wstring sCloseMark;
  std::wstring sError;
  std::wstring sWarning;
  std::wstring sNotice;
};

const LineTexts& GetLineTexts() {
  // Built once, on first use, from the narrow texts; as a function-local static its start does not
  // hang on the order other files' statics are built in.
  static const LineTexts texts{
      ToWide(std::string(tracetext::kOpenMark)),    ToWide(std::string(tracetext::kTimeFormat)),
      ToWide(std::string(tracetext::kCloseMark)),   ToWide(std::string(tracetext::kErrorText)),
      ToWide(std::string(tracetext::kWarningText)), ToWide(std::string(tracetext::kNoticeText))};
  return texts;
}

// Lines of the main thread and of an interrupted run's ending never mix.
std::recursive_mutex& LineLock() {
  // Recursive because a TraceBlock holds it for a whole copied file while lines still go through
  // WriteLine, which takes it again on the same thread.
  static std::recursive_mutex lock;
  return lock;
}

// The first report sets it; exchange turns any later or concurrent report into a no-op.
std::atomic<bool> g_bLogFailureReported{false};

std::wstring& LastErrorMessage() {
  static std::wstring sMessage;
  return sMessage;
}

// Cleared by ForgetTraceError and set only while empty, so it holds the first error since then.
std::wstring& StepErrorMessage() {
  static std::wstring sMessage;
  return sMessage;
}

std::string& LogFilePathForReports() {
  static std::string sPath;
  return sPath;
}

}  // namespace

// Given on the command line: kept with its control characters escaped.
void SetTraceLogFilePath(const std::wstring& sPath) {
  LogFilePathForReports() = platform::EscapeOutsideText(ToNarrow(sPath));
}

// A zero errno carries no reason, so EIO's text is reported instead.
void ReportLogFileFailure(int nErrno) { ReportLogFileFailure(std::strerror(nErrno != 0 ? nErrno : EIO)); }

void ReportLogFileFailure(const char* pReason) {
  if (g_bLogFailureReported.exchange(true)) return;
  // An empty path means none was set, and the message without a path is used.
  if (LogFilePathForReports().empty()) {
    std::fprintf(stderr, tracetext::kNoLogFileFormat, pReason);
  } else {
    std::fprintf(stderr, tracetext::kLogFileFailedFormat, LogFilePathForReports().c_str(), pReason);
  }
  std::fflush(stderr);
}

std::wstring LastTraceError() {
  std::lock_guard<std::recursive_mutex> lock(LineLock());
  return LastErrorMessage();
}

void ForgetTraceError() {
  std::lock_guard<std::recursive_mutex> lock(LineLock());
  StepErrorMessage().clear();
}

std::wstring StepTraceError() {
  std::lock_guard<std::recursive_mutex> lock(LineLock());
  return StepErrorMessage();
}

TraceStream* AdoptTraceStream(std::unique_ptr<TraceStream> pStream) {
  g_ownedStreams.push_back(std::move(pStream));
  return g_ownedStreams.back().get();
}

void ReleaseTraceSinks() {
  // Back to front, so the last registered sink closes first; a sink that does not own its stream
  // only forgets it.
  while (!g_traceSinks.empty()) {
    g_traceSinks.back().Close();
    g_traceSinks.pop_back();
  }
  // The streams are destroyed only once no sink in the registry points at them.
  g_ownedStreams.clear();
}

TraceSink::TraceSink(TraceStream* pStream, int nVerbose, int nLabelMode, bool bOwnsStream)
    : m_pStream(pStream), m_nVerbose(nVerbose), m_nLabelMode(nLabelMode), m_bOwnsStream(bOwnsStream) {}

bool TraceSink::ShouldLog(int nLevel) const {
  // A non-verbose sink takes levels 3 and 4 and drops 0 to 2; any nonzero verbose value takes
  // every level.
  return nLevel == kLevelAlways || m_nVerbose != 0 || nLevel == kLevelError;
}

void TraceSink::Close() {
  if (!m_pStream) return;
  if (m_bOwnsStream) m_pStream->Close();
  m_pStream = nullptr;
}

Tracer::Tracer(const std::wstring& sScopeName, const TraceSink& sink)
    : m_sLabel(tracetext::kLabelOpen + sScopeName + tracetext::kLabelClose), m_sink(sink) {
  WriteBoundaryLine(tracetext::kEntryText);
}

Tracer::~Tracer() { WriteBoundaryLine(tracetext::kExitText); }

void Tracer::WriteBoundaryLine(const wchar_t* pText) {
  // Runs from the constructor and the destructor, so every exception is swallowed; one leaving a
  // destructor during unwinding would end the program.
  try {
    if (IsEnabled() && m_sink.ShouldLog(kLevelTrace)) WriteLine(LinePrefix(kLevelTrace) + pText + L"\n");
  } catch (...) {
  }
}

// The line goes to the stream whole, so the file gets it in one write; a
// stream that fails on it is the log file going bad.
void Tracer::WriteLine(const std::wstring& sLine) {
  std::lock_guard<std::recursive_mutex> lock(LineLock());
  TraceStream& out = *m_sink.m_pStream;
  out.Write(sLine);
  // Only a stream the sink owns, the log file's, is reported.
  if (!out.IsGood() && m_sink.m_bOwnsStream) ReportLogFileFailure(out.Error());
}

bool Tracer::IsEnabled() const { return m_sink.m_pStream != nullptr && m_sink.m_pStream->IsGood(); }

void Tracer::WriteLinePrefix(const int& nLevel) {
  if (!IsEnabled()) return;
  std::lock_guard<std::recursive_mutex> lock(LineLock());
  m_sink.m_pStream->Write(LinePrefix(nLevel));
}

std::wstring Tracer::LinePrefix(int nLevel) const {
  const LineTexts& texts = GetLineTexts();
  std::wstring out;
  CString sTime = CTime::GetCurrentTime().Format(texts.sTimeFormat.c_str());
  out += texts.sOpenMark + sTime.GetString() + texts.sCloseMark;

  bool bLabel = false;
  // With mode 0, a verbose-1 sink labels every line and a verbose-0 or verbose-2 sink only level-3
  // lines; mode 2 always labels, and any other mode never does.
  if (m_sink.m_nLabelMode == 2) {
    bLabel = true;
  } else if (m_sink.m_nLabelMode == 0) {
    bLabel = m_sink.m_nVerbose == 1 || nLevel == kLevelError;
  }
  if (bLabel) out += m_sLabel;

  // Levels 0 and 4 get no level text.
  if (nLevel == kLevelError) {
    out += texts.sError;
  } else if (nLevel == kLevelWarning) {
    out += texts.sWarning;
  } else if (nLevel == kLevelNotice) {
    out += texts.sNotice;
  }
  return out;
}

bool Tracer::Log(const int& nLevel, const std::wstring& sMessage) {
  try {
    if (!IsEnabled()) {
      // The log file may have gone bad where a whole text was copied into it.
      if (m_sink.m_pStream && m_sink.m_bOwnsStream) ReportLogFileFailure(m_sink.m_pStream->Error());
      return false;
    }
    if (m_sink.ShouldLog(nLevel)) WriteLine(LinePrefix(nLevel) + sMessage + tracetext::kMessageLineEnd);
    return true;
  } catch (...) {
    // An exception while building or writing the line is answered as taken, not as a failed
    // stream.
    return true;
  }
}

bool Tracer::Log(const int& nLevel, const CString& sMessage) { return Log(nLevel, ToWide(sMessage)); }

TraceBlock::TraceBlock(const std::vector<TraceSink>& sinks) {
  m_vStreams.reserve(sinks.size());
  // Locked for the block's whole life and unlocked in the destructor, so other threads' lines
  // wait; each stream's BeginWhole adds the file lock.
  LineLock().lock();
  for (const TraceSink& sink : sinks) {
    // A closed sink is skipped and not remembered, so each EndWhole pairs with exactly one
    // BeginWhole.
    if (!sink.m_pStream) continue;
    sink.m_pStream->BeginWhole();
    m_vStreams.push_back(sink.m_pStream);
  }
}

TraceBlock::~TraceBlock() {
  for (TraceStream* pStream : m_vStreams) pStream->EndWhole();
  LineLock().unlock();
}

TraceScope::TraceScope(const std::wstring& sScopeName, const std::vector<TraceSink>& sinks) {
  m_vTracers.reserve(sinks.size());
  // Each Tracer copies its sink, so changes to the registry do not reach an open scope; entry
  // lines go out here in registration order.
  for (const TraceSink& sink : sinks) m_vTracers.push_back(new Tracer(sScopeName, sink));
}

TraceScope::~TraceScope() {
  // Deleting each tracer writes its exit line, in the same order as the entry lines.
  for (Tracer* pTracer : m_vTracers) delete pTracer;
}

bool TraceScope::Log(const int& nLevel, const std::wstring& sMessage) {
  if (nLevel == kLevelError) {
    // Both messages are changed under the line lock, since an interrupted run's ending may read
    // them from another thread.
    std::lock_guard<std::recursive_mutex> lock(LineLock());
    LastErrorMessage() = sMessage;
    if (StepErrorMessage().empty()) StepErrorMessage() = sMessage;
  }
  bool bAll = true;
  for (Tracer* pTracer : m_vTracers) {
    // Every tracer gets the line even after one has failed.
    if (!pTracer->Log(nLevel, sMessage)) bAll = false;
  }
  return bAll;
}

bool TraceScope::Log(const int& nLevel, const CString& sMessage) { return Log(nLevel, ToWide(sMessage)); }
