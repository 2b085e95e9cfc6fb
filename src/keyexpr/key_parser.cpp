// Key-expression parser: operator precedence into a prefix code block built
// from the end of the engine's expression buffer downwards.
#include <cstdlib>
#include <cstring>

#include "convert/ascii.h"
#include "db/db_internal.h"
#include "keyexpr/keyexpr.h"

namespace kelm::keyexpr {
namespace {

// Turns the text into code in one pass: Value writes operands straight into the block, while
// binary operators wait on a stack until Expression meets one that binds no tighter. Code grows
// down from the buffer's end and the stack grows down from byte 64, so the two cannot collide.
// Later bytes lie lower, so "A+B*2" reads upwards as +, *, 2, B, A: operator, right operand, left
// operand. A false return means the error is already reported and unwinds the whole parse.
// ParseKeyExpression puts a header in front and copies the result out.
constexpr int32_t kOperatorStackSize = 64;   // bytes 0-63 of the buffer
// Equals kCodeFalse without a clash, because the stack holds markers and binary operators but no
// constants.
constexpr uint8_t kMarker = 1;               // open parenthesis or argument list
constexpr int kNameMax = 10;                 // longest field name
constexpr size_t kTextMax = 255;             // stored text with its NUL

struct Operator {
  const char* text;
  uint8_t code;
};

// Longer texts first, so that ">=" is not read as ">".
constexpr Operator kOperators[] = {
    {"**", kCodePower},   {">=", kCodeGreaterEqual}, {"<=", kCodeLessEqual},
    {"<>", kCodeNotEqual}, {"^", kCodePower},        {"*", kCodeMultiply},
    {"/", kCodeDivide},   {"+", kCodeAdd},           {"-", kCodeSubtract},
    {">", kCodeGreater},  {"<", kCodeLess},          {"=", kCodeEqual},
    {"#", kCodeNotEqual}, {"$", kCodeContains},      {".AND.", kCodeAnd},
    {".OR.", kCodeOr},
};

struct Function {
  const char* name;
  uint8_t code;
};

constexpr Function kFunctions[] = {
    {"DATE", kCodeDate},     {"DTOC", kCodeDtoc},         {"CTOD", kCodeCtod},
    {"RECNO", kCodeRecno},   {"RECCOUNT", kCodeReccount}, {"TIME", kCodeTime},
    {"STR", kCodeStr},       {"VAL", kCodeVal},           {"SUBSTR", kCodeSubstr},
    {"IIF", kCodeIif},       {"DELETED", kCodeDeleted},   {"UPPER", kCodeUpper},
    {"DTOS", kCodeDtos},     {"SOUNDEX", kCodeSoundex},
};

// A higher number binds tighter. The marker ranks below the operators, so the popping loop in
// Expression stops at an open parenthesis.
int Precedence(uint8_t code) {
  switch (code) {
    case kCodePower: return 9;
    case kCodeMultiply:
    case kCodeDivide: return 8;
    case kCodeAdd:
    case kCodeSubtract: return 7;
    case kCodeNot: return 5;
    case kCodeAnd: return 4;
    case kCodeOr: return 3;
    case kMarker: return 2;
    default: return 6;   // the comparisons and $
  }
}

// NUL is not a blank, so skipping blanks stops at the end of the text.
bool IsBlank(char c) { return c >= 1 && c <= 32; }

// The dot counts as part of a name, so a field needs a blank before .AND. or .OR.; "A.AND.B" is
// looked up as one name.
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '\\' || c == '_';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when text begins with word, ignoring the case of letters.
bool StartsWithWord(const char* text, const char* word) {
  // Only text is folded, so word has to be given in upper case.
  for (; *word != 0; ++text, ++word) {
    if (convert::UpperAscii(*text) != *word) return false;
  }
  return true;
}

bool BeginsLogicalOperator(const char* text) {
  return StartsWithWord(text, ".AND.") || StartsWithWord(text, ".OR.") ||
         StartsWithWord(text, ".NOT.");
}

struct Parser {
  const char* text;
  const char* p;
  uint8_t* buffer;
  int32_t code;    // first byte of the code built so far
  int32_t stack;   // top of the operator stack (grows down from byte 64)

