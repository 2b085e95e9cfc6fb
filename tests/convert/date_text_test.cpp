// Typed date and time texts: the number runs, the date order given by the
// caller, and the date text written back.
#include <gtest/gtest.h>

#include "convert/convert.h"

namespace kelm::convert {
namespace {

TEST(DateText, NumberRuns) {
  const char* end = nullptr;
  const char* text = " \t42/7";
  EXPECT_EQ(ReadNumberRun(text, &end), 42);
  EXPECT_EQ(end, text + 4);
  EXPECT_EQ(ReadNumberRun("x1", &end), -1);
  EXPECT_EQ(*end, '\0');
  EXPECT_EQ(ReadNumberRun("65536", &end), 0) << "kept in 16 bits";
  struct Case { const char* text; int32_t a, b, c; } cases[] = {
      {"12/25/1992", 12, 25, 1992}, {"12", 12, 0, 0}, {"12/x", 12, -1, 0},
      {"", -1, 0, 0},               {"1 2 3", 1, 2, 3},
  };
  for (const auto& c : cases) {
    int32_t n[3];
    ReadThreeNumbers(c.text, n);
    EXPECT_EQ(n[0], c.a) << c.text;
    EXPECT_EQ(n[1], c.b) << c.text;
    EXPECT_EQ(n[2], c.c) << c.text;
  }
  EXPECT_TRUE(IsZeroDate("00/00/0000"));
  EXPECT_TRUE(IsZeroDate("0"));
  EXPECT_FALSE(IsZeroDate(""));
  EXPECT_FALSE(IsZeroDate("00/01/0000"));
}

// The same text is a different day, or none, in each order; the day's text
// in each order reads back as the day.
TEST(DateText, OrderIsTheCallers) {
  struct Case { uint8_t order; const char* text; int32_t day; } cases[] = {
      {kMonthDayYear, "11/12/1992", 2448939}, {kDayMonthYear, "11/12/1992", 2448968},
      {kYearMonthDay, "11/12/1992", 0},       {kYearMonthDay, "1992-11-12", 2448939},
      {kMonthDayYear, "25/11/1992", 0},       {0, "11/12/1992", 0},
      {4, "11/12/1992", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DateTextValue(c.text, c.order), c.day) << int(c.order) << " " << c.text;
  for (uint8_t order : {kMonthDayYear, kDayMonthYear, kYearMonthDay}) {
    char text[kDateTextSize];
    DateText(2448952, order, '.', text);
    EXPECT_EQ(DateTextValue(text, order), 2448952) << text;
  }
  char text[kDateTextSize];
  DateText(2448952, kYearMonthDay, '-', text);
  EXPECT_STREQ(text, "1992-11-25");
  DateText(5373485, kDayMonthYear, '/', text);
  EXPECT_STREQ(text, "00/00/0000") << "after 9999 is no date";
}

TEST(DateText, Times) {
  struct Case { const char* text; double time; } cases[] = {
      {"12:30", 0.5208333333333334}, {"12:30:00", 0.5208333333333334}, {"12", 0.5},
      {"x12:30", 0},                 {"00:00:00", 0},                  {"24:00", 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(TimeTextValue(c.text), c.time, 1e-12) << c.text;
}

}  // namespace
}  // namespace kelm::convert
