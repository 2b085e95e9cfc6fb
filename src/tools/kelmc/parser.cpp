// Parser of Kelm source: statements line by line, expressions by
// precedence. A statement with an error is reported and skipped.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "tools/kelmc/ast.h"
#include "tools/kelmc/cp437.h"
#include "core/image_format.h"

namespace kelm::kelmc {
namespace {

// Counted by Deeper() for 'not', unary minus, '^', parentheses, call arguments and array indexes.
// These are the places where the expression functions call themselves again, so the limit bounds
// the stack they use.
constexpr int kMaxNesting = 100;   // deepest expression accepted
constexpr int kMaxNodes = 2000;    // operators and operands of one expression

// A failed statement sets `failed_`: the parse functions return at once and
// the statement is skipped up to its line end.
class Parser {
 public:
  // The tokens are held by reference and must outlive the parser. The list must end with kEnd,
  // because Run stops only there and Peek and Next rely on a last token.
  Parser(const std::vector<Token>& tokens, Diagnostics* diag) : tokens_(tokens), diag_(diag) {}

  // Takes one top-level statement at a time until kEnd. A block statement reads its own lines up
  // to 'end' and recovers from errors inside it, so only a failure still pending on return skips a
  // line here. The program is returned after errors too, with the failed parts left out.
  Program Run() {
    while (Peek().kind != Tok::kEnd) {
      failed_ = false;
      TopStatement();
      if (failed_) SkipLine();
    }
    return std::move(program_);
  }

 private:
  // ---- Token access --------------------------------------------------------

  const Token& Peek(size_t ahead = 0) const {
    const size_t i = pos_ + ahead;
    // Looking past the end gives the last token again, so lookahead needs no bounds check at the
    // callers.
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  const Token& Next() {
    const Token& t = Peek();
    // The last token is not stepped over, so Peek keeps returning kEnd however often a failing
    // statement calls Next.
    if (pos_ < tokens_.size() - 1) ++pos_;
    return t;
  }
  bool IsWord(const Token& t, std::string_view word) const {
    // Only the token is folded; `word` must be given in lower case.
    return t.kind == Tok::kName && Folded(t.text) == word;
  }
  bool IsSymbol(const Token& t, std::string_view symbol) const {
    return t.kind == Tok::kSymbol && t.text == symbol;
  }
  bool AcceptWord(std::string_view word) {
    if (!IsWord(Peek(), word)) return false;
    Next();
    return true;
  }
  bool AcceptSymbol(std::string_view symbol) {
    if (!IsSymbol(Peek(), symbol)) return false;
    Next();
    return true;
  }
  static bool IsReserved(std::string_view folded) {
    return folded == "and" || folded == "or" || folded == "not" || folded == "true" || folded == "false";
  }

  void Fail(Pos pos, const std::string& message) {
    // Just the first error of a statement is reported. The failures that follow from it find
    // failed_ set and stay silent.
    if (!failed_) diag_->Error(pos, message);
    failed_ = true;
  }
  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Tok::kEnd: return "end of file";
      case Tok::kNewline: return "end of line";
      case Tok::kName: return "'" + t.text + "'";
      case Tok::kNumber: return "a number";
      case Tok::kString: return "a string";
      case Tok::kRow: return "a picture row";
      case Tok::kKeyChar: return "a key character";
      case Tok::kSymbol: return "'" + t.text + "'";
    }
    return "?";
  }
  // Blames the current token, so it must be called before that token is consumed.
  void Expected(const std::string& what) { Fail(Peek().pos, "expected " + what + ", found " + Describe(Peek())); }

  void ExpectWord(std::string_view word) {
    // Does nothing once the statement has failed. Callers can therefore write a row of
    // expectations without a check after each one.
    if (!failed_ && !AcceptWord(word)) Expected("'" + std::string(word) + "'");
  }
  void ExpectSymbol(std::string_view symbol) {
    if (!failed_ && !AcceptSymbol(symbol)) Expected("'" + std::string(symbol) + "'");
  }
  void ExpectEndOfLine() {
    if (failed_) return;
    if (Peek().kind != Tok::kNewline) {
      Expected("end of line");
      return;
    }
    Next();
  }
  void SkipLine() {
    while (Peek().kind != Tok::kNewline && Peek().kind != Tok::kEnd) Next();
    // The newline is consumed as well, and failed_ is cleared, so the next statement starts fresh.
    // A statement that runs over several lines within brackets is skipped whole, since it has no
    // newline tokens inside.
    if (Peek().kind == Tok::kNewline) Next();
    failed_ = false;
  }
  void SkipBlankLines() {
    while (Peek().kind == Tok::kNewline) Next();
  }

  // A name that is not a reserved word.
  bool Name(std::string* name, Pos* pos, const char* what) {
    // On failure nothing is consumed and *name and *pos keep their values.
    if (failed_) return false;
    const Token& t = Peek();
    if (t.kind != Tok::kName || IsReserved(Folded(t.text))) {
      Expected(what);
      return false;
    }
    *name = t.text;
    *pos = t.pos;
    Next();
    return true;
  }

