// The runner's way to the platform-state probe of the system management
// library (GetPmInfo) and the record it answers with.
//
// The probe called is the library's own; tests put a probe of their own in
// its place to give the platform answers they need. The record belongs to
// the probe and lives for the rest of the process.
#pragma once

#include "sysmgmt/PlatformProbe.h"

using PmInfo = sysmgmt::PmInfo;
using PmInfoProbe = int (*)(int nMode, PmInfo** ppInfo);

// The mode the program asks the probe with.
constexpr int kPmInfoMode = 7;

// Calls the current probe: 0 when it answered, and the record (never freed).
// Its diagnostic lines go into the run's log as trace lines.
int CallPmInfoProbe(int nMode, PmInfo** ppInfo);
// True when the last probe found no calling interface to ask: on a machine
// without one that is the normal answer, not a failure.
bool LastProbeFoundNoInterface();
// Puts a probe in place (null: the library's again); returns the one before.
PmInfoProbe SetPmInfoProbe(PmInfoProbe pProbe);
