// A point in time as a file time: 100-nanosecond units since 1601-01-01 UTC,
// unsigned 64-bit, where 0 means "not set". Conversions to and from calendar
// parts use the process's local time zone (TZ); texts use the C locale.
#pragma once

#include <cstdint>

#include "sysmgmt/WideString.h"

namespace sysmgmt {

class DateTime {
 public:
  DateTime() = default;
  explicit DateTime(std::uint64_t nValue) : m_nValue(nValue) {}
  DateTime(const DateTime&) = default;
  DateTime& operator=(const DateTime&) = default;
  virtual ~DateTime() = default;

  static DateTime Now();
  std::uint64_t GetValue() const { return m_nValue; }
  void SetValue(std::uint64_t nValue) { m_nValue = nValue; }
  bool IsSet() const { return m_nValue != 0; }

  bool operator==(const DateTime& other) const { return m_nValue == other.m_nValue; }
  bool operator!=(const DateTime& other) const { return m_nValue != other.m_nValue; }
  bool operator<(const DateTime& other) const { return m_nValue < other.m_nValue; }
  bool operator>(const DateTime& other) const { return m_nValue > other.m_nValue; }

  bool FormatDate(WideString& sOut, bool bShortFormat) const;
  // Hours and minutes, without seconds.
  bool FormatTime(WideString& sOut) const;
  // Local calendar parts; each pointer may be null. The day of the week runs
  // from Sunday = 1 to Saturday = 7.
  bool GetParts(int* pYear, int* pMonth, int* pDay, int* pHour, int* pMinute, int* pSecond, int* pDayOfWeek) const;
  // Local time parts; anything out of range, or a date that does not exist
  // (such as 31 April), leaves the value unchanged and answers false.
  bool SetFromParts(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond);

 private:
  std::uint64_t m_nValue = 0;
};

}  // namespace sysmgmt
