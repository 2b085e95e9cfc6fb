// The expression machine: the value stacks, their push and pop operations
// and ExecuteCode, which runs postfix bytecode checked by VerifyCode.
#include <cmath>
#include <cstring>

#include "convert/ascii.h"
#include "convert/little_endian.h"
#include "core/checked_math.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "core/opcodes.h"
#include "core/store_target.h"
#include "db/db.h"

namespace kelm::core {

// Stack room: NumStack, StrStack, RefStack and SelectStack hold 50 entries;
// TypeStack holds 100, one tag for every value the number and string stacks
// can hold together, so a tag is never lost: its depth is always NumTop +
// StrTop, so every push writes the tag above the values and a pop removes it
// with its value. StrStack slots are 81 bytes:
// every 80-character value stays whole, and a longer concatenation keeps
// its first 80 characters, as a string variable would.
double NumStack[kValueStackDepth];
int NumTop = 0;
char StrStack[kValueStackDepth][kStringSize];
int StrTop = 0;
uint8_t TypeStack[kTypeStackDepth];   // the tags fit a byte
VarDesc* RefStack[kValueStackDepth];
int RefTop = 0;
int16_t SelectStack[kValueStackDepth];
int SelectTop = 0;

const uint8_t* CodePointer = nullptr;
int RunningBuiltin = -1;
const BuiltinFunction* InstalledBuiltins = nullptr;
uint16_t InstalledBuiltinCount = 0;
void* ElementAddress = nullptr;
ElementKind ElementAddressKind = ElementKind::kNone;

namespace {

constexpr uint16_t kStackUnderflow = 509;
constexpr uint16_t kStackOverflow = 510;
constexpr uint16_t kArrayBounds = 500;
constexpr uint16_t kDivideByZero = 506;
constexpr uint16_t kBadWorkArea = 513;

const char kEmptyString[1] = "";

// Letters compare as upper case; only A-Z and a-z have a case.
int CompareIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int x = convert::UpperAscii(uint8_t(*a)), y = convert::UpperAscii(uint8_t(*b));
    if (x != y) return x - y;
    if (x == 0) return 0;
  }
}

int CompareExactly(const char* a, const char* b) { return strcmp(a, b); }

int (*string_compare)(const char*, const char*) = CompareIgnoringCase;


// x truncated toward zero, modulo `modulus` (the caller clamps from above);
// exact for every double since fmod is, and NaN gives 0.
inline uint64_t LowBits(double x, double modulus) {
  if (!(x == x)) return 0;
  double r = std::fmod(std::trunc(x), modulus);
  if (r < 0) r += modulus;
  return uint64_t(r);
}

// Pops the indices of array `var` (last index first) and finds its element.
bool PopElement(const VarDesc& var, uint32_t* element) {
  const int dimensions = (var.dim1 != 0) + (var.dim2 != 0) + (var.dim3 != 0);
  uint16_t i = 0, j = 0, k = 0;
  if (dimensions == 3) k = PopInt();
  if (dimensions >= 2) j = PopInt();
  i = PopInt();
  return ElementNumber(var, i, j, k, element);
}

}  // namespace

// ---- Stacks ----------------------------------------------------------------------

namespace {

[[gnu::cold, gnu::noinline]] void Overflow() { RaiseError(kStackOverflow); }
[[gnu::cold, gnu::noinline]] void Underflow() { RaiseError(kStackUnderflow); }

inline double FastPopNumber() {
  if (NumTop == 0) [[unlikely]] {
    Underflow();
    return 0;
  }
  return NumStack[--NumTop];
}

inline void FastPushNumber(double value) {
  if (NumTop == kValueStackDepth) [[unlikely]] {
    Overflow();
    return;
  }
  TypeStack[NumTop + StrTop] = kTagNumber;
  NumStack[NumTop++] = value;
}

inline void FastPushString(const char* text) {
  if (StrTop == kValueStackDepth) [[unlikely]] {
    Overflow();
    return;
  }
  TypeStack[NumTop + StrTop] = kTagString;
  StoreString(StrStack[StrTop++], text);   // text may lie in the slot it goes to
}

inline const char* FastPopString() {
  if (StrTop == 0) [[unlikely]] {
    Underflow();
    return kEmptyString;
  }
  return StrStack[--StrTop];
}

// Opcodes 25 and 26: pops the indices of array `var` and pushes its element,
// which ElementAddress then points at; out of bounds, the scratch cell
// stands in for it, 0 or the empty string is pushed and error 500 follows.
void PushElement(VarDesc& var, ElementKind kind) {
  ElementAddressKind = kind;
  uint32_t e = 0;
  const bool found = PopElement(var, &e);
  if (kind == ElementKind::kNumber) {
    double* cell = found ? NumberElement(var, e) : &ScratchNumber;
    ElementAddress = cell;
    FastPushNumber(found ? *cell : 0);
  } else {
    char* cell = found ? StringElement(var, e) : ScratchString;
    ElementAddress = cell;
    FastPushString(cell == ScratchString ? kEmptyString : cell);
  }
  if (!found) RaiseError(kArrayBounds);
}

}  // namespace

