// Lines whose code has one of the shapes the engine runs without the
// expression machine: each is run both ways, shaped and through the
// machine, from the same state, and must leave the same state behind.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/opcodes.h"

namespace kelm::test {
namespace {

using core::LineShape;

// Variables: 0 and 1 the numbers x and y, 2 a string, 3 the number an
// assignment stores into, 4 a number array of 3.
constexpr uint16_t kX = 0, kY = 1, kText = 2, kTarget = 3, kArray = 4;
// Rule 1 has no lines and a cached True: the line after a test forgets
// it, so its status shows the test's value without touching the stacks.
constexpr uint16_t kCachedTrueFlags = uint16_t((core::kStatusCacheOn | core::kCachedTrue) << 8);

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Pair {
  double x, y;
};
const Pair kPairs[] = {
    {3, 4}, {4, 3}, {0, 0}, {-0.0, 0}, {kNaN, 1}, {1, kNaN}, {kInfinity, -kInfinity}, {kInfinity, 0},
    {-8, 1.0 / 3}, {10, 400}, {1e308, 10}, {-2.5, 9999999.5},
};

// Stacks as a line finds them: values left by earlier test lines, up to
// full stacks, where the shaped form must give way to the machine.
struct Preload {
  int numbers, strings;
};
const Preload kPreloads[] = {{0, 0}, {3, 2}, {48, 1}, {49, 0}, {50, 50}};

// What a line leaves in the machine: the value stacks (above their tops
// too), the code pointer and the messages shown, as bytes, so NaNs compare.
struct MachineState {
  int num_top, str_top;
  double num_stack[core::kValueStackDepth];
  uint8_t type_stack[core::kTypeStackDepth];
  const uint8_t* code_pointer;
  std::vector<std::string> shown;
  bool operator==(const MachineState& other) const {
    return num_top == other.num_top && str_top == other.str_top &&
           memcmp(num_stack, other.num_stack, sizeof num_stack) == 0 &&
           memcmp(type_stack, other.type_stack, sizeof type_stack) == 0 && code_pointer == other.code_pointer &&
           shown == other.shown;
  }
  static MachineState Now() {
    MachineState s{};
    s.num_top = core::NumTop;
    s.str_top = core::StrTop;
    memcpy(s.num_stack, core::NumStack, sizeof s.num_stack);
    memcpy(s.type_stack, core::TypeStack, sizeof s.type_stack);
    s.code_pointer = core::CodePointer;
    for (const ShownMessage& m : Shown()) s.shown.push_back(m.text);
    return s;
  }
  std::string Describe(const uint8_t* code) const {
    char text[120];
    snprintf(text, sizeof text, "tops %d/%d num[0..1] %g %g code +%ld", num_top, str_top, num_stack[0],
             num_stack[1], code_pointer == nullptr ? -1 : long(code_pointer - code));
    std::string out = text;
    for (const std::string& m : shown) out += " [" + m + "]";
    return out;
  }
};

// Everything a line can change.
struct State {
  double x, y, target;
  uint8_t rule_status;
  MachineState machine;
  bool operator==(const State& other) const {
    return memcmp(&x, &other.x, sizeof x) == 0 && memcmp(&y, &other.y, sizeof y) == 0 &&
           memcmp(&target, &other.target, sizeof target) == 0 && rule_status == other.rule_status &&
           machine == other.machine;
  }
};

std::string Describe(const State& s, const uint8_t* code) {
  char text[100];
  snprintf(text, sizeof text, "x %g y %g target %g status %02X ", s.x, s.y, s.target, s.rule_status);
  return text + s.machine.Describe(code);
}

class ShapedTest : public CoreTest {
 protected:
  // Value stacks as `preload` gives them, their free slots filled with
  // marks, and no code run yet.
  static void StartMachine(const Preload& preload) {
    ResetStacks();
    memset(core::NumStack, 0x5A, sizeof core::NumStack);
    memset(core::TypeStack, 0x77, sizeof core::TypeStack);
    for (int n = 0; n < preload.numbers; ++n) core::PushNumber(100 + n);
    for (int n = 0; n < preload.strings; ++n) core::PushString("s");
    core::CodePointer = nullptr;
    Shown().clear();
    core::RuleDepth = 0;
  }
};

class ShapedCodeTest : public ShapedTest {
 protected:
  // Loads main rule: `line`, then (AND) forget rule 1.
  void LoadLine(const ImageLine& line) {
    Image image;
    image.variables = {{2}, {2}, {1}, {2}, {2, 3}};
    image.rules = {{"", 0, {line, RuleLine(11, 1, 2)}}, {"", kCachedTrueFlags, {}}};
    ASSERT_EQ(Load(image), "");
    ASSERT_TRUE(core::AllocateVariableStorage());
  }
  core::RuleLine* CaseLine() { return core::RuleTable[0].first_line; }

