// Date and time built-ins: texts in the three orders, splitting, names,
// and the clock.
#include "builtin_harness.h"
#include "builtins/builtins.h"
#include "platform/console.h"

namespace kelm::builtins::test {
namespace {

// Checks the built-ins that turn dates and times into text and back, take them apart, and read or
// set the run's clock. A date is a day number, with 2451545 for 1 January 2000, a time is a
// fraction of a day, and NOW adds the two. The order of the parts and the separators come from
// three globals in core, which tests set through Format or DATEFORMAT. The fixture saves these
// globals before a test and puts them back after it.
class DateTimeTest : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    saved_ = {core::DateFormat, core::DateSeparator, core::TimeSeparator};
  }
  void TearDown() override {
    core::DateFormat = saved_.format;
    core::DateSeparator = saved_.date;
    core::TimeSeparator = saved_.time;
    BuiltinTest::TearDown();
  }
  // This writes the globals directly, without the checks of DATEFORMAT, so a test can also set an
  // order that does not exist, such as 7.
  void Format(int format, char date, char time) {
    core::DateFormat = uint8_t(format);
    core::DateSeparator = date;
    core::TimeSeparator = time;
  }

 private:
  // The members must stay in the order of the list in SetUp: both separators are chars, and
  // swapping them would still compile.
  struct { uint8_t format; char date, time; } saved_{};
};

TEST_F(DateTimeTest, DateTextsInTheThreeOrders) {
  // Day 5373484 is the last with a text. The day after it, day 0 and negative days all give zeros
  // in the current order.
  struct Case { int format; char sep; double date; const char* text; } cases[] = {
      {1, '/', 2451545, "01/01/2000"}, {2, '.', 2451545, "01.01.2000"},
      {3, '-', 2451545, "2000-01-01"}, {1, '/', 2448952, "11/25/1992"},
      {2, '/', 2448952, "25/11/1992"}, {3, '/', 2448952, "1992/11/25"},
      {1, '/', 0, "00/00/0000"},       {3, '.', 0, "0000.00.00"},
      {1, '/', 5373484, "12/31/9999"}, {1, '/', 5373485, "00/00/0000"},
      {1, '/', -1, "00/00/0000"},
  };
  for (const auto& c : cases) {
    Format(c.format, c.sep, ':');
    EXPECT_EQ(Str("DATESTR", {N(c.date)}), c.text);
    // Days outside this range share the text of zeros, which cannot lead back to the day it came
    // from.
    if (c.date > 0 && c.date <= 5373484) {
      EXPECT_EQ(Num("DATEVAL", {S(c.text)}), c.date) << c.text;
    }
  }
}

TEST_F(DateTimeTest, DateValReadsTheTextInTheCurrentOrder) {
  // Any of the three separators is read, whatever the current one is, and leading blanks are
  // skipped. A year of two digits is taken as written, so 92 is the year 92. The year is held in
  // 16 bits: 70000 becomes 4464, whose first day is 3351503. A missing part, an impossible date or
  // an unknown order gives 0.
  struct Case { int format; const char* text; double expected; } cases[] = {
      {2, "1/1/2000", 2451545},   {1, "02/30/1992", 0},        {1, "2/29/1992", 2448682},
      {1, "2/29/1900", 0},        {1, " 12-25-1992", 2448982}, {1, "12.25.1992", 2448982},
      {1, "1/1/92", 1754663},     {1, "1/1", 0},              {1, "", 0},
      {1, "a/1/2000", 0},         {3, "2000/1/1", 2451545},    {1, "1//2000", 0},
      {1, "13/1/2000", 0},        {2, "31/4/2000", 0},         {1, "1/1/0", 0},
      {1, "1/1/65535", 25657227}, {1, "1/1/70000", 3351503},         {7, "1/1/2000", 0},
  };
  for (const auto& c : cases) {
    Format(c.format, '/', ':');
    EXPECT_EQ(Num("DATEVAL", {S(c.text)}), c.expected) << c.format << " " << c.text;
  }
}

TEST_F(DateTimeTest, PartsAndNames) {
  const double leap_end = 2451910;   // 31 December 2000
  // 1 March 1999 is 31 + 28 + 1 = 60. Day 1721425 is the day before 1 January of year 1, so it has
  // no year.
  struct Case { const char* name; double date; double expected; } numbers[] = {
      {"DAY", 2451545, 1},      {"MONTH", 2451545, 1},     {"YEAR", 2451545, 2000},
      {"DAY", leap_end, 31},    {"MONTH", leap_end, 12},   {"DAYOFYEAR", leap_end, 366},
      {"DAYOFYEAR", 2451239, 60}, {"DAY", 0, 0},           {"MONTH", 0, 0},
      {"YEAR", 0, 0},           {"DAYOFYEAR", 0, 0},       {"YEAR", 1721425, 0},
  };
  for (const auto& c : numbers) EXPECT_EQ(Num(c.name, {N(c.date)}), c.expected) << c.name << " " << c.date;
  EXPECT_EQ(Num("DAYOFYEAR", {N(2451239)}), 60) << "1 March 1999";
  // The weekday follows from the day number modulo 7, with 0 for Monday: 2451545 leaves 5, a
  // Saturday. So even day 7 has a name, while day 0 has no month.
  struct Text { const char* name; double date; const char* expected; } texts[] = {
      {"DAYNAME", 2451545, "Saturday"}, {"DAYNAME", 2451546, "Sunday"}, {"DAYNAME", 7, "Monday"},
      {"MONTHNAME", 2451545, "January"}, {"MONTHNAME", leap_end, "December"}, {"MONTHNAME", 0, ""},
  };
  for (const auto& c : texts) EXPECT_EQ(Str(c.name, {N(c.date)}), c.expected) << c.name << " " << c.date;
}