  // The value of a name declared with "const", or null.
  const Token* Constant(const Token& t) const {
    if (t.kind != Tok::kName) return nullptr;
    // The lookup happens while parsing, so a constant counts only from its declaration on; before
    // that its name is taken as an ordinary name.
    const auto it = constants_.find(Folded(t.text));
    return it == constants_.end() ? nullptr : &it->second;
  }
  const Token* NumberConstant(const Token& t) const {
    const Token* value = Constant(t);
    return value != nullptr && value->kind == Tok::kNumber ? value : nullptr;
  }

  // An integer in [low, high], optionally negative: a number or a constant.
  bool Integer(int64_t low, int64_t high, int* out, const char* what) {
    if (failed_) return false;
    // Taken before the sign, so that a range error points at the '-' and not at the digits after
    // it.
    const Pos pos = Peek().pos;
    const bool negative = AcceptSymbol("-");
    const Token* number = NumberConstant(Peek());
    if (number == nullptr && Peek().kind == Tok::kNumber) number = &Peek();
    if (number == nullptr) {
      Expected(what);
      return false;
    }
    Next();
    const double value = negative ? -number->number : number->number;
    // The range is checked on the double, before the conversion to int, which is undefined for
    // values that do not fit. With the range 0 to 79, both 80 and 12.5 (floor 12) are refused.
    if (value != std::floor(value) || value < static_cast<double>(low) || value > static_cast<double>(high)) {
      Fail(pos, std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
                    std::to_string(high));
      return false;
    }
    *out = static_cast<int>(value);
    return true;
  }

  // ---- Top level -----------------------------------------------------------

  void TopStatement() {
    const Token& t = Peek();
    if (t.kind == Tok::kNewline) {
      Next();
      return;
    }
    if (AcceptWord("main")) {
      if (!program_.main_rule.empty()) {
        Fail(t.pos, "the main rule is already given");
        return;
      }
      Name(&program_.main_rule, &program_.main_pos, "a rule name");
      if (failed_) program_.main_rule.clear();
      ExpectEndOfLine();
    } else if (IsWord(t, "number") || IsWord(t, "string")) {
      Variables();
    } else if (AcceptWord("const")) {
      ConstantDeclaration();
    } else if (AcceptWord("rule")) {
      RuleBlock(t.pos);
    } else if (AcceptWord("screen")) {
      ScreenBlock(t.pos);
    } else {
      Fail(t.pos, "expected 'main', 'const', 'number', 'string', 'rule' or 'screen', found " + Describe(t));
    }
  }

  // Variables and constants share their names; a name is declared once.
  bool FreshName(const std::string& name, Pos pos) {
    // Names are compared folded, so `Total` and `TOTAL` clash. Variables are added one by one, so
    // a repeat within a single declaration is found too.
    const std::string folded = Folded(name);
    if (constants_.count(folded) != 0) {
      Fail(pos, "'" + name + "' is already declared as a constant");
      return false;
    }
    for (const VarDecl& var : program_.variables) {
      if (Folded(var.name) != folded) continue;
      Fail(pos, "'" + name + "' is already declared as a variable " + diag_->Where(var.pos, pos));
      return false;
    }
    return true;
  }

  void ConstantDeclaration() {
    std::string name;
    Pos pos;
    if (!Name(&name, &pos, "a constant name") || !FreshName(name, pos)) return;
    ExpectSymbol("=");
    if (failed_) return;
    // A copy, because the value may be replaced by that of another constant and have its sign
    // changed.
    Token value = Peek();
    const bool negative = AcceptSymbol("-");
    if (negative) value = Peek();
    if (const Token* constant = Constant(value)) value = *constant;
    // After a '-' only a number will do, be it written out or the value of a number constant.
    if (value.kind != Tok::kNumber && (negative || value.kind != Tok::kString)) {
      Expected("a number or a string");
      return;
    }
    Next();
    // With `const low = -5` the stored token holds -5, and `const high = -low` then stores 5.
    if (negative) value.number = -value.number;
    ExpectEndOfLine();
    // Stored only once the line has ended properly; a failed declaration leaves the name free.
    if (!failed_) constants_.emplace(Folded(name), value);
  }