  bool Fail(uint16_t error) {
    db::DbError(error, {text});
    return false;
  }

  void SkipBlanks() {
    while (IsBlank(*p)) ++p;
  }

  bool EmitBytes(const void* bytes, size_t length) {
    // The limit is the fixed end of the stack area, not its current top; code may come down to
    // byte 64 exactly.
    if (code - int32_t(length) < kOperatorStackSize) return Fail(726);
    code -= int32_t(length);
    std::memcpy(buffer + code, bytes, length);
    return true;
  }
  bool EmitByte(uint8_t byte) { return EmitBytes(&byte, 1); }
  // The payload goes in first, so that the element code lies below it and is met first when
  // reading upwards.
  bool EmitElement(uint8_t element, const void* bytes, size_t length) {
    return EmitBytes(bytes, length) && EmitByte(element);
  }

  bool Push(uint8_t op) {
    // Pending operators and open parentheses share the 64 places; one more gives 726.
    if (stack <= 0) return Fail(726);
    buffer[--stack] = op;
    return true;
  }
  bool StackEmpty() const { return stack >= kOperatorStackSize; }
  uint8_t Top() const { return buffer[stack]; }
  bool PopAndEmit() { return EmitByte(buffer[stack++]); }

  // Emits the operators down to the nearest marker, which stays.
  bool EmitToMarker() {
    // Outside parentheses there is no marker, so this empties the stack.
    while (!StackEmpty() && Top() != kMarker) {
      if (!PopAndEmit()) return false;
    }
    return true;
  }

  bool ReadOperator(uint8_t* op) {
    for (const Operator& candidate : kOperators) {
      if (StartsWithWord(p, candidate.text)) {
        *op = candidate.code;
        p += std::strlen(candidate.text);
        return true;
      }
    }
    // Two values in a row, as in "A B", end here with 730.
    return Fail(730);
  }

  bool Expression() {
    for (;;) {
      if (!Value()) return false;
      SkipBlanks();
      // The closing character stays unread, because Parenthesis and FunctionCall each judge it
      // differently.
      if (*p == 0 || *p == ')' || *p == ',') return EmitToMarker();
      uint8_t op = 0;
      if (!ReadOperator(&op)) return false;
      // Popping on equal precedence groups from the left: in "8-3-2" the first minus is emitted
      // before the second is pushed, giving (8-3)-2. Powers group the same way.
      while (!StackEmpty() && Precedence(Top()) >= Precedence(op)) {
        if (!PopAndEmit()) return false;
      }
      if (!Push(op)) return false;
    }
  }

  bool Parenthesis() {
    ++p;
    if (!Push(kMarker) || !Expression()) return false;
    SkipBlanks();
    // Expression also stops at a comma or the end of the text, so "(A,B)" and "(A" both give 728.
    if (*p != ')') return Fail(728);
    ++p;
    // EmitToMarker left this parenthesis's marker on top; dropping it uncovers the operators
    // waiting outside.
    ++stack;
    return true;
  }

  bool FunctionCall(const char* name, size_t length) {
    uint8_t function = 0;
    for (const Function& candidate : kFunctions) {
      if (std::strlen(candidate.name) != length) continue;
      size_t i = 0;
      while (i < length && convert::UpperAscii(name[i]) == candidate.name[i]) ++i;
      if (i == length) function = candidate.code;
    }
    // 0 can stand for "not found" because it is the code of .TRUE., which no function has.
    if (function == 0) return Fail(729);
    SkipBlanks();
    // Name calls this only after seeing the "(" behind any blanks, so it is not tested again.
    ++p;   // the "("
    if (!Push(kMarker)) return false;
    uint8_t count = 0;
    SkipBlanks();
    if (*p == ')') {
      ++p;
    } else {
      for (;;) {
        // The argument's operators are emitted down to the call's marker, which stays and serves
        // the next argument too. An empty argument, as in "STR(,", fails in Value with 731.
        if (!Expression()) return false;
        if (count < 255) ++count;
        SkipBlanks();
        if (*p == ',') {
          ++p;
          continue;
        }
        if (*p == ')') {
          ++p;
          break;
        }
        return Fail(*p == 0 ? 728 : 724);
      }
    }
    ++stack;
    // Read upwards, a call is function, count, then the arguments from last to first:
    // SUBSTR(A,2,3) gives SUBSTR, 3, 3, 2, A.
    return EmitByte(count) && EmitByte(function);
  }

