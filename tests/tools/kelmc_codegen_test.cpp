// Image bytes that the compiler writes for each construct, checked by hand
// against the image layout: literals, operators, calls, line words,
// assignments, variables and rule records.
#include <gtest/gtest.h>

#include "core/builtin_catalog.h"
#include "core/image_format.h"
#include "kelmc_image_view.h"

namespace kelm::kelmc::testing {
namespace {

// Compiles small sources in process and compares the resulting bytes, as hexadecimal text, with
// tables written by hand. Expression cases pair a source with its expected code and go through
// TestCode, which wraps the expression in a one-rule program; the other tests read lines, rules,
// screens and variables from the view that CompileView returns. Variables are numbered in
// declaration order, so changing a declaration changes the expected operands. Multi-byte numbers
// are stored low byte first.
struct CodeCase {
  const char* source;
  const char* code;
};

// Declarations shared by the expression cases: x 0, y 1, s 2, t 3, a 4.
constexpr const char* kDeclarations = "number x, y\nstring s, t\nnumber a[10]\n";

// A refused source comes back as text beginning with "error: ", which matches no expected code, so
// the failed comparison shows the compiler's messages.
std::string TestCode(const std::string& expression) {
  const ImageView view = CompileView(std::string(kDeclarations) + "rule r\n  test " + expression + "\nend\n");
  if (!view.ok) return "error: " + view.errors;
  return Hex(view.rules.at(0).lines.at(0).code);
}

// 1C, 1D and 1E carry one, two and four bytes; other values take 1F and an eight-byte double. So
// 256 is 1D 00 01, and 4294967296, one past the four-byte range, becomes a double. Negative
// literals are doubles too, and -0 keeps its sign bit instead of shrinking to 1C 00.
TEST(KelmcLiterals, SmallestOpcodeThatHoldsTheValue) {
  const CodeCase cases[] = {
      {"0", "1C 00"},
      {"255", "1C FF"},
      {"256", "1D 00 01"},
      {"65535", "1D FF FF"},
      {"65536", "1E 00 00 01 00"},
      {"4294967295", "1E FF FF FF FF"},
      {"4294967296", "1F 00 00 00 00 00 00 F0 41"},
      {"-1", "1F 00 00 00 00 00 00 F0 BF"},
      {"-0", "1F 00 00 00 00 00 00 00 80"},
      {"0.5", "1F 00 00 00 00 00 00 E0 3F"},
      {"1e3", "1D E8 03"},
      {"0x1F", "1C 1F"},
      {"true", "1C 01"},
      {"FALSE", "1C 00"},
  };
  // The appended 00 ends the code of the line.
  for (const CodeCase& c : cases) EXPECT_EQ(TestCode(c.source), std::string(c.code) + " 00") << c.source;
}

// Operands come before their operator. In x + y * 2 the code loads x, y and 2, then 10 multiplies
// and 13 adds. 2 ^ 3 ^ 2 ends in 15 15, so the right-hand power is taken first, while x - y - 1
// subtracts from the left. Unary minus is zero minus the operand, taken after the power: -2 ^ 2 is
// 0 - 4.
TEST(KelmcExpressions, PostfixCodeWithPrecedenceAndOperandKinds) {
  // Number variables load with 17 and string ones with 18; number elements use 19, after their
  // index code. A field carries the number of its work area variable, or FF FF when no @ is given,
  // and then its name up to a 00.
  const CodeCase cases[] = {
      {"x + y * 2", "17 00 00 17 01 00 1C 02 10 13"},
      {"(x + y) * 2", "17 00 00 17 01 00 13 1C 02 10"},
      {"x - y - 1", "17 00 00 17 01 00 14 1C 01 14"},
      {"x / 4", "17 00 00 1C 04 11"},
      {"2 ^ 3 ^ 2", "1C 02 1C 03 1C 02 15 15"},
      {"-x", "1C 00 17 00 00 14"},
      {"-2 ^ 2", "1C 00 1C 02 1C 02 15 14"},
      {"not x = 1", "17 00 00 1C 01 0B 0F"},
      {"x < 1 or y >= 2 and x <> y",
       "17 00 00 1C 01 07 17 01 00 1C 02 0A 17 00 00 17 01 00 0C 0D 0E"},
      {"x <= y", "17 00 00 17 01 00 08"},
      {"x > y", "17 00 00 17 01 00 09"},
      // Comparisons of strings take the string opcodes.
      {"s = t", "18 02 00 18 03 00 05"},
      {"s <> t", "18 02 00 18 03 00 06"},
      {"s < \"b\"", "18 02 00 1B 62 00 01"},
      {"s <= t", "18 02 00 18 03 00 02"},
      {"s > t", "18 02 00 18 03 00 03"},
      {"s >= t", "18 02 00 18 03 00 04"},
      {"s + t = \"ab\"", "18 02 00 18 03 00 12 1B 61 62 00 05"},
      {"s = \"\\x01\\\"\\\\\u00e9\\n\"", "18 02 00 1B 01 22 5C 82 0A 00 05"},
      // Built-ins: arguments in order, then 22 and the number.
      {"LEN(s) > 3", "18 02 00 16 79 00 1C 03 09"},
      {"mid(s, 1, 2) = t", "18 02 00 1C 01 1C 02 16 80 00 18 03 00 05"},
      {"ARSUM(a, 0, 9)", "22 04 00 1C 00 1C 09 16 0A 00"},
      {"DBAPPEND()", "16 1E 00"},
      {"NOT(x)", "17 00 00 16 83 00"},
      {"not (x)", "17 00 00 0F"},
      {"TRUE()", "16 B3 00"},
      {"IIF(x > 1, 2, 3)", "17 00 00 1C 01 09 1C 02 1C 03 16 6C 00"},
      {"DBSEEK(s) + DBSEEK(x)", "18 02 00 16 3A 00 17 00 00 16 3A 00 13"},
      // Elements and database fields.
      {"a[x + 1] = 3", "17 00 00 1C 01 13 19 04 00 1C 03 0B"},
      {"#AGE > 18", "20 FF FF 41 47 45 00 1C 12 09"},
      {"$NAME@x = \"Ann\"", "21 00 00 4E 41 4D 45 00 1B 41 6E 6E 00 05"},
  };
  for (const CodeCase& c : cases) EXPECT_EQ(TestCode(c.source), std::string(c.code) + " 00") << c.source;
}

// Every built-in of the run-time's table is callable by its name, with
// arguments of its kinds, and compiles to its own number.
TEST(KelmcExpressions, EveryBuiltinByName) {
  for (const core::BuiltinInfo& info : core::kBuiltinCatalog) {
    std::string call = std::string(info.name) + "(";
    for (size_t i = 0; i < info.args.size(); ++i) {
      if (i != 0) call += ", ";
      // Any kind other than 's' and 'a' is passed the number x.
      call += info.args[i] == 's' ? "s" : info.args[i] == 'a' ? "a" : "x";
    }
    call += ")";
    // Compared with a variable of the result's own kind, so that the call forms a valid test.
    const std::string compared = call + (info.result == 's' ? " = s" : " = x");
    const std::string code = TestCode(compared);
    // The same opcode 22 that appears as 16 in the tables, with the number low byte first. The
    // casts are needed because braces refuse narrowing.
    const Bytes number = {22, static_cast<uint8_t>(info.number), static_cast<uint8_t>(info.number >> 8)};
    EXPECT_NE(code.find(Hex(number)), std::string::npos) << compared << ": " << code;
  }
}

// Constants leave their value in the code, not a reference: LIMIT is 1D 2C 01, which is 300, and
// LOW is the double -300. The lower-case low finds LOW, so names match without regard to case.
TEST(KelmcExpressions, ConstantsAndKeepArea) {
  const ImageView view = CompileView(
      "const LIMIT = 300\nconst LOW = -LIMIT\nconst HELLO = \"hi\"\nconst ROW = 2\n"
      "number x\nstring s\n"
      "rule r\n"
      "  test x > LIMIT and x > low\n"
      "  and test s = HELLO\n"
      "  and test keeparea(#AGE@x) > 1\n"
      "end\n"
      "screen c\n  picture\n    |ab|\n  end\n"
      "  choice s at 0, ROW width 2 choices HELLO, \"ho\"\nend\n");
  ASSERT_TRUE(view.ok) << view.errors;
  const auto& lines = view.rules[0].lines;
  EXPECT_EQ(Hex(lines[0].code), "17 00 00 1D 2C 01 09 17 00 00 1F 00 00 00 00 00 C0 72 C0 09 0D 00");
  EXPECT_EQ(Hex(lines[1].code), "18 01 00 1B 68 69 00 05 00");
  // 35 keeps the work area on the select stack, 36 makes it current again.
  EXPECT_EQ(Hex(lines[2].code), "23 20 00 00 41 47 45 00 24 1C 01 09 00");
  // The same constants serve in a screen: ROW gives the second byte, 02, and HELLO the first
  // choice, 68 69 00. The choices end with one further 00.
  const Bytes& record = view.screens[0];
  EXPECT_EQ(Hex(record, image::kScreenHeaderSize + image::kScreenBodyHeaderSize + 4), "00 02 01 00 00 03 70 07 00 00 04 00 18 01 00 00 68 69 00 68 6F 00 00");
}

TEST(KelmcLines, LineWordsOperandsAndTheClosingEmptyLine) {
  const ImageView view = CompileView(
      "number x\n"
      "screen sc\n  picture\n    |a|\n  end\nend\n"
      "rule top\n"
      "    dialog sc\n"
      "    and menu sc\n"
      "    or print sc\n"
      "    help sc\n"
      "    display sc\n"
      "    call q\n"
      "    repeat q\n"
      "    restart top\n"
      "    forget q\n"
      "    call not q\n"
      "    cache on q\n"
      "    cache off q\n"
      "    test x\n"
      "    let x = 1\n"
      "    noop\n"
      "    empty\n"
      "    line 3, 2, 7\n"
      "    line 7, 20, 5\n"
      "    do DBBOTTOM()\n"
      "end\n"
      "rule q \"Q?\"\nend\n");
  ASSERT_TRUE(view.ok) << view.errors;
  struct Expected {
    uint16_t word, operand;
    const char* code;
  };
  // Rule operands are numbers in declaration order, so q is 1 and top is 0. A do line shares the
  // word of let, with FF FF FF FF in the place of the target. The word of empty is 0, the same as
  // that of the closing line.
  const Expected expected[] = {
      {0x4021, 0, ""},     {0x4041, 0, ""},     {0x6061, 0, ""},  {0x4081, 0, ""},
      {0x40A1, 0, ""},     {0x40E7, 1, ""},     {0x4127, 1, ""},  {0x4147, 0, ""},
      {0x4167, 1, ""},     {0x4187, 1, ""},     {0x41A7, 1, ""},  {0x41C7, 1, ""},
      {0x40C6, 0, "17 00 00 00"}, {0x4106, 0, "17 00 00 1C 01 00"}, {0x4020, 0, "00"},
      {0x0000, 0, ""},     {0x4043, 0, "1C 07 00"}, {0x4287, 5, ""},
      {0x4106, 0, "FF FF FF FF 16 20 00 00"},
      {0x0000, 0, ""},     // closing line
  };
  const RuleView& top = view.rules.at(0);
  // Stops the test on a wrong count, since the loop indexes both lists.
  ASSERT_EQ(top.lines.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(top.lines[i].word, expected[i].word) << "line " << i;
    EXPECT_EQ(top.lines[i].operand, expected[i].operand) << "line " << i;
    EXPECT_EQ(Hex(top.lines[i].code), expected[i].code) << "line " << i;
  }
  // A rule without lines is stored without lines, so it is asked.
  EXPECT_TRUE(view.rules.at(1).lines.empty());
  // Stored names include their ending zero; the explicit length keeps it, where a plain literal
  // would stop before it.
  EXPECT_EQ(view.rules.at(1).name, std::string("Q?\0", 3));
}

TEST(KelmcLines, ConnectivesMakeOrBranchesThatTheLastRealLineCanOpen) {
  const ImageView view = CompileView("rule r\n  test 1\n  or test 2\nend\n");
  ASSERT_TRUE(view.ok) << view.errors;
  const auto& lines = view.rules.at(0).lines;
  ASSERT_EQ(lines.size(), 3u);
  // 0x4000 >> 13 is 2, for the first line as for and; or gives 3.
  EXPECT_EQ(lines[0].word >> 13, 2);
  EXPECT_EQ(lines[1].word >> 13, 3);
  EXPECT_EQ(lines[2].word, 0);   // the OR branch of the last real line has a successor
}

// The low byte of the flags is the number given in the source, so 0x0A05 is 5 plus the bits of
// cache and cached true. cached false sets 0x0400. A rule without quoted text is stored under its
// identifier.
TEST(KelmcRules, RecordHeaderCarriesStatusFlagsAndName) {
  const ImageView view = CompileView(
      "main second\n"
      "rule first \"Is it so?\" cache cached true flags 5\nend\n"
      "rule second cached false\n  call first\nend\n");
  ASSERT_TRUE(view.ok) << view.errors;
  // main names a rule declared after it and is resolved to that rule's number.
  EXPECT_EQ(view.main_rule, 1);
  EXPECT_EQ(view.rules[0].number, 0);
  EXPECT_EQ(view.rules[0].flags, 0x0A05);
  EXPECT_EQ(view.rules[0].name, std::string("Is it so?\0", 10));
  EXPECT_EQ(view.rules[1].flags, 0x0400);
  EXPECT_EQ(view.rules[1].name, std::string("second\0", 7));
  // The whole record of the first rule: N, number, flags, n, name.
  const Bytes expected_head = {0, 0, 0, 0, 0x05, 0x0A, 10};
  // The first rule record begins at byte 12 of this image.
  const size_t rules_at = 6 + 2 + 2 + 2;
  EXPECT_EQ(Bytes(view.image.begin() + rules_at, view.image.begin() + rules_at + 7), expected_head);
}

// A plain variable or field is followed directly by the value. An array target names the array,
// then gives the element's own code with its 00, then the value: a[1, 2] = x is 19 02 00, 1C 01 1C
// 02 19 02 00 00, 17 00 00 00. String elements use 1A instead of 19.
TEST(KelmcAssignments, TargetLayoutsForEveryKind) {
  const char* declarations = "number x\nstring s\nnumber a[3, 4]\nstring b[5]\nnumber area\n";
  const CodeCase cases[] = {
      {"x = 2", "17 00 00 1C 02 00"},
      {"s = \"hi\"", "18 01 00 1B 68 69 00 00"},
      {"a[1, 2] = x", "19 02 00 1C 01 1C 02 19 02 00 00 17 00 00 00"},
      {"b[x] = s", "1A 03 00 17 00 00 1A 03 00 00 18 01 00 00"},
      {"#AGE = 42", "20 FF FF 41 47 45 00 1C 2A 00"},
      {"$NAME@area = s", "21 04 00 4E 41 4D 45 00 18 01 00 00"},
  };
  for (const CodeCase& c : cases) {
    const ImageView view = CompileView(std::string(declarations) + "rule r\n  let " + c.source + "\nend\n");
    ASSERT_TRUE(view.ok) << c.source << "\n" << view.errors;
    EXPECT_EQ(view.rules[0].lines[0].word, 0x4106) << c.source;
    EXPECT_EQ(Hex(view.rules[0].lines[0].code), c.code) << c.source;
  }
}

// A record is eleven bytes: the kind (02 number, 01 string), three dimensions of two bytes with 0
// for unused ones, the attribute word and the variable's number. So 0x0102 appears as 02 01, and
// cube ends in 02 00.
TEST(KelmcVariables, RecordsInDeclarationOrderWithDimensionsAndAttributeWord) {
  const ImageView view = CompileView("number x attr 0x0102\nstring grid[3, 4], cube[2, 3, 4]\nrule r\nend\n");
  ASSERT_TRUE(view.ok) << view.errors;
  ASSERT_EQ(view.variables.size(), 3u);
  EXPECT_EQ(Hex(view.variables[0]), "02 00 00 00 00 00 00 02 01 00 00");
  EXPECT_EQ(Hex(view.variables[1]), "01 03 00 04 00 00 00 00 00 01 00");
  EXPECT_EQ(Hex(view.variables[2]), "01 02 00 03 00 04 00 00 00 02 00");
}

TEST(KelmcImage, StandaloneFileIsImageThenTrailer) {
  ImageView view = CompileView("rule r\nend\n");
  ASSERT_TRUE(view.ok);
  // The rule record starts after 01 00; its last part is 02 72 00, the length and the name r with
  // its zero.
  EXPECT_EQ(Hex(view.image), "4B 56 FF FF FF FF 00 00 00 00 01 00 00 00 00 00 00 00 02 72 00 00 00");
  // A copy, so that the trailer is appended to the file's bytes and not to the view's image.
  Bytes file = view.image;
  AppendTrailer(0x12345, &file);
  // The last four bytes hold 0x12345, low byte first.
  EXPECT_EQ(Hex(Bytes(file.end() - 8, file.end())), "00 00 00 00 45 23 01 00");
}

}  // namespace
}  // namespace kelm::kelmc::testing