  void Variables() {
    const uint8_t type = IsWord(Next(), "number") ? image::kVarNumber : image::kVarString;
    do {
      VarDecl var;
      var.type = type;
      if (!Name(&var.name, &var.pos, "a variable name") || !FreshName(var.name, var.pos)) return;
      if (AcceptSymbol("[")) {
        do {
          int dim = 0;
          // Tested before the size is stored, as dims has room for three.
          if (var.dim_count == 3) {
            Fail(Peek().pos, "an array has at most three dimensions");
            return;
          }
          if (!Integer(1, 65535, &dim, "a dimension")) return;
          var.dims[var.dim_count++] = static_cast<uint16_t>(dim);
        } while (AcceptSymbol(","));
        // The run-time holds an array in one block below 4 GB, 8 bytes an element.
        uint64_t elements = 1;
        for (int d = 0; d < var.dim_count; ++d) elements *= var.dims[d];
        // 536870911 elements take 4294967288 bytes and pass; one more makes 4294967296 and is
        // refused. The product is formed in 64 bits, where three dimensions of 65535 times 8 still
        // fit.
        if (elements * 8 >= UINT32_MAX) {
          Fail(var.pos, "an array of more than 536870911 elements is too large for the run-time");
          return;
        }
        ExpectSymbol("]");
      }
      if (AcceptWord("attr")) {
        int attributes = 0;
        if (!Integer(0, 65535, &attributes, "an attribute word")) return;
        var.attributes = static_cast<uint16_t>(attributes);
      }
      if (failed_) return;
      // Each variable is stored as soon as it is complete, so those before a faulty one in the
      // same declaration remain declared.
      program_.variables.push_back(var);
    } while (AcceptSymbol(","));
    ExpectEndOfLine();
  }

  // Lines until "end"; a line that starts a top-level statement ends the block
  // with an error about the missing "end".
  bool BlockEnded(Pos block_pos, const char* what) {
    // Called before each line of a block. False means that a line of the body stands next; true
    // means that the block is over, whether through 'end', the end of the source or a missing
    // 'end'.
    SkipBlankLines();
    if (Peek().kind == Tok::kEnd) {
      Fail(block_pos, std::string(what) + " has no 'end'");
      return true;
    }
    if (AcceptWord("end")) {
      ExpectEndOfLine();
      return true;
    }
    static constexpr std::string_view kTopWords[] = {"rule", "screen", "main", "const", "number", "string"};
    bool top = false;
    for (std::string_view word : kTopWords) top = top || IsWord(Peek(), word);
    if (top) {
      Fail(block_pos, std::string(what) + " has no 'end'");
      // The word that starts the next statement has not been consumed. With failed_ left set, the
      // caller would skip that line and lose the header of the next block.
      failed_ = false;
      return true;
    }
    return false;
  }

  // ---- Rules ---------------------------------------------------------------

  void RuleBlock(Pos pos) {
    Rule rule;
    rule.pos = pos;
    const bool named = Name(&rule.name, &rule.pos, "a rule name");
    // The name in the source is also the stored one unless a string follows: `rule ask
    // "Continue?"` is referred to as ask and stored as "Continue?".
    rule.stored_name = rule.name;
    while (!failed_ && Peek().kind != Tok::kNewline) {
      const Token& t = Peek();
      if (t.kind == Tok::kString) {
        rule.stored_name = Next().text;
        if (rule.stored_name.size() > 254) Fail(t.pos, "a rule's name is at most 254 bytes");
      } else if (AcceptWord("cache")) {
        rule.status |= image::kStatusCacheSwitch;
      } else if (AcceptWord("cached")) {
        // Both bits are cleared first, so when 'cached' is given twice the last one holds and the
        // two are not combined.
        rule.status &= static_cast<uint8_t>(~(image::kStatusCachedTrue | image::kStatusCachedFalse));
        if (AcceptWord("true")) rule.status |= image::kStatusCachedTrue;
        else if (AcceptWord("false")) rule.status |= image::kStatusCachedFalse;
        else Expected("'true' or 'false'");
      } else if (AcceptWord("flags")) {
        int flags = 0;
        if (Integer(0, 255, &flags, "the flags byte")) rule.flags_low = static_cast<uint8_t>(flags);
      } else {
        Expected("a question text, 'cache', 'cached', 'flags' or end of line");
      }
    }
    ExpectEndOfLine();
    if (failed_) {
      // A bad header skips only its own line. The body is still read up to 'end', otherwise each
      // of its lines would be reported as an unknown top-level statement.
      SkipLine();
    }
    while (!BlockEnded(rule.pos, "rule")) {
      failed_ = false;
      RuleLine(&rule);
      if (failed_) SkipLine();
    }
    if (named) program_.rules.push_back(std::move(rule));   // else the body was only checked
  }