  // Runs the main rule from the state given by `pair` and `preload`, with
  // the case line's shape as it is or forced to the general form.
  State Run(const Pair& pair, const Preload& preload, bool general) {
    core::RuleLine* line = CaseLine();
    const LineShape chosen = line->shape;
    if (general) core::SetLineShape(line, LineShape::kGeneral);
    *Number(kX) = pair.x;
    *Number(kY) = pair.y;
    *Number(kTarget) = -1;
    strcpy(static_cast<char*>(core::VariableTable[kText].storage), "12");
    core::RuleTable[1].set_status(uint8_t(kCachedTrueFlags >> 8));
    StartMachine(preload);
    core::RunRule(0);
    core::SetLineShape(line, chosen);

    State s{};
    s.x = *Number(kX);
    s.y = *Number(kY);
    s.target = *Number(kTarget);
    s.rule_status = core::RuleTable[1].status();
    s.machine = MachineState::Now();
    return s;
  }
  static double* Number(uint16_t var) { return static_cast<double*>(core::VariableTable[var].storage); }
};

Code X() { return Code().Word(23, kX); }
Code Y() { return Code().Word(23, kY); }

struct ShapeCase {
  const char* name;
  Code value;          // the test's code, or the value code of the assignment
  bool assignment;     // let target = value
  LineShape shape;     // what the loader must choose
};

ImageLine LineOf(const ShapeCase& c) {
  if (!c.assignment) return TestLine(c.value);
  Code code = Code().Word(23, kTarget);
  for (uint8_t byte : c.value.bytes()) code.Op(byte);
  return AssignLine(code);
}

TEST_F(ShapedCodeTest, ShapedLinesLeaveWhatTheMachineLeaves) {
  constexpr LineShape kOne = LineShape::kOperand, kNone = LineShape::kGeneral;
  std::vector<ShapeCase> cases;
  // Every operator the shapes take, between two variables, as a test and
  // as an assignment.
  const struct {
    const char* name;
    uint8_t op;
    LineShape shape;
  } operators[] = {{"<", 7, LineShape::kLess},       {"<=", 8, LineShape::kLessEqual},
                   {">", 9, LineShape::kGreater},    {">=", 10, LineShape::kGreaterEqual},
                   {"=", 11, LineShape::kEqual},     {"<>", 12, LineShape::kNotEqual},
                   {"and", 13, LineShape::kAnd},     {"or", 14, LineShape::kOr},
                   {"*", 16, LineShape::kMultiply},  {"/", 17, LineShape::kDivide},
                   {"+", 19, LineShape::kAdd},       {"-", 20, LineShape::kSubtract},
                   {"^", 21, LineShape::kPower}};
  for (const auto& o : operators) {
    cases.push_back({o.name, Code().Word(23, kX).Word(23, kY).Op(o.op).End(), false, o.shape});
    cases.push_back({o.name, Code().Word(23, kX).Word(23, kY).Op(o.op).End(), true, o.shape});
  }
  const ShapeCase more[] = {
      {"x < long", X().Long(10000000).Op(7).End(), false, LineShape::kLess},
      {"x + byte", X().Byte(1).Op(19).End(), true, LineShape::kAdd},
      {"double * y", Code().Number(2.5).Word(23, kY).Op(16).End(), true, LineShape::kMultiply},
      {"word - x", Code().Word(29, 300).Word(23, kX).Op(20).End(), false, LineShape::kSubtract},
      {"x / 0", X().Byte(0).Op(17).End(), false, LineShape::kDivide},
      {"NaN constant ^ y", Code().Number(kNaN).Word(23, kY).Op(21).End(), true, LineShape::kPower},
      {"-infinity <= x", Code().Number(-kInfinity).Word(23, kX).Op(8).End(), false, LineShape::kLessEqual},
      {"two constants", Code().Byte(7).Byte(0).Op(17).End(), true, LineShape::kDivide},
      {"x alone", X().End(), false, kOne},
      {"y alone", Y().End(), true, kOne},
      {"constant 0", Code().Byte(0).End(), false, kOne},
      {"constant -0", Code().Number(-0.0).End(), false, kOne},
      {"constant NaN", Code().Number(kNaN).End(), true, kOne},
      {"bytes after the end are not run", X().Word(23, kY).Op(19).End().Op(17).Op(99), true, LineShape::kAdd},
      // Near misses: the machine runs these.
      {"x y < not", X().Word(23, kY).Op(7).Op(15).End(), false, kNone},
      {"three operands", X().Word(23, kY).Byte(2).Op(16).Op(19).End(), true, kNone},
      {"a lone operator", X().Op(19).End(), false, kNone},
      {"two operands, no operator", X().Word(23, kY).End(), true, kNone},
      {"opcode above the set between", X().Op(40).Word(23, kY).Op(19).End(), false, kNone},
      {"string operand", X().Word(24, kText).Op(7).End(), false, kNone},
      {"string compare", Code().Word(24, kText).Text("12").Op(5).End(), false, kNone},
      {"string concatenation", Code().Text("a").Word(24, kText).Op(18).End(), true, kNone},
      {"array element", Code().Byte(1).Word(25, kArray).Word(23, kY).Op(19).End(), false, kNone},
      {"built-in", Code().Word(22, 0).End(), false, kNone},
      {"empty code", Code().End(), false, kNone},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));

