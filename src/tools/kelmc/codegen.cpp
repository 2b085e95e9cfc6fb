// Code generator: resolves names, checks kinds and writes the application
// image (variables, rules with their lines and bytecode, screen records).
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "convert/ascii.h"
#include "convert/little_endian.h"
#include "core/builtin_catalog.h"
#include "tools/kelmc/ast.h"
#include "tools/kelmc/cp437.h"
#include "core/image_format.h"
#include "tools/kelmc/kelmc.h"

namespace kelm::kelmc {
namespace {

using Bytes = std::vector<uint8_t>;

// Room for `bytes` more bytes at the end of out: where they start.
uint8_t* Grow(Bytes* out, size_t bytes) {
  // The new bytes start as zeros. The returned pointer holds only until out grows again, so it has
  // to be written through at once and not kept.
  out->resize(out->size() + bytes);
  return out->data() + out->size() - bytes;
}
// The cast keeps the low 16 bits, so 65537 would go out as 1. Counts and lengths that can outgrow
// a word are therefore checked where they arise, and the reported error makes Compile drop the
// image.
void PutWord(Bytes* out, uint32_t value) { convert::WriteLe16(Grow(out, 2), static_cast<uint16_t>(value)); }
void PutLong(Bytes* out, uint32_t value) { convert::WriteLe32(Grow(out, 4), value); }
// No length is stored: a reader finds the end at the zero byte, so a zero inside the text would
// end it early.
void PutText(Bytes* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}
// Overwrites two bytes that are already in out, for values known only after later parts have been
// written. The caller makes sure that at + 2 lies within the buffer.
void SetWord(Bytes* out, size_t at, uint32_t value) {
  convert::WriteLe16(out->data() + at, static_cast<uint16_t>(value));
}

// kError means the expression has no usable kind. Checks that receive it stay silent and pass it
// on, so one mistake does not set off a chain of follow-up messages.
enum class Kind : uint8_t { kError, kNumber, kString };

constexpr unsigned kMenuLine = 2;      // screen line kind of a menu
constexpr size_t kStringMax = 80;      // characters a string variable keeps

// A kError would read as "a number" here, so callers sort it out before they build a message.
const char* KindName(Kind kind) { return kind == Kind::kString ? "a string" : "a number"; }

// Pushes a number literal with the smallest opcode that holds it exactly.
void PutNumber(Bytes* out, double value) {
  // Negative zero equals its floor, so without the signbit test it would go out as a plain 0 and
  // lose its sign. Negative numbers and fractions fail this test and take the double form;
  // infinity passes it but exceeds the limits below and ends there too.
  const bool whole = value == std::floor(value) && !std::signbit(value);
  // The opcode sets the size: 255 takes a byte operand, 256 a word, 65536 a long, and 4294967296
  // or 0.5 the full eight bytes of a double.
  if (whole && value <= 255) {
    out->push_back(image::kOpByte);
    out->push_back(static_cast<uint8_t>(value));
  } else if (whole && value <= 65535) {
    out->push_back(image::kOpWord);
    PutWord(out, static_cast<uint32_t>(value));
  } else if (whole && value <= 4294967295.0) {
    out->push_back(image::kOpLong);
    PutLong(out, static_cast<uint32_t>(value));
  } else {
    out->push_back(image::kOpDouble);
    convert::WriteLeDouble(Grow(out, 8), value);
  }
}

// Walks the parsed program once and appends the image in file order. Expression code goes into a
// separate buffer first, because its length word stands in front of it. Errors do not stop the
// walk, so one run can report many of them; the bytes written meanwhile may be wrong and count
// only if diag_ ends up without errors.
class Generator {
 public:
  // The program is held by reference and must outlive the generator. image_offset is where the
  // image will start in the finished file; the screen headers need it for their absolute
  // positions.
  Generator(const Program& program, Diagnostics* diag, uint32_t image_offset)
      : program_(program), diag_(diag), image_offset_(image_offset) {}

