// The platform-state probe: the library's entry point for the program.
//
// GetPmInfo asks the platform's BIOS calling interface what kind of platform
// this is and in what state, has the platform expose its folder on a
// labelled volume and copies that folder into the library's platform
// folder, reads the OEM identity from SMBIOS, and hands every answer back
// in one PmInfo record. Progress lines go to the caller's diagnostic sink,
// and to standard error only when asked (SetProbeDiagnosticsOnStandardError
// or UPDPKG_DEBUG=1); the library's loggers are not used. Control
// characters in a line (from labels, firmware strings, paths) are escaped.
//
// Records handed out by the probe belong to the probe for the life of the
// process: a caller reads them and never frees them. One probe runs at a
// time per process (the probe's working objects are process-wide).
#pragma once

#include <cstdint>

namespace sysmgmt {

// The probe's answer. Every text is a NUL-terminated UTF-8 copy or null.
struct PmInfo {
  std::int32_t m_nStatus;  // 0 succeeded, -1 a step failed (m_pszError), 1 nothing to report
  std::int32_t m_nKind;    // platform kind 0 to 4
  char* m_pszText1;        // first platform text (kinds 2 to 4)
  char* m_pszText2;        // second platform text (kinds 1 to 4)
  char* m_pszPath;         // the filled platform folder; null when that step failed or did not run
  char* m_pszError;        // error text of the (last) failed step
  std::int32_t m_nReserved1;
  std::int32_t m_nReserved2;
  std::int32_t m_nReserved3;
  bool m_bStateOk;  // false: the program must not run
  bool m_bBlocked;  // true: the program must not run
  char* m_pszName;  // kinds 2 and above: the OEM identity string
};

// Probes the platform for nMode (the program passes 7). *ppInfo is set to a
// new record before any step can fail. Returns 0 when the record is filled
// (its status may still be -1), 1 when the calling interface cannot start or
// the platform cannot be classified.
int GetPmInfo(int nMode, PmInfo** ppInfo);

// Receives each diagnostic line of the probe, without its line end; called
// on the probing thread.
using ProbeDiagnosticSink = void (*)(const char* pszLine);
// Puts a sink in place (null: none); returns the one before.
ProbeDiagnosticSink SetProbeDiagnosticSink(ProbeDiagnosticSink pSink);
// Also writes the diagnostic lines to standard error (the program's debug
// switch); UPDPKG_DEBUG=1 in the environment does the same.
void SetProbeDiagnosticsOnStandardError(bool bOn);

// True when the record says the calling interface could not be started
// (the machine has none, or its service is not running).
bool IsCallingInterfaceAbsent(const PmInfo* pInfo);

// Releases the calling thread's session and the calling-interface object.
bool ShutdownCallingInterface();

// Classifies the platform only, with progress lines on standard output;
// the kind, or -1 when the calling interface cannot start.
int GetPlatformKind();

// A record with fixed contents (status 0, kind 1, no texts, state flag set,
// not blocked) without asking the platform.
int GetDefaultPmInfo(int nMode, PmInfo** ppInfo);

// Releases a record's first text, path and error text and clears them.
// Only for records a caller built itself or that it is done with for good.
int ReleasePmInfoTexts(PmInfo* pInfo);

// Cuts pszText at the first occurrence of the library's end marker.
void TruncateAtMarker(char* pszText);

}  // namespace sysmgmt
