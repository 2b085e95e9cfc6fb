// Numeric and math built-ins: results, error numbers and fallbacks.
#include <cfloat>
#include <cmath>

#include "builtin_harness.h"
#include "builtins/builtins_state.h"

namespace kelm::builtins::test {
namespace {

using NumericTest = BuiltinTest;

// Runs tables of calls to the numeric built-ins and compares the pushed value and the messages
// shown. Calls fall into three groups: those that succeed silently, run-time errors that show a
// numbered text and push 0, and math failures that show a report and push 0 or the largest double.
// The remaining tests cover the texts made by STR and ORDINAL and replay the random generator step
// by step next to RAND.
struct NumberCase {
  const char* name;
  std::vector<Arg> args;
  double expected;
};

TEST_F(NumericTest, Results) {
  // DIV and MOD cut their arguments to whole 32-bit unsigned numbers, so -7 becomes 4294967289 and
  // half of that is 2147483644. The bit operations work on 16 bits, and a shift count keeps its
  // low 8 bits: 257 shifts by 1. ROUND leaves a number alone for 0 places, limits the places to 10
  // either way and rounds halves up, 25 to 30. SYD for a life of 3 spreads 900 as 3/6, 2/6, 1/6,
  // so 450 comes first and 150 last.
  const NumberCase cases[] = {
      {"ABS", {N(-2.5)}, 2.5},
      {"ATAN", {N(1)}, std::atan(1.0)},
      {"CEIL", {N(-1.5)}, -1},
      {"FLOOR", {N(-1.5)}, -2},
      {"DEGREES", {N(3.141592653589793)}, 180},
      {"RADIANS", {N(180)}, 3.141592653589793},
      {"MAX", {N(1), N(1)}, 1},
      {"MAX", {N(1), N(2)}, 2},
      {"MIN", {N(1), N(1)}, 1},
      {"MIN", {N(3), N(2)}, 2},
      {"PI", {}, 3.141592653589793},
      {"VERSION", {}, 2.11},
      {"TRUE", {}, 1},
      {"FALSE", {}, 0},
      {"POW", {N(2), N(10)}, 1024},
      {"POW", {N(-8), N(3)}, -512},
      {"SQRT", {N(-0.0)}, -0.0},
      {"DIV", {N(7), N(2)}, 3},
      {"MOD", {N(7), N(2)}, 1},
      {"DIV", {N(-7), N(2)}, 2147483644},
      {"DIV", {N(7.9), N(2.9)}, 3},
      {"BITNOT", {N(0)}, 65535},
      {"BITAND", {N(-1), N(255)}, 255},
      {"BITOR", {N(0x0F00), N(0x00F0)}, 0x0FF0},
      {"BITXOR", {N(0xFFFF), N(0x0F0F)}, 0xF0F0},
      {"BITSHL", {N(1), N(15)}, 32768},
      {"BITSHL", {N(1), N(16)}, 0},
      {"BITSHL", {N(1), N(257)}, 2},
      {"BITSHR", {N(65535), N(4)}, 4095},
      {"BITSHR", {N(65535), N(40)}, 0},
      {"AND", {N(0), N(5)}, 0},
      {"AND", {N(2), N(5)}, 1},
      {"OR", {N(0), N(0.5)}, 1},
      {"XOR", {N(1), N(1)}, 0},
      {"XOR", {N(0), N(7)}, 1},
      {"EQV", {N(0), N(0)}, 1},
      {"EQV", {N(1), N(0)}, 0},
      {"IMP", {N(1), N(0)}, 0},
      {"IMP", {N(0), N(0)}, 1},
      {"NOT", {N(3)}, 0},
      {"IIF", {N(1), N(2), N(3)}, 2},
      {"IIF", {N(0), N(2), N(3)}, 3},
      {"VAL", {S("12abc")}, 12},
      {"VAL", {S("  -3.5e2")}, -350},
      {"VAL", {S("abc")}, 0},
      {"ROUND", {N(2.7), N(0)}, 2.7},
      {"ROUND", {N(2.71828), N(2)}, 2.72},
      {"ROUND", {N(1.23456789012345), N(15)}, 1.2345678901},
      {"ROUND", {N(-1234.5), N(-2)}, -1200},
      {"ROUND", {N(1234.5), N(-2)}, 1200},
      {"ROUND", {N(0.125), N(2)}, 0.13},
      {"ROUND", {N(-2.5), N(-1)}, 0},
      {"ROUND", {N(25), N(-1)}, 30},
      {"ROUND", {N(4.4e10), N(-12)}, 4e10},
      {"ROUND", {N(5.5e10), N(-12)}, 1e10 * 6},
      {"CTERM", {N(0.1), N(200), N(100)}, std::log(2.0) / std::log(1.1)},
      {"FV", {N(100), N(0.1), N(2)}, 210},
      {"PMT", {N(1000), N(0.1), N(1)}, 1100},
      {"PV", {N(110), N(0.1), N(1)}, 100},
      {"RATE", {N(121), N(100), N(2)}, 0.1},
      {"RATE", {N(121), N(0), N(2)}, 0},
      {"RATE", {N(121), N(100), N(0)}, 0},
      {"TERM", {N(100), N(0.1), N(210)}, 2},
      {"SLN", {N(1000), N(100), N(9)}, 100},
      {"SYD", {N(1000), N(100), N(3), N(1)}, 450},
      {"SYD", {N(1000), N(100), N(3), N(3)}, 150},
  };
  for (const NumberCase& c : cases) {
    const Outcome out = Call(c.name, c.args);
    EXPECT_FALSE(out.is_string) << c.name;
    // The allowed difference is 1e-9 up to a size of 1 and grows with the expected value beyond
    // that, about 1e-6 for 1024.
    EXPECT_NEAR(out.number, c.expected, 1e-9 * std::max(1.0, std::fabs(c.expected))) << c.name;
    // The streamed text is evaluated only when the check fails, so front() is called only when
    // there is a message.
    EXPECT_TRUE(out.messages.empty()) << c.name << " showed " << out.messages.front();
  }
}

TEST_F(NumericTest, AbsClearsTheSignOfZero) {
  // Negative and positive zero compare equal, so only the sign bit can show the difference.
  EXPECT_FALSE(std::signbit(Num("ABS", {N(-0.0)})));
}

// The message is the single window expected, and the expected number is what the call still pushes
// after showing it, since a built-in must leave one value even when it fails.
struct ErrorCase {
  const char* name;
  std::vector<Arg> args;
  std::string message;
  double expected;
};

TEST_F(NumericTest, RunTimeErrorsPushZero) {
  const std::string divide = ErrorText(506), range = ErrorText(511);
  ASSERT_FALSE(divide.empty());
  // The zero test comes after the cut to a whole number, so a divisor of 0.5 counts as 0. In PMT
  // with no periods, 1 - 1.1^0 is 0, and in CTERM 1 + 1e-20 rounds to 1, whose logarithm is 0.
  // SLN, SYD and TERM report their bad arguments with the other error.
  const ErrorCase cases[] = {
      {"DIV", {N(7), N(0)}, divide, 0},
      {"MOD", {N(7), N(0.5)}, divide, 0},
      {"FV", {N(100), N(0), N(12)}, divide, 0},
      {"PMT", {N(1000), N(0), N(12)}, divide, 0},
      {"PV", {N(100), N(0), N(12)}, divide, 0},
      {"CTERM", {N(0), N(200), N(100)}, divide, 0},
      {"CTERM", {N(0.1), N(-1), N(100)}, divide, 0},
      {"CTERM", {N(0.1), N(200), N(0)}, divide, 0},
      // A divisor that vanishes inside a formula is a division by zero too.
      {"PMT", {N(1000), N(0.1), N(0)}, divide, 0},
      {"CTERM", {N(1e-20), N(200), N(100)}, divide, 0},
      {"SLN", {N(1000), N(100), N(0)}, range, 0},
      {"SYD", {N(1000), N(100), N(0), N(1)}, range, 0},
      {"SYD", {N(1000), N(100), N(-3), N(1)}, range, 0},
      {"TERM", {N(100), N(0), N(210)}, range, 0},
      {"TERM", {N(0), N(0.1), N(210)}, range, 0},
  };
  for (const ErrorCase& c : cases) {
    const Outcome out = Call(c.name, c.args);
    EXPECT_EQ(out.number, c.expected) << c.name;
    // Stops the test if the count is wrong, because the next line reads the first message.
    ASSERT_EQ(out.messages.size(), 1u) << c.name;
    EXPECT_EQ(out.messages[0], c.message) << c.name;
  }
}

TEST_F(NumericTest, MathLibraryFailuresGoToTheMathReport) {
  // LN reports under the name LOG. A logarithm of 0 is a singularity, one of a negative number is
  // out of range. Overflow pushes DBL_MAX rather than infinity. TERM gets there through 1 - 2000 *
  // 0.1 / 100 = -1, and CTERM through 0 / 100 = 0.
  const ErrorCase cases[] = {
      {"ACOS", {N(1.5)}, "Math error : Parameter out of range in function ACOS", 0},
      {"ASIN", {N(-2)}, "Math error : Parameter out of range in function ASIN", 0},
      {"SQRT", {N(-4)}, "Math error : Parameter out of range in function SQRT", 0},
      {"LN", {N(0)}, "Math error : Parameter singularity in function LOG", 0},
      {"LN", {N(-1)}, "Math error : Parameter out of range in function LOG", 0},
      {"LOG10", {N(0)}, "Math error : Parameter singularity in function LOG10", 0},
      {"LOG10", {N(-5)}, "Math error : Parameter out of range in function LOG10", 0},
      {"POW", {N(-8), N(0.5)}, "Math error : Parameter out of range in function POW", 0},
      {"POW", {N(0), N(-1)}, "Math error : Parameter out of range in function POW", 0},
      {"POW", {N(10), N(400)}, "Math error : numeric overflow", DBL_MAX},
      {"EXP", {N(1000)}, "Math error : numeric overflow", DBL_MAX},
      {"EXP", {N(-1000)}, "Math error : numeric underflow", 0},
      {"SIN", {N(1e17)}, "Math error : precision loss", 0},
      {"COS", {N(-9007199254740992.0)}, "Math error : precision loss", 0},
      {"TAN", {N(1e300)}, "Math error : precision loss", 0},
      // TERM's logarithm of a non-positive number is the library's failure.
      {"TERM", {N(100), N(0.1), N(-2000)}, "Math error : Parameter out of range in function LOG", 0},
      {"CTERM", {N(0.1), N(0), N(100)}, "Math error : Parameter singularity in function LOG", 0},
  };
  for (const ErrorCase& c : cases) {
    const Outcome out = Call(c.name, c.args);
    EXPECT_EQ(out.number, c.expected) << c.name;
    ASSERT_EQ(out.messages.size(), 1u) << c.name;
    EXPECT_EQ(out.messages[0], c.message) << c.name;
  }
}

TEST_F(NumericTest, MathFunctionsInsideTheirDomainReportNothing) {
  // 1e15 is still accepted by SIN, while COS above already refuses a size of 2^53, about 9e15. POW
  // may underflow to 0 without a message, unlike EXP.
  const NumberCase cases[] = {
      {"ACOS", {N(-1)}, std::acos(-1.0)}, {"ASIN", {N(1)}, std::asin(1.0)},
      {"SIN", {N(1e15)}, std::sin(1e15)}, {"EXP", {N(700)}, std::exp(700.0)},
      {"LN", {N(1)}, 0},                  {"LOG10", {N(1000)}, 3},
      {"POW", {N(0), N(0)}, 1},           {"POW", {N(1e-200), N(2)}, 0},
  };
  for (const NumberCase& c : cases) {
    const Outcome out = Call(c.name, c.args);
    EXPECT_DOUBLE_EQ(out.number, c.expected) << c.name;
    EXPECT_TRUE(out.messages.empty()) << c.name;
  }
}

TEST_F(NumericTest, StrFormats) {
  // Width 0 selects the short form with six significant digits and ignores the decimals. Any other
  // width is a minimum, so -2.5 is not cut to 2 characters. Halves round away from zero: 2.5 gives
  // 3 and 0.125 gives 0.13.
  struct Case { double x; double width, decimals; const char* expected; } cases[] = {
      {3.14159, 8, 2, "    3.14"},   {0.5, 0, 3, "0.5"},          {1234567, 0, 0, "1.23457e+06"},
      {-2.5, 2, 1, "-2.5"},          {2.5, 4, 0, "   3"},         {0.125, 1, 2, "0.13"},
      {1e-5, 0, 0, "1e-05"},         {100, 0, 9, "100"},          {-0.0, 5, 2, "-0.00"},
      {7, 3, -1, "7." "000000000000000000000000000000000000000000000000000000000000000000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Str("STR", {N(c.x), N(c.width), N(c.decimals)}), c.expected) << c.x;
}

TEST_F(NumericTest, StrTextsStopAt80Characters) {
  // The number is right-aligned in 200 characters before the text is cut to 80, so only leading
  // blanks remain and the 5 is lost.
  const std::string wide = Str("STR", {N(5), N(200), N(0)});
  EXPECT_EQ(wide, std::string(80, ' '));
  // Written out in full, 1e300 has 301 digits before the point; the first 80 are kept and the
  // decimals never appear.
  const std::string big = Str("STR", {N(1e300), N(1), N(2)});
  ASSERT_EQ(big.size(), 80u);
  EXPECT_EQ(big.substr(0, 4), "1000");
}

TEST_F(NumericTest, Ordinals) {
  // 11, 12 and 13 take th despite their last digit, also after a hundred, as in 111. The last
  // number is limited to 4294967295 and then read as signed, which is -1; wrapping around would
  // have given 999999.
  struct Case { double n; const char* expected; } cases[] = {
      {1, "1st"},   {2, "2nd"},   {3, "3rd"},     {4, "4th"},       {11, "11th"}, {12, "12th"},
      {13, "13th"}, {21, "21st"}, {22, "22nd"},   {101, "101st"},   {111, "111th"},
      {112, "112th"}, {0, "0th"}, {-1, "-1th"},   {4294967295.0 + 1e6, "-1th"},
  };
  for (const Case& c : cases) EXPECT_EQ(Str("ORDINAL", {N(c.n)}), c.expected) << c.n;
}

TEST_F(NumericTest, RandomSequenceIsTheLinearCongruentialGenerator) {
  Num("SEED", {N(0)});
  EXPECT_EQ(Num("RAND"), 0);   // the state becomes 1
  // Seeds again so that the generator and the local copy of its state start from the same number.
  Num("SEED", {N(1)});
  uint32_t state = 1;
  bool saw_zero = false, saw_one = false;
  // The result has 32768 possible values, so 200000 draws give each about six chances, enough for
  // both ends to turn up.
  for (int n = 0; n < 200000; ++n) {
    // Must stay a 32-bit unsigned calculation: the wrap-around is part of the generator. Bits 16
    // to 30 divided by 32767 give the result, so both 0 and 1 can occur.
    state = state * 22695477u + 1u;
    const double r = Num("RAND");
    ASSERT_EQ(r, double((state >> 16) & 0x7FFF) / 32767.0);
    saw_zero = saw_zero || r == 0;
    saw_one = saw_one || r == 1;
  }
  EXPECT_TRUE(saw_zero);
  EXPECT_TRUE(saw_one);
  EXPECT_EQ(Num("SEED", {N(70000)}), 1);
  // A seed above 16 bits is limited to 65535, not wrapped, which would have given 70000 - 65536 =
  // 4464.
  EXPECT_EQ(RandomState, 65535u);
}

}  // namespace
}  // namespace kelm::builtins::test