  bool Run(Bytes* image) {
    // Names come first because a line may refer to a rule or screen that is declared further down.
    Declare();
    const uint16_t main_rule = MainRule();
    image->assign(image::kMagic, image::kMagic + 6);
    PutWord(image, main_rule);
    PutWord(image, static_cast<uint32_t>(program_.variables.size()));
    // A variable takes its place in the program as its slot number, and bytecode refers to it by
    // that number. Reordering the variables changes the operands throughout the code.
    for (size_t slot = 0; slot < program_.variables.size(); ++slot) {
      const VarDecl& var = program_.variables[slot];
      image->push_back(var.type);
      for (uint16_t dim : var.dims) PutWord(image, dim);
      PutWord(image, var.attributes);
      PutWord(image, static_cast<uint32_t>(slot));
    }
    PutWord(image, static_cast<uint32_t>(program_.rules.size()));
    for (size_t number = 0; number < program_.rules.size(); ++number) RuleRecord(program_.rules[number], number, image);
    PutWord(image, static_cast<uint32_t>(program_.screens.size()));
    for (const Screen& screen : program_.screens) ScreenRecord(screen, image);
    // Positions in the file are stored as 32-bit values, so the offset, the image and the trailer
    // together must stay within that range.
    if (!diag_->HasErrors() && image->size() > 0xFFFFFFFFull - image_offset_ - image::kTrailerSize)
      diag_->Error(Pos{1, 1}, "the application image is too large");
    // diag_ is shared with the tokenizer and the parser, so an error from those stages makes the
    // result false as well, even when this walk found nothing wrong.
    return !diag_->HasErrors();
  }

 private:
  // ---- Names ---------------------------------------------------------------

  template <typename Item>
  void DeclareAll(const std::vector<Item>& items, const char* what, std::unordered_map<std::string, size_t>* names,
                  size_t limit) {
    for (size_t i = 0; i < items.size(); ++i) {
      // emplace leaves an existing entry alone, so a repeated name keeps pointing at its first
      // declaration and the message can say where that is. Folding the name makes lookups use the
      // same form as declarations.
      const auto [it, fresh] = names->emplace(Folded(items[i].name), i);
      if (!fresh)
        diag_->Error(items[i].pos, std::string(what) + " '" + items[i].name + "' is already declared " +
                                       diag_->Where(items[it->second].pos, items[i].pos));
      // Testing for equality reports the excess once, at the first item too many, instead of at
      // each one after it. With a limit of 65535 the last accepted index is 65534, and the count
      // still fits its word.
      if (i == limit) diag_->Error(items[i].pos, std::string("too many ") + what + "s");
    }
  }

  void Declare() {
    // Variables get the smaller limit because their slot word has 15 bits for the number; the
    // disassembler masks it with 7FFFh.
    DeclareAll(program_.variables, "variable", &variables_, 32767);
    DeclareAll(program_.rules, "rule", &rules_, 65535);
    DeclareAll(program_.screens, "screen", &screens_, 65535);
  }

  // Returns a pointer into program_.variables, or null for an unknown name. VariableNumber depends
  // on that, as it gets the number from the pointer's distance to the start of the vector.
  const VarDecl* FindVariable(const std::string& name) const {
    const auto it = variables_.find(Folded(name));
    return it == variables_.end() ? nullptr : &program_.variables[it->second];
  }
  // Takes only pointers from FindVariable, after the null check; a copy of the declaration would
  // give a meaningless distance.
  uint16_t VariableNumber(const VarDecl* var) const {
    return static_cast<uint16_t>(var - program_.variables.data());
  }

  // The number of a rule or screen; reports an unknown name.
  uint16_t Lookup(const std::unordered_map<std::string, size_t>& names, const std::string& name, Pos pos,
                  const char* what) {
    const auto it = names.find(Folded(name));
    if (it != names.end()) return static_cast<uint16_t>(it->second);
    diag_->Error(pos, std::string("unknown ") + what + " '" + name + "'");
    // Zero is a placeholder that lets the walk go on. The error just reported keeps it from
    // reaching a finished image, but callers that index with it must still check that the list is
    // not empty.
    return 0;
  }

  uint16_t MainRule() {
    if (program_.rules.empty()) {
      diag_->Error(program_.main_rule.empty() ? Pos{1, 1} : program_.main_pos, "the application has no rules");
      return 0;
    }
    // With no main rule named, the first rule is the main one. An unknown name also gives 0, which
    // is a valid index here because the empty list was handled above.
    const uint16_t main = program_.main_rule.empty() ? 0 : Lookup(rules_, program_.main_rule, program_.main_pos, "rule");
    const Rule& rule = program_.rules[main];
    if (rule.lines.empty())
      diag_->Warning(rule.pos, "the main rule '" + rule.name + "' has no lines; the run starts with nothing to do");
    return main;
  }

  // ---- Expressions ---------------------------------------------------------

  Kind Need(Kind got, Kind wanted, Pos pos, const std::string& context) {
    // An earlier error passes through without a second message. A kind other than kError from here
    // means that the operand fits.
    if (got == Kind::kError || got == wanted) return got;
    diag_->Error(pos, std::string(KindName(wanted)) + " is needed " + context + ", not " + KindName(got));
    return Kind::kError;
  }

