/*
 * Calls the platform probe through an atomically swappable function pointer and sends the probe's
 * diagnostic lines to a trace scope made for each call. After each call it records whether the
 * answer showed no calling interface. Tests replace the probe with SetPmInfoProbe.
 */
#include "runner/PmInfoProbe.h"

#include <atomic>
#include <cstring>
#include <string>

#include "common/Trace.h"
#include "platform/text/TextCodec.h"

namespace {

constexpr const wchar_t* kProbeScopeName = L"GetPmInfo";

std::atomic<PmInfoProbe> g_pProbe{&sysmgmt::GetPmInfo};
std::atomic<bool> g_bNoInterface{false};

// The scope the probe's diagnostic lines go into while it runs.
thread_local TraceScope* g_pProbeScope = nullptr;

void WriteProbeLine(const char* pszLine) {
  if (g_pProbeScope) g_pProbeScope->Log(kLevelTrace, platform::Utf8ToWide(pszLine));
}

}  // namespace

int CallPmInfoProbe(int nMode, PmInfo** ppInfo) {
  TraceScope trace(kProbeScopeName, GetTraceSinks());
  // The previous scope is saved and put back after the call, so a probe call nested inside another
  // logs to its own scope and the outer call gets its scope back.
  TraceScope* pOuter = g_pProbeScope;
  g_pProbeScope = &trace;
  sysmgmt::ProbeDiagnosticSink pBefore = sysmgmt::SetProbeDiagnosticSink(&WriteProbeLine);
  int nResult = g_pProbe.load()(nMode, ppInfo);
  sysmgmt::SetProbeDiagnosticSink(pBefore);
  g_pProbeScope = pOuter;
  g_bNoInterface = ppInfo && sysmgmt::IsCallingInterfaceAbsent(*ppInfo);
  return nResult;
}

bool LastProbeFoundNoInterface() { return g_bNoInterface.load(); }

// A null argument puts the library's GetPmInfo back in place.
PmInfoProbe SetPmInfoProbe(PmInfoProbe pProbe) { return g_pProbe.exchange(pProbe ? pProbe : &sysmgmt::GetPmInfo); }
