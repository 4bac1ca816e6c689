#include "platform/Clock.h"

#include <atomic>
#include <clocale>
#include <ctime>
#include <cwchar>

namespace platform {
namespace {
std::atomic<bool> g_bFixed{false};
std::atomic<std::int64_t> g_nFixedSeconds{0};
}  // namespace

std::int64_t CurrentTimeSeconds() {
  if (g_bFixed.load()) return g_nFixedSeconds.load();
  return static_cast<std::int64_t>(std::time(nullptr));
}

void SetFixedClock(std::int64_t nSeconds) {
  g_nFixedSeconds.store(nSeconds);
  g_bFixed.store(true);
}

void ClearFixedClock() { g_bFixed.store(false); }

std::wstring FormatLocalTime(std::int64_t nSeconds, const wchar_t* pFormat) {
  std::time_t t = static_cast<std::time_t>(nSeconds);
  std::tm tmLocal{};
  if (!localtime_r(&t, &tmLocal)) return std::wstring();
  // The C library formats in the global locale, which this program never
  // changes from "C"; use a per-thread C locale all the same so a caller that
  // changed it cannot alter the log's layout.
  locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  locale_t previous = cLocale ? uselocale(cLocale) : static_cast<locale_t>(0);
  wchar_t szBuffer[256];
  std::size_t n = std::wcsftime(szBuffer, sizeof(szBuffer) / sizeof(szBuffer[0]), pFormat, &tmLocal);
  if (cLocale) {
    uselocale(previous);
    freelocale(cLocale);
  }
  return std::wstring(szBuffer, n);
}

}  // namespace platform
