// The expression machine: opcodes, the value stacks and their substitutes.
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "core/core_fixture.h"
#include "core/opcodes.h"

namespace kelm::test {
namespace {

using core::kTagNumber;
using core::kTagString;

// Variables of the machine tests: 0 number, 1 string, 2 number array 2x2,
// 3 string array 3, 4 number array 3x4x2.
class MachineTest : public CoreTest {
 protected:
  // The value stacks start empty of these variables: each descriptor points at a fixture member,
  // so a test can set or inspect storage directly while the machine reaches it by index. Unused
  // dimensions stay 0.
  void SetUp() override {
    CoreTest::SetUp();
    memset(vars_, 0, sizeof(vars_));
    vars_[0] = {core::kVarNumber, 0, 0, 0, 0, 0, &number_};
    vars_[1] = {core::kVarString, 0, 0, 0, 0, 1, string_};
    vars_[2] = {core::kVarNumberArray, 2, 2, 0, 0, 2, square_};
    vars_[3] = {core::kVarStringArray, 3, 0, 0, 0, 3, strings_};
    vars_[4] = {core::kVarNumberArray, 3, 4, 2, 0, 4, cube_};
    core::VariableTable = vars_;
    core::VariableCount = 5;
  }
  // The table is detached before the base teardown, since its descriptors point into this fixture
  // and must not outlive it.
  void TearDown() override {
    core::VariableTable = nullptr;
    core::VariableCount = 0;
    CoreTest::TearDown();
  }
  // Runs verified code; fails the test when the verifier refuses it.
  void Run(const Code& code) {
    const Bytes& bytes = code.bytes();
    // A failed ASSERT returns from Run only, so the calling test still goes on to its own checks.
    ASSERT_TRUE(core::VerifyCode(bytes.data(), uint32_t(bytes.size())));
    core::CodePointer = bytes.data();
    core::ExecuteCode();
    // Execution must stop on the end byte itself, not past it. The check belongs here because the
    // code bytes are often a temporary that dies with the caller's statement.
    EXPECT_EQ(core::CodePointer, bytes.data() + bytes.size() - 1);
  }
  // Keeps the texts in the order shown and drops their colours.
  std::vector<std::string> Errors() const {
    std::vector<std::string> texts;
    for (const ShownMessage& m : Shown()) texts.push_back(m.text);
    return texts;
  }

