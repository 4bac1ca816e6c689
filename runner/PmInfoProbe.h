// The runner's way to the platform-state probe of the system management
// library (GetPmInfo) and the record it answers with.
//
// Until the library's probe is linked into the program, the probe called is
// a stand-in that answers like a probe whose calling interface cannot start
// (no answer: result 1, status -1, kind 1, state flag 1, not blocked), so
// the start-up goes straight on to its dispatch. Tests put a probe of their
// own in its place to give the platform answers they need. The record
// belongs to the probe and lives for the rest of the process.
#pragma once

#include <cstdint>

// The probe's record, field for field as the library hands it out.
struct PmInfo {
  std::int32_t m_nStatus;  // 0 answered; -1 a step failed; 1 nothing to report
  std::int32_t m_nKind;    // platform kind 0 to 4
  char* m_pszText1;
  char* m_pszText2;
  char* m_pszPath;   // the platform folder, or null
  char* m_pszError;  // the failed step's text, or null
  std::int32_t m_nReserved1;
  std::int32_t m_nReserved2;
  std::int32_t m_nReserved3;
  bool m_bStateOk;  // false: the platform is not ready
  bool m_bBlocked;  // true: the platform refuses updates
  char* m_pszName;  // the platform's name, or null
};

using PmInfoProbe = int (*)(int nMode, PmInfo** ppInfo);

// The mode the program asks the probe with.
constexpr int kPmInfoMode = 7;

// Calls the current probe: 0 when it answered, and the record (never freed).
int CallPmInfoProbe(int nMode, PmInfo** ppInfo);
// Puts a probe in place (null: the default again); returns the one before.
PmInfoProbe SetPmInfoProbe(PmInfoProbe pProbe);
