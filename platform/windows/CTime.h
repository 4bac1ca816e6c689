// A small stand-in for the framework's time class: a point in time in whole
// seconds, read from the platform clock and formatted as local time.
#pragma once

#include <cstdint>

#include "platform/windows/CString.h"
#include "platform/windows/Clock.h"

namespace platform {

class CTime {
 public:
  explicit CTime(std::int64_t nSeconds = 0) : m_nSeconds(nSeconds) {}
  static CTime GetCurrentTime() { return CTime(CurrentTimeSeconds()); }
  CString Format(const wchar_t* pFormat) const { return CString(FormatLocalTime(m_nSeconds, pFormat)); }
  std::int64_t GetTime() const { return m_nSeconds; }

 private:
  std::int64_t m_nSeconds;
};

}  // namespace platform

using platform::CTime;