  // A variable, element or field as a value (also the code of a target).
  Kind Reference(const Expr& e, Bytes* out) {
    if (e.kind == ExprKind::kField) {
      // The length check comes before any output, so a refused field leaves the buffer as it was.
      if (e.text.size() > 10) {
        diag_->Error(e.pos, "a database field name is at most 10 characters");
        return Kind::kError;
      }
      uint16_t area = image::kCurrentArea;
      if (!e.area.empty()) {
        const VarDecl* var = FindVariable(e.area);
        // The area operand is a bare variable number with no room for indices, which is why an
        // array element cannot serve as the work area.
        if (var == nullptr || var->type != image::kVarNumber || var->dim_count != 0) {
          diag_->Error(e.area_pos, var == nullptr ? "unknown variable '" + e.area + "'"
                                                  : "the work area must be a plain number variable");
          return Kind::kError;
        }
        area = VariableNumber(var);
      }
      // The layout is opcode, area word, then the name with its zero. The kind comes from the way
      // the field is written in the source, as the fields of a database are not known at this
      // point.
      out->push_back(e.string_field ? image::kOpFieldString : image::kOpFieldNumber);
      PutWord(out, area);
      PutText(out, e.text);
      return e.string_field ? Kind::kString : Kind::kNumber;
    }
    const VarDecl* var = FindVariable(e.text);
    if (var == nullptr) {
      diag_->Error(e.pos, "unknown variable '" + e.text + "'");
      return Kind::kError;
    }
    const bool is_string = var->type == image::kVarString;
    if (e.kind == ExprKind::kName) {
      // An array name without indices has no value of its own. It is accepted solely as an array
      // argument of a built-in, and Call handles that case without coming here.
      if (var->dim_count != 0) {
        diag_->Error(e.pos, "'" + e.text + "' is an array: give its indices in [ ]");
        return Kind::kError;
      }
      out->push_back(is_string ? image::kOpStringVar : image::kOpNumberVar);
    } else {
      if (var->dim_count == 0) {
        diag_->Error(e.pos, "'" + e.text + "' is not an array");
        return Kind::kError;
      }
      if (static_cast<int>(e.args.size()) != var->dim_count) {
        diag_->Error(e.pos, "'" + e.text + "' has " + std::to_string(var->dim_count) + " dimension" +
                                (var->dim_count == 1 ? "" : "s") + ", not " + std::to_string(e.args.size()));
        return Kind::kError;
      }
      bool ok = true;
      // Need stands before the && so that the remaining indices are still checked after one has
      // failed. The index code goes out in source order, ahead of the element opcode that uses it.
      for (const Expr& index : e.args)
        ok = Need(Value(index, out), Kind::kNumber, index.pos, "as an index") != Kind::kError && ok;
      if (!ok) return Kind::kError;
      out->push_back(is_string ? image::kOpStringElement : image::kOpNumberElement);
    }
    // For names and elements alike the code now ends in one opcode and this word. Assignment
    // counts on those three closing bytes.
    PutWord(out, VariableNumber(var));
    return is_string ? Kind::kString : Kind::kNumber;
  }

  Kind Call(const Expr& e, Bytes* out) {
    std::string upper = e.text;
    // The catalog is searched by the upper-case name, so source may write a built-in in any mix of
    // ASCII cases.
    for (char& c : upper) c = convert::UpperAscii(c);
    const core::BuiltinInfo* info = core::FindBuiltin(upper);
    if (info == nullptr) {
      diag_->Error(e.pos, "unknown built-in '" + e.text + "'");
      return Kind::kError;
    }
    if (e.args.size() != info->args.size()) {
      diag_->Error(e.pos, std::string(info->name) + " takes " + std::to_string(info->args.size()) + " argument" +
                              (info->args.size() == 1 ? "" : "s") + ", not " + std::to_string(e.args.size()));
      return Kind::kError;
    }
    bool ok = true;
    for (size_t i = 0; i < e.args.size(); ++i) {
      const Expr& arg = e.args[i];
      // The catalog gives one letter per argument: 'a' wants an array variable, 'v' takes a number
      // or a string, 's' wants a string, and other letters want a number.
      const char kind = info->args[i];
      const std::string context = "as argument " + std::to_string(i + 1) + " of " + std::string(info->name);
      if (kind == 'a') {
        // An array is passed as a reference to the variable, not as a value, so the argument must
        // be a bare name. An element such as a[1] is refused here even though its variable is an
        // array.
        const VarDecl* var = arg.kind == ExprKind::kName ? FindVariable(arg.text) : nullptr;
        if (var == nullptr || var->dim_count == 0) {
          diag_->Error(arg.pos, "an array variable is needed " + context);
          ok = false;
          continue;
        }
        out->push_back(image::kOpVarRef);
        PutWord(out, VariableNumber(var));
        continue;
      }
      const Kind got = Value(arg, out);
      if (kind == 'v') ok = got != Kind::kError && ok;
      else ok = Need(got, kind == 's' ? Kind::kString : Kind::kNumber, arg.pos, context) != Kind::kError && ok;
    }
    if (!ok) return Kind::kError;
    // The arguments have been pushed from left to right by now. The opcode carries just the number
    // of the built-in, so the argument count has to match the catalog exactly.
    out->push_back(image::kOpBuiltin);
    PutWord(out, info->number);
    return info->result == 's' ? Kind::kString : Kind::kNumber;
  }