  for (const ShapeCase& c : cases) {
    const std::string name = std::string(c.name) + (c.assignment ? " (let)" : " (test)");
    SCOPED_TRACE(name);
    LoadLine(LineOf(c));
    if (HasFatalFailure()) return;
    ASSERT_EQ(CaseLine()->shape, c.shape);
    if (c.shape == kNone) continue;
    for (const Pair& pair : kPairs) {
      for (const Preload& preload : kPreloads) {
        const State shaped = Run(pair, preload, false);
        const State general = Run(pair, preload, true);
        EXPECT_TRUE(shaped == general) << "x " << pair.x << " y " << pair.y << ", " << preload.numbers
                                       << " numbers and " << preload.strings << " strings on the stacks\n"
                                       << "  shaped:  " << Describe(shaped, CaseLine()->code)
                                       << "\n  machine: " << Describe(general, CaseLine()->code);
      }
    }
  }
}

// A shaped assignment stores into its own target only, and a shaped test
// decides the branch: a counting rule gives the machine's count.
TEST_F(ShapedCodeTest, CountingRuleCountsAsTheMachineDoes) {
  Image image;
  image.variables = {{2}};
  image.rules = {
      {"", 0, {RuleLine(9, 1), EmptyLine()}},
      {"", 0,
       {AssignLine(Code().Word(23, 0).Word(23, 0).Byte(3).Op(19).End()),
        TestLine(Code().Word(23, 0).Word(29, 1000).Op(7).End(), 2), EmptyLine()}},
  };
  ASSERT_EQ(Prove(image), 1);
  EXPECT_EQ(core::RuleTable[1].first_line->shape, LineShape::kAdd);
  EXPECT_EQ(core::RuleTable[1].first_line->next->shape, LineShape::kLess);
  EXPECT_EQ(NumberVar(0), 1002);
  EXPECT_EQ(core::GetStackDepths().numbers, 0);
}


// Rules whose every line is shaped run their lines back to back when
// called; each is run so and line by line through the machine (every line
// of the called rule made general), from the same state.
class ShapedRuleTest : public ShapedTest {
 protected:
  static constexpr uint16_t kX = 0, kY = 1, kN = 2, kT = 3;
  // Rules 2 and 3 have no lines and a cached True: the main rule forgets
  // rule 2 when the call hands on True and rule 3 when it hands on False,
  // which shows the value without touching the stacks.
  void LoadRule(unsigned call, uint16_t flags, const std::vector<ImageLine>& lines) {
    Image image;
    image.variables = {{2}, {2}, {2}, {2}};
    image.rules = {{"", 0, {RuleLine(call, 1), RuleLine(11, 2, 2), RuleLine(11, 3, 3), EmptyLine()}},
                   {"", flags, lines},
                   {"", kCachedTrueFlags, {}},
                   {"", kCachedTrueFlags, {}}};
    ASSERT_EQ(Load(image), "");
    ASSERT_TRUE(core::AllocateVariableStorage());
  }

