// Run-time core: the records and operations shared by the files of src/core
// (rule table, rule stack, loader, run sequence) and its white-box tests.
#ifndef KELM_CORE_CORE_INTERNAL_H_
#define KELM_CORE_CORE_INTERNAL_H_

#include <cstdint>
#include <string>

#include "core/core.h"
#include "core/startup.h"
#include "platform/platform.h"

namespace kelm::core {

inline constexpr char kBanner[] = "Kelm run-time version 2.11";
inline constexpr char kCompiledStamp[] = "Last compiled on 16:19:50, Aug 04 1992";

// ---- Rules ------------------------------------------------------------------
// The engine's names for the line word's parts and the rule status bits,
// whose values the image format fixes (core/image_format.h).
inline constexpr int LineType(uint16_t word) { return int(image::LineType(word)); }
inline constexpr int LineSubtype(uint16_t word) { return int(image::LineSubtype(word)); }
inline constexpr int LineConnective(uint16_t word) { return int(image::LineConnective(word)); }
inline constexpr int kConnectiveAnd = image::kConnectiveAnd;
inline constexpr int kConnectiveOr = image::kConnectiveOr;

enum LineTypes : int {
  kLineNoOp = image::kLineNoOp, kLineScreen = image::kLineScreen, kLineCode = image::kLineExpression,
  kLineRule = image::kLineRule,
};
enum CodeSubtypes : int { kLineTest = image::kSubtypeTest, kLineAssign = image::kSubtypeAssign };
enum RuleSubtypes : int {
  kCallRepeat = image::kSubtypeRepeat, kRestart = image::kSubtypeRestart, kForget = image::kSubtypeForget,
  kCallNegated = image::kSubtypeCallNot, kCacheOn = image::kSubtypeCacheOn, kCacheOff = image::kSubtypeCacheOff,
};
// RuleStatus, the high byte of a rule's flags word.
inline constexpr uint8_t kStatusCacheOn = image::kStatusCacheSwitch;
inline constexpr uint8_t kStatusCachedMask = image::kStatusCachedMask;
inline constexpr uint8_t kCachedTrue = image::kStatusCachedTrue;
inline constexpr uint8_t kCachedFalse = image::kStatusCachedFalse;

// What the engine does with a line, decoded from its type and subtype once
// at load.
enum class LineKind : uint8_t {
  kNoOp, kScreen, kTest, kAssign, kCache, kRestart, kCall, kCallRepeat, kCallNegated, kUnsupported,
};
constexpr LineKind KindOfLine(uint16_t word) {
  switch (LineType(word)) {
    case kLineNoOp: return LineKind::kNoOp;
    case kLineScreen: return LineKind::kScreen;
    case kLineCode:
      return LineSubtype(word) == kLineTest ? LineKind::kTest
             : LineSubtype(word) == kLineAssign ? LineKind::kAssign
                                                : LineKind::kNoOp;
    case kLineRule:
      switch (LineSubtype(word)) {
        case kForget: case kCacheOn: case kCacheOff: return LineKind::kCache;
        case kRestart: return LineKind::kRestart;
        case kCallRepeat: return LineKind::kCallRepeat;
        case kCallNegated: return LineKind::kCallNegated;
        default: return LineKind::kCall;
      }
    default: return LineKind::kUnsupported;
  }
}

// A test or assignment line whose code is one number operand, or two and
// an operator (`n < 100`, `let n = n + 1`), runs without the expression
// machine: ChooseLineShape decodes it once at load, RunShaped runs it.
// Operands are number variables or constants; a number assignment's target
// is a number variable.
// The shape names the operator, so one dispatch finds the work.
enum class LineShape : uint8_t {
  kGeneral, kOperand,   // through the machine; one operand
  kLess, kLessEqual, kGreater, kGreaterEqual, kEqual, kNotEqual, kAnd, kOr,   // two operands and
  kMultiply, kDivide, kAdd, kSubtract, kPower,                                // the operator
};
inline constexpr int kLineKindCount = int(LineKind::kUnsupported) + 1;
inline constexpr int kLineShapeCount = int(LineShape::kPower) + 1;
// What the engine dispatches on: the line's kind, or for a shaped test or
// assignment its kind and shape in one, so a single jump finds the work.
constexpr uint8_t LineOpOf(LineKind kind, LineShape shape) {
  if (shape == LineShape::kGeneral) return uint8_t(kind);
  return uint8_t(kLineKindCount + (kind == LineKind::kAssign ? kLineShapeCount : 0) + int(shape));
}
struct ShapedCode {
  // The operands as the line reads them: a number variable's storage, or
  // the constant below. BindShapedLines points them when the variables'
  // storage is placed, so a line reads each operand with one load.
  const double* left;
  const double* right;
  double* target;                         // assignments: the number variable stored into
  const uint8_t* end;                     // the zero opcode that ends the value code
  double left_constant, right_constant;   // the constants, where the operand is one
  uint16_t left_var;                      // kNoVariable: the operand is the constant
  uint16_t right_var;
  uint16_t target_var;
};

struct RuleEntry;
struct RuleLine {
  uint16_t line_word;
  LineKind kind;        // from line_word
  LineShape shape;      // kGeneral unless ChooseLineShape found a shape
  uint8_t op;           // LineOpOf(kind, shape), set with the shape by SetLineShape
  bool reached;         // LinkRuleLines: the rule's entry line can lead here
  uint16_t operand;     // screen or rule number; 0 with code; 0xFFFF for an empty line
  uint16_t number;      // 1-based place in its rule, empty lines counted (traces name lines so)
  uint8_t* code;        // code length word, then the code; null unless the line has code
  RuleEntry* owner;
  RuleLine* next;       // null after the last line of the rule
  // Where the rule goes on after this line, set by LinkRuleLines: when the
  // line is true, the successor that continues its AND chain; when it is
  // false, the line that opens the next OR branch; null when the rule is
  // decided by that value.
  RuleLine* on_true;
  RuleLine* on_false;
  ShapedCode shaped;    // when shape is not kGeneral
};

struct RuleEntry {
  const char* name;       // question text; null when the image gives none
  RuleLine* first_line;   // null for a rule without lines
  uint16_t flags;         // high byte: RuleStatus
  uint16_t number;
  // Every line the rule can reach from its entry line is a shaped test or
  // assignment: the engine runs such a rule's lines back to back, without
  // going back to the rule stack between them or between repeats.
  bool shaped_lines;
  RuleLine* entry_line;   // first line that is not empty; null when every line is empty
  uint8_t status() const { return uint8_t(flags >> 8); }
  void set_status(uint8_t s) { flags = uint16_t((flags & 0xFF) | (s << 8)); }
};

extern RuleEntry* RuleTable;
extern uint16_t RuleCount;
// Sets on_true and on_false of every line of `rule` (once its lines are
// linked and shaped), and the rule's shaped_lines.
void LinkRuleLines(RuleEntry& rule);

inline constexpr int kRuleStackSize = 100;
extern RuleLine** RuleStack;   // kRuleStackSize entries, allocated at start-up
extern int RuleDepth;

// Proves rule `rule`; 1 when the run ended normally, 0 when an unsupported
// line or a rule-stack overflow cut it short.
int RunRule(uint16_t rule);
// The front end installed (never null).
extern const FrontEnd* InstalledFrontEnd;
// The current truth value before any line has set it: true, so that a no-op
// or cache line that opens a rule hands on "true" and the AND chain after it
// runs.
inline constexpr bool kInitialTruth = true;

// ---- Expression machine --------------------------------------------------------
// Kind of the element ElementAddress points at, so that an assignment never
// stores a string into a number cell or the other way round.
enum class ElementKind : uint8_t { kNone, kNumber, kString };
extern ElementKind ElementAddressKind;
inline constexpr int kValueStackDepth = 50;
inline constexpr int kTypeStackDepth = 2 * kValueStackDepth;

// The value stacks. TypeStack holds NumTop + StrTop tags, one for every
// value, in push order.
extern double NumStack[kValueStackDepth];
extern int NumTop;
extern char StrStack[kValueStackDepth][kStringSize];
extern int StrTop;
extern uint8_t TypeStack[kTypeStackDepth];
extern VarDesc* RefStack[kValueStackDepth];
extern int RefTop;
extern int16_t SelectStack[kValueStackDepth];
extern int SelectTop;

inline void ResetValueStacks() { NumTop = StrTop = 0; }

// Runs `code` up to its zero opcode, where CodePointer is left. With
// pop_number it also pops the number the code left, as PopNumber does, and
// returns it: the pop is done while the stack tops are still in registers.
double RunCode(const uint8_t* code, bool pop_number);
// Runs `code` and pops its result as a truth value or as a number.
inline bool EvaluateTruth(const uint8_t* code) { return RunCode(code, true) != 0; }
inline double EvaluateNumber(const uint8_t* code) { return RunCode(code, true); }

// Sets `line`'s shape (and `shaped`) when its code, accepted by the
// verifier and `length` bytes long, has exactly one of the shapes
// RunShaped runs; leaves kGeneral otherwise.
void ChooseLineShape(RuleLine* line, uint32_t length);
// Sets `line`'s shape and the dispatch that follows from it.
inline void SetLineShape(RuleLine* line, LineShape shape) {
  line->shape = shape;
  line->op = LineOpOf(line->kind, shape);
}
// Points the operands and targets of every shaped line at the variables'
// storage, or at a cell of no variable while the storage is not placed.
void BindShapedLines();

// Verifies the code of an assignment line (target kind, variable, then the
// target and value code); null when sound, else what is wrong.
const char* CheckAssignment(const uint8_t* code, uint32_t length);
// As VerifyCode, with the reason for a refusal (null when sound).
const char* CheckCode(const uint8_t* code, uint32_t length);

// ---- Variables -------------------------------------------------------------------
// Storage of each variable starts at a multiple of this, so that doubles are aligned.
inline constexpr uint32_t kStorageAlign = 8;
// Bytes of storage variable `var` takes (0 for types without storage), or
// UINT64 beyond 32 bits for an array too large to address.
uint64_t StorageSize(const VarDesc& var);
// Places every variable in one block; false (after message 188) when refused.
bool AllocateVariableStorage();
void ReleaseVariableStorage();

// ---- Messages ---------------------------------------------------------------------
// When set, message windows go here instead of the screen (white-box tests).
// --strict: a run that showed an error and would end with status 0 or 1
// ends with this status instead.
inline constexpr int kStrictErrorStatus = 4;
void SetStrictRun(bool strict);
// Forgets the errors shown and the host notes, and ends --strict (the reset).
void ResetMessageRecords();
// The exit status of a run that would end with `status`.
int StrictStatus(int status);
// A headless run's end: the shown errors that carry a host path and reason,
// one line each on standard error.
void WriteHostNotes();

// The trace's side of an error shown (ShowErrorBar): with the built-in that
// raised it, if one was running.
void TraceError(int number, const char* text);
// The installed table of the call opcode (InstallBuiltinTable).
extern const BuiltinFunction* InstalledBuiltins;
extern uint16_t InstalledBuiltinCount;
// The built-in the expression machine is running, -1 when none.
extern int RunningBuiltin;
// The catalogue name of built-in `number` (empty past the table).
const char* BuiltinNameOf(uint16_t number);

using MessageSink = void (*)(const char* text, uint8_t attribute);
extern MessageSink MessageSinkForTests;
const char* RuntimeErrorText(uint16_t number);   // null when not in the table

// ---- Loader ----------------------------------------------------------------------
// Loads the image carried by the host file at `path` (the program's own file
// when `own_program`); ends the run with FatalError when the file cannot be
// opened, carries no image or is damaged, adding the host's reason and a
// hint on what to do.
void LoadApplication(const char* path, bool own_program);
// As LoadApplication, returning what failed (null when loaded) instead of
// ending the run; ReleaseApplication undoes a partial load.
const char* LoadImageFile(const char* path);
// Releases the tables, the pool and the screen index, and closes the file.
void ReleaseApplication();

}  // namespace kelm::core

#endif  // KELM_CORE_CORE_INTERNAL_H_
