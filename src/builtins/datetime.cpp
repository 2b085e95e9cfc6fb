// Built-ins: date numbers and time values, their texts in the country's date
// order and separators, day and month names, and the run's clock.
#include <cstdio>

#include "builtins/builtins.h"
#include "convert/convert.h"
#include "core/core.h"
#include "platform/console.h"

namespace kelm::builtins {
namespace {

constexpr int kFirstSettableYear = 1980;   // DOS keeps no earlier date

// Month 0 is no date.
constexpr const char* kMonthNames[13] = {
    "",     "January", "February", "March",     "April",   "May",      "June",
    "July", "August",  "September", "October", "November", "December"};
constexpr const char* kDayNames[7] = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

struct Date {
  int day, month, year;
};

// The parts start at 0, and DAYOFYEAR relies on a year of 0 meaning that there is no date.
Date SplitDate(uint32_t date) {
  Date d{0, 0, 0};
  convert::dbl2dmy(date, &d.day, &d.month, &d.year);
  return d;
}

struct Time {
  int hours, minutes, seconds;
};

Time SplitTime(double time) {
  Time t{0, 0, 0};
  convert::TimeToHms(time, &t.hours, &t.minutes, &t.seconds);
  return t;
}

}  // namespace

void Bi_MKDATE() {
  const int day = core::PopInt();
  const int month = core::PopInt();
  const int year = core::PopInt();
  core::PushNumber(convert::IsValidDate(day, month, year) ? convert::DmyToJulian(day, month, year) : 0);
}

void Bi_DATESTR() {
  char text[convert::kDateTextSize];
  convert::DateText(core::PopLong(), core::DateFormat, core::DateSeparator, text);
  core::PushString(text);
}

void Bi_DATEVAL() { core::PushNumber(convert::DateTextValue(core::PopString(), core::DateFormat)); }

// Day numbers divisible by 7 are Mondays, hence the 1 added to reach a table that starts with
// Sunday: 2448982 + 1 leaves 5, Friday. The remainder cannot leave the table.
void Bi_DAYNAME() { core::PushString(kDayNames[(core::PopLong() + 1u) % 7u]); }

void Bi_DAY() { core::PushBool(uint16_t(SplitDate(core::PopLong()).day)); }
void Bi_MONTH() { core::PushBool(uint16_t(SplitDate(core::PopLong()).month)); }
void Bi_YEAR() { core::PushBool(uint16_t(SplitDate(core::PopLong()).year)); }

void Bi_DAYOFYEAR() {
  const uint32_t date = core::PopLong();
  const Date d = SplitDate(date);
  // The day number of 1 January counts as day 1: 25 December 1992 gives 2448982 - 2448623 + 1 =
  // 360. The subtraction is done in 64 signed bits so that it cannot wrap.
  core::PushNumber(d.year != 0 ? double(int64_t(date) - convert::DmyToJulian(1, 1, d.year) + 1) : 0.0);
}

void Bi_MONTHNAME() { core::PushString(kMonthNames[SplitDate(core::PopLong()).month]); }

// The separators take effect even when the format is 0 or is refused; an empty text leaves its
// separator as it was. Format 0 asks for the current format, 1 to 3 set it and push 1, and a
// higher one pushes 0.
void Bi_DATEFORMAT() {
  const char* time_separator = core::PopString();
  if (time_separator[0] != '\0') core::TimeSeparator = time_separator[0];
  const char* date_separator = core::PopString();
  if (date_separator[0] != '\0') core::DateSeparator = date_separator[0];
  const uint16_t format = core::PopInt();
  if (format == 0) {
    core::PushBool(core::DateFormat);
  } else if (format <= 3) {
    core::DateFormat = uint8_t(format);
    core::PushNumber(1);
  } else {
    core::PushNumber(0);
  }
}

void Bi_HOUR() { core::PushBool(uint16_t(SplitTime(core::PopNumber()).hours)); }
void Bi_MINUTE() { core::PushBool(uint16_t(SplitTime(core::PopNumber()).minutes)); }
void Bi_SECOND() { core::PushBool(uint16_t(SplitTime(core::PopNumber()).seconds)); }

void Bi_MKTIME() {
  const int second = core::PopInt();
  const int minute = core::PopInt();
  const int hour = core::PopInt();
  core::PushNumber(convert::IsValidTime(hour, minute, second)
                       ? convert::HmsToTime(unsigned(hour), unsigned(minute), unsigned(second))
                       : 0);
}

void Bi_TIMESTR() {
  const Time t = SplitTime(core::PopNumber());
  const char sep = core::TimeSeparator;
  char text[16];
  std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", t.hours, sep, t.minutes, sep, t.seconds);
  core::PushString(text);
}

void Bi_TIMEVAL() { core::PushNumber(convert::TimeTextValue(core::PopString())); }

// The day number and the time value are added into one number, both from a single clock reading,
// so that they cannot fall on different sides of midnight.
void Bi_NOW() {
  const platform::DateTime now = platform::LocalNow();
  core::PushNumber(convert::DmyToJulian(now.day, now.month, now.year) +
                   convert::HmsToTime(unsigned(now.hour), unsigned(now.minute), unsigned(now.second)));
}

// SETDATE and SETTIME move the run's own clock, which NOW reads, and never
// the host's: an application must not need the rights to change the
// machine's time.
void Bi_SETDATE() {
  const Date d = SplitDate(core::PopLong());
  // A number that splits into year 0 is refused here as well, and the clock is left alone.
  if (d.year < kFirstSettableYear) {
    core::PushNumber(0);
    return;
  }
  platform::SetClockDate(d.year, d.month, d.day);
  core::PushNumber(1);
}

void Bi_SETTIME() {
  const Time t = SplitTime(core::PopNumber());
  platform::SetClockTime(t.hours, t.minutes, t.seconds, 0);
  core::PushNumber(1);
}

}  // namespace kelm::builtins
