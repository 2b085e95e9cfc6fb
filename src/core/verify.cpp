// Checks code blocks taken from a file once, when they are loaded, so that
// ExecuteCode can run them without bounds checks of its own.
#include <cstring>

#include "convert/little_endian.h"
#include "core/builtin_catalog.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "core/opcodes.h"

namespace kelm::core {

namespace {

struct Cursor {
  const uint8_t* at;
  const uint8_t* end;
  uint32_t left() const { return uint32_t(end - at); }
};

const char* CheckVariable(uint16_t var, uint8_t type) {
  if (var >= VariableCount) return "variable number beyond the variable table";
  if (VariableTable[var].type != type) return "variable of the wrong type for its opcode";
  return nullptr;
}

// Steps over a zero-terminated string inside the block.
const char* SkipText(Cursor* c) {
  const void* zero = memchr(c->at, 0, c->left());
  if (zero == nullptr) return "string runs past the end of the code";
  c->at = static_cast<const uint8_t*>(zero) + 1;
  return nullptr;
}

const char* CheckWorkAreaVariable(uint16_t var) {
  return var == kNoVariable ? nullptr : CheckVariable(var, kVarNumber);
}

// Walks one block up to and past its zero opcode.
const char* CheckBlock(Cursor* c) {
  while (c->at < c->end) {
    const uint8_t op = *c->at++;
    if (op == kOpEnd) return nullptr;
    if (op > kOpLast) continue;
    const OpcodeInfo& info = kOpcodeInfo[op];
    if (info.operand_bytes > c->left()) return "operand runs past the end of the code";
    const uint8_t* operand = c->at;
    c->at += info.operand_bytes;
    const char* fault = nullptr;
    switch (op) {
      case kOpBuiltin:
        if (convert::ReadLe16(operand) >= InstalledBuiltinCount) fault = "built-in number out of range";
        break;
      case kOpNumberVar: fault = CheckVariable(convert::ReadLe16(operand), kVarNumber); break;
      case kOpStringVar: fault = CheckVariable(convert::ReadLe16(operand), kVarString); break;
      case kOpNumberElement: fault = CheckVariable(convert::ReadLe16(operand), kVarNumberArray); break;
      case kOpStringElement: fault = CheckVariable(convert::ReadLe16(operand), kVarStringArray); break;
      case kOpVarRef:
        if (convert::ReadLe16(operand) >= VariableCount) fault = "variable number beyond the variable table";
        break;
      case kOpFieldNumber:
      case kOpFieldString: fault = CheckWorkAreaVariable(convert::ReadLe16(operand)); break;
      default: break;
    }
    if (fault == nullptr && info.text_follows) fault = SkipText(c);
    if (fault != nullptr) return fault;
  }
  return "code does not end with its zero opcode";
}

}  // namespace

const char* CheckCode(const uint8_t* code, uint32_t length) {
  Cursor c{code, code + length};
  return CheckBlock(&c);
}

bool VerifyCode(const uint8_t* code, uint32_t length) { return CheckCode(code, length) == nullptr; }

const char* CheckAssignment(const uint8_t* code, uint32_t length) {
  if (length < 3) return "assignment shorter than its target";
  Cursor c{code + 3, code + length};
  const uint16_t var = convert::ReadLe16(code + 1);
  const char* fault = nullptr;
  switch (code[0]) {
    case kOpNumberVar: fault = CheckVariable(var, kVarNumber); break;
    case kOpStringVar: fault = CheckVariable(var, kVarString); break;
    case kOpNumberElement:
    case kOpStringElement:
      // The target code pushes the element; the assignment checks its kind
      // when it stores, so only the block itself is checked here.
      fault = CheckBlock(&c);
      break;
    case kOpFieldNumber:
    case kOpFieldString:
      fault = CheckWorkAreaVariable(var);
      if (fault == nullptr) fault = SkipText(&c);
      break;
    default:
      // Other target kinds store nothing: one byte is stepped over.
      if (c.left() == 0) return "assignment without value code";
      ++c.at;
      break;
  }
  if (fault != nullptr) return fault;
  return CheckBlock(&c);
}

// The catalogue's names are string literals, so each ends with its zero.
const char* BuiltinNameOf(uint16_t number) {
  return number < core::kBuiltinCount ? core::kBuiltinCatalog[number].name.data() : "";
}

}  // namespace kelm::core
