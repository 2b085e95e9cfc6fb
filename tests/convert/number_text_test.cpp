// Number texts: reading field texts and writing fixed-width texts.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "convert/convert.h"

namespace kelm::convert {
namespace {

// The second column limits how many characters are read: "12345" with 3 gives 123, and a limit of
// 0 or -4 gives 0 without looking at the text. A limit beyond the end, as for "" with 5, stops at
// the zero byte. In " - 5" a blank follows the sign, so no digits are found and the result is 0.
// The last two rows are the ends of the 32-bit range, where the negative magnitude is one larger
// than the positive.
TEST(TextToLong, ReadsBlanksSignAndDigits) {
  struct Case { const char* text; int n; int32_t expected; } cases[] = {
      {"   42", 5, 42},       {"-17xyz", 6, -17},  {"+8", 2, 8},
      {"12345", 3, 123},      {"abc", 3, 0},       {"", 5, 0},
      {"  -", 3, 0},          {"99", 0, 0},        {"99", -4, 0},
      {" - 5", 4, 0},         {"2147483647", 10, 2147483647},
      {"-2147483648", 11, INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToLong(c.text, c.n), c.expected) << c.text;
}

// The text has 126 blanks, so '7' is character 127 and '8' is character 128. A limit of 500 is
// lowered to 127, which leaves 7 rather than 78.
TEST(TextToLong, LooksAtNoMoreThan127Characters) {
  std::string text(126, ' ');
  text += "78";
  EXPECT_EQ(TextToLong(text.c_str(), 500), 7);
}

// An exponent counts only when it has digits, so "2e" and "2e+" both fall back to 2. The words inf
// and nan and the hexadecimal form, which the C library's strtod would take, must not be read:
// "0x10" stops after its first zero. A comma ends the number too, so "1,5" is 1.
TEST(TextToNumber, ReadsTheLongestNumberBeginning) {
  struct Case { const char* text; int n; double expected; } cases[] = {
      {"  3.25", 6, 3.25},     {"-0.5", 4, -0.5},     {"+12.", 4, 12.0},
      {".75", 3, 0.75},        {"1e3", 3, 1000.0},    {"1E-2x", 5, 0.01},
      {"2e", 2, 2.0},          {"2e+", 3, 2.0},       {"4.5e+1", 6, 45.0},
      {"12345", 2, 12.0},      {"-", 1, 0.0},         {".", 1, 0.0},
      {"inf", 3, 0.0},         {"nan", 3, 0.0},       {"0x10", 4, 0.0},
      {"  ", 2, 0.0},          {"7", 0, 0.0},         {"1,5", 3, 1.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(TextToNumber(c.text, c.n), c.expected) << c.text;
}

// These compare exactly because no rounding is involved: too large a value becomes HUGE_VAL with
// the sign of the text, and too small a one becomes zero. The last row has a small mantissa as
// well as a small exponent.
TEST(TextToNumber, OutOfRangeGivesHugeOrZero) {
  EXPECT_EQ(TextToNumber("1e999", 5), HUGE_VAL);
  EXPECT_EQ(TextToNumber("-9e400", 6), -HUGE_VAL);
  EXPECT_EQ(TextToNumber("1e-999", 6), 0.0);
  EXPECT_EQ(TextToNumber("0.0001e-400", 11), 0.0);
}

// After 47 blanks the digits 1, 2 and 5 are characters 48, 49 and 50. The cap of 49 drops the 5,
// so the result is 12 although the caller allowed 100.
TEST(TextToNumber, LooksAtNoMoreThan49Characters) {
  std::string text(47, ' ');
  text += "125";
  EXPECT_EQ(TextToNumber(text.c_str(), 100), 12.0);
}

// A positive n pads with blanks and a negative n pads with zeros to the same width. The zero form
// has no place for a sign, so -42 in -5 gives stars although "-0042" would fit. A value too wide
// for its field fills it with stars instead of losing digits: -10 needs three places and gets "**"
// in two.
TEST(LongToText, FixedWidthForms) {
  struct Case { int32_t value; int n; const char* expected; } cases[] = {
      {42, 5, "   42"},   {42, -5, "00042"},   {-42, 5, "  -42"},
      {-42, -5, "*****"}, {123456, 5, "*****"}, {0, 3, "  0"},
      {0, -3, "000"},     {-5, 2, "-5"},       {-10, 2, "**"},
      {INT32_MIN, 11, "-2147483648"}, {INT32_MIN, 10, "**********"},
      {7, 1, "7"},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    LongToText(c.value, buffer, c.n);
    const size_t width = std::strlen(c.expected);
    // LongToText fills the field and adds no zero byte, so the text is taken by its width. The '#'
    // after it must survive, which would also catch a terminator being written.
    EXPECT_EQ(std::string(buffer, width), c.expected) << c.value << "," << c.n;
    EXPECT_EQ(buffer[width], '#') << "wrote past the width";
  }
}

// Rounding comes before the check of the width: 99.996 becomes 100.00, which fits 6 places but not
// 5. When one place is short, the zero before the point goes, so -0.5 in 3 places is "-.5".
// Decimals are limited by the width and to 15: 0.5 in 3 places with 5 decimals is cut to 2 and
// gives ".50", while -0.5 would need a fourth place and gives stars. A negative width counts by
// its size.
TEST(FormatNumber, Layouts) {
  struct Case { double value; int width, decimals; const char* expected; } cases[] = {
      {3.14159, 5, 2, " 3.14"},   {-3.14159, 5, 2, "-3.14"},
      {-3.14159, 4, 2, "****"},   {0.001, 8, 4, "  0.0010"},
      {1234, 3, 0, "***"},        {0, 8, 2, "    0.00"},
      {2.76, 6, 1, "   2.8"},     {1234, 4, 0, "1234"},
      {-1234, 5, 0, "-1234"},     {-1234, 4, 0, "****"},
      {0.4, 3, 0, "  0"},         {99.996, 6, 2, "100.00"},
      {99.996, 5, 2, "*****"},    {-0.5, 5, 2, "-0.50"},
      {-0.5, 3, 1, "-.5"},        {0.5, 3, 1, "0.5"},
      {0.5, 3, 5, ".50"},         {-0.5, 3, 5, "***"},
      {1.0 / 3, 20, 18, "   0.333333333333333"},
      {12, -6, 1, "  12.0"},      {5, 0, 2, ""},
      {-0.001, 6, 2, " -0.00"},   {1e300, 20, 2, "********************"},
      {NAN, 4, 0, "****"},        {INFINITY, 4, 1, "****"},
      {123456789012.0, 15, 2, "123456789012.00"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(FormatNumber(c.value, c.width, c.decimals), c.expected)
        << c.value << "," << c.width << "," << c.decimals;
}

// Exact binary ties go away from zero; values that only look like ties in
// decimal are rounded by their exact binary value.
TEST(FormatNumber, RoundingOfTies) {
  // The value 0.125 is held exactly, so two places is a true tie and gives 0.13. The double
  // nearest 2.675 lies slightly below it and gives 2.67, while the one nearest 1.35 lies slightly
  // above and gives 1.4. Adding a small correction before rounding would break the 1.005 and 2.675
  // rows.
  struct Case { double value; int decimals; const char* expected; } cases[] = {
      {2.5, 0, "     3"},    {-2.5, 0, "    -3"},  {0.125, 2, "  0.13"},
      {-0.125, 2, " -0.13"}, {0.5, 0, "     1"},  {1.5, 0, "     2"},
      {1.005, 2, "  1.00"},  {2.675, 2, "  2.67"}, {0.375, 2, "  0.38"},
      {1.25, 1, "   1.3"},   {1.35, 1, "   1.4"},  {9.5, 0, "    10"},
      {0.9375, 3, " 0.938"},   {99.5, 0, "   100"},  {-9.5, 0, "   -10"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(FormatNumber(c.value, 6, c.decimals), c.expected) << c.value;
  // A tie whose binary neighbours lie further apart than the last place.
  EXPECT_STREQ(FormatNumber(1e15 + 0.25, 18, 1), "1000000000000000.3");
  // Here the tie rounds up to a single digit that just fills the width.
  EXPECT_STREQ(FormatNumber(0.5, 1, 0), "1");
}

// Non-tie digits agree with the C library's correctly rounded formatting.
TEST(FormatNumber, AgreesWithPrintfAwayFromTies) {
  const double values[] = {0.1, 2.0 / 3, 123.456789, 1e-7, 98765.4321, 7.0};
  for (double v : values) {
    // The loop ends at 15 because FormatNumber writes no more decimals than that, whereas printf
    // would go on and the texts would differ.
    for (int d = 1; d <= 15; ++d) {
      char expected[64];
      std::snprintf(expected, sizeof expected, "%40.*f", d, v);
      EXPECT_STREQ(FormatNumber(v, 40, d), expected) << v << " " << d;
    }
  }
}

// The text is right-aligned in the capped width, so the only digit stands at index 127 and blanks
// fill the rest.
TEST(FormatNumber, WidthIsCappedAt128) {
  const char* text = FormatNumber(1, 500, 0);
  ASSERT_EQ(std::strlen(text), 128u);
  EXPECT_EQ(text[127], '1');
  EXPECT_EQ(text[0], ' ');
}

// The type letter decides how the pointer is read: as a double for N, F and D, as text for C.
// Trailing zeros are dropped but the point stays, so 12 becomes "12.". The date is a day number,
// with 2451545 standing for 1 January 2000, and the blank date becomes eight blanks.
TEST(ValueToText, ByFieldType) {
  char buffer[80];
  const double twelve = 12, third = 1.0 / 3, date = 2451545, blank = kBlankDate, big = 1e20;
  struct Case { const void* value; char type; const char* expected; } cases[] = {
      {&twelve, 'N', "12."},
      {&third, 'F', "0.333333333333333"},
      {&big, 'N', "**********************************"},
      {&date, 'D', "20000101"},
      {&blank, 'D', "        "},
      {"NAME", 'C', "NAME"},
  };
  for (const Case& c : cases) {
    // Refilling before each case makes sure that the terminator found by the comparison was
    // written by this call and not left by an earlier one.
    std::memset(buffer, '#', sizeof buffer);
    ValueToText(c.value, buffer, c.type);
    EXPECT_STREQ(buffer, c.expected) << c.type;
  }
}

// The 64 characters kept are followed by a zero byte, so a caller's buffer needs at least 65 bytes
// for text.
TEST(ValueToText, LongTextIsCutAt64AndTerminated) {
  const std::string text(70, 'x');
  char buffer[80];
  std::memset(buffer, '#', sizeof buffer);
  ValueToText(text.c_str(), buffer, 'C');
  EXPECT_EQ(std::string(buffer), std::string(64, 'x'));
}

// One check after the three calls is enough, since any of them writing to the buffer would change
// "abc". The call with a null buffer only has to return.
TEST(ValueToText, UnknownTypeOrNullWritesNothing) {
  char buffer[4] = "abc";
  const double v = 1;
  ValueToText(&v, buffer, 'L');
  ValueToText(nullptr, buffer, 'N');
  ValueToText(&v, nullptr, 'N');
  EXPECT_STREQ(buffer, "abc");
}

}  // namespace
}  // namespace kelm::convert

namespace kelm::convert {
namespace {

// There is no width here: the text is as long as the value needs and its length is returned. A
// negative count of decimals acts as 0, so 0.5 with -3 gives "1". Negative zero keeps its sign.
TEST(FixedText, WritesLikePrintfWithTiesAwayFromZero) {
  struct Case { double value; int decimals; const char* expected; } cases[] = {
      {3.14159, 2, "3.14"}, {-3.14159, 0, "-3"}, {0.125, 2, "0.13"}, {-0.125, 2, "-0.13"},
      {2.5, 0, "3"},        {-0.0, 2, "-0.00"},  {1e20, 1, "100000000000000000000.0"},
      {INFINITY, 2, "inf"}, {-INFINITY, 2, "-inf"}, {0.5, -3, "1"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    const int length = FixedText(c.value, c.decimals, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.expected) << c.value;
    EXPECT_EQ(length, int(std::strlen(c.expected)));
  }
  // The text "12345" needs six bytes with its zero, so four are too few and the result is -1.
  char small[4];
  EXPECT_EQ(FixedText(12345, 0, small, sizeof small), -1);
}

// Six significant digits are kept, and the form is chosen after rounding: 999999.5 rounds to a
// seventh digit and so becomes "1e+06". Exact ties go away from zero, so 1234565 gives
// 1.23457e+06, where "%g" would usually round to the even digit and give 1.23456e+06.
TEST(ShortText, GeneralForm) {
  struct Case { double value; const char* expected; } cases[] = {
      {0.5, "0.5"},           {1234567, "1.23457e+06"}, {100000, "100000"},
      {999999.5, "1e+06"},    {0.0001, "0.0001"},       {0.00001234, "1.234e-05"},
      {0, "0"},               {-2.5, "-2.5"},           {1e100, "1e+100"},
      {123456.5, "123457"},   {1234565, "1.23457e+06"}, {-1234565, "-1.23457e+06"},
      {9999995, "1e+07"},     {1.0 / 3, "0.333333"},    {12, "12"},
      {1e-300, "1e-300"},
  };
  for (const Case& c : cases) {
    char buffer[40];
    ShortText(c.value, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.expected) << c.value;
  }
}

// Away from ties the short form is the C library's "%g".
TEST(ShortText, AgreesWithPrintf) {
  const double values[] = {3.14159265, 2e-5, 123456789, 0.1, 7e22, 6.02214076e23, 1e-7, 42.4242};
  for (double v : values) {
    char expected[40], buffer[40];
    std::snprintf(expected, sizeof expected, "%g", v);
    ShortText(v, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, expected);
  }
}

// The 60 ones with e-50 make about 1.1e9. Under the 49-character cap of TextToNumber the exponent
// would be cut off and the result would be about 1.1e46, so this shows that LeadingNumber has no
// such cap.
TEST(LeadingNumber, ReadsAWholeText) {
  const std::string text = "  " + std::string(60, '1') + "e-50xyz";
  EXPECT_DOUBLE_EQ(LeadingNumber(text.c_str()), 1.1111111111111111e9);
  EXPECT_EQ(LeadingNumber("12abc"), 12);
  EXPECT_EQ(LeadingNumber("  -3.5e2"), -350);
  EXPECT_EQ(LeadingNumber("abc"), 0);
}

}  // namespace
}  // namespace kelm::convert

namespace kelm::convert {
namespace {

// Values around the largest integer part that fits, including ones that
// reach it only by rounding.
TEST(FormatNumber, IntegerPartAtTheEdgeOfTheWidth) {
  // Width 8 with 2 decimals leaves five integer digits, or four and a sign. So 99999.994 fits, but
  // 99999.996 rounds to 100000.00, which needs nine places. The 1e25 row shows the exact value of
  // the nearest double, not zeros after the leading digit.
  struct Case { double value; int width, decimals; const char* expected; } cases[] = {
      {99999.994, 8, 2, "99999.99"}, {99999.996, 8, 2, "********"}, {100000, 8, 2, "********"},
      {-9999.994, 8, 2, "-9999.99"}, {-9999.996, 8, 2, "********"}, {1e22, 23, 0, "10000000000000000000000"},
      {1e25, 30, 0, "    10000000000000000905969664"}, {999999.5, 6, 0, "******"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(FormatNumber(c.value, c.width, c.decimals), c.expected) << c.value;
}

}  // namespace
}  // namespace kelm::convert

namespace kelm::convert {
namespace {

// FormatNumber takes a fast path for most values; its digits must be those
// of the exact expansion that FixedText writes, ties included.
TEST(FormatNumber, DigitsAgreeWithFixedTextOverManyValues) {
  uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Dropping 11 bits leaves 53, which a double holds exactly.
    return state >> 11;
  };
  for (int n = 0; n < 200000; ++n) {
    const int decimals = int(next() % 16);
    double value = 0;
    // The four kinds are fractions scaled by up to 10^15, eighths divided by powers of two, which
    // often make exact ties, amounts in hundredths, and whole numbers divided by powers of two.
    switch (n % 4) {
      case 0: value = double(next()) / double(1ull << 53) * std::pow(10.0, double(next() % 16)); break;
      case 1: value = double(next() % 2000001) / 8.0 / std::pow(2.0, double(next() % 12)); break;
      case 2: value = double(int64_t(next() % 100000000) - 50000000) / 100.0; break;
      default: value = std::ldexp(double(next() % 1000000 + 1), -int(next() % 30)); break;
    }
    // Three and four share no factor, so values of all four kinds get negated.
    if (n % 3 == 0) value = -value;
    char expected[400];
    const int length = FixedText(std::fabs(value), decimals, expected, sizeof expected);
    // This must come before the length is used below, because -1 turned into a size_t would be a
    // huge count.
    ASSERT_GT(length, 0);
    const char* text = FormatNumber(value, 40, decimals);
    const std::string shown(text);
    // FormatNumber puts blanks and a possible minus sign in front, so only the tail is compared.
    // The longest digits here, 16 before the point and 15 after, fit well within 40.
    ASSERT_EQ(shown.substr(shown.size() - size_t(length)), expected)
        << value << " to " << decimals << " places";
  }
}

}  // namespace
}  // namespace kelm::convert
