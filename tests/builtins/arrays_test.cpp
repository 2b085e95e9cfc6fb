// Array built-ins and the element routines: runs, statistics, counts,
// clearing, dimensions, INITVARS, and bounds errors with their fallbacks.
#include <cmath>
#include <cstring>

#include "builtin_harness.h"
#include "builtins/array_access.h"

namespace kelm::builtins::test {
namespace {

// Runs the array built-ins by name through Call and Num, and the element routines directly, then
// checks results, messages and raw storage. References are passed first and run bounds after them;
// both bounds are inclusive and count from 0. The shared grid is filled before each test, and its
// 99 filler makes a read outside the first column show up in a statistic. Tests that need other
// shapes or kinds build their own zero-filled TestArray. Messages wraps direct calls so that error
// texts can be compared.
class ArraysTest : public BuiltinTest {
 protected:
  // 5 by 3 number array; element (i, 0) holds values[i], the rest 99.
  void SetUp() override {
    BuiltinTest::SetUp();
    const double values[5] = {4, -2, 7, 1, 10};
    for (uint32_t e = 0; e < grid.count(); ++e) grid.number(e) = 99;
    // The first index runs fastest in storage, so cells 0 to 4 are elements (0, 0) to (4, 0).
    for (uint32_t i = 0; i < 5; ++i) grid.number(i) = values[i];
  }
  TestArray grid{core::kVarNumberArray, 5, 3};
};

TEST_F(ArraysTest, StatisticsOverARunOfTheFirstIndex) {
  // The mean is 20 / 5 = 4 and the squared distances are 0, 36, 9, 9 and 36, so the variance is 90
  // / 5 = 18: the divisor is the count, not the count less one.
  const double mean = (4 - 2 + 7 + 1 + 10) / 5.0;
  double squares = 0;
  for (double v : {4.0, -2.0, 7.0, 1.0, 10.0}) squares += (v - mean) * (v - mean);
  // The run 1..2 gives -2 + 7 = 5, and the one-element run 2..2 must give a variance of 0.
  struct Case { const char* name; double from, to, expected; } cases[] = {
      {"ARAVERAGE", 0, 4, mean},          {"ARSUM", 0, 4, 20},
      {"ARVARIANCE", 0, 4, squares / 5},  {"ARSTDDEV", 0, 4, std::sqrt(squares / 5)},
      {"ARMAX", 0, 4, 10},                {"ARMIN", 0, 4, -2},
      {"ARCOUNT", 0, 4, 5},               {"ARSUM", 1, 2, 5},
      {"ARAVERAGE", 2, 2, 7},             {"ARSUM", 2, 2, 7},
      {"ARMAX", 2, 2, 7},                 {"ARMIN", 2, 2, 7},
      {"ARVARIANCE", 2, 2, 0},            {"ARSTDDEV", 2, 2, 0},
  };
  for (const auto& c : cases) {
    const Outcome out = Call(c.name, {R(grid.var()), N(c.from), N(c.to)});
    EXPECT_NEAR(out.number, c.expected, 1e-12) << c.name << " " << c.from << ".." << c.to;
    EXPECT_TRUE(out.messages.empty()) << c.name;
  }
}

// The sum is the mean times the count, which can differ from a plain sum.
TEST_F(ArraysTest, SumIsMeanTimesCount) {
  TestArray thirds(core::kVarNumberArray, 3);
  thirds.number(0) = 0.1;
  thirds.number(1) = 0.9;
  thirds.number(2) = 0.8;
  // Adding in order gives 0.1 + 0.9 = 1.0 and then 1.8; the expected value is the next double
  // below 1.8. The comparison is exact because a tolerance would hide that difference.
  EXPECT_EQ(Num("ARSUM", {R(thirds.var()), N(0), N(2)}), 1.7999999999999998);
}

TEST_F(ArraysTest, InvalidRunsRaise500AndPushZero) {
  const std::string bounds = ErrorText(500);
  TestArray plain(core::kVarNumber, 0);
  // Covers reversed runs, an end equal to the dimension (5), a negative end, an end too large for
  // 16 bits, a variable that is no array, and a null reference.
  struct Case { const char* name; core::VarDesc* var; double from, to; } cases[] = {
      {"ARSUM", grid.var(), 3, 2},       {"ARAVERAGE", grid.var(), 0, 5},
      {"ARVARIANCE", grid.var(), 5, 5},  {"ARSTDDEV", grid.var(), 0, -1},
      {"ARMAX", grid.var(), 4, 0},       {"ARMIN", grid.var(), 0, 70000},
      {"ARCOUNT", grid.var(), 1, 0},     {"ARSUM", plain.var(), 0, 0},
      {"ARSUM", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    const Outcome out = Call(c.name, {R(c.var), N(c.from), N(c.to)});
    EXPECT_EQ(out.number, 0) << c.name;
    // The count is asserted, not just expected, because the next line reads messages[0].
    ASSERT_EQ(out.messages.size(), 1u) << c.name;
    EXPECT_EQ(out.messages[0], bounds);
  }
}

TEST_F(ArraysTest, ExtremesStartInsideTheDoubleRange) {
  TestArray low(core::kVarNumberArray, 2);
  low.number(0) = low.number(1) = -1e308;
  EXPECT_EQ(Num("ARMAX", {R(low.var()), N(0), N(1)}), -1e308);
  low.number(0) = low.number(1) = -1.7976931348623157e308;
  // The search for the maximum starts at -1.797693e308. Elements of -1e308 are above that and win,
  // but the lowest double is below it, so the start value itself comes back.
  EXPECT_EQ(Num("ARMAX", {R(low.var()), N(0), N(1)}), -1.797693e308);
  low.number(0) = low.number(1) = 0;
  EXPECT_EQ(Num("ARMIN", {R(low.var()), N(0), N(1)}), 0);
}

TEST_F(ArraysTest, CountOfStringsSkipsMissingAndEmptyElements) {
  TestArray names(core::kVarStringArray, 4);
  // Slots of a new string array are null, so this counts missing elements; the next count follows
  // the store of an empty text.
  EXPECT_EQ(Num("ARCOUNT", {R(names.var()), N(0), N(3)}), 0);
  ArrayStoreString(names.var(), 1, 0, 0, "");
  EXPECT_EQ(Num("ARCOUNT", {R(names.var()), N(0), N(3)}), 0);
  ArrayStoreString(names.var(), 2, 0, 0, "x");
  ArrayStoreString(names.var(), 3, 0, 0, "y");
  EXPECT_EQ(Num("ARCOUNT", {R(names.var()), N(0), N(3)}), 2);
  EXPECT_EQ(Num("ARCOUNT", {R(names.var()), N(3), N(3)}), 1);
}

TEST_F(ArraysTest, StatisticsOfAStringArrayReadZeros) {
  TestArray names(core::kVarStringArray, 2);
  ArrayStoreString(names.var(), 0, 0, 0, "12");
  // The text "12" is not converted to a number: a converted element would make both results 12.
  EXPECT_EQ(Num("ARSUM", {R(names.var()), N(0), N(1)}), 0);
  EXPECT_EQ(Num("ARMAX", {R(names.var()), N(0), N(1)}), 0);
}

TEST_F(ArraysTest, ClearSetsEveryElementOfALargeNumberArray) {
  // 300 x 300 gives 90000 elements, more than a 16-bit counter can hold, so a loop that wrapped at
  // 65536 would leave some at 1.5.
  TestArray big(core::kVarNumberArray, 300, 300);
  for (uint32_t e = 0; e < big.count(); ++e) big.number(e) = 1.5;
  EXPECT_EQ(Num("ARCLEAR", {R(big.var())}), 1);
  uint32_t nonzero = 0;
  for (uint32_t e = 0; e < big.count(); ++e) nonzero += big.number(e) != 0;
  EXPECT_EQ(nonzero, 0u);
  EXPECT_EQ(big.count(), 90000u);
}

TEST_F(ArraysTest, ClearEmptiesStringsWithoutCreatingThem) {
  TestArray names(core::kVarStringArray, 3, 2);
  ArrayStoreString(names.var(), 2, 1, 0, "kept cell");
  // Element (2, 1) lies in slot 2 + 1 * 3 = 5. The pointer is kept to show that clearing empties
  // the text in place and neither frees nor replaces the cell.
  char* cell = names.slot(5);
  EXPECT_EQ(Num("ARCLEAR", {R(names.var())}), 1);
  EXPECT_EQ(names.slot(5), cell);
  EXPECT_STREQ(cell, "");
  for (uint32_t e = 0; e < 5; ++e) EXPECT_EQ(names.slot(e), nullptr);
}

TEST_F(ArraysTest, Dimensions) {
  TestArray table(core::kVarNumberArray, 10, 20);
  // Dimensions are numbered from 1. Asking a two-dimensional array for its third one is an error,
  // like 0 and -1: the result is 0 with one message.
  struct Case { double dim, expected; size_t messages; } cases[] = {
      {1, 10, 0}, {2, 20, 0}, {3, 0, 1}, {0, 0, 1}, {-1, 0, 1},
  };
  for (const auto& c : cases) {
    const Outcome out = Call("ARDIM", {R(table.var()), N(c.dim)});
    EXPECT_EQ(out.number, c.expected) << c.dim;
    EXPECT_EQ(out.messages.size(), c.messages) << c.dim;
  }
  TestArray cube(core::kVarStringArray, 2, 3, 4);
  EXPECT_EQ(Num("ARDIM", {R(cube.var()), N(3)}), 4);
}

TEST_F(ArraysTest, ElementRoutines) {
  TestArray cube(core::kVarNumberArray, 3, 4, 2);
  EXPECT_TRUE(ArrayStoreNumber(cube.var(), 2, 3, 1, 8.5));
  // Element (2, 3, 1) is cell 2 + 3 * 3 + 1 * 12 = 23, the last of 24.
  EXPECT_EQ(cube.number(23), 8.5);
  EXPECT_EQ(ArrayReadNumber(cube.var(), 2, 3, 1), 8.5);

  TestArray names(core::kVarStringArray, 2, 2);
  EXPECT_STREQ(ArrayReadString(names.var(), 1, 1, 0), "");
  EXPECT_EQ(names.slot(3), nullptr) << "reading must not create the element";
  const std::string long_text(100, 'q');
  EXPECT_TRUE(ArrayStoreString(names.var(), 1, 1, 0, long_text.c_str()));
  // A stored text is cut to 80 characters, so 20 of the 100 are dropped without making the store
  // fail.
  EXPECT_EQ(std::string(ArrayReadString(names.var(), 1, 1, 0)), std::string(80, 'q'));
  EXPECT_TRUE(Call("LEN", {S(ArrayReadString(names.var(), 1, 1, 0))}).messages.empty());
}

TEST_F(ArraysTest, ElementRoutinesOutOfBoundsRaise500AndTouchNothing) {
  const std::vector<std::string> once = {ErrorText(500)};
  TestArray cube(core::kVarNumberArray, 3, 4, 2);
  TestArray names(core::kVarStringArray, 2);
  // An index equal to its dimension is the first invalid one. Each call must raise exactly one
  // message, so a routine that reported twice would fail too.
  EXPECT_EQ(Messages([&] { EXPECT_FALSE(ArrayStoreNumber(cube.var(), 3, 0, 0, 1)); }), once);
  EXPECT_EQ(Messages([&] { EXPECT_FALSE(ArrayStoreNumber(cube.var(), 0, 0, 2, 1)); }), once);
  EXPECT_EQ(Messages([&] { EXPECT_EQ(ArrayReadNumber(cube.var(), 0, 4, 0), 0); }), once);
  EXPECT_EQ(Messages([&] { EXPECT_FALSE(ArrayStoreString(names.var(), 2, 0, 0, "x")); }), once);
  EXPECT_EQ(Messages([&] { EXPECT_STREQ(ArrayReadString(names.var(), 5, 0, 0), ""); }), once);
  for (uint32_t e = 0; e < cube.count(); ++e) EXPECT_EQ(cube.number(e), 0);
  EXPECT_EQ(names.slot(0), nullptr);
  EXPECT_EQ(names.slot(1), nullptr);
}

TEST_F(ArraysTest, ElementRoutinesLeaveTheOtherKindAlone) {
  TestArray cube(core::kVarNumberArray, 3);
  TestArray names(core::kVarStringArray, 2);
  TestArray plain(core::kVarNumber, 0);
  // A wrong kind or a null descriptor is not a bounds error: the routines return false, 0 or an
  // empty text silently. One capture spans all five calls, so a message from any of them fails the
  // test.
  EXPECT_TRUE(Messages([&] {
    EXPECT_FALSE(ArrayStoreNumber(names.var(), 0, 0, 0, 1));
    EXPECT_FALSE(ArrayStoreString(cube.var(), 0, 0, 0, "x"));
    EXPECT_FALSE(ArrayStoreNumber(plain.var(), 0, 0, 0, 1));
    EXPECT_STREQ(ArrayReadString(cube.var(), 0, 0, 0), "");
    EXPECT_EQ(ArrayReadNumber(nullptr, 0, 0, 0), 0);
  }).empty());
  EXPECT_EQ(names.slot(0), nullptr);
  EXPECT_EQ(cube.number(0), 0);
  EXPECT_EQ(*static_cast<double*>(plain.var()->storage), 0);
}

TEST_F(ArraysTest, InitVarsResetsEveryVariable) {
  TestArray number(core::kVarNumber, 0), text(core::kVarString, 0);
  TestArray numbers(core::kVarNumberArray, 4), names(core::kVarStringArray, 3);
  *static_cast<double*>(number.var()->storage) = 5;
  std::strcpy(static_cast<char*>(text.var()->storage), "hello");
  for (uint32_t e = 0; e < 4; ++e) numbers.number(e) = e + 1;
  ArrayStoreString(names.var(), 2, 0, 0, "x");
  // The descriptors are copied but their storage pointers are shared, so what INITVARS resets is
  // visible through the TestArray objects below.
  core::VarDesc table[5] = {*number.var(), *text.var(), *numbers.var(), *names.var(), {}};
  table[4].type = 0x40;   // not a variable kind: left alone
  core::VarDesc* saved_table = core::VariableTable;
  const uint16_t saved_count = core::VariableCount;
  core::VariableTable = table;
  core::VariableCount = 5;
  EXPECT_EQ(Num("INITVARS"), 1);
  // The table is a local array, so the global pointer must be put back before the test returns.
  core::VariableTable = saved_table;
  core::VariableCount = saved_count;
  EXPECT_EQ(*static_cast<double*>(number.var()->storage), 0);
  EXPECT_STREQ(static_cast<char*>(text.var()->storage), "");
  // ARCOUNT skips zeros; the values 1 to 4 stored above would have given 4.
  EXPECT_EQ(Num("ARCOUNT", {R(numbers.var()), N(0), N(3)}), 0);
  EXPECT_EQ(Num("ARCOUNT", {R(names.var()), N(0), N(2)}), 0);
}

}  // namespace
}  // namespace kelm::builtins::test