  Kind Binary(const Expr& e, Bytes* out) {
    // Both sides are compiled before either result is looked at, so errors in both are reported.
    // The left value is pushed first, which matters for operators such as "-" and "/".
    const Kind left = Value(e.args[0], out);
    const Kind right = Value(e.args[1], out);
    if (left == Kind::kError || right == Kind::kError) return Kind::kError;
    struct Op {
      std::string_view symbol;
      // Zero can mark a missing string form because opcode 0 ends the code and so cannot be an
      // operator.
      uint8_t numbers, strings;   // opcode for number operands, for string operands (0: none)
      bool truth;                 // result is a truth value
    };
    static constexpr Op kOps[] = {
        {"or", image::kOpOr, 0, true},           {"and", image::kOpAnd, 0, true},
        {"=", image::kOpEqual, image::kOpStrEqual, true},
        {"<>", image::kOpNotEqual, image::kOpStrNotEqual, true},
        {"<", image::kOpLess, image::kOpStrLess, true},
        {"<=", image::kOpLessEqual, image::kOpStrLessEqual, true},
        {">", image::kOpGreater, image::kOpStrGreater, true},
        {">=", image::kOpGreaterEqual, image::kOpStrGreaterEqual, true},
        {"+", image::kOpAdd, image::kOpConcat, false},  {"-", image::kOpSubtract, 0, false},
        {"*", image::kOpMultiply, 0, false},            {"/", image::kOpDivide, 0, false},
        {"^", image::kOpPower, 0, false},
    };
    for (const Op& op : kOps) {
      if (op.symbol != e.text) continue;
      if (left != right) {
        diag_->Error(e.pos, "'" + e.text + "' needs two numbers or two strings, not " + KindName(left) + " and " +
                                KindName(right));
        return Kind::kError;
      }
      if (left == Kind::kString && op.strings == 0) {
        diag_->Error(e.pos, "'" + e.text + "' needs numbers, not strings");
        return Kind::kError;
      }
      out->push_back(left == Kind::kString ? op.strings : op.numbers);
      // Comparisons give a number even for strings: "a" < "b" is a number, while "a" + "b" uses
      // the concat opcode and stays a string.
      return op.truth || left == Kind::kNumber ? Kind::kNumber : Kind::kString;
    }
    diag_->Error(e.pos, "unknown operator '" + e.text + "'");
    return Kind::kError;
  }

  Kind Value(const Expr& e, Bytes* out) {
    switch (e.kind) {
      // An absent expression yields kError without a message of its own.
      case ExprKind::kNone: return Kind::kError;
      case ExprKind::kNumber: PutNumber(out, e.number); return Kind::kNumber;
      case ExprKind::kString:
        out->push_back(image::kOpString);
        PutText(out, e.text);
        return Kind::kString;
      case ExprKind::kName:
      case ExprKind::kElement:
      case ExprKind::kField: return Reference(e, out);
      case ExprKind::kCall: return Call(e, out);
      case ExprKind::kUnary: {
        // There is no negate opcode in use here, so minus subtracts from zero. The zero must be
        // pushed before the operand: -5 becomes byte 0, byte 5, subtract.
        if (e.text == "-") PutNumber(out, 0);
        if (Need(Value(e.args[0], out), Kind::kNumber, e.args[0].pos, "after '" + e.text + "'") == Kind::kError)
          return Kind::kError;
        out->push_back(e.text == "-" ? image::kOpSubtract : image::kOpNot);
        return Kind::kNumber;
      }
      case ExprKind::kBinary: return Binary(e, out);
      case ExprKind::kKeepArea: {
        // The two area opcodes enclose the whole inner expression and must stay paired. The kind
        // is that of the inner expression, whose value remains the result.
        out->push_back(image::kOpPushArea);
        const Kind kind = Value(e.args[0], out);
        out->push_back(image::kOpPopArea);
        return kind;
      }
    }
    return Kind::kError;
  }

