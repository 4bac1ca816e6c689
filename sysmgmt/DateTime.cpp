/*
 * Converts between the file-time value and calendar parts or texts. The value is divided into
 * whole seconds, shifted to the Unix epoch and broken into local calendar fields by the platform
 * clock, then formatted by strftime. The reverse path checks the parts, runs mktime and shifts the
 * result back to 1601. Now reads the precise clock and keeps 100-nanosecond units, while
 * SetFromParts always stores whole seconds.
 */
#include "sysmgmt/DateTime.h"

#include <ctime>

#include "platform/windows/Clock.h"
#include "sysmgmt/LibraryTexts.h"

namespace sysmgmt {

namespace {

// Ten million units of 100 nanoseconds make one second.
constexpr std::int64_t kUnitsPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDifference = 11644473600LL;

bool ToLocalCalendar(std::uint64_t nValue, std::tm& tmOut) {
  // Integer division drops the part below a second; for example 116444736000000000 / 10000000 =
  // 11644473600, and subtracting the difference gives 0, the Unix epoch.
  return platform::LocalCalendar(static_cast<std::int64_t>(nValue / kUnitsPerSecond) - kEpochDifference, tmOut);
}

// strftime in the C locale, whatever locale the host process has set.
bool FormatCalendar(const std::tm& tmValue, const char* pFormat, WideString& sOut) {
  std::string sText = platform::FormatCalendar(tmValue, pFormat);
  // An empty text counts as failure, so a format that yields nothing also answers false.
  if (sText.empty()) return false;
  sOut = WideString(sText.c_str(), kEncodingUtf8);
  return true;
}

bool FormatValue(std::uint64_t nValue, const char* pFormat, WideString& sOut) {
  sOut.clear();
  // Because sOut is cleared first, every path that answers false leaves it empty, including an
  // unset value of 0.
  if (nValue == 0) return false;
  std::tm tmValue{};
  if (!ToLocalCalendar(nValue, tmValue)) return false;
  return FormatCalendar(tmValue, pFormat, sOut);
}

}  // namespace

DateTime DateTime::Now() {
  std::int64_t nSeconds = 0;
  std::int32_t nNanoseconds = 0;
  platform::CurrentTimePrecise(nSeconds, nNanoseconds);
  // Nanoseconds divided by 100 give 100-nanosecond units; for example 1 s and 500 ns after the
  // Unix epoch gives 11644473601 × 10000000 + 5 = 116444736010000005.
  std::uint64_t nValue = static_cast<std::uint64_t>(nSeconds + kEpochDifference) * kUnitsPerSecond +
                         static_cast<std::uint64_t>(nNanoseconds / 100);
  return DateTime(nValue);
}

bool DateTime::FormatDate(WideString& sOut, bool bShortFormat) const {
  return FormatValue(m_nValue, bShortFormat ? texts::kShortDateFormat : texts::kLongDateFormat, sOut);
}

bool DateTime::FormatTime(WideString& sOut) const { return FormatValue(m_nValue, texts::kTimeFormatNoSeconds, sOut); }

bool DateTime::GetParts(int* pYear, int* pMonth, int* pDay, int* pHour, int* pMinute, int* pSecond,
                        int* pDayOfWeek) const {
  if (m_nValue == 0) return false;
  std::tm tmValue{};
  if (!ToLocalCalendar(m_nValue, tmValue)) return false;
  if (pYear) *pYear = tmValue.tm_year + 1900;
  if (pMonth) *pMonth = tmValue.tm_mon + 1;
  if (pDay) *pDay = tmValue.tm_mday;
  if (pHour) *pHour = tmValue.tm_hour;
  if (pMinute) *pMinute = tmValue.tm_min;
  if (pSecond) *pSecond = tmValue.tm_sec;
  // tm_wday counts Sunday as 0, so adding 1 gives the Sunday = 1 numbering.
  if (pDayOfWeek) *pDayOfWeek = tmValue.tm_wday + 1;
  return true;
}

bool DateTime::SetFromParts(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond) {
  // The day is only checked against 31 here; whether the day exists in its month is checked after
  // mktime.
  if (nYear < 1601 || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31 || nHour < 0 || nHour > 23 || nMinute < 0 ||
      nMinute > 59 || nSecond < 0 || nSecond > 59) {
    return false;
  }
  std::tm tmValue{};
  tmValue.tm_year = nYear - 1900;
  tmValue.tm_mon = nMonth - 1;
  tmValue.tm_mday = nDay;
  tmValue.tm_hour = nHour;
  tmValue.tm_min = nMinute;
  tmValue.tm_sec = nSecond;
  // -1 lets mktime decide whether daylight saving applies at that local time.
  tmValue.tm_isdst = -1;
  tmValue.tm_wday = -1;  // stays -1 only when mktime fails
  std::time_t t = mktime(&tmValue);
  if (tmValue.tm_wday == -1) return false;
  // mktime rolls 31 April over into May; such a date does not exist.
  if (tmValue.tm_year != nYear - 1900 || tmValue.tm_mon != nMonth - 1 || tmValue.tm_mday != nDay) {
    return false;
  }
  // mktime gives seconds since the Unix epoch; adding the difference counts them from 1601.
  std::int64_t nSeconds = static_cast<std::int64_t>(t) + kEpochDifference;
  if (nSeconds < 0) return false;  // before 1601 in UTC
  // A time past the last file time would wrap round to an early one.
  if (static_cast<std::uint64_t>(nSeconds) > UINT64_MAX / kUnitsPerSecond) return false;
  m_nValue = static_cast<std::uint64_t>(nSeconds) * kUnitsPerSecond;
  return true;
}

}  // namespace sysmgmt
