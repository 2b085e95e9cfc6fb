// Calendar arithmetic, date texts, times of day and sound codes.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "convert/convert.h"

namespace kelm::convert {
namespace {

// Day numbers are Julian day numbers, with the Gregorian rules carried back to year 1. The years 1
// to 400 hold 400 * 365 + 97 leap days = 146097 days.
TEST(Calendar, KnownDayNumbers) {
  EXPECT_EQ(DmyToJulian(1, 1, 1), 1721426);
  EXPECT_EQ(DmyToJulian(1, 1, 2000), 2451545);
  EXPECT_EQ(DmyToJulian(31, 12, 1999), 2451544);
  EXPECT_EQ(DmyToJulian(15, 10, 1582), 2299161);
  EXPECT_EQ(DaysBeforeYear(0), 0);
  EXPECT_EQ(DaysBeforeYear(1), 0);
  EXPECT_EQ(DaysBeforeYear(2), 365);
  EXPECT_EQ(DaysBeforeYear(401), 146097);
}

TEST(Calendar, LeapYears) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(1996));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(1999));
}

// Days count from 1, so February 29, 2000 is 31 + 29 = 60, and an impossible month or day gives
// -1. Year 0 is accepted here, although IsValidDate refuses it.
TEST(Calendar, DayOfYear) {
  struct Case { int y, m, d, expected; } cases[] = {
      {1900, 2, 29, -1}, {2000, 2, 29, 60}, {2000, 3, 1, 61}, {1999, 3, 1, 60},
      {1999, 12, 31, 365}, {2000, 12, 31, 366}, {2000, 13, 1, -1}, {2000, 0, 1, -1},
      {2000, 4, 31, -1}, {2000, 1, 0, -1}, {-1, 1, 1, -1}, {0, 1, 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(DayOfYear(c.y, c.m, c.d), c.expected) << c.y << "-" << c.m << "-" << c.d;
}

// The starting -5 shows that a failing call writes too: a day beyond the year gives -1 and sets
// month and day to 0. Day 60 is February 29 in 2000 but March 1 in 1999.
TEST(Calendar, MonthAndDay) {
  struct Case { int y, n, result, m, d; } cases[] = {
      {2000, 60, 0, 2, 29}, {2000, 61, 0, 3, 1}, {1999, 60, 0, 3, 1}, {1999, 59, 0, 2, 28},
      {2000, 366, 0, 12, 31}, {1999, 365, 0, 12, 31}, {1999, 366, -1, 0, 0}, {2000, 367, -1, 0, 0},
      {2000, 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    int m = -5, d = -5;
    EXPECT_EQ(MonthAndDay(c.y, c.n, &m, &d), c.result) << c.y << " " << c.n;
    EXPECT_EQ(m, c.m) << c.y << " " << c.n;
    EXPECT_EQ(d, c.d) << c.y << " " << c.n;
  }
}

TEST(Calendar, ValidDatesAndTimes) {
  EXPECT_TRUE(IsValidDate(29, 2, 2000));
  EXPECT_FALSE(IsValidDate(29, 2, 1900));
  EXPECT_FALSE(IsValidDate(1, 1, 0));
  EXPECT_FALSE(IsValidDate(0, 1, 2000));
  EXPECT_FALSE(IsValidDate(31, 6, 2000));
  EXPECT_TRUE(IsValidDate(31, 12, 9999));
  EXPECT_TRUE(IsValidTime(23, 59, 59));
  EXPECT_FALSE(IsValidTime(24, 0, 0));
  EXPECT_FALSE(IsValidTime(0, 60, 0));
  EXPECT_FALSE(IsValidTime(-1, 0, 0));
}

// Every day from year 1 to 3000 splits back into the date it came from.
TEST(Calendar, SplitIsTheInverseOfDmyToJulian) {
  // The counter rises by one for each valid date, so this also proves that the numbers have no gap
  // or repeat at the ends of months and years. The day loop has no month table of its own: it
  // stops at the first day IsValidDate refuses.
  int32_t expected = DmyToJulian(1, 1, 1);
  for (int y = 1; y <= 3000; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; IsValidDate(d, m, y); ++d, ++expected) {
        ASSERT_EQ(DmyToJulian(d, m, y), expected);
        int dd, mm, yy;
        ASSERT_EQ(dbl2dmy(uint32_t(expected), &dd, &mm, &yy), 1);
        // Packs the three parts into one number so that a single comparison covers them. They
        // cannot overlap, as years stay below 100000 and months below 100.
        ASSERT_EQ(dd * 10000000 + mm * 100000 + yy, d * 10000000 + m * 100000 + y) << expected;
      }
    }
  }
}

// The base day number stands for no date and splits into three zeros, yet the call still gives 1.
// The largest one, about 4.29 billion days, falls beyond the year 11 million, so years are not
// limited to four digits.
TEST(Calendar, SplitOfNoDateAndOfTheLargestDayNumber) {
  int d = 9, m = 9, y = 9;
  EXPECT_EQ(dbl2dmy(kJulianBase, &d, &m, &y), 1);
  EXPECT_EQ(d + m + y, 0);
  EXPECT_EQ(dbl2dmy(UINT32_MAX, &d, &m, &y), 1);
  EXPECT_GE(y, 11000000);
  EXPECT_TRUE(IsValidDate(d, m, y));
}

// A malformed or impossible date gives -1 and leaves the value alone, which the starting -7 shows.
// Eight spaces give -2 and do store the blank date. Single spaces count as zeros, so "2000 1 1" is
// January 1, 2000.
TEST(DateText, ToDayNumber) {
  struct Case { const char* text; int result; double value; } cases[] = {
      {"20000101", 0, 2451545}, {"19990230", -1, -7}, {"        ", -2, kBlankDate},
      {"00000000", -1, -7},     {"2000 1 1", 0, 2451545}, {"2000", -1, -7},
      {"", -1, -7},             {"-0010101", -1, -7},
  };
  for (const Case& c : cases) {
    double value = -7;
    EXPECT_EQ(DateTextToJulian(c.text, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// A fraction is dropped, and numbers before 1721426, the first day of year 1, give zeros, as does
// NaN. A year too long for four digits becomes stars while month and day remain.
TEST(DateText, FromDayNumber) {
  struct Case { double value; const char* expected; } cases[] = {
      {2451545, "20000101"}, {2451545.75, "20000101"}, {kBlankDate, "        "},
      {0, "00000000"},       {-5, "00000000"},         {1721425, "00000000"},
      {1721426, "00010101"}, {NAN, "00000000"},        {1e50, "****1213"},
  };
  for (const Case& c : cases) {
    char buffer[10];
    std::memset(buffer, '#', sizeof buffer);
    dbl2dat(buffer, &c.value);
    // Takes exactly eight characters, so the check does not rely on a terminating zero.
    EXPECT_EQ(std::string(buffer, 8), c.expected) << c.value;
  }
}

// Only the fraction of the day counts, rounded to the nearest second: 0.51 of a second becomes 1
// and 0.5 becomes 0. 0.999999999 rounds up to 86400 seconds, which must wrap to midnight and not
// give hour 24. Negative numbers and NaN give midnight too.
TEST(Time, HmsToTimeAndBack) {
  EXPECT_EQ(HmsToTime(12, 0, 0), 0.5);
  EXPECT_EQ(HmsToTime(0, 0, 0), 0.0);
  struct Case { double t; int h, m, s; } cases[] = {
      {0.5, 12, 0, 0},           {0.999999999, 0, 0, 0},    {2451545.25, 6, 0, 0},
      {HmsToTime(23, 59, 59), 23, 59, 59}, {HmsToTime(1, 2, 3), 1, 2, 3},
      {-0.25, 0, 0, 0},          {NAN, 0, 0, 0},            {0.5 / 86400, 0, 0, 0},
      {0.51 / 86400, 0, 0, 1},
  };
  for (const Case& c : cases) {
    int h = -1, m = -1, s = -1;
    TimeToHms(c.t, &h, &m, &s);
    EXPECT_EQ(h * 10000 + m * 100 + s, c.h * 10000 + c.m * 100 + c.s) << c.t;
  }
}

// The first character is kept, even a digit, and neighbours with the same code count once: in
// Pfister the f shares the P's code and is skipped. An h separates equal codes, so ashcraft gives
// 2 for s and again for c, then 6 for r. Coding stops at a space or an apostrophe, which is why
// "Van Dyke" has no 3 for its D, and zeros fill up to four characters.
TEST(Soundex, Codes) {
  struct Case { const char* word; const char* code; } cases[] = {
      {"Robert", "R163"}, {"Pfister", "P236"}, {"Tymczak", "T522"}, {"", ""},
      {"ashcraft", "A226"}, {"Lee", "L000"}, {"Van Dyke", "V500"}, {"O'Hara", "O000"},
      {"Washington", "W252"}, {"1abc", "1120"}, {"Bbbb", "B000"},
  };
  for (const Case& c : cases) {
    char code[5] = "####";
    SoundexCode(c.word, code);
    EXPECT_STREQ(code, c.code) << c.word;
  }
}

}  // namespace
}  // namespace kelm::convert