  void RuleLine(Rule* rule) {
    // Reads an optional connective, then the word that decides the kind of line. Failures in the
    // middle need no return of their own, because FinishLine discards a failed line.
    Line line;
    line.pos = Peek().pos;
    bool has_connective = true;
    if (AcceptWord("and")) line.connective = image::kConnectiveAnd;
    else if (AcceptWord("or")) line.connective = image::kConnectiveOr;
    else has_connective = false;
    if (line.connective == image::kConnectiveOr && rule->lines.empty()) {
      Fail(line.pos, "the first line of a rule cannot begin with 'or'");
      return;
    }
    const Token& t = Peek();
    static constexpr std::string_view kScreenWords[] = {"dialog", "menu", "print", "help", "display"};
    // The subtype is the position in the list counted from 1: dialog is 1, menu 2, print 3, help 4
    // and display 5. The order of the words must therefore not change.
    for (unsigned kind = 1; kind <= 5; ++kind) {
      if (!IsWord(t, kScreenWords[kind - 1])) continue;
      Next();
      line.kind = LineKind::kScreen;
      line.type = image::kLineScreen;
      line.subtype = kind;
      Name(&line.ref, &line.ref_pos, "a screen name");
      return FinishLine(rule, std::move(line));
    }
    if (AcceptWord("test")) {
      line.kind = LineKind::kTest;
      line.type = image::kLineExpression;
      line.subtype = image::kSubtypeTest;
      line.expr = Expression();
    } else if (AcceptWord("let")) {
      line.kind = LineKind::kAssign;
      line.type = image::kLineExpression;
      line.subtype = image::kSubtypeAssign;
      line.target = Target();
      ExpectSymbol("=");
      if (!failed_) line.expr = Expression();
    } else if (IsWord(t, "call") || IsWord(t, "repeat") || IsWord(t, "restart") || IsWord(t, "forget") ||
               IsWord(t, "cache")) {
      const std::string word = Folded(Next().text);
      line.kind = LineKind::kRuleRef;
      line.type = image::kLineRule;
      // 'not' is a reserved word and cannot be a rule's name, so `call not ready` has only one
      // reading.
      if (word == "call") line.subtype = AcceptWord("not") ? image::kSubtypeCallNot : image::kSubtypeCall;
      else if (word == "repeat") line.subtype = image::kSubtypeRepeat;
      else if (word == "restart") line.subtype = image::kSubtypeRestart;
      else if (word == "forget") line.subtype = image::kSubtypeForget;
      else if (AcceptWord("on")) line.subtype = image::kSubtypeCacheOn;
      else if (AcceptWord("off")) line.subtype = image::kSubtypeCacheOff;
      else Expected("'on' or 'off'");
      Name(&line.ref, &line.ref_pos, "a rule name");
    } else if (AcceptWord("do")) {
      line.kind = LineKind::kDo;
      // 'do' gets the same type and subtype as 'let'. Only the kind, and the target that is not
      // set, tell the two apart.
      line.type = image::kLineExpression;
      line.subtype = image::kSubtypeAssign;
      line.expr = Expression();
    } else if (AcceptWord("noop")) {
      line.kind = LineKind::kNoop;
      line.type = 0;
      line.subtype = 1;
    } else if (IsWord(t, "empty")) {
      if (has_connective) {
        Fail(line.pos, "an empty line takes no 'and' or 'or'");
        return;
      }
      Next();
      line.kind = LineKind::kEmpty;
      line.connective = 0;
    } else if (AcceptWord("line")) {
      RawLine(&line);
    } else {
      Fail(t.pos, "expected a line (dialog, menu, print, help, display, test, let, do, call, repeat, restart, "
                  "forget, cache, noop, empty, line), found " + Describe(t));
      return;
    }
    FinishLine(rule, std::move(line));
  }

  // Reads `line TYPE, SUBTYPE` with an optional third part. Types 1 and 7 take a plain 16-bit
  // number there, the others an expression.
  void RawLine(Line* line) {
    int type = 0, subtype = 0;
    line->kind = LineKind::kRaw;
    if (!Integer(0, 31, &type, "a line type")) return;
    ExpectSymbol(",");
    if (!Integer(0, 31, &subtype, "a subtype")) return;
    line->type = static_cast<unsigned>(type);
    line->subtype = static_cast<unsigned>(subtype);
    // The connective is part of the word, so it must have been read before this test.
    if (image::LineWord(line->type, line->subtype, line->connective) == 0) {
      Fail(line->pos, "this line word is 0, which marks an empty line: write 'empty'");
      return;
    }
    if (!AcceptSymbol(",")) return;
    if (type == 1 || type == 7) {
      int operand = 0;
      if (Integer(0, 65535, &operand, "an operand")) line->operand = static_cast<uint16_t>(operand);
    } else {
      line->expr = Expression();
    }
  }

  void FinishLine(Rule* rule, Line line) {
    ExpectEndOfLine();
    // Only lines read completely up to their end reach the rule.
    if (!failed_) rule->lines.push_back(std::move(line));
  }

  // ---- Expressions ---------------------------------------------------------

  Expr Expression() {
    // Both counts start anew, so the limits hold for one expression at a time. From here the
    // functions call each other from the loosest binding to the tightest: or, and, not,
    // comparison, + and -, * and /, unary minus, ^, operand. `1 + 2 * 3` becomes 1 + (2 * 3),
    // because Sum gets its right side from Product.
    depth_ = 0;
    nodes_ = 0;
    Expr e = OrExpr();
    return e;
  }

  // Every operator and operand counts, so that the trees stay small enough
  // for the recursive walks of the code generator.
  bool Counted() {
    // Primary counts each operand and Binary each two-sided operator: `a + b * 2` counts 5.
    if (++nodes_ > kMaxNodes) {
      Fail(Peek().pos, "expression too long");
      return false;
    }
    return true;
  }

