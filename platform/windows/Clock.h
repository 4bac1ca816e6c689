// The wall clock and local-time formatting.
//
// Log lines carry the local time. Tests fix the clock with SetFixedClock so
// that a line's bytes are known; the time zone is the process's (TZ).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

// Seconds since the epoch: the fixed value when one is set, else the real clock.
std::int64_t CurrentTimeSeconds();
void SetFixedClock(std::int64_t nSeconds);
void ClearFixedClock();

// The current time as seconds and nanoseconds since the epoch (the fixed
// value, with no nanoseconds, when one is set).
void CurrentTimePrecise(std::int64_t& nSeconds, std::int32_t& nNanoseconds);

// A time broken down as local time; false for an unrepresentable time.
bool LocalCalendar(std::int64_t nSeconds, std::tm& tmOut);

// strftime-style formatting of a broken-down time in the C locale; empty when
// the result is empty or does not fit 255 bytes.
std::string FormatCalendar(const std::tm& tmValue, const char* pFormat);

// strftime-style formatting of a time as local time, in the C locale; empty
// for an unrepresentable time.
std::wstring FormatLocalTime(std::int64_t nSeconds, const wchar_t* pFormat);

// Waits. The machine profile's clock.txt can shorten every wait by a
// factor (scale = N: a wait of N milliseconds lasts one), so that waits of
// minutes run in milliseconds under test; every process that reads the same
// profile honours it. Without the setting a wait lasts as long as asked.
std::uint32_t ScaledMilliseconds(std::uint32_t nMilliseconds);
// Sleeps for the scaled number of milliseconds.
void SleepMilliseconds(std::uint32_t nMilliseconds);

constexpr const char* kClockProfileFile = "clock.txt";

}  // namespace platform
