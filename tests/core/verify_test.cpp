// The code verifier: every legal block passes, and a block that would make
// the machine read past its end, reach outside the variable table or the
// built-in table, or use a variable of the wrong kind is refused; and the
// size of one instruction, read from the opcode table.
#include <cstring>

#include "core/core_fixture.h"
#include "core/opcodes.h"

namespace kelm::test {
namespace {

// Variables: 0 number, 1 string, 2 number array, 3 string array.
class VerifyTest : public CoreTest {
 protected:
  // The base fixture is set up first, so the table and count assigned here are the ones in force
  // when a test body starts.
  void SetUp() override {
    CoreTest::SetUp();
    // Zeroing has to come before the types are set, or it would wipe them; it leaves the other
    // fields of each entry at zero.
    memset(vars_, 0, sizeof(vars_));
    vars_[0].type = core::kVarNumber;
    vars_[1].type = core::kVarString;
    vars_[2].type = core::kVarNumberArray;
    vars_[3].type = core::kVarStringArray;
    core::VariableTable = vars_;
    // Numbers 0 to 3 are valid, so 4 is the first one beyond the table, which the case "variable
    // beyond the table" uses.
    core::VariableCount = 4;
  }
  // The table pointer is global and outlives the fixture, so it is dropped while vars_ still
  // exists and before the base fixture is taken down.
  void TearDown() override {
    core::VariableTable = nullptr;
    core::VariableCount = 0;
    CoreTest::TearDown();
  }
  // The global table only points here. The cases name these entries by index in their code bytes,
  // so reordering the types changes which blocks are legal.
  core::VarDesc vars_[4];
};

struct Case {
  const char* name;
  Bytes code;
  const char* fault;   // null: accepted
};

// Each block goes through both CheckCode, which names the fault, and VerifyCode, which gives only
// yes or no, so the two must agree.
TEST_F(VerifyTest, ExpressionBlocks) {
  // Word operands are stored low byte first: {34, 0, 1, 0} names variable 256, not 1. Built-in 183
  // passes and 184 does not, which pins the upper limit. A field's word 0xFFFF passes although the
  // table has four entries, whereas 1 is looked up and refused as a string.
  const Case cases[] = {
      {"end only", {0}, nullptr},
      {"every operand kind", {28, 1, 29, 1, 2, 30, 1, 2, 3, 4, 31, 1, 2, 3, 4, 5, 6, 7, 8, 27, 'a', 0,
                              23, 0, 0, 24, 1, 0, 25, 2, 0, 26, 3, 0, 34, 3, 0, 22, 183, 0, 35, 36, 0},
       nullptr},
      {"fields", {32, 0xFF, 0xFF, 'A', 0, 33, 0, 0, 'B', 0, 0}, nullptr},
      {"opcodes above 36 have no operands", {37, 200, 255, 0}, nullptr},
      {"bytes after the end are not code", {0, 22, 0xFF}, nullptr},
      {"empty", {}, "code does not end with its zero opcode"},
      {"no end", {28, 1}, "code does not end with its zero opcode"},
      {"byte operand cut", {28}, "operand runs past the end of the code"},
      {"double operand cut", {31, 1, 2, 3, 4, 5, 6, 7}, "operand runs past the end of the code"},
      {"string unterminated", {27, 'a', 'b'}, "string runs past the end of the code"},
      {"field name unterminated", {32, 0xFF, 0xFF, 'A'}, "string runs past the end of the code"},
      {"field variable cut", {33, 0xFF}, "operand runs past the end of the code"},
      {"built-in 184", {22, 184, 0, 0}, "built-in number out of range"},
      {"variable beyond the table", {23, 4, 0, 0}, "variable number beyond the variable table"},
      {"reference beyond the table", {34, 0, 1, 0}, "variable number beyond the variable table"},
      {"number opcode on a string", {23, 1, 0, 0}, "variable of the wrong type for its opcode"},
      {"string opcode on a number", {24, 0, 0, 0}, "variable of the wrong type for its opcode"},
      {"number element of a string array", {25, 3, 0, 0}, "variable of the wrong type for its opcode"},
      {"string element of a plain string", {26, 1, 0, 0}, "variable of the wrong type for its opcode"},
      {"work area in a string", {32, 1, 0, 'A', 0, 0}, "variable of the wrong type for its opcode"},
  };
  for (const Case& c : cases) {
    const char* fault = core::CheckCode(c.code.data(), uint32_t(c.code.size()));
    if (c.fault == nullptr) {
      // The message is streamed only when the expectation fails, and fault is not null then.
      EXPECT_EQ(fault, nullptr) << c.name << ": " << fault;
      EXPECT_TRUE(core::VerifyCode(c.code.data(), uint32_t(c.code.size()))) << c.name;
    } else {
      // The text is compared, not the pointer; a null from a block wrongly accepted is reported as
      // a mismatch.
      EXPECT_STREQ(fault, c.fault) << c.name;
      EXPECT_FALSE(core::VerifyCode(c.code.data(), uint32_t(c.code.size()))) << c.name;
    }
  }
}

TEST_F(VerifyTest, AssignmentBlocks) {
  // A target comes first, then value code with its own zero. In "number element", 25 2 0 is the
  // target, 28 1 25 2 0 0 the index code with its end, and 28 7 0 the value. Cut after the index's
  // zero, the same bytes are refused, since that zero does not also end the value.
  const Case cases[] = {
      {"number variable", {23, 0, 0, 28, 5, 0}, nullptr},
      {"string variable", {24, 1, 0, 27, 'x', 0, 0}, nullptr},
      {"number element", {25, 2, 0, 28, 1, 25, 2, 0, 0, 28, 7, 0}, nullptr},
      {"string element", {26, 3, 0, 28, 1, 26, 3, 0, 0, 27, 0, 0}, nullptr},
      {"field", {32, 0xFF, 0xFF, 'A', 'G', 'E', 0, 28, 1, 0}, nullptr},
      {"field with area", {33, 0, 0, 'N', 0, 27, 0, 0}, nullptr},
      {"other kind steps over a byte", {99, 0, 0, 0xEE, 0}, nullptr},
      {"too short", {23, 0}, "assignment shorter than its target"},
      {"number target is a string", {23, 1, 0, 28, 5, 0}, "variable of the wrong type for its opcode"},
      {"string target beyond", {24, 9, 0, 0}, "variable number beyond the variable table"},
      {"element without value code", {25, 2, 0, 28, 1, 25, 2, 0, 0}, "code does not end with its zero opcode"},
      {"field name unterminated", {32, 0xFF, 0xFF, 'A'}, "string runs past the end of the code"},
      {"other kind without value", {99, 0, 0}, "assignment without value code"},
      {"value code cut", {23, 0, 0, 29, 1}, "operand runs past the end of the code"},
  };
  for (const Case& c : cases) {
    const char* fault = core::CheckAssignment(c.code.data(), uint32_t(c.code.size()));
    if (c.fault == nullptr)
      EXPECT_EQ(fault, nullptr) << c.name << ": " << fault;
    else
      EXPECT_STREQ(fault, c.fault) << c.name;
  }
}

}  // namespace
}  // namespace kelm::test