  // A field of the current area named by name[0..length), or kNoField.
  static db::FieldRef Field(const char* name, size_t length) {
    // A longer name is refused rather than cut to 10 characters, as the cut name could match
    // another field.
    if (length == 0 || length > size_t(kNameMax)) return db::kNoField;
    char field[kNameMax + 1] = {};
    std::memcpy(field, name, length);
    return db::DbfFieldFind(field);
  }

  // A name that is an alias, a field or a function; *handled false when it
  // is none of them and the value is to be read as a number.
  bool Name(bool* handled) {
    const char* start = p;
    const char* end = p;
    while (IsNameChar(*end)) ++end;
    const char* after = end;
    while (IsBlank(*after)) ++after;
    // Tested before the field lookup, so a name followed by "(" is a call even when a field has
    // the same name.
    if (*after == '(') {
      *handled = true;
      p = end;
      return FunctionCall(start, size_t(end - start));
    }
    // An alias makes another area current for the lookup. The old one is put back whether or not
    // the field is found, since ParseKeyExpression later stores the current area in the block.
    int16_t before = db::CurrentArea();
    const char* field_start = start;
    const char* field_end = end;
    if (end[0] == '-' && end[1] == '>') {
      char alias[db::kFileNameSize] = {};
      size_t length = size_t(end - start);
      if (length >= sizeof(alias)) length = sizeof(alias) - 1;
      std::memcpy(alias, start, length);
      int16_t area = db::FindOpenDbf(alias);
      if (area < 0) return Fail(721);
      db::SelectArea(area);
      field_start = end + 2;
      field_end = field_start;
      while (IsNameChar(*field_end)) ++field_end;
    }
    db::FieldRef field = Field(field_start, size_t(field_end - field_start));
    db::SelectArea(before);
    // p still stands at the start of the name, so Value can read "12" as a number; anything not
    // starting with a digit ends there with 731.
    if (field == db::kNoField) {
      *handled = false;
      return true;
    }
    *handled = true;
    p = field_end;
    uint8_t bytes[4];
    // Lowest byte first whatever the host's byte order: 0x010203 is stored as 03 02 01 00.
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(uint32_t(field) >> (8 * i));
    return EmitElement(kCodeField, bytes, 4);
  }

  // Reads the decimal number at p; a sign without digits gives 0 and is
  // left to be read as an operator.
  bool Number() {
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    const char* digits = q;
    while (IsDigit(*q)) ++q;
    bool any = q > digits;
    if (*q == '.') {
      const char* fraction = q + 1;
      while (IsDigit(*fraction)) ++fraction;
      if (fraction > q + 1) any = true;
      // A dot needs a digit on at least one side: "5." and "-.5" are numbers, "-." is not.
      if (any) q = fraction;
    }
    double value = 0;
    if (!any) {
      // p is not moved, so Expression reads the sign next: "-A" compiles as 0 - A.
      return EmitElement(kCodeNumber, &value, sizeof(value));
    }
    if (*q == 'e' || *q == 'E') {
      const char* exponent = q + 1;
      if (*exponent == '+' || *exponent == '-') ++exponent;
      // An E without digits behind it is not taken into the number.
      if (IsDigit(*exponent)) {
        while (IsDigit(*exponent)) ++exponent;
        q = exponent;
      }
    }
    // The dot may belong to the operator: in "5.AND.X" the scan took "5.", and stepping back
    // leaves ".AND." whole for ReadOperator.
    if (q[-1] == '.' && BeginsLogicalOperator(q - 1)) --q;
    char number[64];
    // A number of more than 63 characters is converted from its first 63, while p still passes all
    // of it.
    size_t length = size_t(q - p) < sizeof(number) - 1 ? size_t(q - p) : sizeof(number) - 1;
    std::memcpy(number, p, length);
    number[length] = 0;
    value = std::strtod(number, nullptr);
    p = q;
    return EmitElement(kCodeNumber, &value, sizeof(value));
  }