  core::VarDesc vars_[5];
  double number_ = 0;
  char string_[core::kStringSize] = {};
  double square_[4] = {};
  // Null until an element is first used, when the machine supplies its text buffer.
  char* strings_[3] = {};
  double cube_[24] = {};
};

TEST_F(MachineTest, NumberExpressionsGiveTheirValue) {
  struct Case {
    const char* name;
    Code code;
    double value;
  };
  // Code is postfix with the left operand pushed first: 7, 10 and opcode 20 give 7 - 10 = -3. In
  // "3 + (0 and 1)" opcode 13 turns 0 and 1 into 0, leaving 3 and 0 for the addition. String
  // comparisons ignore case here and leave a number, as numeric ones do.
  const Case cases[] = {
      {"7 - 10", Code().Byte(7).Byte(10).Op(20).End(), -3},
      {"2 ^ 10", Code().Byte(2).Byte(10).Op(21).End(), 1024},
      {"3 + (0 and 1)", Code().Byte(3).Byte(0).Byte(1).Op(13).Op(19).End(), 3},
      {"0 or 5", Code().Byte(0).Byte(5).Op(14).End(), 1},
      {"not 4", Code().Byte(4).Op(15).End(), 0},
      {"6 * 7", Code().Byte(6).Byte(7).Op(16).End(), 42},
      {"9 / 4", Code().Byte(9).Byte(4).Op(17).End(), 2.25},
      {"byte 255 is unsigned", Code().Byte(255).End(), 255},
      {"word", Code().Word(29, 65535).End(), 65535},
      {"long", Code().Long(4000000000u).End(), 4000000000.0},
      {"double", Code().Number(-2.5).End(), -2.5},
      {"1 < 2", Code().Byte(1).Byte(2).Op(7).End(), 1},
      {"2 <= 2", Code().Byte(2).Byte(2).Op(8).End(), 1},
      {"1 > 2", Code().Byte(1).Byte(2).Op(9).End(), 0},
      {"2 >= 3", Code().Byte(2).Byte(3).Op(10).End(), 0},
      {"0.1 + 0.2 = 0.3 is exact", Code().Number(0.1).Number(0.2).Op(19).Number(0.3).Op(11).End(), 0},
      {"1 <> 2", Code().Byte(1).Byte(2).Op(12).End(), 1},
      {"opcode 40 is skipped", Code().Byte(8).Op(40).Op(255).End(), 8},
      {"\"abc\" = \"ABC\"", Code().Text("abc").Text("ABC").Op(5).End(), 1},
      {"\"abc\" < \"abd\"", Code().Text("abc").Text("abd").Op(1).End(), 1},
      {"\"b\" <= \"A\"", Code().Text("b").Text("A").Op(2).End(), 0},
      {"\"b\" > \"A\"", Code().Text("b").Text("A").Op(3).End(), 1},
      {"\"a\" >= \"B\"", Code().Text("a").Text("B").Op(4).End(), 0},
      {"\"x\" <> \"X\"", Code().Text("x").Text("X").Op(6).End(), 0},
  };
  for (const Case& c : cases) {
    // Leftovers of one failing case would otherwise shift the depths of the next.
    ResetStacks();
    Run(c.code);
    // Depths are read before the pop: both operands must be gone and one result, with its tag,
    // must remain.
    const core::StackDepths depths = core::GetStackDepths();
    EXPECT_EQ(depths.numbers, 1) << c.name;
    EXPECT_EQ(depths.strings, 0) << c.name;
    EXPECT_EQ(depths.types, 1) << c.name;
    EXPECT_EQ(core::PopNumber(), c.value) << c.name;
  }
  EXPECT_TRUE(Shown().empty());
}

TEST_F(MachineTest, ExactComparisonSeesCase) {
  core::SetExactStringCompare(true);
  Run(Code().Text("abc").Text("ABC").Op(5).End());
  EXPECT_EQ(core::PopNumber(), 0);
  // Ignoring case, "b" < "a" would be 0, so a result of 1 shows that the bytes themselves were
  // compared.
  Run(Code().Text("B").Text("a").Op(1).End());
  EXPECT_EQ(core::PopNumber(), 1);   // byte order: "B" (42h) before "a" (61h)
}

TEST_F(MachineTest, EmptyCodeLeavesTheStacksAlone) {
  core::PushNumber(1);
  core::PushString("s");
  Run(Code().End());
  const core::StackDepths depths = core::GetStackDepths();
  EXPECT_EQ(depths.numbers, 1);
  EXPECT_EQ(depths.strings, 1);
  EXPECT_EQ(depths.types, 2);
}

// The failed division still pushes a result, so code after it finds the stack depth it expects.
TEST_F(MachineTest, DivisionByZeroGivesZeroAfterTheError) {
  Run(Code().Byte(1).Byte(0).Op(17).End());
  EXPECT_EQ(core::PopNumber(), 0);
  EXPECT_EQ(Errors(), std::vector<std::string>{"Divide by zero"});
}

// A negative base with a fractional exponent is a domain error and yields 0, while 10 to the 400th
// exceeds the double range and yields the largest double. The exponent 400 takes the word form
// because a byte operand ends at 255.
TEST_F(MachineTest, PowerFailuresGoThroughTheMathHook) {
  Run(Code().Number(-8).Number(1.0 / 3).Op(21).End());
  EXPECT_EQ(core::PopNumber(), 0);
  Run(Code().Byte(10).Word(29, 400).Op(21).End());
  EXPECT_EQ(core::PopNumber(), DBL_MAX);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Math error : Parameter out of range in function POW",
                                                "Math error : numeric overflow"}));
}

TEST_F(MachineTest, CallsGoThroughTheInstalledTable) {
  // Each recorded call pushes its own number, so the last one called is popped first.
  Run(Code().Word(22, 7).Word(22, 183).End());
  EXPECT_EQ(core::PopNumber(), 183);
  EXPECT_EQ(core::PopNumber(), 7);
  EXPECT_EQ(core::RunningBuiltin, -1);
  // The verifier measures calls by the table installed, not by the catalogue.
  const Bytes call7 = Code().Word(22, 7).End().bytes();
  // Seven entries cover calls 0 to 6, which makes call 7 the first one refused.
  core::InstallBuiltinTable(kCallRecorder.data(), 7);
  EXPECT_FALSE(core::VerifyCode(call7.data(), uint32_t(call7.size())));
  // With no table even call 0 is refused, whatever count comes with it.
  core::InstallBuiltinTable(nullptr, core::kBuiltinCount);
  const Bytes call0 = Code().Word(22, 0).End().bytes();
  EXPECT_FALSE(core::VerifyCode(call0.data(), uint32_t(call0.size())));
}

