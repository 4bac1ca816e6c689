/*
 * Keeps the wall clock, which a fixed time can replace, formats times in the C locale, and
 * shortens waits by the machine profile's scale. Two atomics hold the fixed time.
 * CurrentTimeSeconds and CurrentTimePrecise test the flag first and otherwise ask the system
 * clock. Both formatters share one C locale, created on first use; FormatLocalTime switches the
 * calling thread to it around wcsftime and then switches back. SleepMilliseconds reads clock.txt
 * through ScaledMilliseconds on every call.
 */
#include "platform/windows/Clock.h"

#include <atomic>
#include <clocale>
#include <ctime>
#include <cwchar>

#include <chrono>
#include <map>
#include <thread>

#include <locale.h>

#include "platform/windows/MachineProfile.h"

namespace platform {
namespace {
std::atomic<bool> g_bFixed{false};
std::atomic<std::int64_t> g_nFixedSeconds{0};
}  // namespace

std::int64_t CurrentTimeSeconds() {
  if (g_bFixed.load()) return g_nFixedSeconds.load();
  return static_cast<std::int64_t>(std::time(nullptr));
}

// The seconds are stored before the flag is raised, so a reader that sees the flag set also reads
// the new seconds under the default sequentially consistent ordering.
void SetFixedClock(std::int64_t nSeconds) {
  g_nFixedSeconds.store(nSeconds);
  g_bFixed.store(true);
}

// Only the flag drops; the stored seconds stay until the next SetFixedClock overwrites them.
void ClearFixedClock() { g_bFixed.store(false); }

void CurrentTimePrecise(std::int64_t& nSeconds, std::int32_t& nNanoseconds) {
  if (g_bFixed.load()) {
    nSeconds = g_nFixedSeconds.load();
    nNanoseconds = 0;
    return;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  nSeconds = static_cast<std::int64_t>(ts.tv_sec);
  nNanoseconds = static_cast<std::int32_t>(ts.tv_nsec);
}

bool LocalCalendar(std::int64_t nSeconds, std::tm& tmOut) {
  std::time_t t = static_cast<std::time_t>(nSeconds);
  return localtime_r(&t, &tmOut) != nullptr;
}

namespace {
// The C locale for formatting, whatever locale the host process has set, so
// a caller that changed it cannot alter a log's layout.
locale_t CLocale() {
  // Created once, on first use, and never freed; if newlocale fails the handle stays null and both
  // formatters return an empty string.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return cLocale;
}
}  // namespace

std::string FormatCalendar(const std::tm& tmValue, const char* pFormat) {
  if (!CLocale()) return std::string();
  // strftime_l returns 0 when the text and its terminator do not fit 256 bytes, so an overlong
  // result also yields an empty string.
  char szBuffer[256];
  std::size_t n = strftime_l(szBuffer, sizeof(szBuffer), pFormat, &tmValue, CLocale());
  return std::string(szBuffer, n);
}

std::wstring FormatLocalTime(std::int64_t nSeconds, const wchar_t* pFormat) {
  std::tm tmLocal{};
  if (!LocalCalendar(nSeconds, tmLocal) || !CLocale()) return std::wstring();
  // uselocale changes only the calling thread's locale, so other threads keep theirs while
  // wcsftime runs.
  locale_t previous = uselocale(CLocale());
  wchar_t szBuffer[256];
  std::size_t n = std::wcsftime(szBuffer, sizeof(szBuffer) / sizeof(szBuffer[0]), pFormat, &tmLocal);
  uselocale(previous);
  return std::wstring(szBuffer, n);
}

// With scale = 4, a 10 ms wait becomes 10 / 4 = 2, plus 1 for the remainder, giving 3; a 0 ms wait
// stays 0.
std::uint32_t ScaledMilliseconds(std::uint32_t nMilliseconds) {
  std::map<std::string, std::string> settings;
  std::uint32_t nScale = 1;
  // A missing file, a missing or unreadable key, or a scale of 0 or 1 leaves the wait unchanged.
  if (!ReadMachineProfileSettings(kClockProfileFile, settings) || settings.count("scale") == 0 ||
      !ParseProfileNumber(settings["scale"], nScale) || nScale <= 1) {
    return nMilliseconds;
  }
  // Rounded up, so that a wait never becomes no wait at all.
  return nMilliseconds / nScale + (nMilliseconds % nScale != 0 ? 1 : 0);
}

void SleepMilliseconds(std::uint32_t nMilliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMilliseconds(nMilliseconds)));
}

}  // namespace platform
