#include "runner/PmInfoProbe.h"

#include <atomic>

namespace {

std::atomic<PmInfoProbe> g_pProbe{&sysmgmt::GetPmInfo};

}  // namespace

int CallPmInfoProbe(int nMode, PmInfo** ppInfo) { return g_pProbe.load()(nMode, ppInfo); }

PmInfoProbe SetPmInfoProbe(PmInfoProbe pProbe) { return g_pProbe.exchange(pProbe ? pProbe : &sysmgmt::GetPmInfo); }
