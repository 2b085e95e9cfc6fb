// The instruction set of the expression machine: one byte per opcode, its
// operands little-endian behind it. "var" is a 16-bit variable number.
#ifndef KELM_CORE_OPCODES_H_
#define KELM_CORE_OPCODES_H_

#include <cstdint>

namespace kelm::core {

enum Opcode : uint8_t {
  kOpEnd = 0,              // ends the code
  kOpStrLess = 1,          // strings L < R (StringCompare), pushes 1 or 0
  kOpStrLessEqual = 2,
  kOpStrGreater = 3,
  kOpStrGreaterEqual = 4,
  kOpStrEqual = 5,
  kOpStrNotEqual = 6,
  kOpLess = 7,             // numbers L < R
  kOpLessEqual = 8,
  kOpGreater = 9,
  kOpGreaterEqual = 10,
  kOpEqual = 11,           // exact comparison of the doubles
  kOpNotEqual = 12,
  kOpAnd = 13,             // truth values
  kOpOr = 14,
  kOpNot = 15,
  kOpMultiply = 16,
  kOpDivide = 17,          // R = 0: error 506 and 0
  kOpConcat = 18,          // strings L then R
  kOpAdd = 19,
  kOpSubtract = 20,
  kOpPower = 21,
  kOpBuiltin = 22,         // word: built-in number
  kOpNumberVar = 23,       // var of a number
  kOpStringVar = 24,       // var of a string
  kOpNumberElement = 25,   // var of a number array; pops the indices
  kOpStringElement = 26,   // var of a string array; pops the indices
  kOpString = 27,          // zero-terminated string literal
  kOpByte = 28,            // 1 byte, unsigned
  kOpWord = 29,            // 2 bytes, unsigned
  kOpLong = 30,            // 4 bytes, unsigned
  kOpDouble = 31,          // 8 bytes, IEEE double
  kOpFieldNumber = 32,     // var (number) or 0xFFFF, then the zero-terminated field name
  kOpFieldString = 33,     // as 32, read as a string
  kOpVarRef = 34,          // var: pushes its descriptor on RefStack
  kOpPushArea = 35,        // current work area onto SelectStack
  kOpPopArea = 36,         // work area from SelectStack becomes current
  kOpLast = 36,            // above this: no operands, no effect
};

inline constexpr uint16_t kNoVariable = 0xFFFF;   // work-area operand: keep the current one

}  // namespace kelm::core

#endif  // KELM_CORE_OPCODES_H_
