// Layout constants of the application image: the records that the compiler
// writes, the disassembler reads and the run-time's loader expects.
#ifndef KELM_TOOLS_KELMC_IMAGE_FORMAT_H_
#define KELM_TOOLS_KELMC_IMAGE_FORMAT_H_

#include <cstdint>

#include "core/opcodes.h"

namespace kelm::image {

inline constexpr uint8_t kMagic[6] = {'K', 'V', 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr int kTrailerSize = 8;        // 4 unused bytes, 32-bit image offset
inline constexpr int kVariableRecordSize = 11;

// Variable record type bytes.
inline constexpr uint8_t kVarString = 1;
inline constexpr uint8_t kVarNumber = 2;

// Line word: bits 0-4 type, 5-9 subtype, 13-15 connective.
inline constexpr uint16_t kLineTypeMask = 0x1F;
inline constexpr int kSubtypeShift = 5;
inline constexpr int kConnectiveShift = 13;
inline constexpr uint16_t kConnectiveAnd = 2;
inline constexpr uint16_t kConnectiveOr = 3;
constexpr uint16_t LineWord(unsigned type, unsigned subtype, unsigned connective) {
  return static_cast<uint16_t>((type & 0x1F) | (subtype & 0x1F) << kSubtypeShift |
                               (connective & 7) << kConnectiveShift);
}
constexpr unsigned LineType(uint16_t word) { return word & kLineTypeMask; }
constexpr unsigned LineSubtype(uint16_t word) { return (word >> kSubtypeShift) & 0x1F; }
constexpr unsigned LineConnective(uint16_t word) { return word >> kConnectiveShift; }
// Lines of types 1 and 7 carry an operand word, the others a code block.
constexpr bool LineHasOperand(uint16_t word) { return LineType(word) == 1 || LineType(word) == 7; }

inline constexpr unsigned kLineScreen = 1;
inline constexpr unsigned kLineExpression = 6;
inline constexpr unsigned kLineRule = 7;
inline constexpr unsigned kSubtypeTest = 6;
inline constexpr unsigned kSubtypeAssign = 8;
inline constexpr unsigned kSubtypeCall = 7;
inline constexpr unsigned kSubtypeRepeat = 9;
inline constexpr unsigned kSubtypeRestart = 10;
inline constexpr unsigned kSubtypeForget = 11;
inline constexpr unsigned kSubtypeCallNot = 12;
inline constexpr unsigned kSubtypeCacheOn = 13;
inline constexpr unsigned kSubtypeCacheOff = 14;

// Rule status (high byte of the flags word).
inline constexpr uint8_t kStatusCacheSwitch = 0x08;
inline constexpr uint8_t kStatusCachedTrue = 0x02;
inline constexpr uint8_t kStatusCachedFalse = 0x04;

// Bytecode opcodes: the expression machine's own instruction set.
using core::Opcode;
using enum core::Opcode;
inline constexpr uint16_t kCurrentArea = core::kNoVariable;   // field operand: keep the work area
// Assignment target kind that stores nothing; the run-time steps over one
// byte after the kind and its word, then runs the value code.
inline constexpr uint8_t kTargetNothing = 0xFF;

// Screen records.
inline constexpr int kScreenHeaderSize = 87;
inline constexpr int kScreenBodyHeaderSize = 16;
inline constexpr int kHeaderReadLengthAt = 7;     // record length used when reading the body
inline constexpr int kHeaderFilePositionAt = 9;   // absolute position of the header
inline constexpr int kHeaderStoredLengthAt = 13;  // distance to the next header
inline constexpr int kHeaderNameAt = 15;
inline constexpr int kScreenNameMax = 68;
inline constexpr uint8_t kScreenFormat = 1;
inline constexpr int kFieldRecordSize = 10;
inline constexpr int kMaxFields = 128;
inline constexpr int kMaxChoices = 100;
inline constexpr uint8_t kRunFlag = 0x80;         // picture byte above 80h: a run
inline constexpr int kMaxRun = 127;

enum FieldKind : uint8_t {
  kOutputField = 1, kInputField = 2, kChoiceField = 3, kCheckBoxField = 4,
  kRadioField = 5, kMenuItemField = 6, kPassiveField = 7,
};
inline constexpr uint16_t kFieldRequired = 1 << 0;
inline constexpr uint16_t kFieldRightJustified = 1 << 1;
inline constexpr uint16_t kFieldNoRefresh = 1 << 2;
inline constexpr int kFieldFormatShift = 3;
inline constexpr uint16_t kFieldFormatDate = 1 << kFieldFormatShift;
inline constexpr uint16_t kFieldFormatTime = 2 << kFieldFormatShift;

}  // namespace kelm::image

#endif  // KELM_TOOLS_KELMC_IMAGE_FORMAT_H_
