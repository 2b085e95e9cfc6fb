// Key expressions: the code the parser builds, its errors, and the values the
// evaluator gives for each operator and function over a small data file.
#include <cmath>
#include <cstring>
#include <string>

#include "db/db_test_util.h"
#include "db/ndx.h"
#include "keyexpr/keyexpr.h"

namespace kelm::test {
namespace {

using keyexpr::EvaluateKeyExpression;
using keyexpr::KeyResultLength;
using keyexpr::KeyResultType;
using keyexpr::ParseKeyExpression;

// Runs expressions through the parser and the evaluator over a table with one record and compares
// the results byte for byte. Program strips the header from a code block to show the operators,
// while Eval returns the value: text, the eight raw bytes of a double, or a two-byte logical. Both
// free the block they were given. Errors arrive as a number in LastDbError, which the tables of
// failing cases set to zero before each call. The key compare switch is shared state, so the
// fixture turns it on before and after each test.
std::string Double(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

class KeyExpressionTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // The field order shows up in the expected code: NAME is field 0 and AMOUNT field 1.
    area = CreateAndOpen("PEOPLE", {Spec("NAME", 'C', 10), Spec("AMOUNT", 'N', 8, 2),
                                    Spec("BORN", 'D', 8), Spec("FLAG", 'L', 1), Spec("NOTES", 'M', 10)});
    ASSERT_GE(area, 0);
    Append({"Smith", "12.5", "19800229", "T"});
    db::SetKeyCompareExact(true);
  }
  void TearDown() override {
    // Put back because a test may leave the switch off.
    db::SetKeyCompareExact(true);
    DbTest::TearDown();
  }

  // Parses and evaluates; the value as bytes, or "<fail>".
  std::string Eval(const char* text, uint8_t* type = nullptr) {
    uint8_t* code = nullptr;
    int16_t length = ParseKeyExpression(text, &code);
    // A refusal by the parser gets its own marker, so a case that expects "<fail>" cannot pass on
    // a parse error.
    if (length < 0) return "<parse>";
    const uint8_t* value = EvaluateKeyExpression(code, length);
    // The value is read after this, so it must not lie inside the block.
    db::DbFree(code);
    // Taken before the null check: failing cases look at the type as well.
    if (type != nullptr) *type = KeyResultType();
    if (value == nullptr) return "<fail>";
    // The length is given because doubles and logicals contain zero bytes.
    return std::string(reinterpret_cast<const char*>(value), size_t(KeyResultLength()));
  }
  std::string Program(const char* text) {
    uint8_t* code = nullptr;
    int16_t length = ParseKeyExpression(text, &code);
    if (length < 0) return "<parse>";
    std::string all(reinterpret_cast<const char*>(code), size_t(length));
    db::DbFree(code);
    // The header is a tag, eight bytes of area, a second tag and a length byte, 11 in all, and
    // then the text. For NAME the length is 5 with its closing zero, so 16 bytes are skipped. The
    // cast keeps lengths above 127 from turning negative.
    size_t skip = 11 + uint8_t(all[10]);
    return all.substr(skip);
  }