  bool Deeper() {
    // A caller that gets true must lower depth_ again when its inner part is done. After a failure
    // it returns without doing so, and Expression sets the count back.
    if (++depth_ > kMaxNesting) {
      Fail(Peek().pos, "expression nested too deeply");
      return false;
    }
    return true;
  }

  Expr Binary(std::string op, Pos pos, Expr left, Expr right) {
    // The result is not needed: a failure sets failed_, which ends the loops of the callers.
    Counted();
    Expr e;
    e.kind = ExprKind::kBinary;
    e.pos = pos;
    e.text = std::move(op);
    e.args.push_back(std::move(left));
    e.args.push_back(std::move(right));
    return e;
  }

  Expr OrExpr() {
    Expr left = AndExpr();
    // Each pass makes the tree so far the left operand, so `a or b or c` groups as (a or b) or c.
    // The loops in AndExpr, Sum and Product group the same way.
    while (!failed_ && IsWord(Peek(), "or")) {
      const Pos pos = Next().pos;
      left = Binary("or", pos, std::move(left), AndExpr());
    }
    return left;
  }

  Expr AndExpr() {
    Expr left = NotExpr();
    while (!failed_ && IsWord(Peek(), "and")) {
      const Pos pos = Next().pos;
      left = Binary("and", pos, std::move(left), NotExpr());
    }
    return left;
  }

  // A name directly followed by "(" is a call, also for the built-ins whose
  // names are reserved words (AND, OR, NOT, TRUE, FALSE).
  bool IsCallAhead() const {
    const Token& name = Peek();
    const Token& paren = Peek(1);
    // The parenthesis must touch the name: `not(a)` is a call and `not (a)` the operator. With
    // 'not' at column 5, the call needs its "(" at column 8. The line is compared as well, since
    // line breaks within brackets leave no token.
    return name.kind == Tok::kName && IsSymbol(paren, "(") && paren.pos.line == name.pos.line &&
           paren.pos.column == name.pos.column + static_cast<int>(name.text.size());
  }

  Expr NotExpr() {
    // 'not' takes a whole comparison as its operand, so `not a = b` means not (a = b).
    if (!IsWord(Peek(), "not") || IsCallAhead()) return Comparison();
    Expr e;
    e.kind = ExprKind::kUnary;
    e.pos = Next().pos;
    e.text = "not";
    if (!Deeper()) return e;
    e.args.push_back(NotExpr());
    --depth_;
    return e;
  }

  static bool IsComparison(const Token& t) {
    return t.kind == Tok::kSymbol &&
           (t.text == "=" || t.text == "<>" || t.text == "<" || t.text == "<=" || t.text == ">" || t.text == ">=");
  }

  Expr Comparison() {
    Expr left = Sum();
    if (failed_ || !IsComparison(Peek())) return left;
    // This may stay a reference while Sum moves on, since the token list does not change during
    // the parse.
    const Token& op = Next();
    Expr e = Binary(op.text, op.pos, std::move(left), Sum());
    // `a < b < c` would compare a truth value with c, so it is refused instead of being grouped to
    // the left.
    if (!failed_ && IsComparison(Peek())) Fail(Peek().pos, "comparisons cannot be chained; use 'and'");
    return e;
  }

  Expr Sum() {
    Expr left = Product();
    while (!failed_ && (IsSymbol(Peek(), "+") || IsSymbol(Peek(), "-"))) {
      const Token& op = Next();
      left = Binary(op.text, op.pos, std::move(left), Product());
    }
    return left;
  }

  Expr Product() {
    Expr left = Unary();
    while (!failed_ && (IsSymbol(Peek(), "*") || IsSymbol(Peek(), "/"))) {
      const Token& op = Next();
      left = Binary(op.text, op.pos, std::move(left), Unary());
    }
    return left;
  }

  Expr Unary() {
    if (!IsSymbol(Peek(), "-")) return Power();
    const Pos pos = Next().pos;
    // A minus before a literal number is folded into it. Not so when '^' follows: `-2^2` has to
    // mean -(2^2) = -4, so the minus stays an operator around the power.
    if (Peek().kind == Tok::kNumber && !IsSymbol(Peek(1), "^")) {
      Expr e;
      e.kind = ExprKind::kNumber;
      e.pos = pos;
      e.number = -Next().number;
      return e;
    }
    Expr e;
    e.kind = ExprKind::kUnary;
    e.pos = pos;
    e.text = "-";
    if (!Deeper()) return e;
    e.args.push_back(Unary());
    --depth_;
    return e;
  }

  Expr Power() {
    Expr base = Primary();
    if (failed_ || !IsSymbol(Peek(), "^")) return base;
    const Pos pos = Next().pos;
    if (!Deeper()) return base;
    // The right side goes through Unary, which permits a sign, as in `2^-1`, and groups to the
    // right: `2^3^2` is 2^(3^2) = 512.
    Expr e = Binary("^", pos, std::move(base), Unary());
    --depth_;
    return e;
  }

