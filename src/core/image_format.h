// The application image: the one description of its layout, for the
// compiler that writes it, the disassembler that lists it, the run-time's
// loader and screens that read it, and the tests that build or patch one.
// A format header only: constants and constexpr helpers, no state.
//
// All numbers are little-endian; a word is 16 bits.
//
// Trailer, the last 8 bytes of the carrying file: 4 bytes nobody reads, then
// the 32-bit file offset of the image. The image ends where the trailer
// begins.
//
// Image: the magic "KV" FF FF FF FF; the main rule's number (word); the
// variable count V (word) and V variable records; the rule count R (word)
// and R rule records; the screen count S (word) and S screen records.
//
// Variable record, 11 bytes: type (1 string, 2 number), three dimension
// words (the first 0 for a plain variable), an attribute word carried along,
// and a slot word whose bits 0-14 are the variable's number.
//
// Rule record: line count N, rule number, flags word (its high byte the
// rule's initial status: cache switch and cached truth value, below), name
// length n (byte), n name bytes with their zero, then N line records.
//
// Line record: the line word (type in bits 0-4, subtype in 5-9, connective
// in 13-15; 0 is an empty line); behind a non-zero word, for screen and rule
// lines an operand word (screen or rule number), for the others a code
// length L and L bytes of code ending with opcode 0: expression bytecode, or
// for an assignment the target kind (the opcode that reads the place), its
// word (variable, or work-area variable of a field), the target's rest (an
// element's code, a field's name, one spare byte for a kind that stores
// nothing) and the value code.
//
// Screen record: an 87-byte header, then the body. Header: the magic (0-5),
// one spare byte, the record length used to read the body (7-8), the
// header's absolute file position (9-12), the record length as stored (13-14:
// the next header follows that far on; 0 is a screen without a body), the
// screen's name (15-83, zero-terminated, at most 68 characters), three spare
// bytes (84-86). The run-time's screen index keeps the header and writes its
// loaded flag over byte 84 and the screen's number over bytes 86-87.
// Body: a 16-byte body header (format 1, column, row, width - 1, height - 1,
// field count word, blink word, 7 spare bytes); the picture in two passes of
// h rows of w cells, characters then attributes, a byte above 80h being a run
// of (byte - 80h) cells of the byte after it, never across a row's end; then
// the field records: 10 bytes (column, row, width - 1, height - 1, decimals,
// kind, highlight and normal attributes, flags word), then for kinds 1-5 and
// 7 the code block (length word L, L bytes ending with opcode 0), and for a
// choice field its texts after it, each with its zero, ended by an empty text.
#ifndef KELM_CORE_IMAGE_FORMAT_H_
#define KELM_CORE_IMAGE_FORMAT_H_

#include <cstdint>

#include "core/opcodes.h"

namespace kelm::image {

inline constexpr uint8_t kMagic[6] = {'K', 'V', 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr int kTrailerSize = 8;        // 4 unused bytes, 32-bit image offset
inline constexpr int kTrailerOffsetAt = 4;    // where in the trailer the image offset stands
inline constexpr int kVariableRecordSize = 11;

// Variable record type bytes.
inline constexpr uint8_t kVarString = 1;
inline constexpr uint8_t kVarNumber = 2;
inline constexpr uint16_t kSlotNumberMask = 0x7FFF;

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

inline constexpr unsigned kLineNoOp = 0;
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
// Screen and rule lines carry an operand word, the others a code block.
constexpr bool LineHasOperand(uint16_t word) {
  return LineType(word) == kLineScreen || LineType(word) == kLineRule;
}

// Rule status (high byte of the flags word).
inline constexpr uint8_t kStatusCacheSwitch = 0x08;
inline constexpr uint8_t kStatusCachedTrue = 0x02;
inline constexpr uint8_t kStatusCachedFalse = 0x04;
inline constexpr uint8_t kStatusCachedMask = kStatusCachedTrue | kStatusCachedFalse;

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
inline constexpr int kHeaderLoadedFlagAt = 84;    // in the screen index only
inline constexpr int kHeaderNumberAt = 86;        // in the screen index only: a word over 86-87
inline constexpr uint8_t kScreenFormat = 1;
// Body header bytes.
inline constexpr int kBodyFormatAt = 0;
inline constexpr int kBodyColumnAt = 1;
inline constexpr int kBodyRowAt = 2;
inline constexpr int kBodyWidthAt = 3;        // width - 1
inline constexpr int kBodyHeightAt = 4;       // height - 1
inline constexpr int kBodyFieldCountAt = 5;   // a word; its low byte is used
inline constexpr int kBodyBlinkAt = 7;        // a word; its low byte is used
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
inline constexpr uint16_t kFieldFormatMask = 0x78;   // bits 3-6: 0 none, 1 date, 2 time
inline constexpr uint16_t kFieldFormatDate = 1 << kFieldFormatShift;
inline constexpr uint16_t kFieldFormatTime = 2 << kFieldFormatShift;

}  // namespace kelm::image

#endif  // KELM_CORE_IMAGE_FORMAT_H_