namespace kelm::test {
namespace {

// The size of one instruction, as the dialogs' walk over field code and the
// listing step through code: operands, a text with its zero, and nothing
// that would run past the end.
TEST(InstructionSize, EveryOperandLayout) {
  // Sizes count the opcode and a text's closing zero: the "text" case is 1 + 2 + 1 = 4, and the 5
  // after it belongs to the next instruction.
  struct SizeCase {
    const char* name;
    Bytes code;
    // Zero is free to mean failure because an instruction takes at least its opcode byte.
    uint32_t size;   // 0: runs past the end
  } cases[] = {
      {"no operands", {core::kOpAdd, 9}, 1},
      {"above the last opcode", {200, 9}, 1},
      {"byte", {core::kOpByte, 7}, 2},
      {"word", {core::kOpWord, 1, 2}, 3},
      {"variable", {core::kOpStringElement, 1, 0}, 3},
      {"long", {core::kOpLong, 1, 2, 3, 4}, 5},
      {"double", {core::kOpDouble, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 9},
      {"text", {core::kOpString, 'a', 'b', 0, 5}, 4},
      {"empty text", {core::kOpString, 0}, 2},
      {"field", {core::kOpFieldString, 0xFF, 0xFF, 'n', 0}, 5},
      {"field without name", {core::kOpFieldNumber, 0xFF, 0xFF, 0}, 4},
      {"double cut short", {core::kOpDouble, 0, 0, 0}, 0},
      {"text without zero", {core::kOpString, 'a', 'b'}, 0},
      {"field name without zero", {core::kOpFieldNumber, 1, 0, 'n'}, 0},
      {"field cut in its operand", {core::kOpFieldNumber, 1}, 0},
      {"nothing", {}, 0},
  };
  // The second argument is one past the last byte. For "nothing" both pointers are equal, so the
  // end must be checked before the opcode is read.
  for (const auto& c : cases)
    EXPECT_EQ(core::InstructionSize(c.code.data(), c.code.data() + c.code.size()), c.size) << c.name;
}

}  // namespace
}  // namespace kelm::test