  // Reads one operand. The order of the tests matters: true and false, then constants, come before
  // the general name, and each gives way to a call when "(" directly follows the name.
  Expr Primary() {
    Expr e;
    if (failed_ || !Counted()) return e;
    const Token& t = Peek();
    e.pos = t.pos;
    if (t.kind == Tok::kNumber) {
      e.kind = ExprKind::kNumber;
      e.number = Next().number;
    } else if (t.kind == Tok::kString) {
      e.kind = ExprKind::kString;
      e.text = Next().text;
    } else if ((IsWord(t, "true") || IsWord(t, "false")) && !IsCallAhead()) {
      e.kind = ExprKind::kNumber;
      e.number = IsWord(Next(), "true") ? 1 : 0;
    } else if (IsSymbol(t, "(")) {
      Next();
      if (!Deeper()) return e;
      // Parentheses leave no node of their own; the inner expression takes the place of e.
      e = OrExpr();
      --depth_;
      ExpectSymbol(")");
    } else if (IsSymbol(t, "#") || IsSymbol(t, "$")) {
      e = FieldRef();
    } else if (const Token* constant = IsCallAhead() ? nullptr : Constant(t)) {
      // The constant's value is copied into the tree, so nothing after the parser sees the
      // constant's name.
      e.kind = constant->kind == Tok::kNumber ? ExprKind::kNumber : ExprKind::kString;
      e.number = constant->number;
      e.text = constant->text;
      Next();
    } else if (IsWord(t, "keeparea") && IsSymbol(Peek(1), "(")) {
      e.kind = ExprKind::kKeepArea;
      Next();
      Next();
      if (!Deeper()) return e;
      e.args.push_back(OrExpr());
      --depth_;
      ExpectSymbol(")");
    } else if (t.kind == Tok::kName && (!IsReserved(Folded(t.text)) || IsCallAhead())) {
      // Reserved words get here only as calls such as `AND(`. For other names a blank before the
      // "(" makes no difference, as the check below looks at the next token only.
      e.text = Next().text;
      if (IsSymbol(Peek(), "(")) {
        e.kind = ExprKind::kCall;
        Next();
        if (!Deeper()) return e;
        // A call may have no arguments, whereas the index list below needs at least one
        // expression.
        if (!AcceptSymbol(")")) {
          do {
            e.args.push_back(OrExpr());
          } while (!failed_ && AcceptSymbol(","));
          ExpectSymbol(")");
        }
        --depth_;
      } else if (IsSymbol(Peek(), "[")) {
        e.kind = ExprKind::kElement;
        Next();
        if (!Deeper()) return e;
        do {
          e.args.push_back(OrExpr());
        } while (!failed_ && AcceptSymbol(","));
        ExpectSymbol("]");
        --depth_;
      } else {
        e.kind = ExprKind::kName;
      }
    } else if (IsWord(t, "not")) {
      // Reached in cases such as `a = not b`, where 'not' stands on the operand side of a
      // comparison and so binds too loosely to be read there.
      Fail(t.pos, "'not' takes a whole comparison here; write (not ...) in parentheses");
    } else {
      Expected("a value");
    }
    return e;
  }

  Expr FieldRef() {
    Expr e;
    e.kind = ExprKind::kField;
    e.pos = Peek().pos;
    e.string_field = Next().text == "$";
    // The name must follow the sign without a blank: with '#' at column 4 it has to begin at
    // column 5.
    if (Peek().kind != Tok::kName || Peek().pos.column != e.pos.column + 1) {
      Expected("a database field name right after '" + std::string(e.string_field ? "$" : "#") + "'");
      return e;
    }
    e.text = Next().text;
    if (AcceptSymbol("@")) Name(&e.area, &e.area_pos, "a number variable naming the work area");
    return e;
  }

  // An assignment or field target: a variable, an element or a field.
  Expr Target() {
    // Primary replaces constants by their values, so `let` on a constant yields a number or string
    // here and is refused like a written-out value.
    Expr e = Primary();
    if (!failed_ && e.kind != ExprKind::kName && e.kind != ExprKind::kElement && e.kind != ExprKind::kField)
      Fail(e.pos, "expected a variable, an array element or a database field");
    return e;
  }

  // ---- Screens -------------------------------------------------------------

  void ScreenBlock(Pos pos) {
    Screen screen;
    screen.pos = pos;
    bool named = Name(&screen.name, &screen.pos, "a screen name");
    if (named && screen.name.size() > static_cast<size_t>(image::kScreenNameMax)) {
      Fail(screen.pos, "a screen name is at most 68 characters");
      // The body is still parsed for its errors, but a screen without a usable name is not added
      // to the program.
      named = false;
    }
    while (!failed_ && Peek().kind != Tok::kNewline) {
      if (AcceptWord("at")) {
        Integer(0, 79, &screen.column, "a column");
        ExpectSymbol(",");
        Integer(0, 24, &screen.row, "a row");
      } else if (AcceptWord("attr")) {
        Integer(0, 255, &screen.attribute, "an attribute");
      } else if (AcceptWord("blink")) {
        screen.blink = true;
      } else {
        Expected("'at', 'attr', 'blink' or end of line");
      }
    }
    ExpectEndOfLine();
    if (failed_) SkipLine();
    while (!BlockEnded(screen.pos, "screen")) {
      failed_ = false;
      ScreenStatement(&screen);
      if (failed_) SkipLine();
    }
    if (named) program_.screens.push_back(std::move(screen));
  }

