// The wall clock and local-time formatting.
//
// Log lines carry the local time. Tests fix the clock with SetFixedClock so
// that a line's bytes are known; the time zone is the process's (TZ).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Seconds since the epoch: the fixed value when one is set, else the real clock.
std::int64_t CurrentTimeSeconds();
void SetFixedClock(std::int64_t nSeconds);
void ClearFixedClock();

// strftime-style formatting of a time as local time, in the C locale; empty
// for an unrepresentable time.
std::wstring FormatLocalTime(std::int64_t nSeconds, const wchar_t* pFormat);

}  // namespace platform
