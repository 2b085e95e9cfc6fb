// The parsed form of a Kelm source file: declarations, rules with their
// lines, screens with their pictures and fields, and expression trees.
#ifndef KELM_TOOLS_KELMC_AST_H_
#define KELM_TOOLS_KELMC_AST_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/kelmc/lexer.h"

namespace kelm::kelmc {

enum class ExprKind : uint8_t {
  kNone, kNumber, kString, kName, kElement, kField, kCall, kUnary, kBinary,
  kKeepArea,   // the work area current before the operand is current again after it
};

struct Expr {
  ExprKind kind = ExprKind::kNone;
  Pos pos;
  double number = 0;
  std::string text;        // string bytes, name, field name or operator
  bool string_field = false;   // kField: '$' rather than '#'
  std::string area;        // kField: the number variable naming the work area, if any
  Pos area_pos;
  std::vector<Expr> args;  // indices, call arguments or operands
};

enum class LineKind : uint8_t {
  kScreen, kTest, kAssign, kRuleRef, kNoop, kEmpty, kRaw,
  kDo,   // an assignment that stores nothing: the expression runs for its effects
};

struct Line {
  Pos pos;
  LineKind kind = LineKind::kNoop;
  unsigned connective = 2;
  unsigned type = 0, subtype = 0;
  std::string ref;   // screen or rule name
  Pos ref_pos;
  Expr target;       // kAssign
  Expr expr;         // kTest, kAssign, kRaw with code
  uint16_t operand = 0;   // kRaw of types 1 and 7
};

struct VarDecl {
  std::string name;
  Pos pos;
  uint8_t type = 0;
  uint16_t dims[3] = {0, 0, 0};
  int dim_count = 0;
  uint16_t attributes = 0;
};

struct Rule {
  std::string name;
  Pos pos;
  std::string stored_name;   // code page 437 bytes, without the zero
  uint8_t status = 0;
  uint8_t flags_low = 0;
  std::vector<Line> lines;
};

struct Field {
  Pos pos;
  uint8_t kind = 0;
  Expr expr;          // the target or, for output fields, the expression
  int column = 0, row = 0, width = 0, height = 1, decimals = 0;
  int highlight = -1, normal = -1;   // -1: the defaults
  uint16_t flags = 0;
  std::vector<std::string> choices;
  bool has_width = false;
};

struct Region {
  Pos pos;
  int column = 0, row = 0, width = 1, height = 1, attribute = 7;
};

struct Screen {
  std::string name;
  Pos pos;
  int column = 0, row = 0;
  int attribute = 0x07;
  bool blink = false;
  std::vector<std::u32string> picture;
  std::vector<Pos> picture_pos;
  bool has_picture = false;
  std::vector<std::u32string> colour_map;
  std::vector<Pos> colour_map_pos;
  std::vector<std::pair<char32_t, uint8_t>> keys;
  std::vector<Region> regions;
  std::vector<Field> fields;
};

struct Program {
  std::string main_rule;
  Pos main_pos;
  std::vector<VarDecl> variables;
  std::vector<Rule> rules;
  std::vector<Screen> screens;
};

// Parses the tokens; errors go to *diag and the statement is skipped.
Program Parse(const std::vector<Token>& tokens, Diagnostics* diag);

}  // namespace kelm::kelmc

#endif  // KELM_TOOLS_KELMC_AST_H_
