// The run's clock: local time from the host or --clock, moved by SETDATE and
// SETTIME without touching the host, virtual in a headless run.
#include <time.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/console_internal.h"

namespace kelm::platform {

namespace {

// Keeps local time as a pair: base_local_ms is the local time at the moment MonotonicMs stood at
// base_mono, and the present is that plus the milliseconds counted since. MonotonicMs counts
// either real time or virtual_ms, so LocalNow works the same way in both modes. Setting the date
// or time replaces the pair through SetLocalMs. Use without StartClock begins from the host's
// time.
constexpr int64_t kMsPerDay = 86400000;

bool clock_started = false;
bool clock_virtual = false;
uint64_t virtual_ms = 0;
uint64_t real_start_ms = 0;
int64_t base_local_ms = 0;   // local time (ms since 1970-01-01) at base_mono
uint64_t base_mono = 0;

uint64_t RealMonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec / 1000000);
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int year, int month, int day) {
  // Years are counted from March, which puts the leap day last and lets one formula give the month
  // starts. 1970-01-01 is day 306 of 1969: era 4 (584388 days) plus day 135080, less 719468, gives
  // 0.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

void CivilFromDays(int64_t days, int* year, int* month, int* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // mp counts months from March: day 306 gives 1532 / 153 = 10, which is January of the next
  // calendar year.
  const int64_t mp = (5 * day_of_year + 2) / 153;
  *day = int(day_of_year - (153 * mp + 2) / 5 + 1);
  *month = int(mp < 10 ? mp + 3 : mp - 9);
  *year = int(year_of_era + era * 400 + (*month <= 2));
}

int64_t HostLocalMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // The time zone is applied here, once per start; later changes of the host's clock or summer
  // time are not followed.
  const int64_t days = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return days * kMsPerDay + ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000LL +
         now.tv_nsec / 1000000;
}

void EnsureStarted() {
  if (clock_started) return;
  clock_started = true;
  real_start_ms = RealMonotonicMs();
  // MonotonicMs counts from real_start_ms, so its zero is the moment sampled here.
  base_mono = 0;
  base_local_ms = HostLocalMs();
}

int64_t CurrentLocalMs() {
  EnsureStarted();
  return base_local_ms + int64_t(MonotonicMs() - base_mono);
}

// The clock must be started before this call. Otherwise MonotonicMs would start it and overwrite
// the new base_local_ms with the host's time.
void SetLocalMs(int64_t local_ms) {
  base_local_ms = local_ms;
  base_mono = MonotonicMs();
}

// Rounds down instead of toward zero, so times before 1970 keep a time of day that is not
// negative: -1 ms is day -1 at 86399999 ms.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

void StartClock(const HostOptions& options, bool virtual_time) {
  clock_started = false;
  EnsureStarted();
  clock_virtual = virtual_time;
  virtual_ms = 0;
  // Read after the mode and virtual_ms are set, so that the base belongs to the count used from
  // now on.
  base_mono = MonotonicMs();
  if (options.has_clock) {
    SetLocalMs(DaysFromCivil(options.clock_year, options.clock_month, options.clock_day) * kMsPerDay +
               ((options.clock_hour * 60 + options.clock_minute) * 60 + options.clock_second) * 1000LL);
  }
}

void AdvanceVirtualClock(uint32_t ms) { virtual_ms += ms; }

uint64_t HostMonotonicMs() { return RealMonotonicMs(); }

uint64_t MonotonicMs() {
  if (clock_virtual) return virtual_ms;
  EnsureStarted();
  return RealMonotonicMs() - real_start_ms;
}

DateTime LocalNow() {
  const int64_t local = CurrentLocalMs();
  const int64_t days = FloorDiv(local, kMsPerDay);
  const int64_t ms = local - days * kMsPerDay;
  DateTime now{};
  CivilFromDays(days, &now.year, &now.month, &now.day);
  now.hour = int(ms / 3600000);
  now.minute = int(ms / 60000 % 60);
  now.second = int(ms / 1000 % 60);
  now.hundredths = int(ms / 10 % 100);
  // days % 7 can be as low as -6, and adding 11 keeps the sum positive. Day 0 gives 4 and day -1
  // gives 3, with Sunday as 0.
  now.weekday = int((days % 7 + 11) % 7);   // 1970-01-01 was a Thursday
  return now;
}

void SetClockDate(int year, int month, int day) {
  const int64_t local = CurrentLocalMs();
  const int64_t time_of_day = local - FloorDiv(local, kMsPerDay) * kMsPerDay;
  SetLocalMs(DaysFromCivil(year, month, day) * kMsPerDay + time_of_day);
}

void SetClockTime(int hour, int minute, int second, int hundredths) {
  const int64_t days = FloorDiv(CurrentLocalMs(), kMsPerDay);
  SetLocalMs(days * kMsPerDay + ((hour * 60 + minute) * 60 + second) * 1000LL + hundredths * 10);
}

void WaitRealTime(uint32_t ms) {
  if (clock_virtual) virtual_ms += ms;
  timespec pause{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  // nanosleep stores the time left in pause, so a signal neither shortens the wait nor starts it
  // again.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace kelm::platform