void PushNumber(double value) { FastPushNumber(value); }
double PopNumber() { return FastPopNumber(); }
void PushString(const char* text) { FastPushString(text); }
const char* PopString() { return FastPopString(); }
void PushBool(uint16_t value) { PushNumber(value); }
void PushLong(uint32_t value) { PushNumber(value); }
uint16_t PopBool() { return FastPopNumber() != 0 ? 1 : 0; }



uint16_t PopInt() {
  const double x = PopNumber();
  if (x >= 0 && x <= 65535) return uint16_t(x);
  if (x > 65535) return 65535;
  return uint16_t(LowBits(x, 65536.0));
}

uint32_t PopLong() {
  const double x = PopNumber();
  if (x >= 0 && x <= 4294967295.0) return uint32_t(x);
  if (x > 4294967295.0) return 4294967295u;
  return uint32_t(LowBits(x, 4294967296.0));
}

uint16_t PeekType() {
  const int depth = NumTop + StrTop;
  if (depth == 0) {
    RaiseError(kStackUnderflow);
    return 0;
  }
  // Only damaged code pops a value of the other kind than the one pushed
  // last, which leaves the tags out of step with the stacks; the answer never
  // names a kind whose stack is empty, so whoever pops by it makes progress.
  const uint16_t tag = TypeStack[depth - 1];
  if (tag == kTagString && StrTop == 0) return kTagNumber;
  if (tag == kTagNumber && NumTop == 0) return kTagString;
  return tag;
}

void PushRef(VarDesc* var) {
  if (RefTop == kValueStackDepth) {
    RaiseError(kStackOverflow);
    return;
  }
  RefStack[RefTop++] = var;
}

VarDesc* PopRef() {
  if (RefTop == 0) {
    RaiseError(kStackUnderflow);
    return nullptr;
  }
  return RefStack[--RefTop];
}

void ClearValueStacks() { ResetValueStacks(); }

StackDepths GetStackDepths() { return {NumTop, StrTop, NumTop + StrTop, RefTop, SelectTop}; }

// ---- Comparison and work areas ------------------------------------------------

int StringCompare(const char* a, const char* b) { return string_compare(a, b); }
void SetExactStringCompare(bool exact) {
  string_compare = exact ? CompareExactly : CompareIgnoringCase;
}
bool ExactStringCompare() { return string_compare == CompareExactly; }

int16_t SelectAreaByVariable(uint16_t var) {
  const int16_t before = db::CurrentArea();
  if (var == 0xFFFF) return before;
  double value = 0;
  if (var < VariableCount && VariableTable[var].type == kVarNumber && VariableTable[var].storage)
    value = *static_cast<const double*>(VariableTable[var].storage);
  const double area = std::trunc(value) - 1;
  if (area >= 0 && area <= 32767 && db::AreaIsOpen(int16_t(area)))
    db::SelectArea(int16_t(area));
  else
    RaiseError(kBadWorkArea);
  return before;
}

void InstallBuiltinTable(const BuiltinFunction* table, uint16_t count) {
  InstalledBuiltins = table;
  InstalledBuiltinCount = table != nullptr ? count : 0;
}

// ---- ExecuteCode -----------------------------------------------------------------
// REQUIRES: the code was accepted by VerifyCode, so operands lie inside the
// block, variable numbers are in the table with the type their opcode
// needs, built-in numbers are below InstalledBuiltinCount and a zero opcode
// ends it.
//
// Dispatch: with GCC and Clang every handler jumps straight to the next
// opcode's handler through a table of label addresses (one indirect jump
// per handler predicts far better than the single one of a switch);
// elsewhere the same handlers form a plain switch.

