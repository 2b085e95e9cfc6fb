// Built-ins: date numbers and time values, their texts in the country's date
// order and separators, day and month names, and the run's clock.
#include <cstdio>

#include "builtins/builtins.h"
#include "convert/convert.h"
#include "core/core.h"
#include "platform/console.h"

namespace kelm::builtins {
namespace {

// Converts dates and times between single numbers, their parts and their texts. The built-ins pop
// their arguments from core's stack, last one first, and push one result. Texts are read by
// ReadNumberRun through ReadThreeNumbers, and DateTextValue then orders the three numbers by
// core::DateFormat; numbers are taken apart by SplitDate and SplitTime. DATEFORMAT changes the
// order and separators for later calls, though the separators matter only in writing, since
// reading accepts other characters between numbers. A date or time that fails its check becomes 0.
constexpr uint32_t kLastDate = 5373484;    // 31 December 9999
constexpr int kDigitRunMax = 69;
constexpr int kFirstSettableYear = 1980;   // DOS keeps no earlier date

// Month 0 is no date.
constexpr const char* kMonthNames[13] = {
    "",     "January", "February", "March",     "April",   "May",      "June",
    "July", "August",  "September", "October", "November", "December"};
constexpr const char* kDayNames[7] = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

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

// Reads one run of digits after optional white space and leaves *end on the character behind it.
// The value is kept to 16 bits, so 65537 reads as 1.
int32_t ReadNumberRun(const char* text, const char** end) {
  while (IsWhiteSpace(*text)) ++text;
  // With no digit here the rest of the text is given up: *end goes to the terminator, which stops
  // the loop in ReadThreeNumbers. The -1 keeps a missing number apart from a written 0.
  if (*text < '0' || *text > '9') {
    while (*text != '\0') ++text;
    *end = text;
    return -1;
  }
  uint16_t value = 0;
  for (int digits = 0; digits < kDigitRunMax && *text >= '0' && *text <= '9'; ++digits, ++text)
    value = uint16_t(value * 10 + (*text - '0'));
  *end = text;
  return value;
}

// Numbers the text ends before stay 0, so "9:30" gives 9, 30, 0, while an empty text gives -1, 0,
// 0.
void ReadThreeNumbers(const char* text, int32_t numbers[3]) {
  const char* position = text;
  numbers[0] = ReadNumberRun(position, &position);
  numbers[1] = numbers[2] = 0;
  // The + 1 steps over exactly one separator, whatever character it is; the test for the
  // terminator before it keeps the read inside the text.
  for (int n = 1; n < 3 && *position != '\0'; ++n) numbers[n] = ReadNumberRun(position + 1, &position);
}

// True for "0" and "00/00/0000" alike, but not for an empty text, whose first number is -1.
bool IsZeroDate(const char* text) {
  int32_t numbers[3];
  ReadThreeNumbers(text, numbers);
  return numbers[0] == 0 && numbers[1] == 0 && numbers[2] == 0;
}

// Years are taken as written: 92 is the year 92.
int32_t DateTextValue(const char* text) {
  int32_t n[3];
  ReadThreeNumbers(text, n);
  int32_t day = 0, month = 0, year = 0;
  // With format 2, "25/12/1992" gives day 25, month 12, year 1992 and so day number 2448982.
  switch (core::DateFormat) {
    case 1: month = n[0], day = n[1], year = n[2]; break;
    case 2: day = n[0], month = n[1], year = n[2]; break;
    case 3: year = n[0], month = n[1], day = n[2]; break;
    default: year = n[2]; break;
  }
  // The year test turns away both a year of 0 and the -1 of an unreadable number.
  if (year < 1 || !convert::IsValidDate(day, month, year)) return 0;
  return convert::DmyToJulian(day, month, year);
}

double TimeTextValue(const char* text) {
  int32_t n[3];
  ReadThreeNumbers(text, n);
  // The check has to come before the casts, because a -1 turned unsigned would be a huge hour. A
  // refused text gives the same 0 as a time value of 0.
  if (!convert::IsValidTime(n[0], n[1], n[2])) return 0;
  return convert::HmsToTime(unsigned(n[0]), unsigned(n[1]), unsigned(n[2]));
}

void Bi_MKDATE() {
  const int day = core::PopInt();
  const int month = core::PopInt();
  const int year = core::PopInt();
  core::PushNumber(convert::IsValidDate(day, month, year) ? convert::DmyToJulian(day, month, year) : 0);
}

// DBFIELDSTR also calls this directly, after pushing a day number, and leaves the text on the
// stack as its own result.
void Bi_DATESTR() {
  uint32_t date = core::PopLong();
  // Later dates would need a fifth digit for the year, so they are treated as day 0.
  if (date > kLastDate) date = 0;
  const Date d = SplitDate(date);
  const char sep = core::DateSeparator;
  char text[24];
  switch (core::DateFormat) {
    case 2: std::snprintf(text, sizeof text, "%02d%c%02d%c%04d", d.day, sep, d.month, sep, d.year); break;
    case 3: std::snprintf(text, sizeof text, "%04d%c%02d%c%02d", d.year, sep, d.month, sep, d.day); break;
    default: std::snprintf(text, sizeof text, "%02d%c%02d%c%04d", d.month, sep, d.day, sep, d.year); break;
  }
  core::PushString(text);
}

void Bi_DATEVAL() { core::PushNumber(DateTextValue(core::PopString())); }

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

void Bi_TIMEVAL() { core::PushNumber(TimeTextValue(core::PopString())); }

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
