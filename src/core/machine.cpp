// The expression machine: the value stacks, their push and pop operations
// and ExecuteCode, which runs postfix bytecode checked by VerifyCode.
//
// Stack room: NumStack, StrStack, RefStack and SelectStack hold 50 entries;
// TypeStack holds 100, one tag for every value the number and string stacks
// can hold together, so a tag is never lost. StrStack slots are 81 bytes:
// every 80-character value stays whole, and a longer concatenation keeps
// its first 80 characters, as a string variable would.
#include <cmath>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/checked_math.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "core/opcodes.h"
#include "db/db.h"

namespace kelm::core {

const uint8_t* CodePointer = nullptr;
void* ElementAddress = nullptr;
ElementKind ElementAddressKind = ElementKind::kNone;

namespace {

constexpr uint16_t kStackUnderflow = 509;
constexpr uint16_t kStackOverflow = 510;
constexpr uint16_t kArrayBounds = 500;
constexpr uint16_t kDivideByZero = 506;
constexpr uint16_t kBadWorkArea = 513;

double num_stack[kValueStackDepth];
int num_top = 0;
char str_stack[kValueStackDepth][kStringSize];
int str_top = 0;
uint16_t type_stack[kTypeStackDepth];
int type_top = 0;
VarDesc* ref_stack[kValueStackDepth];
int ref_top = 0;
int16_t select_stack[kValueStackDepth];
int select_top = 0;

const char kEmptyString[1] = "";

// Both upper-case letters; only A-Z and a-z have a case.
inline int FoldCase(uint8_t c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

int CompareIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int x = FoldCase(uint8_t(*a)), y = FoldCase(uint8_t(*b));
    if (x != y) return x - y;
    if (x == 0) return 0;
  }
}

int CompareExactly(const char* a, const char* b) { return strcmp(a, b); }

int (*string_compare)(const char*, const char*) = CompareIgnoringCase;

inline void PopTag() {
  if (type_top > 0) --type_top;
}

inline uint16_t ReadWord(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Low `bits` bits of x truncated toward zero, after the caller's upper clamp;
// exact for every double (fmod is exact), NaN gives 0.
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

void PushNumber(double value) {
  if (num_top == kValueStackDepth) {
    RaiseError(kStackOverflow);
    return;
  }
  num_stack[num_top++] = value;
  type_stack[type_top++] = kTagNumber;
}

double PopNumber() {
  if (num_top == 0) {
    RaiseError(kStackUnderflow);
    return 0;
  }
  PopTag();
  return num_stack[--num_top];
}

void PushString(const char* text) {
  if (str_top == kValueStackDepth) {
    RaiseError(kStackOverflow);
    return;
  }
  StoreString(str_stack[str_top++], text);   // text may lie in the slot it goes to
  type_stack[type_top++] = kTagString;
}

const char* PopString() {
  if (str_top == 0) {
    RaiseError(kStackUnderflow);
    return kEmptyString;
  }
  PopTag();
  return str_stack[--str_top];
}

void PushBool(uint16_t value) { PushNumber(value); }
void PushLong(uint32_t value) { PushNumber(value); }
uint16_t PopBool() { return PopNumber() != 0 ? 1 : 0; }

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
  if (type_top == 0) {
    RaiseError(kStackUnderflow);
    return 0;
  }
  return type_stack[type_top - 1];
}

void PushRef(VarDesc* var) {
  if (ref_top == kValueStackDepth) {
    RaiseError(kStackOverflow);
    return;
  }
  ref_stack[ref_top++] = var;
}

VarDesc* PopRef() {
  if (ref_top == 0) {
    RaiseError(kStackUnderflow);
    return nullptr;
  }
  return ref_stack[--ref_top];
}

void ClearValueStacks() { num_top = str_top = type_top = 0; }

StackDepths GetStackDepths() { return {num_top, str_top, type_top, ref_top, select_top}; }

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

// ---- ExecuteCode -----------------------------------------------------------------
// REQUIRES: the code was accepted by VerifyCode, so operands lie inside the
// block, variable numbers are in the table with the type their opcode
// needs, built-in numbers are below kBuiltinCount and a zero opcode ends it.

void ExecuteCode() {
  const uint8_t* pc = CodePointer;
  for (;;) {
    const uint8_t op = *pc++;
    switch (op) {
      case kOpEnd:
        CodePointer = pc - 1;
        return;
      case kOpStrLess:
      case kOpStrLessEqual:
      case kOpStrGreater:
      case kOpStrGreaterEqual:
      case kOpStrEqual:
      case kOpStrNotEqual: {
        // Both operands stay in their slots until the result is pushed.
        const char* right = PopString();
        const char* left = PopString();
        const int c = string_compare(left, right);
        bool result = false;
        switch (op) {
          case kOpStrLess: result = c < 0; break;
          case kOpStrLessEqual: result = c <= 0; break;
          case kOpStrGreater: result = c > 0; break;
          case kOpStrGreaterEqual: result = c >= 0; break;
          case kOpStrEqual: result = c == 0; break;
          default: result = c != 0; break;
        }
        PushNumber(result ? 1 : 0);
        break;
      }
      case kOpLess: {
        const double r = PopNumber(), l = PopNumber();
        PushNumber(l < r ? 1 : 0);
        break;
      }
      case kOpLessEqual: {
        const double r = PopNumber(), l = PopNumber();
        PushNumber(l <= r ? 1 : 0);
        break;
      }
      case kOpGreater: {
        const double r = PopNumber(), l = PopNumber();
        PushNumber(l > r ? 1 : 0);
        break;
      }
      case kOpGreaterEqual: {
        const double r = PopNumber(), l = PopNumber();
        PushNumber(l >= r ? 1 : 0);
        break;
      }
      case kOpEqual: {
        const double r = PopNumber(), l = PopNumber();
        PushNumber(l == r ? 1 : 0);
        break;
      }
      case kOpNotEqual: {
        const double r = PopNumber(), l = PopNumber();
        PushNumber(l != r ? 1 : 0);
        break;
      }
      case kOpAnd: {
        const uint16_t r = PopBool(), l = PopBool();
        PushNumber((l && r) ? 1 : 0);
        break;
      }
      case kOpOr: {
        const uint16_t r = PopBool(), l = PopBool();
        PushNumber((l || r) ? 1 : 0);
        break;
      }
      case kOpNot:
        PushNumber(PopBool() ? 0 : 1);
        break;
      case kOpMultiply: {
        const double r = PopNumber(), l = PopNumber();
        PushNumber(l * r);
        break;
      }
      case kOpDivide: {
        const double r = PopNumber(), l = PopNumber();
        if (r == 0) {
          RaiseError(kDivideByZero);
          PushNumber(0);
        } else {
          PushNumber(l / r);
        }
        break;
      }
      case kOpConcat: {
        // The right operand sits in the slot above the left one; the result
        // goes where the left one is, cut at kStringMax characters.
        if (str_top < 2) {   // underflow: the missing operands are empty
          const char* right = PopString();
          PopString();
          PushString(right);
          break;
        }
        char* left = str_stack[str_top - 2];
        const char* right = str_stack[str_top - 1];
        const size_t have = strlen(left);
        const size_t add = strnlen(right, kStringMax - have);
        memcpy(left + have, right, add);
        left[have + add] = 0;
        --str_top;
        PopTag();
        type_stack[type_top - 1] = kTagString;
        break;
      }
      case kOpAdd: {
        const double r = PopNumber(), l = PopNumber();
        PushNumber(l + r);
        break;
      }
      case kOpSubtract: {
        const double r = PopNumber(), l = PopNumber();
        PushNumber(l - r);
        break;
      }
      case kOpPower: {
        const double r = PopNumber(), l = PopNumber();
        PushNumber(builtins::CheckedPow(l, r));
        break;
      }
      case kOpBuiltin:
        CodePointer = pc;
        builtins::BuiltinTable[ReadWord(pc)]();
        pc += 2;
        break;
      case kOpNumberVar:
        PushNumber(*static_cast<const double*>(VariableTable[ReadWord(pc)].storage));
        pc += 2;
        break;
      case kOpStringVar:
        PushString(static_cast<const char*>(VariableTable[ReadWord(pc)].storage));
        pc += 2;
        break;
      case kOpNumberElement: {
        VarDesc& var = VariableTable[ReadWord(pc)];
        pc += 2;
        uint32_t e = 0;
        if (PopElement(var, &e)) {
          double* cell = NumberElement(var, e);
          ElementAddress = cell;
          ElementAddressKind = ElementKind::kNumber;
          PushNumber(*cell);
        } else {
          ElementAddress = &ScratchNumber;
          ElementAddressKind = ElementKind::kNumber;
          PushNumber(0);
          RaiseError(kArrayBounds);
        }
        break;
      }
      case kOpStringElement: {
        VarDesc& var = VariableTable[ReadWord(pc)];
        pc += 2;
        uint32_t e = 0;
        ElementAddressKind = ElementKind::kString;
        if (PopElement(var, &e)) {
          char* cell = StringElement(var, e);
          ElementAddress = cell;
          PushString(cell == ScratchString ? kEmptyString : cell);
        } else {
          ElementAddress = ScratchString;
          PushString(kEmptyString);
          RaiseError(kArrayBounds);
        }
        break;
      }
      case kOpString: {
        const char* text = reinterpret_cast<const char*>(pc);
        PushString(text);
        pc += strlen(text) + 1;
        break;
      }
      case kOpByte:
        PushNumber(pc[0]);
        pc += 1;
        break;
      case kOpWord:
        PushNumber(ReadWord(pc));
        pc += 2;
        break;
      case kOpLong: {
        uint32_t value;
        memcpy(&value, pc, 4);
        PushNumber(value);
        pc += 4;
        break;
      }
      case kOpDouble: {
        double value;
        memcpy(&value, pc, 8);
        PushNumber(value);
        pc += 8;
        break;
      }
      case kOpFieldNumber:
      case kOpFieldString: {
        SelectAreaByVariable(ReadWord(pc));
        const char* name = reinterpret_cast<const char*>(pc + 2);
        PushString(name);
        pc += 2 + strlen(name) + 1;
        if (op == kOpFieldNumber)
          builtins::Bi_DBFIELDVAL();
        else
          builtins::Bi_DBFIELDSTR();
        break;
      }
      case kOpVarRef:
        PushRef(&VariableTable[ReadWord(pc)]);
        pc += 2;
        break;
      case kOpPushArea:
        if (select_top == kValueStackDepth)
          RaiseError(kStackOverflow);
        else
          select_stack[select_top++] = db::CurrentArea();
        break;
      case kOpPopArea:
        if (select_top == 0)
          RaiseError(kStackUnderflow);
        else
          db::SelectArea(select_stack[--select_top]);
        break;
      default:   // opcodes above kOpLast have no operands and no effect
        break;
    }
  }
}

}  // namespace kelm::core