#if defined(__GNUC__)
#define KELM_THREADED_DISPATCH 1
#endif
// GCC would merge the identical dispatch tails of the handlers back into one
// jump, which is what the threaded dispatch avoids.
#if defined(__GNUC__) && !defined(__clang__)
#define KELM_KEEP_DISPATCH_TAILS [[gnu::optimize("no-crossjumping")]]
#else
#define KELM_KEEP_DISPATCH_TAILS
#endif

#if KELM_THREADED_DISPATCH
#define VM_DISPATCH(op) goto* kHandlers[op];
#define VM_CASE(op) L_##op:
#define VM_DEFAULT L_skip:
#define VM_NEXT goto* kHandlers[*pc++]
#else
#define VM_DISPATCH(op) switch (op)
#define VM_CASE(op) case op:
#define VM_DEFAULT default:
#define VM_NEXT break
#endif

KELM_KEEP_DISPATCH_TAILS double RunCode(const uint8_t* code, bool pop_number) {
#if KELM_THREADED_DISPATCH
#define H(op) &&L_##op
#define S &&L_skip
#define S8 S, S, S, S, S, S, S, S
#define S32 S8, S8, S8, S8
  // ORDER OP: one entry per opcode byte; above kOpLast everything is skipped.
  static const void* const kHandlers[256] = {
      H(kOpEnd), H(kOpStrLess), H(kOpStrLessEqual), H(kOpStrGreater), H(kOpStrGreaterEqual),
      H(kOpStrEqual), H(kOpStrNotEqual), H(kOpLess), H(kOpLessEqual), H(kOpGreater),
      H(kOpGreaterEqual), H(kOpEqual), H(kOpNotEqual), H(kOpAnd), H(kOpOr), H(kOpNot),
      H(kOpMultiply), H(kOpDivide), H(kOpConcat), H(kOpAdd), H(kOpSubtract), H(kOpPower),
      H(kOpBuiltin), H(kOpNumberVar), H(kOpStringVar), H(kOpNumberElement), H(kOpStringElement),
      H(kOpString), H(kOpByte), H(kOpWord), H(kOpLong), H(kOpDouble), H(kOpFieldNumber),
      H(kOpFieldString), H(kOpVarRef), H(kOpPushArea), H(kOpPopArea),
      S, S, S, S, S, S, S, S, S, S, S,     // 37-47
      S8, S8, S32, S32, S32, S32, S32, S32,  // 48-255
  };
  static_assert(kOpLast == 36);
#undef H
#undef S
#undef S8
#undef S32
#endif
  // The stack tops live in locals while the code runs (registers, not
  // memory); every call that may look at the stacks or show a message is
  // wrapped in PROTECT, which writes them back before and reads them after.
  // Full-width indices need no sign extension when they address the stacks.
  size_t nt = size_t(NumTop), st = size_t(StrTop);
#define SAVE_STACKS() (NumTop = int(nt), StrTop = int(st))
#define PROTECT(call)    \
  do {                   \
    SAVE_STACKS();       \
    call;                \
    nt = size_t(NumTop); \
    st = size_t(StrTop); \
  } while (0)
#define PUSH_NUMBER(value)                          \
  do {                                              \
    const double pushed_ = (value);                 \
    if (nt == kValueStackDepth) [[unlikely]] {      \
      PROTECT(Overflow());                          \
    } else {                                        \
      TypeStack[nt + st] = kTagNumber;             \
      NumStack[nt++] = pushed_;                    \
    }                                               \
  } while (0)
#define POP_NUMBER(target)                          \
  do {                                              \
    if (nt == 0) [[unlikely]] {                     \
      PROTECT(Underflow());                         \
      target = 0;                                   \
    } else {                                        \
      target = NumStack[--nt];                     \
    }                                               \
  } while (0)
#define PUSH_STRING(text)                           \
  do {                                              \
    const char* pushed_ = (text);                   \
    if (st == kValueStackDepth) [[unlikely]] {      \
      PROTECT(Overflow());                          \
    } else {                                        \
      TypeStack[nt + st] = kTagString;             \
      StoreString(StrStack[st++], pushed_);        \
    }                                               \
  } while (0)
#define POP_STRING(target)                          \
  do {                                              \
    if (st == 0) [[unlikely]] {                     \
      PROTECT(Underflow());                         \
      target = kEmptyString;                        \
    } else {                                        \
      target = StrStack[--st];                     \
    }                                               \
  } while (0)
  // Two numbers in, one out: in place when both are there.
#define BINARY_NUMBER(expression)                                   \
  do {                                                              \
    if (nt >= 2) [[likely]] {                                       \
      const double r = NumStack[nt - 1], l = NumStack[nt - 2];    \
      NumStack[nt - 2] = (expression);                             \
      --nt;                                                         \
      TypeStack[nt + st - 1] = kTagNumber;                         \
    } else {                                                        \
      double r, l;                                                  \
      POP_NUMBER(r);                                                \
      POP_NUMBER(l);                                                \
      PUSH_NUMBER(expression);                                      \
    }                                                               \
  } while (0)
#define TRUTH(condition) ((condition) ? 1.0 : 0.0)

  VarDesc* const vars = VariableTable;   // the loader alone changes it
  const uint8_t* pc = code;
  for (;;) {
    const uint8_t op = *pc++;
    VM_DISPATCH(op) {
      VM_CASE(kOpEnd) {
        CodePointer = pc - 1;
        double result = 0;
        if (pop_number) POP_NUMBER(result);
        SAVE_STACKS();
        return result;
      }
      VM_CASE(kOpStrLess)
      VM_CASE(kOpStrLessEqual)
      VM_CASE(kOpStrGreater)
      VM_CASE(kOpStrGreaterEqual)
      VM_CASE(kOpStrEqual)
      VM_CASE(kOpStrNotEqual) {
        // Both operands stay in their slots until the result is pushed.
        const uint8_t compare = pc[-1];
        const char* right;
        const char* left;
        POP_STRING(right);
        POP_STRING(left);
        const int c = string_compare(left, right);
        bool result = false;
        switch (compare) {
          case kOpStrLess: result = c < 0; break;
          case kOpStrLessEqual: result = c <= 0; break;
          case kOpStrGreater: result = c > 0; break;
          case kOpStrGreaterEqual: result = c >= 0; break;
          case kOpStrEqual: result = c == 0; break;
          default: result = c != 0; break;
        }
        PUSH_NUMBER(TRUTH(result));
        VM_NEXT;
      }
      VM_CASE(kOpLess) {
        BINARY_NUMBER(TRUTH(l < r));
        VM_NEXT;
      }
      VM_CASE(kOpLessEqual) {
        BINARY_NUMBER(TRUTH(l <= r));
        VM_NEXT;
      }
      VM_CASE(kOpGreater) {
        BINARY_NUMBER(TRUTH(l > r));
        VM_NEXT;
      }
      VM_CASE(kOpGreaterEqual) {
        BINARY_NUMBER(TRUTH(l >= r));
        VM_NEXT;
      }
      VM_CASE(kOpEqual) {
        BINARY_NUMBER(TRUTH(l == r));
        VM_NEXT;
      }
      VM_CASE(kOpNotEqual) {
        BINARY_NUMBER(TRUTH(l != r));
        VM_NEXT;
      }
      VM_CASE(kOpAnd) {
        BINARY_NUMBER(TRUTH(l != 0 && r != 0));
        VM_NEXT;
      }
      VM_CASE(kOpOr) {
        BINARY_NUMBER(TRUTH(l != 0 || r != 0));
        VM_NEXT;
      }
      VM_CASE(kOpNot) {
        double value;
        POP_NUMBER(value);
        PUSH_NUMBER(TRUTH(value == 0));
        VM_NEXT;
      }
      VM_CASE(kOpMultiply) {
        BINARY_NUMBER(l * r);
        VM_NEXT;
      }
      VM_CASE(kOpDivide) {
        double r, l;
        POP_NUMBER(r);
        POP_NUMBER(l);
        if (r == 0) {
          PROTECT(RaiseError(kDivideByZero));
          PUSH_NUMBER(0);
        } else {
          PUSH_NUMBER(l / r);
        }
        VM_NEXT;
      }
      VM_CASE(kOpConcat) {
        if (st < 2) {   // underflow: the missing operands are empty
          const char* right;
          const char* ignored;
          POP_STRING(right);
          POP_STRING(ignored);
          (void)ignored;
          PUSH_STRING(right);
          VM_NEXT;
        }
        // The right operand sits in the slot above the left one; the result
        // goes where the left one is, cut at kStringMax characters.
        char* left = StrStack[st - 2];
        const char* right = StrStack[st - 1];
        const size_t have = strlen(left);
        const size_t add = strnlen(right, kStringMax - have);
        memcpy(left + have, right, add);
        left[have + add] = 0;
        --st;
        TypeStack[nt + st - 1] = kTagString;
        VM_NEXT;
      }
      VM_CASE(kOpAdd) {
        BINARY_NUMBER(l + r);
        VM_NEXT;
      }
      VM_CASE(kOpSubtract) {
        BINARY_NUMBER(l - r);
        VM_NEXT;
      }
      VM_CASE(kOpPower) {
        double r, l, result;
        POP_NUMBER(r);
        POP_NUMBER(l);
        PROTECT(result = core::CheckedPow(l, r));
        PUSH_NUMBER(result);
        VM_NEXT;
      }
      VM_CASE(kOpBuiltin) {
        CodePointer = pc;
        // The running built-in names the error it raises in a trace; field
        // code run inside a built-in nests.
        const int outer = RunningBuiltin;
        RunningBuiltin = convert::ReadLe16(pc);
        PROTECT(InstalledBuiltins[RunningBuiltin]());
        RunningBuiltin = outer;
        pc += 2;
        VM_NEXT;
      }
      VM_CASE(kOpNumberVar) {
        PUSH_NUMBER(*static_cast<const double*>(vars[convert::ReadLe16(pc)].storage));
        pc += 2;
        VM_NEXT;
      }
      VM_CASE(kOpStringVar) {
        PUSH_STRING(static_cast<const char*>(vars[convert::ReadLe16(pc)].storage));
        pc += 2;
        VM_NEXT;
      }
      VM_CASE(kOpNumberElement)
      VM_CASE(kOpStringElement) {
        const ElementKind kind = pc[-1] == kOpNumberElement ? ElementKind::kNumber : ElementKind::kString;
        PROTECT(PushElement(vars[convert::ReadLe16(pc)], kind));
        pc += 2;
        VM_NEXT;
      }
      VM_CASE(kOpString) {
        const char* text = reinterpret_cast<const char*>(pc);
        PUSH_STRING(text);
        pc += strlen(text) + 1;
        VM_NEXT;
      }
      VM_CASE(kOpByte) {
        PUSH_NUMBER(pc[0]);
        pc += 1;
        VM_NEXT;
      }
      VM_CASE(kOpWord) {
        PUSH_NUMBER(convert::ReadLe16(pc));
        pc += 2;
        VM_NEXT;
      }
      VM_CASE(kOpLong) {
        const uint32_t value = convert::ReadLe32(pc);
        PUSH_NUMBER(value);
        pc += 4;
        VM_NEXT;
      }
      VM_CASE(kOpDouble) {
        const double value = convert::ReadLeDouble(pc);
        PUSH_NUMBER(value);
        pc += 8;
        VM_NEXT;
      }
      VM_CASE(kOpFieldNumber)
      VM_CASE(kOpFieldString) {
        const bool as_number = pc[-1] == kOpFieldNumber;
        PROTECT(SelectAreaByVariable(convert::ReadLe16(pc)));
        const char* name = reinterpret_cast<const char*>(pc + 2);
        pc += 2 + strlen(name) + 1;
        if (as_number) {
          double value;
          PROTECT(value = db::ReadFieldNumber(name));
          PUSH_NUMBER(value);
        } else {
          char text[db::kValueTextSize];
          PROTECT(db::ReadFieldText(name, RunDateStyle(), text));
          PUSH_STRING(text);
        }
        VM_NEXT;
      }
      VM_CASE(kOpVarRef) {
        PROTECT(PushRef(&vars[convert::ReadLe16(pc)]));
        pc += 2;
        VM_NEXT;
      }
      VM_CASE(kOpPushArea) {
        if (SelectTop == kValueStackDepth)
          PROTECT(Overflow());
        else
          SelectStack[SelectTop++] = db::CurrentArea();
        VM_NEXT;
      }
      VM_CASE(kOpPopArea) {
        if (SelectTop == 0)
          PROTECT(Underflow());
        else
          db::SelectArea(SelectStack[--SelectTop]);
        VM_NEXT;
      }
      VM_DEFAULT {   // opcodes above kOpLast have no operands and no effect
        VM_NEXT;
      }
    }
  }
}

