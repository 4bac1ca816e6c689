#include "runner/PmInfoProbe.h"

#include <atomic>

namespace {

// The answer of a probe whose calling interface cannot start.
// One record for the whole process, as it never changes.
int UnavailableProbe(int /*nMode*/, PmInfo** ppInfo) {
  static PmInfo info = {-1, 1, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, true, false, nullptr};
  *ppInfo = &info;
  return 1;
}

std::atomic<PmInfoProbe> g_pProbe{&UnavailableProbe};

}  // namespace

int CallPmInfoProbe(int nMode, PmInfo** ppInfo) { return g_pProbe.load()(nMode, ppInfo); }

PmInfoProbe SetPmInfoProbe(PmInfoProbe pProbe) { return g_pProbe.exchange(pProbe ? pProbe : &UnavailableProbe); }