TEST_F(MachineTest, ConcatenationKeepsEightyCharacters) {
  const std::string fifty(50, 'a'), forty(40, 'b');
  Run(Code().Text("ab").Text("cd").Op(18).End());
  EXPECT_STREQ(core::PopString(), "abcd");
  // 50 + 40 characters exceed the limit by 10; the left operand stays whole and the right one
  // loses its tail, leaving 30 of its 40.
  Run(Code().Text(fifty).Text(forty).Op(18).End());
  EXPECT_EQ(core::PopString(), fifty + std::string(30, 'b'));
  EXPECT_EQ(core::GetStackDepths().types, 0);
}

TEST_F(MachineTest, VariablesAndElementsArePushed) {
  number_ = 12.5;
  strcpy(string_, "hello");
  // Indices count from 0 and the first one varies fastest, so element (1,1) of the 2x2 array lies
  // at 1 + 1*2 = 3.
  square_[1 + 1 * 2] = 4;
  cube_[23] = 23;
  Run(Code().Word(23, 0).Word(24, 1).End());
  EXPECT_STREQ(core::PopString(), "hello");
  EXPECT_EQ(core::PopNumber(), 12.5);
  Run(Code().Byte(1).Byte(1).Word(25, 2).End());
  EXPECT_EQ(core::PopNumber(), 4);
  EXPECT_EQ(core::ElementAddress, &square_[3]);
  Run(Code().Byte(2).Byte(3).Byte(1).Word(25, 4).End());   // 2 + 3*3 + 1*12
  EXPECT_EQ(core::PopNumber(), 23);
  EXPECT_EQ(core::ElementAddress, &cube_[23]);
}

TEST_F(MachineTest, StringElementIsCreatedEmptyOnFirstUse) {
  Run(Code().Byte(2).Word(26, 3).End());
  EXPECT_STREQ(core::PopString(), "");
  ASSERT_NE(strings_[2], nullptr);
  // The address is that of the text buffer, not of the pointer slot in the array; untouched
  // elements stay null.
  EXPECT_EQ(core::ElementAddress, strings_[2]);
  EXPECT_EQ(strings_[0], nullptr);
}

TEST_F(MachineTest, ElementOutOfBoundsGivesTheScratchCell) {
  // Index 2 is checked against its own dimension of 2. The flat offset 2 + 0*2 = 2 would still
  // fall inside the four cells, so a check of the offset alone would miss this.
  Run(Code().Byte(2).Byte(0).Word(25, 2).End());
  EXPECT_EQ(core::PopNumber(), 0);
  EXPECT_EQ(core::ElementAddress, &core::ScratchNumber);
  Run(Code().Byte(3).Word(26, 3).End());
  EXPECT_STREQ(core::PopString(), "");
  EXPECT_EQ(core::ElementAddress, core::ScratchString);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Array bounds overflow", "Array bounds overflow"}));
  for (double cell : square_) EXPECT_EQ(cell, 0);
}

TEST_F(MachineTest, VariableReferenceGoesOnTheReferenceStack) {
  Run(Code().Word(34, 4).End());
  // A reference is the descriptor's address, not the variable's storage; popping the empty stack
  // gives null and reports an underflow.
  EXPECT_EQ(core::PopRef(), &vars_[4]);
  EXPECT_EQ(core::PopRef(), nullptr);
  EXPECT_EQ(Errors(), std::vector<std::string>{"Stack underflow"});
}

TEST_F(MachineTest, FullStacksRefuseTheFiftyFirstValue) {
  // Values 0 to 49 fit and 50 is refused, so 49 stays on top. A refused push leaves no tag, and
  // references have none at all: 50 numbers and 50 strings make the 100 tags.
  for (int n = 0; n < 51; ++n) core::PushNumber(n);
  for (int n = 0; n < 51; ++n) core::PushString("s");
  for (int n = 0; n < 51; ++n) core::PushRef(&vars_[0]);
  const core::StackDepths depths = core::GetStackDepths();
  EXPECT_EQ(depths.numbers, 50);
  EXPECT_EQ(depths.strings, 50);
  EXPECT_EQ(depths.types, 100);   // room for a tag of every value both stacks hold
  EXPECT_EQ(depths.refs, 50);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Stack overflow", "Stack overflow", "Stack overflow"}));
  EXPECT_EQ(core::PeekType(), kTagString);
  EXPECT_EQ(core::PopNumber(), 49);
}

