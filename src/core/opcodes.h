// The instruction set of the expression machine: one byte per opcode, its
// operands little-endian behind it. "var" is a 16-bit variable number.
#ifndef KELM_CORE_OPCODES_H_
#define KELM_CORE_OPCODES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// What stands behind each opcode: its fixed operand bytes, then for some a
// zero-terminated text. The name is the one listings show. The verifier,
// the dialogs' walk over field code and the disassembler all read this
// table, so an operand's width is written here alone.
struct OpcodeInfo {
  const char* name;
  uint8_t operand_bytes;
  bool text_follows;
};
// ORDER OP: one entry per opcode up to kOpLast.
inline constexpr OpcodeInfo kOpcodeInfo[kOpLast + 1] = {
    {"end", 0, false},    {"str<", 0, false},   {"str<=", 0, false},  {"str>", 0, false},
    {"str>=", 0, false},  {"str=", 0, false},   {"str<>", 0, false},  {"<", 0, false},
    {"<=", 0, false},     {">", 0, false},      {">=", 0, false},     {"=", 0, false},
    {"<>", 0, false},     {"and", 0, false},    {"or", 0, false},     {"not", 0, false},
    {"*", 0, false},      {"/", 0, false},      {"concat", 0, false}, {"+", 0, false},
    {"-", 0, false},      {"^", 0, false},      {"call", 2, false},   {"num", 2, false},
    {"str", 2, false},    {"num-element", 2, false}, {"str-element", 2, false},
    {"string", 0, true},  {"byte", 1, false},   {"word", 2, false},   {"long", 4, false},
    {"double", 8, false}, {"num-field", 2, true}, {"str-field", 2, true}, {"ref", 2, false},
    {"push-area", 0, false}, {"pop-area", 0, false},
};
// Opcodes above kOpLast take no operands and do nothing.
inline constexpr OpcodeInfo kSkippedOpcode = {"skip", 0, false};
constexpr const OpcodeInfo& InfoOf(uint8_t op) { return op <= kOpLast ? kOpcodeInfo[op] : kSkippedOpcode; }

// Bytes the instruction at `at` takes, opcode, operands and text with its
// zero; 0 when it runs past `end`.
inline uint32_t InstructionSize(const uint8_t* at, const uint8_t* end) {
  if (at >= end) return 0;
  const OpcodeInfo& info = InfoOf(*at);
  const size_t left = size_t(end - at);
  const size_t fixed = 1 + size_t(info.operand_bytes);
  if (left < fixed) return 0;
  if (!info.text_follows) return uint32_t(fixed);
  const void* zero = std::memchr(at + fixed, 0, left - fixed);
  return zero == nullptr ? 0 : uint32_t(static_cast<const uint8_t*>(zero) - at) + 1;
}

}  // namespace kelm::core

#endif  // KELM_CORE_OPCODES_H_