TEST_F(DateTimeTest, MakingDatesAndTimes) {
  EXPECT_EQ(Num("MKDATE", {N(2000), N(1), N(1)}), 2451545);
  EXPECT_EQ(Num("MKDATE", {N(2000), N(2), N(30)}), 0);
  EXPECT_EQ(Num("MKDATE", {N(0), N(1), N(1)}), 0);
  // Hours run from 0 to 23; 24 gives 0 and not a whole day.
  EXPECT_EQ(Num("MKTIME", {N(24), N(0), N(0)}), 0);
  EXPECT_EQ(Num("MKTIME", {N(12), N(0), N(0)}), 0.5);
  EXPECT_EQ(Num("MKTIME", {N(-1), N(0), N(0)}), 0);
  EXPECT_DOUBLE_EQ(Num("MKTIME", {N(18), N(30), N(15)}), (18 * 3600 + 30 * 60 + 15) / 86400.0);
}

TEST_F(DateTimeTest, TimeTextsAndParts) {
  Format(1, '/', ':');
  EXPECT_EQ(Str("TIMESTR", {N(0.75)}), "18:00:00");
  // The fraction comes to 86399.9999 seconds, which rounds up to a full day and wraps to midnight.
  EXPECT_EQ(Str("TIMESTR", {N(2451545.999999999)}), "00:00:00");
  core::TimeSeparator = '.';
  EXPECT_EQ(Str("TIMESTR", {N(0.5 + 61 / 86400.0)}), "12.01.01");
  // The separator is still a point here, yet texts with colons are read too. Minutes and seconds
  // may be left out, but a separator with nothing after it gives 0.
  struct Case { const char* text; double expected; } cases[] = {
      {"18:00", 0.75},        {"12:30", 0.5208333333333334}, {"12:30:00", 0.5208333333333334},
      {"12", 0.5},            {"x12:00", 0},                 {"00:00:00", 0},
      {"24:00:00", 0},        {"12:60", 0},                  {"  6.15.30", (6 * 3600 + 15 * 60 + 30) / 86400.0},
      {"12:", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Num("TIMEVAL", {S(c.text)}), c.expected) << c.text;
  // The whole days in front must not disturb the parts; 7:08:09 is taken from the fraction.
  const double t = 2451545 + (7 * 3600 + 8 * 60 + 9) / 86400.0;
  EXPECT_EQ(Num("HOUR", {N(t)}), 7);
  EXPECT_EQ(Num("MINUTE", {N(t)}), 8);
  EXPECT_EQ(Num("SECOND", {N(t)}), 9);
}

TEST_F(DateTimeTest, DateFormatSetsSeparatorsFirst) {
  Format(1, '/', ':');
  // Order 0 asks for the current order and gives it back, here 1, while a separator that is not
  // empty is still set.
  EXPECT_EQ(Num("DATEFORMAT", {N(0), S("-"), S("")}), 1);
  EXPECT_EQ(core::DateSeparator, '-');
  EXPECT_EQ(core::TimeSeparator, ':');
  // Of a longer separator text the first character counts.
  EXPECT_EQ(Num("DATEFORMAT", {N(3), S(""), S(".x")}), 1);
  EXPECT_EQ(core::DateFormat, 3);
  EXPECT_EQ(core::TimeSeparator, '.');
  // Order 4 is refused and 3 stays, but the separators were already set by then, so the slash
  // remains.
  EXPECT_EQ(Num("DATEFORMAT", {N(4), S("/"), S(":")}), 0);
  EXPECT_EQ(core::DateFormat, 3);
  EXPECT_EQ(core::DateSeparator, '/');
  EXPECT_EQ(Num("DATEFORMAT", {N(0), S(""), S("")}), 3);
}

// The run's clock moves; the host's is never touched.
TEST_F(DateTimeTest, ClockSetAndRead) {
  EXPECT_EQ(Num("SETDATE", {N(2444239)}), 0) << "31 December 1979";
  EXPECT_EQ(Num("SETDATE", {N(2451545)}), 1);
  EXPECT_EQ(Num("SETTIME", {N(0.75)}), 1);
  const double now = Num("NOW");
  // The clock goes on running after it is set, so the check allows a minute instead of asking for
  // an exact value.
  EXPECT_GE(now, 2451545.75);
  EXPECT_LT(now, 2451545.75 + 60 / 86400.0);
  EXPECT_EQ(Num("HOUR", {N(Num("NOW"))}), platform::LocalNow().hour);
  const double before = Num("NOW");
  EXPECT_EQ(Num("SETDATE", {N(2444239)}), 0);
  EXPECT_GE(Num("NOW"), before) << "a refused date leaves the clock alone";
}

}  // namespace
}  // namespace kelm::builtins::test