TEST_F(MachineTest, EmptyStacksGiveSubstitutes) {
  EXPECT_EQ(core::PopNumber(), 0);
  EXPECT_STREQ(core::PopString(), "");
  // Peeking at an empty stack reports an underflow just as a pop does, which accounts for the
  // third message.
  EXPECT_EQ(core::PeekType(), 0);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Stack underflow", "Stack underflow", "Stack underflow"}));
}

TEST_F(MachineTest, TagsFollowPushOrder) {
  core::PushNumber(1);
  core::PushString("x");
  EXPECT_EQ(core::PeekType(), kTagString);
  // A pop takes the value's tag along, uncovering the tag of the number below.
  core::PopString();
  EXPECT_EQ(core::PeekType(), kTagNumber);
}

TEST_F(MachineTest, IntegerPopsClampAndWrap) {
  struct Case {
    double value;
    uint16_t as_int;
    uint32_t as_long;
  };
  // The fraction is dropped first, toward zero. Large positive values clamp to the type's maximum,
  // while negative ones wrap: -3.9 becomes -3, then 65536 - 3 = 65533, and -65537 as a long gives
  // 4294967296 - 65537 = 4294901759. Huge negative values and NaN give 0.
  const Case cases[] = {
      {70000, 65535, 70000},
      {-1, 65535, 4294967295u},
      {3.9, 3, 3},
      {-3.9, 65533, 4294967293u},
      {65535.5, 65535, 65535},
      {1e300, 65535, 4294967295u},
      {-65537, 65535, 4294901759u},
      {-1e300, 0, 0},
      {NAN, 0, 0},
  };
  for (const Case& c : cases) {
    core::PushNumber(c.value);
    EXPECT_EQ(core::PopInt(), c.as_int) << c.value;
    core::PushNumber(c.value);
    EXPECT_EQ(core::PopLong(), c.as_long) << c.value;
  }
}

TEST_F(MachineTest, PushedStringKeepsEightyCharacters) {
  core::PushString(std::string(85, 'z').c_str());
  EXPECT_EQ(std::string(core::PopString()), std::string(80, 'z'));
}

// Random blocks that the verifier accepts run without reading or writing
// outside their block, the stacks or the variables (the sanitizers watch);
// built-in calls and work-area opcodes are left out, they leave the machine.
TEST_F(MachineTest, AnyVerifiedBlockRunsWithinBounds) {
  // A fixed seed gives the same blocks on every run, so a failing round can be repeated.
  std::mt19937 random(7);
  int ran = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes code;
    const int length = 1 + int(random() % 40);
    for (int n = 0; n < length; ++n) {
      // Three draws in four stay within 0 to 36 to favour real opcodes; the rest span all byte
      // values.
      uint8_t byte = uint8_t(random() % 4 == 0 ? random() : random() % 37);
      if (byte == 22 || byte == 32 || byte == 33 || byte == 35 || byte == 36) byte = 19;
      code.push_back(byte);
      if (random() % 3 == 0) code.push_back(uint8_t(random() % 6));   // small operands: variables 0-5
    }
    // A quarter of the blocks get no added end byte, so the verifier also meets unterminated code.
    if (random() % 4 != 0) code.push_back(0);
    bool leaves_machine = false;
    for (uint8_t byte : code) leaves_machine |= byte == 22 || byte == 32 || byte == 33;
    if (leaves_machine || !core::VerifyCode(code.data(), uint32_t(code.size()))) continue;
    ResetStacks();
    core::CodePointer = code.data();
    core::ExecuteCode();
    // This must hold before the next line may read through the pointer. Unlike in Run, the stop
    // may come before the last byte, because a random 0 can end the block early.
    ASSERT_LT(core::CodePointer, code.data() + code.size());
    EXPECT_EQ(*core::CodePointer, 0);
    const core::StackDepths depths = core::GetStackDepths();
    // One tag per number and string must survive underflows and overflows too.
    EXPECT_EQ(depths.types, depths.numbers + depths.strings);
    ++ran;
  }
  // Refused blocks are merely skipped, so without this minimum the test could pass having run
  // almost nothing.
  EXPECT_GT(ran, 1000);
}

}  // namespace
}  // namespace kelm::test
