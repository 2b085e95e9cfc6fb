// Day numbers of the proleptic Gregorian calendar, the YYYYMMDD date text of
// data files, and times of day as fractions of a day.
#include <cmath>
#include <cstring>

#include "convert/convert.h"

namespace kelm::convert {
namespace {

constexpr double kMeanYear = 365.2425;
constexpr double kSecondsPerDay = 86400.0;
// Cumulative days of a common year before month m (1-13).
constexpr int kDaysBeforeMonth[14] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

bool IsLeapUnsigned(uint32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t DaysBeforeYearWide(int64_t year) {
  if (year == 0) return 0;
  const int64_t k = year - 1;
  return 365 * k + k / 4 - k / 100 + k / 400;
}

int MonthLength(int month, bool leap) {
  return kDaysBeforeMonth[month + 1] - kDaysBeforeMonth[month] + (month == 2 && leap ? 1 : 0);
}

int YearLength(int64_t year) { return IsLeapYear(int(year)) ? 366 : 365; }

// Splits a day number above kJulianBase into its date. The first estimate of
// the year is off by at most one; the loops settle it whatever the input.
void SplitDayNumber(uint32_t day_number, int* day, int* month, int* year) {
  const int64_t k = int64_t(day_number) - kJulianBase;
  int64_t y = int64_t(double(k) / kMeanYear) + 1;
  int64_t r = k - DaysBeforeYearWide(y);
  while (r <= 0) r = k - DaysBeforeYearWide(--y);
  while (r > YearLength(y)) r -= YearLength(y++);
  *year = int(y);
  MonthAndDay(int(y), int(r), month, day);
}

}  // namespace

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t DaysBeforeYear(int year) { return static_cast<int32_t>(DaysBeforeYearWide(year)); }

int DayOfYear(int year, int month, int day) {
  if (year < 0 || month < 1 || month > 12) return -1;
  const bool leap = IsLeapYear(year);
  if (day < 1 || day > MonthLength(month, leap)) return -1;
  return kDaysBeforeMonth[month] + day + (leap && month > 2 ? 1 : 0);
}

int MonthAndDay(int year, int day_of_year, int* month, int* day) {
  const int leap = IsLeapYear(year) && day_of_year >= 60 ? 1 : 0;
  for (int m = 1; m <= 12; ++m) {
    if (kDaysBeforeMonth[m + 1] + leap >= day_of_year) {
      *month = m;
      *day = day_of_year - kDaysBeforeMonth[m] - (m > 2 ? leap : 0);
      return 0;
    }
  }
  *month = 0;
  *day = 0;
  return -1;
}

bool IsValidDate(int day, int month, int year) {
  if (year == 0 || month < 1 || month > 12) return false;
  const int length = MonthLength(month, IsLeapUnsigned(uint32_t(year)));
  return day >= 1 && day <= length;
}

bool IsValidTime(int hours, int minutes, int seconds) {
  return unsigned(hours) <= 23 && unsigned(minutes) <= 59 && unsigned(seconds) <= 59;
}

int32_t DmyToJulian(int day, int month, int year) {
  return static_cast<int32_t>(DaysBeforeYearWide(year) + DayOfYear(year, month, day) + kJulianBase);
}

int dbl2dmy(uint32_t day_number, int* day, int* month, int* year) {
  if (day_number <= uint32_t(kJulianBase)) {
    *day = *month = *year = 0;
    return 1;
  }
  SplitDayNumber(day_number, day, month, year);
  return 1;
}

int DateTextToJulian(const char* text, double* day_number) {
  // Copied up to 8 characters or its end: a short text is never read past
  // its terminator.
  char date[9] = {};
  for (int pos = 0; pos < 8 && text[pos] != '\0'; ++pos) date[pos] = text[pos];
  const int32_t year = TextToLong(date, 4);
  if (year == 0 && std::memcmp(date, "        ", 8) == 0) {
    *day_number = kBlankDate;
    return -2;
  }
  const int month = TextToLong(date + 4, 2);
  const int day = TextToLong(date + 6, 2);
  const int doy = DayOfYear(year, month, day);
  if (doy < 1) return -1;
  *day_number = double(DaysBeforeYearWide(year) + doy + kJulianBase);
  return 0;
}

void dbl2dat(char* buffer, const double* day_number) {
  const double value = *day_number;
  if (value == kBlankDate) {
    std::memcpy(buffer, "        ", 9);
    return;
  }
  int day = 0, month = 0, year = 0;
  if (value >= double(kJulianBase)) {
    // Day numbers past the 32-bit range give a year of more than four digits.
    const uint32_t whole = value >= 4294967295.0 ? UINT32_MAX : uint32_t(value);
    dbl2dmy(whole, &day, &month, &year);
  }
  LongToText(year, buffer, -4);
  LongToText(month, buffer + 4, -2);
  LongToText(day, buffer + 6, -2);
}

double HmsToTime(unsigned hours, unsigned minutes, unsigned seconds) {
  const uint32_t total = uint32_t(hours) * 3600u + uint32_t(minutes) * 60u + uint32_t(seconds);
  return double(total) / kSecondsPerDay;
}

void TimeToHms(double time, int* hours, int* minutes, int* seconds) {
  *hours = *minutes = *seconds = 0;
  const double fraction = time - std::trunc(time);
  // A negative time (or a NaN) is no time of day.
  if (!(fraction >= 0)) return;
  const double x = fraction * kSecondsPerDay;
  uint32_t s = uint32_t(x);
  if (x - s > 0.5) ++s;
  const int h = int(s / 3600), m = int((s - uint32_t(h) * 3600) / 60), sec = int(s % 60);
  if (!IsValidTime(h, m, sec)) return;
  *hours = h;
  *minutes = m;
  *seconds = sec;
}

}  // namespace kelm::convert