  // Rows until "end"; for a colour map also "key" statements.
  void Rows(Pos block_pos, std::vector<std::u32string>* rows, std::vector<Pos>* positions, Screen* keys_of) {
    // keys_of is null for a picture. It selects the wording of the errors and decides whether
    // 'key' lines are accepted.
    while (!BlockEnded(block_pos, keys_of != nullptr ? "colour map" : "picture")) {
      failed_ = false;
      const Token& t = Peek();
      if (t.kind == Tok::kRow) {
        rows->push_back(Next().row);
        // Kept in step with the rows: positions[n] belongs to rows[n].
        positions->push_back(t.pos);
      } else if (keys_of != nullptr && AcceptWord("key")) {
        if (Peek().kind != Tok::kKeyChar) {
          Expected("a key character");
        } else {
          // The lexer puts exactly one character into a kKeyChar token, so index 0 exists.
          const char32_t key = Next().row[0];
          int attribute = 0;
          if (Integer(0, 255, &attribute, "an attribute")) keys_of->keys.emplace_back(key, static_cast<uint8_t>(attribute));
        }
      } else {
        Expected(keys_of != nullptr ? "a row between '|' characters, 'key' or 'end'"
                                    : "a row between '|' characters or 'end'");
      }
      ExpectEndOfLine();
      if (failed_) SkipLine();
    }
  }

  void ScreenStatement(Screen* screen) {
    const Token& t = Peek();
    if (AcceptWord("picture")) {
      if (screen->has_picture) {
        Fail(t.pos, "the screen already has a picture");
        return;
      }
      screen->has_picture = true;
      ExpectEndOfLine();
      if (!failed_) Rows(t.pos, &screen->picture, &screen->picture_pos, nullptr);
      // A picture without rows gets the position of its 'picture' word, so that picture_pos has at
      // least one entry once a picture was begun.
      if (screen->picture_pos.empty()) screen->picture_pos.push_back(t.pos);
      return;
    }
    if (AcceptWord("colours") || AcceptWord("colors")) {
      ExpectEndOfLine();
      if (!failed_) Rows(t.pos, &screen->colour_map, &screen->colour_map_pos, screen);
      return;
    }
    if (AcceptWord("region")) {
      Region region;
      region.pos = t.pos;
      region.attribute = screen->attribute;
      // The steps run without checks between them: after the first failure the others do nothing,
      // and the region is not added.
      Integer(0, 79, &region.column, "a column");
      ExpectSymbol(",");
      Integer(0, 24, &region.row, "a row");
      ExpectWord("size");
      Integer(1, 80, &region.width, "a width");
      ExpectSymbol(",");
      Integer(1, 25, &region.height, "a height");
      ExpectWord("attr");
      Integer(0, 255, &region.attribute, "an attribute");
      ExpectEndOfLine();
      if (!failed_) screen->regions.push_back(region);
      return;
    }
    FieldStatement(screen);
  }