  struct State {
    double numbers[4];
    uint8_t statuses[4];
    int result, depth;
    MachineState machine;
    bool operator==(const State& o) const {
      return memcmp(numbers, o.numbers, sizeof numbers) == 0 && memcmp(statuses, o.statuses, sizeof statuses) == 0 &&
             result == o.result && depth == o.depth && machine == o.machine;
    }
  };
  static std::string Describe(const State& s) {
    char text[120];
    snprintf(text, sizeof text, "x %g y %g n %g t %g statuses %02X %02X %02X result %d ", s.numbers[0],
             s.numbers[1], s.numbers[2], s.numbers[3], s.statuses[1], s.statuses[2], s.statuses[3], s.result);
    return text + s.machine.Describe(nullptr);
  }

  // Proves the main rule from x and y of `pair` with `preload` on the
  // stacks; with `general`, every line of rule 1 runs through the machine.
  State Run(const Pair& pair, const Preload& preload, uint16_t flags, bool general) {
    core::RuleEntry& rule = core::RuleTable[1];
    std::vector<LineShape> chosen;
    for (core::RuleLine* line = rule.first_line; line != nullptr; line = line->next) {
      chosen.push_back(line->shape);
      if (general) core::SetLineShape(line, LineShape::kGeneral);
    }
    core::LinkRuleLines(rule);
    const double start[4] = {pair.x, pair.y, 0, -1};
    for (uint16_t v = 0; v < 4; ++v) *Number(v) = start[v];
    rule.set_status(uint8_t(flags >> 8));
    core::RuleTable[2].set_status(uint8_t(kCachedTrueFlags >> 8));
    core::RuleTable[3].set_status(uint8_t(kCachedTrueFlags >> 8));
    StartMachine(preload);

    State s{};
    s.result = core::RunRule(0);
    size_t n = 0;
    for (core::RuleLine* line = rule.first_line; line != nullptr; line = line->next)
      core::SetLineShape(line, chosen[n++]);
    core::LinkRuleLines(rule);
    for (uint16_t v = 0; v < 4; ++v) s.numbers[v] = *Number(v);
    for (uint16_t r = 0; r < 4; ++r) s.statuses[r] = core::RuleTable[r].status();
    s.depth = core::RuleDepth;
    s.machine = MachineState::Now();
    return s;
  }
  static double* Number(uint16_t var) { return static_cast<double*>(core::VariableTable[var].storage); }
};

TEST_F(ShapedRuleTest, ShapedRulesLeaveWhatTheirLinesLeaveOneByOne) {
  constexpr unsigned kCall = 7, kRepeat = 9, kNegated = 12;
  constexpr unsigned kAnd = 2, kOr = 3;
  constexpr uint16_t kCaching = uint16_t(core::kStatusCacheOn << 8);
  const auto N = [] { return Code().Word(23, kN); };
  const auto Var = [](uint16_t v) { return Code().Word(23, v); };
  const ImageLine count = AssignLine(N().Word(23, kN).Byte(1).Op(19).End(), kAnd);
  const struct {
    const char* name;
    unsigned call;
    uint16_t flags;
    std::vector<ImageLine> lines;
    bool shaped;   // what the loader must find
  } cases[] = {
      {"count to 10, repeated", kRepeat, 0, {count, TestLine(N().Byte(10).Op(7).End(), kAnd), EmptyLine()}, true},
      {"test, then count, repeated", kRepeat, 0, {TestLine(N().Byte(10).Op(7).End()), count}, true},
      {"a division by zero every turn", kRepeat, 0,
       {count, AssignLine(Var(kT).Word(23, kX).Byte(0).Op(17).End(), kAnd), TestLine(N().Byte(3).Op(7).End(), kAnd)},
       true},
      {"count x down, repeated", kRepeat, 0,
       {AssignLine(Var(kX).Word(23, kX).Byte(1).Op(20).End()), TestLine(Var(kX).Byte(0).Op(9).End(), kAnd)}, true},
      {"a test, called", kCall, 0, {TestLine(Var(kX).Word(23, kY).Op(7).End())}, true},
      {"a test, negated", kNegated, 0, {TestLine(Var(kX).Word(23, kY).Op(7).End())}, true},
      {"a test, cached", kCall, kCaching, {TestLine(Var(kX).Word(23, kY).Op(7).End())}, true},
      {"a test, negated and cached", kNegated, kCaching, {TestLine(Var(kX).Word(23, kY).Op(7).End())}, true},
      {"power, then a test", kCall, kCaching,
       {AssignLine(Var(kT).Word(23, kX).Word(23, kY).Op(21).End()), TestLine(Var(kT).Word(23, kY).Op(8).End(), kAnd)},
       true},
      {"an empty line first", kRepeat, 0, {EmptyLine(), count, TestLine(N().Byte(5).Op(8).End(), kAnd)}, true},
      {"a test alone, its operand", kCall, 0, {TestLine(Var(kY).End())}, true},
      {"an OR branch", kCall, 0,
       {TestLine(Var(kX).Word(23, kY).Op(7).End()), TestLine(Var(kY).Word(23, kX).Op(7).End(), kOr), EmptyLine()},
       true},
      {"the larger of x and y", kCall, kCaching,
       {TestLine(Var(kX).Word(23, kY).Op(9).End()), AssignLine(Var(kT).Word(23, kX).End(), kAnd),
        AssignLine(Var(kT).Word(23, kY).End(), kOr), EmptyLine()},
       true},
      {"two branches, repeated", kRepeat, 0,
       {TestLine(N().Byte(5).Op(7).End()), count, TestLine(N().Byte(12).Op(7).End(), kOr),
        AssignLine(N().Word(23, kN).Byte(3).Op(19).End(), kAnd), EmptyLine()},
       true},
      {"a general line never reached", kCall, 0,
       {TestLine(Var(kX).Word(23, kY).Op(7).End()), RuleLine(kCall, 2), EmptyLine()}, true},
      // The engine goes back to the rule stack for these.
      {"a general line", kRepeat, 0, {count, TestLine(N().Byte(10).Op(7).Op(15).End(), kAnd)}, false},
      {"a general line in an OR branch", kCall, 0,
       {TestLine(Var(kX).Word(23, kY).Op(7).End()), TestLine(Var(kY).Byte(1).Op(7).Op(15).End(), kOr), EmptyLine()},
       false},
      {"a call among the lines", kRepeat, 0, {count, RuleLine(kNegated, 2, kAnd)}, false},
  };
  const Pair pairs[] = {{3, 4}, {4, 3}, {kNaN, 1}, {1, 0}, {-0.0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadRule(c.call, c.flags, c.lines);
    if (HasFatalFailure()) return;
    ASSERT_EQ(core::RuleTable[1].shaped_lines, c.shaped);
    for (const Pair& pair : pairs) {
      for (const Preload& preload : kPreloads) {
        const State shaped = Run(pair, preload, c.flags, false);
        const State general = Run(pair, preload, c.flags, true);
        EXPECT_TRUE(shaped == general) << "x " << pair.x << " y " << pair.y << ", " << preload.numbers
                                       << " numbers and " << preload.strings << " strings on the stacks\n"
                                       << "  shaped:  " << Describe(shaped) << "\n  machine: " << Describe(general);
      }
    }
  }
}

}  // namespace
}  // namespace kelm::test