  bool String() {
    char quote = *p;
    // There is no escape: the next quote of the same kind ends the string, and the other kind may
    // stand inside.
    const char* end = std::strchr(p + 1, quote);
    if (end == nullptr) return Fail(732);
    size_t length = size_t(end - p - 1);
    // The length has to fit the single byte stored in front of the characters.
    if (length > 255) return Fail(726);
    if (!EmitBytes(p + 1, length) || !EmitByte(uint8_t(length)) || !EmitByte(kCodeString)) {
      return false;
    }
    p = end + 1;
    return true;
  }

  bool Value() {
    SkipBlanks();
    char c = *p;
    if (c == '(') return Parenthesis();
    if (c == '.') {
      static constexpr struct {
        const char* word;
        uint8_t code;
      } kConstants[] = {{".TRUE.", kCodeTrue}, {".FALSE.", kCodeFalse}, {".T.", kCodeTrue},
                        {".F.", kCodeFalse}};
      for (const auto& constant : kConstants) {
        if (StartsWithWord(p, constant.word)) {
          p += std::strlen(constant.word);
          return EmitByte(constant.code);
        }
      }
      if (StartsWithWord(p, ".NOT.")) {
        p += 5;
        // The recursion takes one value and emits the negation at once, so in ".NOT. A .AND. B" it
        // is done before .AND. is read.
        return Value() && EmitByte(kCodeNot);
      }
    }
    // Digits are name characters too, so "2ND" is tried as a field before Number sees it.
    if (IsNameChar(c)) {
      bool handled = false;
      if (!Name(&handled)) return false;
      if (handled) return true;
    }
    if (IsDigit(c) || c == '+' || c == '-') return Number();
    if (c == '"' || c == '\'') return String();
    return Fail(731);
  }
};

}  // namespace

int16_t ParseKeyExpression(const char* text, uint8_t** code) {
  int32_t size = int32_t(db::ExpressionBufferEnd - db::ExpressionBuffer);
  if (db::ExpressionBuffer == nullptr || size <= kOperatorStackSize) {
    db::DbError(726, {text});
    return -1;
  }
  Parser parser{text, text, db::ExpressionBuffer, size, kOperatorStackSize};
  if (!parser.Expression()) return -1;
  if (!parser.StackEmpty()) {
    parser.Fail(725);
    return -1;
  }
  size_t text_length = std::strlen(text) + 1;
  // The length includes the NUL and is stored in one byte, so an expression may have at most 254
  // characters.
  if (text_length > kTextMax) {
    parser.Fail(726);
    return -1;
  }
  double area = db::CurrentArea();
  // Emitted last in order to lie first. The area number takes 9 bytes and the string's code and
  // length 2, so the text begins at offset 11 and the expression's code follows its NUL.
  if (!parser.EmitBytes(text, text_length) || !parser.EmitByte(uint8_t(text_length)) ||
      !parser.EmitByte(kCodeString) || !parser.EmitElement(kCodeNumber, &area, sizeof(area))) {
    return -1;
  }
  // The block is copied out because the buffer is shared: evaluation leaves its value there and
  // the next parse builds in it.
  int32_t length = size - parser.code;
  auto* block = static_cast<uint8_t*>(db::DbAlloc(uint32_t(length)));
  if (block == nullptr) return -1;
  std::memcpy(block, db::ExpressionBuffer + parser.code, size_t(length));
  *code = block;
  return int16_t(length);
}

}  // namespace kelm::keyexpr