  // ---- Rules ---------------------------------------------------------------

  void Code(Pos pos, const Bytes& code, Bytes* out) {
    // The length word in front of the code is what lets a reader step over it, so longer code
    // cannot be stored. Writing goes on after the error because the image is dropped anyway.
    if (code.size() > 0xFFFF) diag_->Error(pos, "this code is longer than 65535 bytes");
    PutWord(out, static_cast<uint32_t>(code.size()));
    out->insert(out->end(), code.begin(), code.end());
  }

  void Assignment(const Line& line, Bytes* code) {
    const Expr& target = line.target;
    Bytes target_code;
    // The target is compiled into its own buffer because an element needs that code rearranged
    // before the value follows.
    const Kind kind = Reference(target, &target_code);
    if (kind == Kind::kError) return;
    // An element's code starts with its kind and variable, then the target
    // code that addresses it; variables and fields are their own header.
    if (target.kind == ExprKind::kElement) {
      // The last three bytes are the element opcode and its variable number. For v3[2] the result
      // is element 3, byte 2, element 3, end, and after that the value's code with its own end.
      code->assign(target_code.end() - 3, target_code.end());
      code->insert(code->end(), target_code.begin(), target_code.end());
      code->push_back(image::kOpEnd);
    } else {
      *code = target_code;
    }
    // The value must have the kind of the target, since the target's opcode already fixes what
    // will be stored.
    Need(Value(line.expr, code), kind, line.expr.pos, "for this target");
    code->push_back(image::kOpEnd);
    // Only a literal has a length known at this stage. Database fields are left out, as the limit
    // of 80 belongs to string variables.
    if (kind == Kind::kString && line.expr.kind == ExprKind::kString && line.expr.text.size() > kStringMax &&
        target.kind != ExprKind::kField)
      diag_->Warning(line.expr.pos, "the text has " + std::to_string(line.expr.text.size()) +
                                        " characters; a string variable keeps the first 80");
  }

  void LineRecord(const Line& line, Bytes* out) {
    if (line.kind == LineKind::kEmpty) {
      // An empty line is the zero word alone. A reader that meets it expects neither an operand
      // nor a code length after it.
      PutWord(out, 0);
      return;
    }
    PutWord(out, image::LineWord(line.type, line.subtype, line.connective));
    Bytes code;
    switch (line.kind) {
      case LineKind::kScreen: {
        const uint16_t screen = Lookup(screens_, line.ref, line.ref_pos, "screen");
        // The range check covers a program without screens, where Lookup has reported the name and
        // returned 0.
        if (line.subtype == kMenuLine && screen < program_.screens.size())
          CheckMenu(program_.screens[screen], line.ref_pos);
        PutWord(out, screen);
        return;
      }
      case LineKind::kRuleRef: PutWord(out, Lookup(rules_, line.ref, line.ref_pos, "rule")); return;
      case LineKind::kTest:
        Need(Value(line.expr, &code), Kind::kNumber, line.expr.pos, "as a test");
        code.push_back(image::kOpEnd);
        break;
      case LineKind::kAssign: Assignment(line, &code); break;
      case LineKind::kDo:
        // These four bytes stand where an assignment has its target. The kind says that nothing is
        // stored, and a reader steps over the three filler bytes, so the length of this header
        // matters. The value may be of either kind.
        code = {image::kTargetNothing, 0xFF, 0xFF, 0xFF};
        Value(line.expr, &code);
        code.push_back(image::kOpEnd);
        break;
      case LineKind::kNoop: code.push_back(image::kOpEnd); break;
      case LineKind::kRaw:
        // The line type alone decides whether an operand word or code follows, which is why the
        // subtype and connective are passed as zeros. The operand goes out as written, without a
        // check that such a rule or screen exists.
        if (image::LineHasOperand(image::LineWord(line.type, 0, 0))) {
          PutWord(out, line.operand);
          return;
        }
        // Without an expression the code is a lone end opcode, because even empty code has to
        // finish with one.
        if (line.expr.kind != ExprKind::kNone) Value(line.expr, &code);
        code.push_back(image::kOpEnd);
        break;
      case LineKind::kEmpty: break;
    }
    Code(line.pos, code, out);
  }