  int16_t area = -1;
};

TEST_F(KeyExpressionTest, BlockStartsWithAreaAndText) {
  uint8_t* code = nullptr;
  int16_t length = ParseKeyExpression("NAME", &code);
  // 11 bytes of header, 5 of text with its zero, and 5 for the field reference.
  ASSERT_EQ(length, 11 + 5 + 5);
  std::string all(reinterpret_cast<const char*>(code), size_t(length));
  db::DbFree(code);
  EXPECT_EQ(all.substr(0, 9), std::string(1, '\3') + Double(area));
  EXPECT_EQ(all.substr(9, 7), std::string("\2\5NAME", 6) + '\0');
  EXPECT_EQ(uint8_t(all[16]), 81);
  // Field number and area take two bytes each, low byte first.
  EXPECT_EQ(all.substr(17), std::string("\0\0", 2) + char(area) + '\0');
}

// In 1+2*3 the plus (4) comes first, then its right operand, the product (6) with 3 before 2, and
// last the left operand 1. 2^3^2 groups from the left: the outer power has 2 on its right and 2^3
// on its left.
TEST_F(KeyExpressionTest, ProgramsArePrefixWithRightOperandFirst) {
  // A string is tag 2, a length and its characters without a closing zero; a function code is
  // followed by its argument count. -AMOUNT becomes 0-AMOUNT. Text after a complete expression is
  // ignored, so "(1) ) garbage" is just 1.
  struct Case {
    const char* text;
    std::string program;
  } cases[] = {
      {"1+2*3", "\4\6\3" + Double(3) + "\3" + Double(2) + "\3" + Double(1)},
      {"2^3^2", "\x08\3" + Double(2) + "\x08\3" + Double(3) + "\3" + Double(2)},
      {".NOT. .T. = .F.", std::string("\x10\1\x0b\0", 4)},
      {"'a\"b'", std::string("\2\3a\"b")},
      {"SUBSTR('AB',1,2)", "\x1b\3\3" + Double(2) + "\3" + Double(1) + "\2\2AB"},
      {"date()", std::string("\x13\0", 2)},
      {"-AMOUNT", std::string("\5\x51\1\0", 4) + char(area) + '\0' + "\3" + Double(0)},
      {"(1) ) garbage", "\3" + Double(1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Program(c.text), c.program) << c.text;
  }
}

TEST_F(KeyExpressionTest, ParseErrors) {
  struct Case {
    const char* text;
    uint16_t error;
  } cases[] = {
      {"NOSUCH->NAME", 721},   {"UPPER(NAME;", 730},    {"(1+2", 728},
      {"UPPER(NAME", 728},     {"UPPERX(NAME)", 729},   {"NAME ! 2", 730},
      {"NAME .NOT. NAME", 730}, {"PEOPLE ->NAME", 731}, {"NAMEISLONGER", 731},
      {"'abc", 732},           {"@", 731},
  };
  for (const Case& c : cases) {
    // Cleared so that the number of the case before cannot pass for this one.
    db::LastDbError = 0;
    uint8_t* code = nullptr;
    EXPECT_EQ(ParseKeyExpression(c.text, &code), -1) << c.text;
    EXPECT_EQ(db::LastDbError, c.error) << c.text;
  }
  // The brackets are also unclosed, which alone gives 728 as in "(1+2"; 726 shows that the nesting
  // limit is met first.
  std::string deep(70, '(');
  uint8_t* code = nullptr;
  EXPECT_EQ(ParseKeyExpression((deep + "1").c_str(), &code), -1);
  EXPECT_EQ(db::LastDbError, 726);
  // 300 characters are more than the one length byte of a string can count.
  std::string wide(300, 'A');
  EXPECT_EQ(ParseKeyExpression(("'" + wide + "'").c_str(), &code), -1);
  EXPECT_EQ(db::LastDbError, 726);
}

TEST_F(KeyExpressionTest, CharacterValues) {
  // Minus moves the left side's trailing blanks to the end. STR defaults to width 10 and two
  // decimals, so STR(5,3) needs four characters for 5.00 and gives stars. A SUBSTR start of 0
  // counts as 1, and a start past the end falls back to the last character.
  struct Case {
    const char* text;
    std::string value;
    char type;
  } cases[] = {
      {"UPPER(NAME)+DTOS(BORN)", "SMITH     19800229", 'C'},
      {"upper(name)", "SMITH     ", 'C'},
      {"PEOPLE->NAME", "Smith     ", 'C'},
      {"'abc  '-'de'", "abcde  ", 'C'},
      {"STR(3.14159)", "      3.14", 'C'},
      {"STR(5,3)", "***", 'C'},
      {"STR(123456,3,0)", "***", 'C'},
      {"STR(-2.5,6,1)", "  -2.5", 'C'},
      {"SUBSTR('HELLO',2,3)", "ELL", 'C'},
      {"SUBSTR('HELLO',0,2)", "HE", 'C'},
      {"SUBSTR('HELLO',9,2)", "O", 'C'},
      {"SUBSTR('HELLO',2,-1)", "", 'C'},
      {"SUBSTR('',1,1)", "", 'C'},
      {"SOUNDEX('Robert')", "R163", 'C'},
      {"SOUNDEX('Rupert')", "R163", 'C'},
      {"SOUNDEX('Tymczak')", "T522", 'C'},
      {"IIF(FLAG,'yes','no')", "yes", 'C'},
      {"DTOC(BORN)", "19800229", 'C'},
      {"CTOD('2000')", "2000    ", 'D'},
      {"DATE()", "20261222", 'D'},
      {"BORN", "19800229", 'D'},
  };
  for (const Case& c : cases) {
    uint8_t type = 0;
    EXPECT_EQ(Eval(c.text, &type), c.value) << c.text;
    EXPECT_EQ(type, c.type) << c.text;
  }
  uint8_t type = 0;
  // The time itself is left open; only the length of eight is fixed.
  EXPECT_EQ(Eval("TIME()", &type).size(), 8u);
}

TEST_F(KeyExpressionTest, NumericAndLogicalValues) {
  // Division by zero gives 0 rather than a failure. 'AB'='ABC' holds because the comparison stops
  // with the shorter text, and an empty text is found in any other.
  struct Case {
    const char* text;
    double value;   // logical: 1 or 0
    char type;
  } cases[] = {
      {"1+2*3", 7, 'N'},         {"2^3^2", 64, 'N'},          {"10/0", 0, 'N'},
      {"AMOUNT*2", 25, 'N'},     {"-AMOUNT", -12.5, 'N'},     {"VAL('  42.5x')", 42.5, 'N'},
      {"VAL('x')", 0, 'N'},      {"RECNO()", 1, 'N'},         {"RECCOUNT()", 1, 'N'},
      {"1e2+1", 101, 'N'},       {"IIF(.F.,1,2)", 2, 'N'},    {"7-2-1", 4, 'N'},
      {"'LL'$'HELLO'", 1, 'L'},  {"''$'HELLO'", 1, 'L'},      {"'LX'$'HELLO'", 0, 'L'},
      {"'AB'='ABC'", 1, 'L'},    {"'AB'<'AC'", 1, 'L'},       {"3>=3", 1, 'L'},
      {"3<>3", 0, 'L'},          {"3#4", 1, 'L'},             {".NOT. (1=2)", 1, 'L'},
      {"1<2 .AND. 2<1", 0, 'L'}, {"1<2 .or. 2<1", 1, 'L'},    {"FLAG", 1, 'L'},
      {"DELETED()", 0, 'L'},     {"BORN = CTOD('19800229')", 1, 'L'},
      {"5 .AND. .T.", -1, 0},     {"5.AND..T.", -1, 0},
  };
  for (const Case& c : cases) {
    uint8_t type = 0;
    std::string value = Eval(c.text, &type);
    // Type 0 marks cases that parse but fail when evaluated; their -1 is not used.
    if (c.type == 0) {
      EXPECT_EQ(value, "<fail>") << c.text;
      continue;
    }
    // Has to stop the test here: "<parse>" has seven bytes, too few for the copy of eight below.
    ASSERT_EQ(type, c.type) << c.text;
    if (c.type == 'N') {
      double number;
      std::memcpy(&number, value.data(), 8);
      EXPECT_DOUBLE_EQ(number, c.value) << c.text;
    } else {
      // A logical is the value byte and then a zero byte.
      EXPECT_EQ(value, std::string(1, char(c.value)) + '\0') << c.text;
    }
  }
}

TEST_F(KeyExpressionTest, TypeErrorsAndOverflow) {
  // These texts all parse; types and argument counts are checked during evaluation, so SUBSTR with
  // two arguments fails only there.
  struct Case {
    const char* text;
    uint16_t error;
  } cases[] = {
      {"IIF(DELETED(),'a',1)", 727}, {"NAME+1", 727},   {"BORN+BORN", 727}, {".T.+.T.", 727},
      {"NAME*NAME", 727},            {"NOTES", 727},    {"SUBSTR('A',1)", 727},
      {"UPPER(1)", 727},             {".T.=.T.", 727},  {"STR(1,200)", 726},
      {".NOT. .T. = .F.", 727},
  };
  for (const Case& c : cases) {
    db::LastDbError = 0;
    uint8_t type = 0;
    EXPECT_EQ(Eval(c.text, &type), "<fail>") << c.text;
    // A failed evaluation leaves 0xFF as the type.
    EXPECT_EQ(type, 0xFF) << c.text;
    EXPECT_EQ(db::LastDbError, c.error) << c.text;
  }
  // A value too long for the buffer: repeated concatenation.
  std::string text = "STR(1,100)";
  // Eleven pieces of 100 characters make a value of 1100.
  for (int i = 0; i < 10; ++i) text += "+STR(1,100)";
  db::LastDbError = 0;
  EXPECT_EQ(Eval(text.c_str()), "<fail>");
  EXPECT_EQ(db::LastDbError, 726);
  db::LastDbError = 0;
  EXPECT_EQ(EvaluateKeyExpression(nullptr, 0), nullptr);
  EXPECT_EQ(db::LastDbError, 722);
}

TEST_F(KeyExpressionTest, ComparisonsFollowTheKeyCompareSwitch) {
  EXPECT_EQ(Eval("'abc'='ABC'"), std::string("\0\0", 2));
  EXPECT_EQ(Eval("'b'$'ABC'"), std::string("\0\0", 2));
  db::SetKeyCompareExact(false);
  EXPECT_EQ(Eval("'abc'='ABC'"), std::string("\1\0", 2));
  // $ still asks the first byte to match exactly.
  EXPECT_EQ(Eval("'b'$'ABC'"), std::string("\0\0", 2));
  // The b matches exactly at the second character, and after it C matches c because case is now
  // ignored.
  EXPECT_EQ(Eval("'bC'$'AbcD'"), std::string("\1\0", 2));
}

TEST_F(KeyExpressionTest, EvaluationRestoresTheCurrentArea) {
  uint8_t* code = nullptr;
  // Parsed while PEOPLE is current, which fixes its area in the code. OTHER has no NAME field, so
  // the value can come only from the stored area.
  int16_t length = ParseKeyExpression("NAME", &code);
  ASSERT_GT(length, 0);
  int16_t other = CreateAndOpen("OTHER", {Spec("X", 'C', 3)});
  ASSERT_NE(other, area);
  ASSERT_EQ(db::CurrentArea(), other);
  const uint8_t* value = EvaluateKeyExpression(code, length);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), 10), "Smith     ");
  EXPECT_EQ(db::CurrentArea(), other);
  db::DbFree(code);
}

}  // namespace
}  // namespace kelm::test