  void FieldStatement(Screen* screen) {
    static constexpr std::string_view kKinds[] = {"output", "input", "choice", "check", "radio", "item", "passive"};
    const Token& t = Peek();
    Field field;
    field.pos = t.pos;
    // The field kind is the position in kKinds counted from 1, and 0 means that no word matched.
    // The order of the list is therefore fixed.
    for (int kind = 1; kind <= 7; ++kind)
      if (IsWord(t, kKinds[kind - 1])) field.kind = static_cast<uint8_t>(kind);
    if (field.kind == 0) {
      Fail(t.pos, "expected 'picture', 'colours', 'region', a field (output, input, choice, check, radio, "
                  "item, passive) or 'end', found " + Describe(t));
      return;
    }
    Next();
    // An output field only shows a value, so any expression will do. A menu item has none, and the
    // other kinds need something that can be assigned to.
    if (field.kind == image::kOutputField) field.expr = Expression();
    else if (field.kind != image::kMenuItemField) field.expr = Target();
    bool has_position = false;
    bool has_buttons = false;
    while (!failed_ && Peek().kind != Tok::kNewline) {
      // Still refers to the option's word after AcceptWord has moved on, for the error positions
      // and for telling 'date' from 'time'.
      const Token& option = Peek();
      if (AcceptWord("at")) {
        Integer(0, 79, &field.column, "a column");
        ExpectSymbol(",");
        Integer(0, 24, &field.row, "a row");
        has_position = true;
      } else if (AcceptWord("width")) {
        Integer(1, 80, &field.width, "a width");
        field.has_width = true;
      } else if (AcceptWord("height")) {
        // A radio group's height and its number of buttons share one member, so each of the two
        // words is accepted only for its own kinds.
        if (field.kind == image::kRadioField) Fail(option.pos, "a radio group's height is its 'buttons'");
        Integer(1, 25, &field.height, "a height");
      } else if (AcceptWord("buttons")) {
        if (field.kind != image::kRadioField) Fail(option.pos, "only a radio group has buttons");
        Integer(1, 25, &field.height, "a number of buttons");
        has_buttons = true;
      } else if (AcceptWord("decimals")) {
        Integer(0, 255, &field.decimals, "a number of decimals");
      } else if (AcceptWord("attr")) {
        Integer(0, 255, &field.highlight, "an attribute");
        // One attribute serves both states; a second one replaces the normal one. `attr 112, 7`
        // gives highlight 112 and normal 7.
        field.normal = field.highlight;
        if (AcceptSymbol(",")) Integer(0, 255, &field.normal, "an attribute");
      } else if (AcceptWord("required")) {
        field.flags |= image::kFieldRequired;
      } else if (AcceptWord("right")) {
        field.flags |= image::kFieldRightJustified;
      } else if (AcceptWord("norefresh")) {
        field.flags |= image::kFieldNoRefresh;
      } else if (AcceptWord("date") || AcceptWord("time")) {
        // Tests the flags gathered so far, so bits set by an earlier 'flags' option count as well.
        if ((field.flags & 0x78) != 0) Fail(option.pos, "a field has one text format, date or time");
        field.flags |= IsWord(option, "date") ? image::kFieldFormatDate : image::kFieldFormatTime;
      } else if (AcceptWord("flags")) {
        int flags = 0;
        if (Integer(0, 65535, &flags, "flag bits")) field.flags |= static_cast<uint16_t>(flags);
      } else if (AcceptWord("choices")) {
        if (field.kind != image::kChoiceField) Fail(option.pos, "only a choice field has choices");
        Choices(&field);
      } else {
        Expected("a field option (at, width, height, decimals, attr, required, right, norefresh, date, "
                 "time, flags, choices, buttons) or end of line");
      }
    }
    // These checks wait until all options are read, because options may come in any order. Each
    // one is skipped after an earlier failure, so a field gives at most one error.
    if (!failed_ && !has_position && field.kind != image::kPassiveField) Fail(field.pos, "the field needs 'at COLUMN, ROW'");
    if (!field.has_width && field.kind == image::kChoiceField) {   // as wide as its longest text
      // A text has one byte for each character in code page 437, so its size is its width: "Yes"
      // and "Maybe" call for 5 columns.
      for (const std::string& choice : field.choices) field.width = std::max(field.width, static_cast<int>(choice.size()));
      field.width = std::min(field.width, 80);
      // Stays false for an empty list, so the missing width is still reported below.
      field.has_width = !field.choices.empty();
    }
    if (!failed_ && !field.has_width && field.kind != image::kCheckBoxField && field.kind != image::kRadioField &&
        field.kind != image::kPassiveField)
      Fail(field.pos, "the field needs 'width'");
    if (!failed_ && field.kind == image::kRadioField && !has_buttons) Fail(field.pos, "the radio group needs 'buttons N'");
    if (!failed_ && field.kind == image::kChoiceField && field.choices.empty())
      Fail(field.pos, "the choice field needs 'choices'");
    // Only passive fields, check boxes and radio groups can get this far without a width and
    // without an error.
    if (!field.has_width) field.width = field.kind == image::kPassiveField ? 1 : 3;
    ExpectEndOfLine();
    if (!failed_) screen->fields.push_back(std::move(field));
  }

  void Choices(Field* field) {
    // The parentheses are optional, but only within them can the list run over several lines, as
    // the lexer writes no statement end there.
    const bool parenthesized = AcceptSymbol("(");
    do {
      // A text may be given as a string constant; a number constant is refused as not being a
      // text.
      const Token* constant = Constant(Peek());
      const Token& t = constant != nullptr ? *constant : Peek();
      if (t.kind != Tok::kString) {
        Expected("a choice text");
        return;
      }
      if (t.text.empty()) {
        Fail(t.pos, "a choice text cannot be empty (an empty text ends the list)");
        return;
      }
      // Tested before adding, so the 100th text is accepted and the 101st refused.
      if (field->choices.size() == static_cast<size_t>(image::kMaxChoices)) {
        Fail(t.pos, "a choice field has at most 100 texts");
        return;
      }
      field->choices.push_back(t.text);
      Next();
    } while (AcceptSymbol(","));
    if (parenthesized) ExpectSymbol(")");
  }

  const std::vector<Token>& tokens_;
  Diagnostics* diag_;
  size_t pos_ = 0;
  bool failed_ = false;
  int depth_ = 0;
  int nodes_ = 0;
  // Keyed by the folded name. The tokens stay in place as more constants are added, so the
  // pointers that Constant returns remain valid.
  std::unordered_map<std::string, Token> constants_;
  Program program_;
};

}  // namespace

Program Parse(const std::vector<Token>& tokens, Diagnostics* diag) { return Parser(tokens, diag).Run(); }

}  // namespace kelm::kelmc