  // A menu stores its choice into the target of field 0 and moves among the
  // item fields after it.
  void CheckMenu(const Screen& screen, Pos pos) {
    size_t items = 0;
    // Counting starts at 1 since field 0 holds the target of the choice. An item in field 0 gets
    // its own warning, and then the count is not reported as well.
    for (size_t i = 1; i < screen.fields.size(); ++i) items += screen.fields[i].kind == image::kMenuItemField;
    if (!screen.fields.empty() && screen.fields[0].kind == image::kMenuItemField)
      diag_->Warning(pos, "field 0 of menu screen '" + screen.name +
                              "' is an item; a menu stores its choice into the target of field 0");
    else if (items == 0)
      diag_->Warning(pos, "menu screen '" + screen.name + "' has no item fields after its field 0");
  }

  void RuleRecord(const Rule& rule, size_t number, Bytes* out) {
    if (rule.lines.empty() && rule.stored_name == rule.name)
      diag_->Warning(rule.pos, "rule '" + rule.name + "' has no lines and no question text: it asks its own name");
    // The closing empty line is counted too: three source lines give 4, and a rule without lines
    // gives 0 and has no closing line. This is how 65534 lines reach the limit of the word.
    const size_t lines = rule.lines.empty() ? 0 : rule.lines.size() + 1;
    if (lines > 0xFFFF) diag_->Error(rule.pos, "a rule has at most 65534 lines");
    PutWord(out, static_cast<uint32_t>(lines));
    PutWord(out, static_cast<uint32_t>(number));
    // The status fills the high byte and the low flags fill the other: status 12h with flags 34h
    // is stored as 1234h.
    PutWord(out, static_cast<uint32_t>(rule.status) << 8 | rule.flags_low);
    // The length byte includes the closing zero, so a three-letter name is stored as 4.
    out->push_back(static_cast<uint8_t>(rule.stored_name.size() + 1));
    PutText(out, rule.stored_name);
    for (const Line& line : rule.lines) LineRecord(line, out);
    if (lines != 0) PutWord(out, 0);   // closing empty line
  }

  // ---- Screens -------------------------------------------------------------

  // Run-length encodes one pass over the rectangle: bytes above 80h always as
  // runs, other bytes as runs when three or more repeat.
  static void EncodePass(const Bytes& cells, int width, int height, Bytes* out) {
    // Runs stop at the end of a row even if the next row goes on with the same byte, because the
    // decoder refuses a run that crosses a row.
    for (int row = 0; row < height; ++row) {
      const uint8_t* cell = cells.data() + static_cast<size_t>(row) * width;
      int i = 0;
      while (i < width) {
        int run = 1;
        while (i + run < width && run < image::kMaxRun && cell[i + run] == cell[i]) ++run;
        // A byte above 80h on its own would be read back as a run length, so it needs the run form
        // even when it occurs once. Two equal low bytes take two bytes either way and stay
        // literal. "AAAB" becomes 83 41 42.
        if (cell[i] > image::kRunFlag || run >= 3) {
          out->push_back(static_cast<uint8_t>(image::kRunFlag + run));
          out->push_back(cell[i]);
        } else {
          out->insert(out->end(), run, cell[i]);
        }
        i += run;
      }
    }
  }

