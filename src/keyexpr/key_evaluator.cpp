// Key-expression evaluator: runs a compiled block against the current
// records, building every value in place in the expression buffer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "convert/ascii.h"
#include "convert/convert.h"
#include "convert/little_endian.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "keyexpr/keyexpr.h"
#include "platform/platform.h"

namespace kelm::keyexpr {
namespace {

// Kind of an argument nobody supplied. It equals none of the kind letters, so the functions' kind
// checks refuse a missing argument with 727.
constexpr uint8_t kNoKind = 0;
constexpr uint8_t kFailedType = 0xFF;
constexpr int32_t kFunctionRoom = 10;
constexpr int32_t kPrefixLength = 11;   // 3, the area's double, 2, the text length

// Outcome of the latest evaluation, kept for KeyResultType and KeyResultLength. Both are reset
// when an evaluation starts, so after a failed one they read 0xFF and 0.
uint8_t last_type = kFailedType;
int16_t last_length = 0;

struct Value {
  uint8_t kind = kNoKind;   // C, N, D, L
  int32_t at = 0;           // offset in the buffer
  int32_t length = 0;
};

// Copied bytewise because doubles lie unaligned in the code (the area number starts at byte 1) and
// in the buffer.
double ReadDouble(const uint8_t* p) {
  double value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

int Sign(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Recursive reader of prefix code: an operator comes before its operands, and the last operand
// comes first. Each method is given an offset at, may use the buffer from there upwards, and on
// success leaves its result starting exactly at at. Callers rely on this to stack one operand
// behind another and then overwrite them with the result. A false return ends the whole
// evaluation, since p may stand in the middle of an element.
struct Evaluator {
  const uint8_t* p;     // next code byte
  const uint8_t* end;
  uint8_t* buffer;
  int32_t size;
  const char* text;

  // Reports error (0 for a failure without a message); always false.
  bool Fail(uint16_t error) {
    if (error == 726) db::DbError(726, {text});
    if (error == 727) db::DbError(727, {"Expression:", text});
    return false;
  }

  // Compares with size - at rather than adding at and length, so a large length cannot overflow.
  // Negative lengths are refused.
  bool Room(int32_t at, int32_t length) const { return length >= 0 && length <= size - at; }

  bool PutDouble(int32_t at, double value, Value* out) {
    if (!Room(at, 8)) return Fail(726);
    std::memcpy(buffer + at, &value, sizeof(value));
    *out = {'N', at, 8};
    return true;
  }
  bool PutLogical(int32_t at, bool truth, Value* out) {
    if (!Room(at, 2)) return Fail(726);
    buffer[at] = truth ? 1 : 0;
    buffer[at + 1] = 0;
    *out = {'L', at, 2};
    return true;
  }
  bool PutBytes(int32_t at, const void* bytes, int32_t length, uint8_t kind, Value* out) {
    if (!Room(at, length)) return Fail(726);
    std::memmove(buffer + at, bytes, size_t(length));
    *out = {kind, at, length};
    return true;
  }
  // Moves value v to offset at (within the buffer) and gives it kind.
  void MoveTo(const Value& v, int32_t at, uint8_t kind, Value* out) {
    // Source and target may overlap, hence memmove. No Room check is needed: callers move a value
    // that is already in the buffer down to an offset at or below its own.
    std::memmove(buffer + at, buffer + v.at, size_t(v.length));
    *out = {kind, at, v.length};
  }

  double Number(const Value& v) const { return ReadDouble(buffer + v.at); }
  // A logical takes two bytes, and either one being nonzero counts as true.
  bool Truth(const Value& v) const { return buffer[v.at] != 0 || buffer[v.at + 1] != 0; }
  uint8_t* Bytes(const Value& v) const { return buffer + v.at; }

  bool Element(int32_t at, Value* out) {
    if (p >= end) return Fail(0);
    uint8_t code = *p++;
    switch (code) {
      case kCodeTrue:
      case kCodeFalse: return PutLogical(at, code == kCodeTrue, out);
      case kCodeString: {
        // p stands on the length byte, so the text may use what follows it: with 5 bytes left
        // after that byte, a length of 6 fails.
        if (p >= end || end - (p + 1) < *p) return Fail(0);
        int32_t length = *p++;
        const uint8_t* bytes = p;
        p += length;
        return PutBytes(at, bytes, length, 'C', out);
      }
      case kCodeNumber: {
        if (end - p < 8) return Fail(0);
        double value = ReadDouble(p);
        p += 8;
        return PutDouble(at, value, out);
      }
      case kCodeField: return Field(at, out);
      case kCodeNot: {
        Value operand;
        // The operand is built at the same offset the result goes to; its truth is read before
        // PutLogical overwrites it.
        if (!Element(at, &operand)) return false;
        if (operand.kind != 'L') return Fail(727);
        return PutLogical(at, !Truth(operand), out);
      }
      default: break;
    }
    // Both range tests depend on the numeric order of the codes. A new code placed inside a range
    // is sent to Binary or Function without further notice, and code 30 is refused although it
    // lies among the functions.
    if (code >= kCodeAdd && code <= kCodeContains) return Binary(code, at, out);
    if (code >= kCodeDate && code <= kCodeSoundex && code != 30) return Function(code, at, out);
    return Fail(0);
  }

  bool Field(int32_t at, Value* out) {
    if (end - p < 4) return Fail(0);
    uint32_t raw = convert::ReadLe32(p);
    p += 4;
    auto field = db::FieldRef(raw);
    switch (db::DbfFieldType(field)) {
      case 'C':
      case 'D': {
        int32_t width = db::DbfFieldWidth(field);
        const uint8_t* bytes = db::DbfFieldPtr(field);
        // A C or D field contributes its full width, trailing blanks included, so its length does
        // not vary from record to record.
        if (bytes == nullptr || width < 0) return Fail(727);
        return PutBytes(at, bytes, width, uint8_t(db::DbfFieldType(field)), out);
      }
      case 'N':
      case 'F': return PutDouble(at, db::DbfFieldNumber(field), out);
      case 'L': return PutLogical(at, db::DbfFieldIsTrue(field) == 1, out);
      default: return Fail(727);
    }
  }

  bool Binary(uint8_t code, int32_t at, Value* out) {
    Value right, left;
    // The right operand comes first in the code and lies at at; the left one is stacked directly
    // behind it.
    if (!Element(at, &right) || !Element(at + right.length, &left)) return false;
    if (left.kind != right.kind) return Fail(727);
    uint8_t kind = left.kind;
    if (code <= kCodePower) {
      if (kind == 'N') {
        double l = Number(left), r = Number(right), result = 0;
        switch (code) {
          case kCodeAdd: result = l + r; break;
          case kCodeSubtract: result = l - r; break;
          case kCodeMultiply: result = l * r; break;
          // Division by zero yields 0, so a record with a zero divisor still gets a key.
          case kCodeDivide: result = r == 0 ? 0 : l / r; break;
          default: result = std::pow(l, r); break;
        }
        return PutDouble(at, result, out);
      }
      // For text, just the two lowest arithmetic codes, add and subtract, have a meaning. Dates
      // and logicals allow no arithmetic at all.
      if (kind != 'C' || code > kCodeSubtract) return Fail(727);
      uint8_t* start = buffer + at;
      // The buffer holds right then left; the result is left then right.
      std::rotate(start, start + right.length, start + right.length + left.length);
      // Subtraction moves the left text's trailing blanks to the end instead of dropping them. "AB
      // " minus "CD": the buffer holds "CDAB ", the first rotation makes "AB CD", kept is 2, and
      // the second gives "ABCD ". The length stays 5, as for addition.
      if (code == kCodeSubtract) {
        int32_t kept = left.length;
        while (kept > 0 && start[kept - 1] == ' ') --kept;
        std::rotate(start + kept, start + left.length, start + left.length + right.length);
      }
      *out = {'C', at, left.length + right.length};
      return true;
    }
    if (code == kCodeAnd || code == kCodeOr) {
      if (kind != 'L') return Fail(727);
      bool result = code == kCodeAnd ? (Truth(left) && Truth(right)) : (Truth(left) || Truth(right));
      return PutLogical(at, result, out);
    }
    if (code == kCodeContains) {
      if (kind != 'C') return Fail(727);
      return PutLogical(at, Contains(left, right), out);
    }
    if (kind == 'L') return Fail(727);
    int sign;
    if (kind == 'N') {
      sign = Sign(Number(left), Number(right));
    } else {
      // Text is compared over the shorter length, so "AB" and "ABC" count as equal.
      sign = db::KeyCompare(Bytes(left), Bytes(right), size_t(std::min(left.length, right.length)));
    }
    bool result = false;
    switch (code) {
      case kCodeGreaterEqual: result = sign >= 0; break;
      case kCodeLessEqual: result = sign <= 0; break;
      case kCodeGreater: result = sign > 0; break;
      case kCodeLess: result = sign < 0; break;
      case kCodeEqual: result = sign == 0; break;
      default: result = sign != 0; break;
    }
    return PutLogical(at, result, out);
  }

  // True when the left operand of the operator occurs within the right one. An empty needle is
  // found everywhere and must return before n[0] is read; one longer than the haystack never
  // enters the loop.
  bool Contains(const Value& needle, const Value& haystack) const {
    if (needle.length == 0) return true;
    const uint8_t* n = Bytes(needle);
    const uint8_t* h = Bytes(haystack);
    for (int32_t i = 0; i + needle.length <= haystack.length; ++i) {
      if (h[i] == n[0] && db::KeyCompare(n, h + i, size_t(needle.length)) == 0) return true;
    }
    return false;
  }

  bool Function(uint8_t code, int32_t at, Value* out) {
    if (!Room(at, kFunctionRoom)) return Fail(726);
    if (p >= end) return Fail(0);
    int count = *p++;
    Value args[3];   // a1, a2, a3
    int32_t next = at;
    // Arguments are stored last to first, so the last one lies lowest. Those past the third are
    // evaluated just to carry p over their code: next has not moved yet, and the third argument
    // overwrites them.
    for (int i = count; i >= 1; --i) {
      Value v;
      if (!Element(i > 3 ? at : next, &v)) return false;
      if (i <= 3) {
        args[i - 1] = v;
        next += v.length;
      }
    }
    const Value& a1 = args[0];
    const Value& a2 = args[1];
    const Value& a3 = args[2];
    switch (code) {
      case kCodeDate: {
        platform::DateTime now = platform::LocalNow();
        char date[16];
        std::snprintf(date, sizeof(date), "%04d%02d%02d", now.year % 10000, now.month, now.day);
        return PutBytes(at, date, 8, 'D', out);
      }
      case kCodeTime: {
        platform::DateTime now = platform::LocalNow();
        char time[16];
        std::snprintf(time, sizeof(time), "%02d:%02d:%02d", now.hour % 100, now.minute % 100,
                      now.second % 100);
        return PutBytes(at, time, 8, 'C', out);
      }
      case kCodeDtoc:
      case kCodeDtos:
        if (a1.kind != 'D') return Fail(727);
        // A date is already held as text, so both functions change its kind and leave its bytes as
        // they are.
        MoveTo(a1, at, 'C', out);
        return true;
      case kCodeCtod: {
        if (a1.kind != 'C') return Fail(727);
        char date[8];
        // The text is cut or blank-padded to eight bytes, with no rearranging of day, month and
        // year.
        std::memset(date, ' ', sizeof(date));
        std::memcpy(date, Bytes(a1), size_t(std::min(a1.length, 8)));
        return PutBytes(at, date, 8, 'D', out);
      }
      case kCodeRecno: return PutDouble(at, double(db::DbfRecNo()), out);
      case kCodeReccount: return PutDouble(at, double(std::max(db::DbfRecCount(), int32_t(0))), out);
      case kCodeDeleted: {
        const uint8_t* record = db::DbfRecordBuffer();
        return PutLogical(at, record != nullptr && record[0] == '*', out);
      }
      case kCodeStr: return Str(a1, a2, a3, count, at, out);
      case kCodeVal:
        if (a1.kind != 'C') return Fail(727);
        return PutDouble(at, convert::TextToNumber(reinterpret_cast<const char*>(Bytes(a1)), a1.length),
                         out);
      case kCodeSubstr: return Substr(a1, a2, a3, at, out);
      case kCodeIif:
        // Both branches have been evaluated by now, so a failure in the one not chosen fails the
        // whole. Without the kNoKind test, two missing branches would pass as being of equal kind.
        if (a1.kind != 'L' || a2.kind == kNoKind || a2.kind != a3.kind) return Fail(727);
        MoveTo(Truth(a1) ? a2 : a3, at, a2.kind, out);
        return true;
      case kCodeUpper: {
        if (a1.kind != 'C') return Fail(727);
        MoveTo(a1, at, 'C', out);
        uint8_t* bytes = Bytes(*out);
        for (int32_t i = 0; i < out->length; ++i) bytes[i] = convert::UpperAscii(bytes[i]);
        return true;
      }
      default: {   // SOUNDEX
        if (a1.kind != 'C') return Fail(727);
        char word[256];
        // Leaves room for the terminating zero; text beyond 255 bytes does not affect the code.
        int32_t length = std::min(a1.length, int32_t(sizeof(word) - 1));
        std::memcpy(word, Bytes(a1), size_t(length));
        word[length] = 0;
        char sound[5];
        convert::SoundexCode(word, sound);
        return PutBytes(at, sound, int32_t(std::strlen(sound)), 'C', out);
      }
    }
  }

  static int32_t Truncated(double value) {
    // The negated comparisons also catch NaN, which becomes -1000000000. Staying within a billion
    // keeps the conversion defined and lets callers negate the result or do small sums on it
    // without overflow.
    if (!(value > -1e9)) return -1000000000;
    if (!(value < 1e9)) return 1000000000;
    return int32_t(value);
  }

  bool Str(const Value& a1, const Value& a2, const Value& a3, int count, int32_t at, Value* out) {
    if (a1.kind != 'N' || (count >= 2 && a2.kind != 'N') || (count >= 3 && a3.kind != 'N')) {
      return Fail(727);
    }
    // Defaults are ten characters and two decimals. A negative width counts by its size, so -8
    // gives 8 characters.
    int32_t width = count >= 2 ? Truncated(Number(a2)) : 10;
    int32_t decimals = count >= 3 ? Truncated(Number(a3)) : 2;
    width = std::abs(width);
    if (width > 128 || !Room(at, width)) return Fail(726);
    const char* text = convert::FormatNumber(Number(a1), int(width), int(decimals));
    return PutBytes(at, text, width, 'C', out);
  }

  bool Substr(const Value& a1, const Value& a2, const Value& a3, int32_t at, Value* out) {
    if (a1.kind != 'C' || a2.kind != 'N' || a3.kind != 'N') return Fail(727);
    int32_t length = a1.length;
    int32_t start = Truncated(Number(a2));
    int32_t take = Truncated(Number(a3));
    if (start < 1) start = 1;
    if (start > length) start = length;
    // Limits the part to what remains from start. With length 5, start 4 and take 10, take becomes
    // 2; a start of 9 was first pulled back to 5, which leaves the last character.
    if (take > length + 1 - start) take = length + 1 - start;
    if (take < 0 || length == 0) take = 0;
    // An empty text has pulled start down to 0, and start - 1 would then point before the value.
    Value part{'C', a1.at + (length == 0 ? 0 : start - 1), take};
    MoveTo(part, at, 'C', out);
    return true;
  }
};

}  // namespace

const uint8_t* EvaluateKeyExpression(const uint8_t* code, int16_t code_length) {
  last_type = kFailedType;
  last_length = 0;
  if (code == nullptr) {
    db::DbError(722);
    return nullptr;
  }
  // The order matters: the length test must pass before bytes 9 and 10 are read. A malformed block
  // returns null without an error message.
  if (code_length < kPrefixLength || code[0] != kCodeNumber || code[9] != kCodeString ||
      code_length < kPrefixLength + code[10] || db::ExpressionBuffer == nullptr) {
    return nullptr;
  }
  int16_t before = db::CurrentArea();
  // Fields and record functions work on the selected area, so the expression's own is selected
  // meanwhile. If it is not open, SelectArea leaves the selection unchanged.
  db::SelectArea(int16_t(ReadDouble(code + 1)));
  Evaluator evaluator{code + kPrefixLength + code[10], code + code_length, db::ExpressionBuffer,
                      int32_t(db::ExpressionBufferEnd - db::ExpressionBuffer),
                      KeyExpressionText(code)};
  Value value;
  bool done = evaluator.Element(0, &value);
  // Restored before the result is looked at, so a failed evaluation gives the caller's area back
  // too.
  db::SelectArea(before);
  if (!done) return nullptr;
  // The closing zero is not part of the reported length and is left out when the value fills the
  // buffer.
  if (value.length < evaluator.size) evaluator.buffer[value.length] = 0;
  last_type = value.kind;
  last_length = int16_t(value.length);
  // Points into the shared expression buffer: the next evaluation overwrites it, so a caller that
  // needs the key longer must copy it.
  return evaluator.buffer;
}

uint8_t KeyResultType() { return last_type; }
int16_t KeyResultLength() { return last_length; }

const char* KeyExpressionText(const uint8_t* code) {
  // With no text, the byte after the prefix is already expression code and must not be shown as
  // text.
  return code[10] == 0 ? "" : reinterpret_cast<const char*>(code + kPrefixLength);
}

}  // namespace kelm::keyexpr
