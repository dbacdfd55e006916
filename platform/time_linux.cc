// File times on Linux: the times of statx(2) as FILETIMEs (100 ns ticks
// since 1601-01-01 UTC), and their conversions to local and calendar time.
#include "platform/time_linux.h"

#include <cstdint>
#include <ctime>

#include "platform/platform.h"

// Times past 2038 are converted to local time only with a 64-bit time_t:
// 32-bit builds need _TIME_BITS=64 (with _FILE_OFFSET_BITS=64).
static_assert(sizeof(time_t) == 8, "build with a 64-bit time_t (_TIME_BITS=64)");

namespace {

constexpr uint64_t kEpochDifference = 11644473600ULL;  // 1601-01-01 to 1970-01-01, seconds
constexpr uint64_t kTicksPerSecond = 10000000ULL;
// The last time a FILETIME holds, in year 30828; past it, and before 1601,
// the conversions fail, as they do on Windows.
constexpr uint64_t kLargestTime = 0x7FFFFFFFFFFFFFFFULL;

uint64_t TicksOf(const FILETIME* t) {
  return (static_cast<uint64_t>(t->dwHighDateTime) << 32) | t->dwLowDateTime;
}

}  // namespace

FILETIME FileTimeOf(const struct statx_timestamp& t) {
  // A time that a FILETIME can't hold (file systems such as tmpfs keep any
  // 64-bit second) becomes one that no conversion takes, so that it is
  // shown as no time at all rather than as a plausible wrong date.  The
  // range is checked before any arithmetic, which then can't overflow.
  constexpr int64_t kFirstSecond = -static_cast<int64_t>(kEpochDifference);
  constexpr int64_t kLastSecond =
      static_cast<int64_t>(kLargestTime / kTicksPerSecond - kEpochDifference);
  uint64_t ticks = ~0ULL;
  if (t.tv_sec >= kFirstSecond && t.tv_sec <= kLastSecond) {
    ticks = static_cast<uint64_t>(t.tv_sec - kFirstSecond) * kTicksPerSecond + t.tv_nsec / 100;
    if (ticks > kLargestTime) ticks = ~0ULL;  // within the last second, past its last tick
  }
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  uint64_t ticks = TicksOf(utc);
  if (ticks > kLargestTime) return FALSE;
  time_t seconds =
      static_cast<time_t>(ticks / kTicksPerSecond) - static_cast<time_t>(kEpochDifference);
  struct tm parts;
  if (localtime_r(&seconds, &parts) == nullptr) return FALSE;
  int64_t offset = static_cast<int64_t>(parts.tm_gmtoff) * static_cast<int64_t>(kTicksPerSecond);
  if (offset < 0 && ticks < static_cast<uint64_t>(-offset)) return FALSE;
  uint64_t shifted = ticks + static_cast<uint64_t>(offset);
  if (shifted > kLargestTime) return FALSE;
  local->dwLowDateTime = static_cast<DWORD>(shifted);
  local->dwHighDateTime = static_cast<DWORD>(shifted >> 32);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* calendar) {
  uint64_t ticks = TicksOf(time);
  if (ticks > kLargestTime) return FALSE;
  uint64_t seconds = ticks / kTicksPerSecond;
  uint64_t days = seconds / 86400;
  uint64_t inDay = seconds % 86400;

  // Civil date from a day count (proleptic Gregorian), counted from
  // 0000-03-01 so that the leap day ends each 400-year era's years.
  // 1601-01-01 is day 584694 of that count.
  uint64_t z = days + 584694;
  uint64_t era = z / 146097;
  uint64_t dayOfEra = z - era * 146097;
  uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  uint64_t mp = (5 * dayOfYear + 2) / 153;
  uint64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  uint64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  calendar->wYear = static_cast<WORD>(year);
  calendar->wMonth = static_cast<WORD>(month);
  calendar->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  calendar->wDay = static_cast<WORD>(day);
  calendar->wHour = static_cast<WORD>(inDay / 3600);
  calendar->wMinute = static_cast<WORD>(inDay / 60 % 60);
  calendar->wSecond = static_cast<WORD>(inDay % 60);
  calendar->wMilliseconds = static_cast<WORD>(ticks / 10000 % 1000);
  return TRUE;
}