  bool Picture(const Screen& screen, int* width, Bytes* chars, Bytes* attrs) {
    if (!screen.has_picture) {
      diag_->Error(screen.pos, "the screen has no picture");
      return false;
    }
    // The checks from here to the size test return at once, since the cell buffers cannot be laid
    // out without a valid size. Later mistakes in single cells only clear ok, so that several can
    // be reported together.
    const int height = static_cast<int>(screen.picture.size());
    size_t widest = 0;
    for (const std::u32string& row : screen.picture) widest = std::max(widest, row.size());
    *width = static_cast<int>(std::min<size_t>(widest, 1000));
    if (height == 0 || widest == 0) {
      diag_->Error(screen.picture_pos[0], "the picture is empty");
      return false;
    }
    if (widest > 80 || height > 25 || screen.column + *width > 80 || screen.row + height > 25) {
      diag_->Error(screen.picture_pos[0], "the picture (" + std::to_string(widest) + " x " + std::to_string(height) +
                                              ") does not fit on the 80 x 25 screen at column " +
                                              std::to_string(screen.column) + ", row " + std::to_string(screen.row));
      return false;
    }
    // Starting with blanks pads the rows that are shorter than the widest one. Cells that no
    // colour map or region touches keep the screen's own attribute.
    chars->assign(static_cast<size_t>(*width) * height, ' ');
    attrs->assign(chars->size(), static_cast<uint8_t>(screen.attribute));
    bool ok = true;
    for (int r = 0; r < height; ++r) {
      const std::u32string& row = screen.picture[r];
      for (size_t c = 0; c < row.size(); ++c) {
        // A tab is refused before the table is asked, as it would stand for one cell here but look
        // wider in the source.
        const int byte = row[c] == '\t' ? -1 : UnicodeToCp437(row[c]);
        if (byte < 0) {
          diag_->Error(Shifted(screen.picture_pos[r], 1 + static_cast<int>(c)),
                       "character has no code page 437 form");
          ok = false;
          continue;
        }
        (*chars)[static_cast<size_t>(r) * *width + c] = static_cast<uint8_t>(byte);
      }
    }
    // Fewer rows than the picture are allowed, and the uncovered cells keep their attribute. The
    // position at index height belongs to the first row too many.
    if (screen.colour_map.size() > static_cast<size_t>(height)) {
      diag_->Error(screen.colour_map_pos[height], "the colour map has more rows than the picture");
      return false;
    }
    for (size_t r = 0; r < screen.colour_map.size(); ++r) {
      const std::u32string& row = screen.colour_map[r];
      const Pos pos = screen.colour_map_pos[r];
      if (row.size() > static_cast<size_t>(*width)) {
        diag_->Error(pos, "the colour map row is wider than the picture");
        return false;
      }
      for (size_t c = 0; c < row.size(); ++c) {
        // A blank stands for the screen's attribute unless the source defines a key for the blank
        // itself, because the loop below may still replace this value.
        int attribute = row[c] == ' ' ? screen.attribute : -1;
        for (const auto& [key, value] : screen.keys)
          if (key == row[c]) attribute = value;   // the last definition of a key holds
        if (attribute < 0) {
          std::string key;
          AppendUtf8(row[c], &key);
          diag_->Error(Shifted(pos, 1 + static_cast<int>(c)), "no key '" + key + "' in the colour map");
          ok = false;
          continue;
        }
        (*attrs)[r * *width + c] = static_cast<uint8_t>(attribute);
      }
    }
    // Regions are applied after the colour map and in source order, so a region overrides the map
    // and a later region wins where two overlap.
    for (const Region& region : screen.regions) {
      if (region.column + region.width > *width || region.row + region.height > height) {
        diag_->Error(region.pos, "the region lies outside the picture");
        ok = false;
        continue;
      }
      for (int r = region.row; r < region.row + region.height; ++r)
        for (int c = region.column; c < region.column + region.width; ++c)
          (*attrs)[static_cast<size_t>(r) * *width + c] = static_cast<uint8_t>(region.attribute);
    }
    return ok;
  }

  void FieldRecord(const Screen& screen, const Field& field, Bytes* out) {
    // Field positions are relative to the screen's corner, while the record stores absolute ones:
    // a field at column 5 on a screen at column 10 is stored as 15.
    const int column = screen.column + field.column;
    const int row = screen.row + field.row;
    if (column + field.width > 80 || row + field.height > 25) {
      diag_->Error(field.pos, "the field does not fit on the 80 x 25 screen");
      // Nothing is written for this field although the screen's field count includes it. The error
      // keeps that mismatch from leaving the compiler.
      return;
    }
    out->push_back(static_cast<uint8_t>(column));
    out->push_back(static_cast<uint8_t>(row));
    // Sizes are stored less one, so a width of 80 goes out as 79, and the disassembler adds the
    // one back.
    out->push_back(static_cast<uint8_t>(field.width - 1));
    out->push_back(static_cast<uint8_t>(field.height - 1));
    out->push_back(static_cast<uint8_t>(field.decimals));
    out->push_back(field.kind);
    // A negative attribute means that none was given. The highlight then falls back to a fixed
    // value and the normal one to the screen's attribute.
    out->push_back(static_cast<uint8_t>(field.highlight >= 0 ? field.highlight : 0x70));
    out->push_back(static_cast<uint8_t>(field.normal >= 0 ? field.normal : screen.attribute));
    PutWord(out, field.flags);
    // An item has no code part, not even a length word. A reader decides this by the kind byte and
    // must follow the same rule.
    if (field.kind == image::kMenuItemField) return;
    Bytes code;
    // An output field can show the value of a whole expression. The other kinds need something
    // that can be stored into, so they go through Reference, which handles variables, elements and
    // database fields.
    const Kind kind = field.kind == image::kOutputField ? Value(field.expr, &code) : Reference(field.expr, &code);
    if (field.kind == image::kRadioField) Need(kind, Kind::kNumber, field.expr.pos, "for a radio group");
    code.push_back(image::kOpEnd);
    Code(field.pos, code, out);
    if (field.kind != image::kChoiceField) return;
    for (const std::string& choice : field.choices) PutText(out, choice);
    // An empty text closes the list, so a choice that is itself empty would end it early.
    out->push_back(0);
  }

