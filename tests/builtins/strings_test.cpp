// String built-ins: clipping of positions and counts, case, search, codes.
#include "builtin_harness.h"

namespace kelm::builtins::test {
namespace {

using StringsTest = BuiltinTest;

// One call and its expected text; args stand in the order the built-in takes them.
struct StringCase {
  const char* name;
  std::vector<Arg> args;
  std::string expected;
};

// A count of -1 acts as a very large one, so LEFT gives the whole text, while -1 as a position
// lies past the end. STUFF cuts its result at 80 characters: one a and 79 b. REPLICATE adds whole
// copies only while the result stays below 80, so ten characters fit 7 times (70), forty fit once
// and a single a 79 times. TRIM's mode is 0 for both ends, 1 for the right, 2 for the left and 3
// for neither, and removes spaces but not tabs. CHR keeps the low byte: 321 - 256 = 65 is A, and
// 256 leaves 0, an empty text.
TEST_F(StringsTest, Results) {
  const std::string ten = "0123456789", forty(40, 'x');
  const StringCase cases[] = {
      {"LEFT", {S("abcdef"), N(0)}, ""},
      {"LEFT", {S("abcdef"), N(2)}, "ab"},
      {"LEFT", {S("abcdef"), N(-1)}, "abcdef"},
      {"RIGHT", {S("abcdef"), N(0)}, ""},
      {"RIGHT", {S("abcdef"), N(2)}, "ef"},
      {"RIGHT", {S("abcdef"), N(70000)}, "abcdef"},
      {"MID", {S("abcdef"), N(2), N(3)}, "cde"},
      {"MID", {S("abcdef"), N(6), N(1)}, ""},
      {"MID", {S("abcdef"), N(7), N(1)}, ""},
      {"MID", {S("abcdef"), N(1), N(-1)}, "bcdef"},
      {"MID", {S("abcdef"), N(-1), N(1)}, ""},
      {"STUFF", {S("abcdef"), N(2), N(2), S("XYZ")}, "abXYZef"},
      {"STUFF", {S("abcdef"), N(2), N(0), S("X")}, "abXcdef"},
      {"STUFF", {S("abcdef"), N(6), N(0), S("X")}, "abcdef"},
      {"STUFF", {S("abcdef"), N(2), N(99), S("XYZ")}, "abXYZ"},
      {"STUFF", {S("abcdef"), N(0), N(-1), S("")}, ""},
      {"STUFF", {S(std::string(80, 'a')), N(1), N(0), S(std::string(80, 'b'))},
       "a" + std::string(79, 'b')},
      {"REPLICATE", {S(ten), N(9)}, std::string(ten + ten + ten + ten + ten + ten + ten)},
      {"REPLICATE", {S(ten), N(10)}, std::string(ten + ten + ten + ten + ten + ten + ten)},
      {"REPLICATE", {S(forty), N(2)}, forty},
      {"REPLICATE", {S(""), N(100)}, ""},
      {"REPLICATE", {S("a"), N(-1)}, std::string(79, 'a')},
      {"TRIM", {S("  abc  "), N(0)}, "abc"},
      {"TRIM", {S("  abc  "), N(1)}, "  abc"},
      {"TRIM", {S("  abc  "), N(2)}, "abc  "},
      {"TRIM", {S("  abc  "), N(3)}, "  abc  "},
      {"TRIM", {S("    "), N(2)}, ""},
      {"TRIM", {S("    "), N(1)}, ""},
      {"TRIM", {S("\tabc\t"), N(0)}, "\tabc\t"},
      {"UPPER", {S("abz\x84{AZ")}, "ABZ\x84{AZ"},
      {"LOWER", {S("ABZ\x8E@az")}, "abz\x8E@az"},
      {"CHR", {N(65)}, "A"},
      {"CHR", {N(321)}, "A"},
      {"CHR", {N(256)}, ""},
      {"CHR", {N(0)}, ""},
      {"SOUNDEX", {S("Robert")}, "R163"},
      {"SOUNDEX", {S("")}, ""},
      {"SOUNDEX", {S("van dyke")}, "V500"},
      {"IIFSTR", {N(1), S("yes"), S("no")}, "yes"},
      {"IIFSTR", {N(0), S("yes"), S("no")}, "no"},
  };
  for (const StringCase& c : cases) {
    const Outcome out = Call(c.name, c.args);
    EXPECT_TRUE(out.is_string) << c.name;
    EXPECT_EQ(out.text, c.expected) << c.name;
    // Positions and counts out of range are clipped silently, without an error message.
    EXPECT_TRUE(out.messages.empty()) << c.name;
  }
}

// FIND takes the sought text first and counts from 0, so -1 means not found and an empty text is
// found at 0. CODE must give the byte unsigned: 0xE9 is 233, not a negative number.
TEST_F(StringsTest, Numbers) {
  EXPECT_EQ(Num("LEN", {S("abc")}), 3);
  EXPECT_EQ(Num("LEN", {S("")}), 0);
  EXPECT_EQ(Num("CODE", {S("")}), 0);
  EXPECT_EQ(Num("CODE", {S("\xE9x")}), 0xE9);
  EXPECT_EQ(Num("FIND", {S("b"), S("abc")}), 1);
  EXPECT_EQ(Num("FIND", {S(""), S("abc")}), 0);
  EXPECT_EQ(Num("FIND", {S("abcd"), S("abc")}), -1);
  EXPECT_EQ(Num("FIND", {S("c"), S("abcabc")}), 2);
}

TEST_F(StringsTest, ExactSwitchesFindAndTheMachineComparison) {
  EXPECT_EQ(Num("FIND", {S("B"), S("abc")}), 1);
  EXPECT_EQ(core::StringCompare("ABC", "abc"), 0);
  EXPECT_EQ(Num("EXACT", {N(1)}), 1);
  EXPECT_EQ(Num("FIND", {S("B"), S("abc")}), -1);
  EXPECT_NE(core::StringCompare("ABC", "abc"), 0);
  // The switch is shared with StringCompare and lasts beyond the call, so the test also leaves it
  // off for whatever runs next.
  EXPECT_EQ(Num("EXACT", {N(0)}), 1);
  EXPECT_EQ(Num("FIND", {S("B"), S("abc")}), 1);
}

}  // namespace
}  // namespace kelm::builtins::test