#undef SAVE_STACKS
#undef PROTECT
#undef PUSH_NUMBER
#undef POP_NUMBER
#undef PUSH_STRING
#undef POP_STRING
#undef BINARY_NUMBER
#undef TRUTH
#undef VM_DISPATCH
#undef VM_CASE
#undef VM_DEFAULT
#undef VM_NEXT

void ExecuteCode() { RunCode(CodePointer, false); }

// ---- Shaped lines -----------------------------------------------------------------

namespace {

// Decodes the number operand at `at` (`left` bytes remain) into `var` or
// `constant`, as the machine would push it; its length, 0 when it is none.
uint32_t ReadNumberOperand(const uint8_t* at, uint32_t left, uint16_t* var, double* constant) {
  *var = kNoVariable;
  *constant = 0;
  const uint32_t size = InstructionSize(at, at + left);
  if (size == 0) return 0;
  switch (at[0]) {
    case kOpNumberVar:
      *var = convert::ReadLe16(at + 1);
      return *var < VariableCount && VariableTable[*var].type == kVarNumber ? size : 0;
    case kOpByte:
    case kOpWord:
    case kOpLong: {
      uint32_t value = 0;
      for (int k = kOpcodeInfo[at[0]].operand_bytes; k-- > 0;) value = value << 8 | at[1 + k];
      *constant = value;
      return size;
    }
    case kOpDouble:
      memcpy(constant, at + 1, 8);
      return size;
    default:
      return 0;
  }
}

// Where a shaped line finds number variable `var` (kNoVariable: `constant`).
// Before the storage is placed, and after it is released, every variable
// reads and writes a cell of its own, so no line can reach freed storage.
double unplaced_number = 0;
double* NumberCell(uint16_t var, double* constant) {
  if (var == kNoVariable) return constant;
  void* storage = VariableTable[var].storage;   // the loader checked `var`
  return storage != nullptr ? static_cast<double*>(storage) : &unplaced_number;
}

void BindShapedCode(ShapedCode& shaped) {
  shaped.left = NumberCell(shaped.left_var, &shaped.left_constant);
  shaped.right = NumberCell(shaped.right_var, &shaped.right_constant);
  shaped.target = shaped.target_var == kNoVariable ? &unplaced_number : NumberCell(shaped.target_var, nullptr);
}

// The shape of two operands and operator `op`; kGeneral for other opcodes.
LineShape BinaryShape(uint8_t op) {
  switch (op) {
    case kOpLess: return LineShape::kLess;
    case kOpLessEqual: return LineShape::kLessEqual;
    case kOpGreater: return LineShape::kGreater;
    case kOpGreaterEqual: return LineShape::kGreaterEqual;
    case kOpEqual: return LineShape::kEqual;
    case kOpNotEqual: return LineShape::kNotEqual;
    case kOpAnd: return LineShape::kAnd;
    case kOpOr: return LineShape::kOr;
    case kOpMultiply: return LineShape::kMultiply;
    case kOpDivide: return LineShape::kDivide;
    case kOpAdd: return LineShape::kAdd;
    case kOpSubtract: return LineShape::kSubtract;
    case kOpPower: return LineShape::kPower;
    default: return LineShape::kGeneral;
  }
}

}  // namespace

