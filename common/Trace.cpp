#include "common/Trace.h"

#include <fstream>
#include <ios>

#include "common/Convert.h"
#include "common/TraceTexts.h"
#include "platform/CTime.h"

std::vector<TraceSink> g_traceSinks;

std::vector<TraceSink>& GetTraceSinks() { return g_traceSinks; }

namespace {

// The streams the registry owns; destroyed before g_traceSinks, which is
// defined first.
std::vector<std::unique_ptr<std::wostream>> g_ownedStreams;

struct LineTexts {
  std::wstring sOpenMark;
  std::wstring sTimeFormat;
  std::wstring sCloseMark;
  std::wstring sError;
  std::wstring sWarning;
  std::wstring sNotice;
};

const LineTexts& GetLineTexts() {
  static const LineTexts texts{ToWide(std::string(tracetext::kOpenMark)),
                               ToWide(std::string(tracetext::kTimeFormat)),
                               ToWide(std::string(tracetext::kCloseMark)),
                               ToWide(std::string(tracetext::kErrorText)),
                               ToWide(std::string(tracetext::kWarningText)),
                               ToWide(std::string(tracetext::kNoticeText))};
  return texts;
}

}  // namespace

std::wostream* AdoptTraceStream(std::unique_ptr<std::wostream> pStream) {
  g_ownedStreams.push_back(std::move(pStream));
  return g_ownedStreams.back().get();
}

void ReleaseTraceSinks() {
  while (!g_traceSinks.empty()) {
    g_traceSinks.back().Close();
    g_traceSinks.pop_back();
  }
  g_ownedStreams.clear();
}

TraceSink::TraceSink(std::wostream* pStream, int nVerbose, int nLabelMode, bool bOwnsStream)
    : m_pStream(pStream), m_nVerbose(nVerbose), m_nLabelMode(nLabelMode), m_bOwnsStream(bOwnsStream) {}

bool TraceSink::ShouldLog(int nLevel) const {
  return nLevel == kLevelAlways || m_nVerbose != 0 || nLevel == kLevelError;
}

void TraceSink::Close() {
  if (!m_pStream) return;
  if (m_bOwnsStream) {
    if (auto* pFile = dynamic_cast<std::wofstream*>(m_pStream)) pFile->close();
  }
  m_pStream = nullptr;
}

Tracer::Tracer(const std::wstring& sScopeName, const TraceSink& sink)
    : m_sLabel(tracetext::kLabelOpen + sScopeName + tracetext::kLabelClose), m_sink(sink) {
  WriteBoundaryLine(tracetext::kEntryText);
}

Tracer::~Tracer() { WriteBoundaryLine(tracetext::kExitText); }

void Tracer::WriteBoundaryLine(const wchar_t* pText) {
  try {
    if (IsEnabled() && m_sink.ShouldLog(kLevelTrace)) {
      WriteLinePrefix(kLevelTrace);
      *m_sink.m_pStream << pText << std::endl;
      m_sink.m_pStream->flush();
    }
  } catch (...) {
  }
}

bool Tracer::IsEnabled() const { return m_sink.m_pStream != nullptr && m_sink.m_pStream->good(); }

void Tracer::WriteLinePrefix(const int& nLevel) {
  if (!IsEnabled()) return;
  const LineTexts& texts = GetLineTexts();
  std::wostream& out = *m_sink.m_pStream;
  CString sTime = CTime::GetCurrentTime().Format(texts.sTimeFormat.c_str());
  out << texts.sOpenMark << sTime.GetString() << texts.sCloseMark;

  bool bLabel = false;
  if (m_sink.m_nLabelMode == 2) {
    bLabel = true;
  } else if (m_sink.m_nLabelMode == 0) {
    bLabel = m_sink.m_nVerbose == 1 || nLevel == kLevelError;
  }
  if (bLabel) out << m_sLabel;

  if (nLevel == kLevelError) {
    out << texts.sError;
  } else if (nLevel == kLevelWarning) {
    out << texts.sWarning;
  } else if (nLevel == kLevelNotice) {
    out << texts.sNotice;
  }
  out.flush();
}

bool Tracer::Log(const int& nLevel, const std::wstring& sMessage) {
  try {
    if (!IsEnabled()) return false;
    if (m_sink.ShouldLog(nLevel)) {
      WriteLinePrefix(nLevel);
      *m_sink.m_pStream << sMessage << tracetext::kMessageLineEnd;
      m_sink.m_pStream->flush();
    }
    return true;
  } catch (const std::ios_base::failure&) {
    return false;
  } catch (...) {
    return true;
  }
}

bool Tracer::Log(const int& nLevel, const CString& sMessage) { return Log(nLevel, ToWide(sMessage)); }

TraceScope::TraceScope(const std::wstring& sScopeName, const std::vector<TraceSink>& sinks) {
  m_vTracers.reserve(sinks.size());
  for (const TraceSink& sink : sinks) m_vTracers.push_back(new Tracer(sScopeName, sink));
}

TraceScope::~TraceScope() {
  for (Tracer* pTracer : m_vTracers) delete pTracer;
}

bool TraceScope::Log(const int& nLevel, const std::wstring& sMessage) {
  bool bAll = true;
  for (Tracer* pTracer : m_vTracers) {
    if (!pTracer->Log(nLevel, sMessage)) bAll = false;
  }
  return bAll;
}

bool TraceScope::Log(const int& nLevel, const CString& sMessage) { return Log(nLevel, ToWide(sMessage)); }