  void ScreenRecord(const Screen& screen, Bytes* image) {
    const size_t start = image->size();
    int width = 0;
    Bytes chars, attrs;
    // A failed picture does not end the record: the fields are still compiled so that their errors
    // show up in the same run.
    const bool picture = Picture(screen, &width, &chars, &attrs);
    const int height = static_cast<int>(screen.picture.size());
    if (screen.fields.size() > static_cast<size_t>(image::kMaxFields))
      diag_->Error(screen.fields[image::kMaxFields].pos, "a screen has at most 128 fields");
    image->insert(image->end(), image::kMagic, image::kMagic + 6);
    // The zero fill gives the name its terminator and holds room for the two length words, which
    // are filled in at the end when the size is known.
    image->resize(start + image::kScreenHeaderSize, 0);
    std::memcpy(image->data() + start + image::kHeaderNameAt, screen.name.data(), screen.name.size());
    // The position counts from the start of the file, not of the image: with the image at 1000h
    // and the record 200h into it, the header says 1200h.
    PutLongAt(image, start + image::kHeaderFilePositionAt, image_offset_ + static_cast<uint32_t>(start));
    image->push_back(image::kScreenFormat);
    image->push_back(static_cast<uint8_t>(screen.column));
    image->push_back(static_cast<uint8_t>(screen.row));
    image->push_back(static_cast<uint8_t>(picture ? width - 1 : 0));
    image->push_back(static_cast<uint8_t>(picture ? height - 1 : 0));
    PutWord(image, static_cast<uint32_t>(screen.fields.size()));
    PutWord(image, screen.blink ? 1 : 0);
    image->resize(image->size() + 7, 0);
    if (picture) {
      // Characters come first, then attributes, as two separate passes of the same width and
      // height. The decoder relies on that order.
      EncodePass(chars, width, height, image);
      EncodePass(attrs, width, height, image);
    }
    for (const Field& field : screen.fields) FieldRecord(screen, field, image);
    // The length covers the header too, since start was taken before the magic went out.
    const size_t length = image->size() - start;
    if (length > 0xFFFF) {
      diag_->Error(screen.pos, "the screen record is longer than 65535 bytes");
      return;
    }
    SetWord(image, start + image::kHeaderReadLengthAt, static_cast<uint32_t>(length));
    SetWord(image, start + image::kHeaderStoredLengthAt, static_cast<uint32_t>(length));
  }

  // The low word goes first to give the little-endian order: 00012345h is stored as the words
  // 2345h and 0001h.
  static void PutLongAt(Bytes* out, size_t at, uint32_t value) {
    SetWord(out, at, value & 0xFFFF);
    SetWord(out, at + 2, value >> 16);
  }

  const Program& program_;
  Diagnostics* diag_;
  uint32_t image_offset_;
  std::unordered_map<std::string, size_t> variables_, rules_, screens_;
};

}  // namespace

// Runs the stages over one shared Diagnostics. Code is generated even after parse errors, so name
// and kind errors appear in the same report. On failure the image is left empty; the messages are
// set either way, as a successful run may have warnings. counts may be null.
bool Compile(std::string_view file_name, std::string_view source, uint32_t image_offset,
             std::vector<uint8_t>* image, std::string* messages, const SourceReader& reader,
             MessageCounts* counts) {
  // The mark is removed before Diagnostics sees the source, so that positions and tokens refer to
  // the same text.
  if (source.starts_with("\xEF\xBB\xBF")) source.remove_prefix(3);   // a UTF-8 byte order mark
  Diagnostics diag(file_name, source);
  const std::vector<Token> tokens = TokenizeWithIncludes(&diag, reader);
  const Program program = Parse(tokens, &diag);
  image->clear();
  const bool ok = Generator(program, &diag, image_offset).Run(image) && !diag.HasErrors();
  if (!ok) image->clear();
  *messages = diag.Text();
  if (counts != nullptr) *counts = MessageCounts{diag.ErrorCount(), diag.WarningCount()};
  return ok;
}

// ASCII bytes, line ends among them, pass through unchanged. The rest grow to more than one byte
// each, so the reserved size is a starting point and not a limit.
std::string Cp437SourceToUtf8(std::string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (char c : text) {
    if (static_cast<uint8_t>(c) < 0x80) utf8.push_back(c);
    else AppendUtf8(Cp437ToUnicode(static_cast<uint8_t>(c)), &utf8);
  }
  return utf8;
}

// The offset must be the last four bytes of the file, because that is where the disassembler
// starts. Nothing may be appended after it.
void AppendTrailer(uint32_t image_offset, std::vector<uint8_t>* file) {
  PutLong(file, 0);
  PutLong(file, image_offset);
}

}  // namespace kelm::kelmc