void ChooseLineShape(RuleLine* line, uint32_t length) {
  SetLineShape(line, LineShape::kGeneral);
  if (line->code == nullptr || (line->kind != LineKind::kTest && line->kind != LineKind::kAssign)) return;
  const uint8_t* code = line->code + 2;
  ShapedCode shaped{};
  shaped.target_var = kNoVariable;
  uint32_t at = 0;
  if (line->kind == LineKind::kAssign) {
    if (length < 3 || code[0] != kOpNumberVar) return;
    shaped.target_var = convert::ReadLe16(code + 1);
    if (shaped.target_var >= VariableCount || VariableTable[shaped.target_var].type != kVarNumber) return;
    at = 3;
  }
  uint32_t n = ReadNumberOperand(code + at, length - at, &shaped.left_var, &shaped.left_constant);
  if (n == 0) return;
  at += n;
  LineShape shape = LineShape::kOperand;
  n = ReadNumberOperand(code + at, length - at, &shaped.right_var, &shaped.right_constant);
  if (n != 0) {
    at += n;
    if (at >= length) return;
    shape = BinaryShape(code[at++]);
    if (shape == LineShape::kGeneral) return;
  }
  if (at >= length || code[at] != kOpEnd) return;
  shaped.end = code + at;
  line->shaped = shaped;
  BindShapedCode(line->shaped);
  SetLineShape(line, shape);
}

void BindShapedLines() {
  for (uint16_t r = 0; RuleTable != nullptr && r < RuleCount; ++r)
    for (RuleLine* line = RuleTable[r].first_line; line != nullptr; line = line->next)
      if (line->shape != LineShape::kGeneral) BindShapedCode(line->shaped);
}

}  // namespace kelm::core
