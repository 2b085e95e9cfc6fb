// End-to-end: applications compute with the numeric, string, array and date
// built-ins and show the results; checked against the screen dumps.
#include <string>
#include <vector>

#include "e2e/system_e2e.h"

namespace kelm::test {
namespace {

// The key that closes the display at the end of each application.
constexpr char kClose[] = "x";

// An all-blank row comes back empty: find_last_not_of then yields npos, and npos + 1 wraps to 0,
// so erase clears the whole line.
std::string Trimmed(const std::string& screen, int row) {
  std::string line = ScreenRow(screen, row);
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// DATEFORMAT changes a setting that later calls depend on, so each group of four lines sets an
// order and then writes and reads dates under it. The values are Julian day numbers: 25 November
// 1992 is 2448952, and 29 February, 270 days earlier, is 2448682.
TEST(BuiltinsEndToEnd, DateTextsInAllThreeOrders) {
  TempDir dir;
  const std::string lines =
      "  let n = DATEFORMAT(1, \"/\", \":\")\n"
      "  and let d1 = DATESTR(MKDATE(1992, 11, 25))\n"
      "  and let v1 = DATEVAL(d1)\n"
      "  and let w1 = DATEVAL(\"2/29/1992\")\n"
      "  and let n = DATEFORMAT(2, \".\", \"\")\n"
      "  and let d2 = DATESTR(MKDATE(1992, 11, 25))\n"
      "  and let v2 = DATEVAL(d2)\n"
      "  and let w2 = DATEVAL(\"29.2.1992\")\n"
      "  and let n = DATEFORMAT(3, \"-\", \".\")\n"
      "  and let d3 = DATESTR(MKDATE(1992, 11, 25))\n"
      "  and let v3 = DATEVAL(d3)\n"
      "  and let w3 = DATEVAL(\"1992-2-30\")\n"
      "  and let n = DATEFORMAT(0, \"\", \"\")";
  const KelmRun run = CompileAndRun(
      dir, App("string d1, d2, d3\nnumber n, v1, v2, v3, w1, w2, w3", lines,
               {"d1 + STR(v1, 8, 0) + STR(w1, 8, 0)", "d2 + STR(v2, 8, 0) + STR(w2, 8, 0)",
                "d3 + STR(v3, 8, 0) + STR(w3, 8, 0)",
                "STR(n, 1, 0) + \" \" + TIMESTR(0.75) + \" \" + DATESTR(0) + \" \" + DAYNAME(v1)"}),
      kClose, {});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Trimmed(run.screen, 0), "11/25/1992 2448952 2448682");
  EXPECT_EQ(Trimmed(run.screen, 1), "25.11.1992 2448952 2448682");
  // There is no 30 February, so DATEVAL gives 0, which STR pads to the width of 8.
  EXPECT_EQ(Trimmed(run.screen, 2), "1992-11-25 2448952       0");
  // The 3 shows that DATEFORMAT returns the order in force before the call, since the last call
  // passes 0. Times are fractions of a day: 0.75 * 24 is 18 hours.
  EXPECT_EQ(Trimmed(run.screen, 3), "3 18.00.00 0000-00-00 Wednesday");
}

TEST(BuiltinsEndToEnd, DateOrderFromTheCountryOptions) {
  TempDir dir;
  // The lines given here call no DATEFORMAT, so the order and both separators come from the
  // options. The time 0.5 is noon.
  const KelmRun run = CompileAndRun(
      dir, App("", "  noop", {"DATESTR(MKDATE(2000, 1, 31)) + \" \" + TIMESTR(0.5)"}), kClose,
      {"--date-format=2", "--date-sep=.", "--time-sep=-"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Trimmed(run.screen, 0), "31.01.2000 12-00-00");
}

TEST(BuiltinsEndToEnd, StrAndRoundTable) {
  TempDir dir;
  // STR takes a value, a width and a number of decimals. Width 0 gives an unpadded form with six
  // significant digits and ignores the decimals, so 1234567 becomes 1.23457e+06. Halves round away
  // from zero: 2.5 gives 3 and 0.125 gives 0.13.
  const std::vector<std::string> outputs = {
      "STR(3.14159, 8, 2)",        "STR(0.5, 0, 3)",           "STR(1234567, 0, 0)",
      "STR(-2.5, 6, 1)",           "STR(ROUND(2.71828, 2), 0, 0)",
      "STR(ROUND(-1234.5, -2), 0, 0)", "STR(ROUND(0.125, 2), 5, 3)", "STR(ROUND(2.7, 0), 4, 2)",
      "STR(2.5, 3, 0) + STR(0.125, 5, 2)", "ORDINAL(22) + \" \" + ORDINAL(113)",
      "STR(DIV(-7, 2), 0, 0) + \" \" + STR(MOD(7, 2), 0, 0) + \" \" + STR(BITSHR(65535, 4), 0, 0)",
  };
  const KelmRun run = CompileAndRun(dir, App("", "  noop", outputs), kClose, {});
  ASSERT_EQ(run.status, 0) << run.err;
  // DIV works on unsigned 32-bit values: -7 becomes 4294967289, and half of that is 2147483644,
  // shown as 2.14748e+09.
  const char* expected[] = {
      "    3.14", "0.5", "1.23457e+06", "  -2.5", "2.72", "-1200", "0.130", "2.70",
      "  3 0.13", "22nd 113th", "2.14748e+09 1 4095",
  };
  for (int row = 0; row < int(std::size(expected)); ++row)
    EXPECT_EQ(Trimmed(run.screen, row), expected[row]) << outputs[row];
}

TEST(BuiltinsEndToEnd, StatisticsOverATwoDimensionalArray) {
  TempDir dir;
  // Column 0 holds 4 -2 7 1 10; the other columns hold 99, outside the run.
  std::string lines = "  let i = 0";
  // The mean is 20 / 5 = 4 and the squared deviations 0, 36, 9, 9 and 36 add up to 90. Divided by
  // 5, not by 4, they give the variance 18.
  const char* column[5] = {"4", "-2", "7", "1", "10"};
  for (int r = 0; r < 5; ++r) {
    lines += "\n  and let grid[" + std::to_string(r) + ", 0] = " + column[r];
    // The 99s expose a function that walks along a row instead of down column 0, as they would
    // raise the sum above 20.
    lines += "\n  and let grid[" + std::to_string(r) + ", 1] = 99";
    lines += "\n  and let grid[" + std::to_string(r) + ", 2] = 99";
  }
  // Row 5 is one past the last row, so this call raises the bounds message and leaves 0 in bad.
  lines += "\n  and let bad = ARSUM(grid, 0, 5)";
  const KelmRun run = CompileAndRun(
      dir, App("number grid[5, 3]\nnumber i, bad", lines,
               {"STR(ARSUM(grid, 0, 4), 0, 0) + \" \" + STR(ARAVERAGE(grid, 0, 4), 0, 0)",
                "STR(ARMAX(grid, 0, 4), 0, 0) + \" \" + STR(ARMIN(grid, 0, 4), 0, 0)",
                "STR(ARVARIANCE(grid, 0, 4), 0, 0) + \" \" + STR(ARSTDDEV(grid, 0, 4), 0, 0)",
                "STR(ARCOUNT(grid, 0, 4), 0, 0) + \" \" + STR(ARDIM(grid, 1), 0, 0) + \" \" + STR(ARDIM(grid, 2), 0, 0)",
                "STR(ARSUM(grid, 2, 2), 0, 0) + \" \" + STR(bad, 0, 0)"}),
      std::string("<Enter>") + kClose, {});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Trimmed(run.screen, 0), "20 4");
  EXPECT_EQ(Trimmed(run.screen, 1), "10 -2");
  EXPECT_EQ(Trimmed(run.screen, 2), "18 4.24264");
  EXPECT_EQ(Trimmed(run.screen, 3), "5 5 3");
  EXPECT_EQ(Trimmed(run.screen, 4), "7 0");
  const std::vector<std::string> frames = DumpFrames(run.frames);
  ASSERT_EQ(frames.size(), 2u) << "one message and the display wait for a key each";
  EXPECT_NE(ScreenRow(frames[0], 24).find("Array bounds overflow"), std::string::npos)
      << ScreenRow(frames[0], 24);
}

TEST(BuiltinsEndToEnd, MathDomainErrorOnTheBottomRow) {
  TempDir dir;
  // Both failing functions yield 0 and the rule goes on, so x is 0 and y is 0 + 5.
  const std::string source =
      App("number x, y", "  let x = SQRT(-4)\n  and let y = LOG10(0) + 5",
          {"STR(x, 0, 0) + \" \" + STR(y, 0, 0)"});
  // The keys a and b dismiss one message each before x closes the display, which makes three
  // frames.
  const KelmRun run = CompileAndRun(dir, source, std::string("ab") + kClose, {});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> frames = DumpFrames(run.frames);
  ASSERT_EQ(frames.size(), 3u);
  const std::string first = Trimmed(frames[0], 24), second = Trimmed(frames[1], 24);
  EXPECT_EQ(first.substr(first.find_first_not_of(' ')),
            "Math error : Parameter out of range in function SQRT");
  EXPECT_EQ(second.substr(second.find_first_not_of(' ')),
            "Math error : Parameter singularity in function LOG10");
  EXPECT_EQ(Trimmed(run.screen, 0), "0 5");
  EXPECT_EQ(Trimmed(run.screen, 24), "") << "the bottom row is restored";

  // With the message display off nothing is shown and no key is awaited.
  const KelmRun quiet = CompileAndRun(
      dir, App("number x, n", "  let n = ERRSHOW(0)\n  and let x = SQRT(-4)", {"STR(x, 0, 0)"}), kClose,
      {});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(DumpFrames(quiet.frames).size(), 1u) << "only the display waits";
  EXPECT_EQ(Trimmed(quiet.screen, 0), "0");
}

// EXACT switches both FIND and the comparisons of compiled expressions.
TEST(BuiltinsEndToEnd, StringFunctionsAndTheComparisonMode) {
  TempDir dir;
  // The tens digit reports the = comparison and the units digit FIND, which counts positions from
  // 0, so B in abc is at 1. Ignoring case gives 1 * 10 + 1 = 11, and EXACT(1) turns both digits to
  // 0.
  const std::string lines =
      "  let before = IIF(\"ABC\" = \"abc\", 1, 0) * 10 + IIF(FIND(\"B\", \"abc\") = 1, 1, 0)\n"
      "  and let n = EXACT(1)\n"
      "  and let after = IIF(\"ABC\" = \"abc\", 1, 0) * 10 + IIF(FIND(\"B\", \"abc\") = 1, 1, 0)";
  const KelmRun run = CompileAndRun(
      dir, App("number before, after, n", lines,
               {"STR(before, 0, 0) + \" \" + STR(after, 0, 0)",
                "SOUNDEX(\"Tymczak\") + \" \" + UPPER(\"mixed Case\") + \" \" + TRIM(\"  x  \", 2) + \"|\"",
                "STUFF(\"abcdef\", 2, 2, \"XYZ\") + \" \" + MID(\"abcdef\", 1, -1) + \" \" + REPLICATE(\"ab\", 3)"}),
      kClose, {});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Trimmed(run.screen, 0), "11 0");
  // TRIM with mode 2 removes only the leading blanks; the bar makes the two trailing ones visible.
  EXPECT_EQ(Trimmed(run.screen, 1), "T522 MIXED CASE x  |");
  // STUFF counts from 0: it removes the two characters at 2, cd, and inserts XYZ. A length of -1
  // makes MID take the rest of the string.
  EXPECT_EQ(Trimmed(run.screen, 2), "abXYZef bcdef ababab");
}

}  // namespace
}  // namespace kelm::test
