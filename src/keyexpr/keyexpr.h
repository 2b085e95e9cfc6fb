// Key expressions of index files: compiled to a prefix code block in the
// engine's expression buffer and evaluated against the current records.
#ifndef KELM_KEYEXPR_KEYEXPR_H_
#define KELM_KEYEXPR_KEYEXPR_H_

#include <cstdint>

namespace kelm::keyexpr {

// Element codes of a compiled block.
enum KeyCode : uint8_t {
  kCodeTrue = 0,
  kCodeFalse = 1,
  kCodeString = 2,
  kCodeNumber = 3,
  kCodeAdd = 4,
  kCodeSubtract = 5,
  kCodeMultiply = 6,
  kCodeDivide = 7,
  kCodePower = 8,
  kCodeAnd = 9,
  kCodeOr = 10,
  kCodeNot = 11,
  kCodeGreaterEqual = 12,
  kCodeLessEqual = 13,
  kCodeGreater = 14,
  kCodeLess = 15,
  kCodeEqual = 16,
  kCodeNotEqual = 17,
  kCodeContains = 18,
  kCodeDate = 19,
  kCodeDtoc = 20,
  kCodeCtod = 21,
  kCodeRecno = 22,
  kCodeReccount = 23,
  kCodeTime = 24,
  kCodeStr = 25,
  kCodeVal = 26,
  kCodeSubstr = 27,
  kCodeIif = 28,
  kCodeDeleted = 29,
  kCodeUpper = 31,
  kCodeDtos = 32,
  kCodeSoundex = 33,
  kCodeField = 81,
};

// Compiles text for the current work area into a new block (DbAlloc) stored
// in *code; returns its length, or -1 after the error was reported.
[[nodiscard]] int16_t ParseKeyExpression(const char* text, uint8_t** code);
// Evaluates a compiled block of code_length bytes; the value lies at the
// start of ExpressionBuffer (a NUL behind it when there is room), null
// after an error.
[[nodiscard]] const uint8_t* EvaluateKeyExpression(const uint8_t* code, int16_t code_length);
// Letter of the last value (C, N, D, L), 0xFF after a failed evaluation.
[[nodiscard]] uint8_t KeyResultType();
// Length in bytes of the last value.
[[nodiscard]] int16_t KeyResultLength();
// The NUL-terminated expression text stored in a compiled block.
[[nodiscard]] const char* KeyExpressionText(const uint8_t* code);

}  // namespace kelm::keyexpr

#endif  // KELM_KEYEXPR_KEYEXPR_H_
