// Runs the code of a shaped line (see ShapedCode) without the expression
// machine, with the effects the machine has on the same code.
#ifndef KELM_CORE_SHAPED_CODE_H_
#define KELM_CORE_SHAPED_CODE_H_

#include "builtins/checked_math.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "core/opcodes.h"

namespace kelm::core {

inline constexpr uint16_t kShapedDivideByZero = 506;

[[gnu::always_inline]] inline double ShapedOperand(uint16_t var, double constant) {
  return var == kNoVariable ? constant : *static_cast<const double*>(VariableTable[var].storage);
}

// The value RunCode(value_code, true) gives for `line`'s code, which starts
// at `value_code`: the same result and errors, and the value stacks (the
// slots above their tops too) and CodePointer left as the machine leaves
// them. Where the operands would not fit on the number stack, the machine
// runs the code and says so itself.
[[gnu::always_inline]] inline double RunShapedCode(const RuleLine* line, const uint8_t* value_code) {
  const ShapedCode& shaped = line->shaped;
  const int depth = NumTop, strings = StrTop;
  const int needed = line->shape == LineShape::kBinary ? 2 : 1;
  if (depth > kValueStackDepth - needed) [[unlikely]]
    return RunCode(value_code, true);
  // Everything is read before the first store: the tags are bytes, which
  // the compiler must assume may alias anything.
  const uint8_t* const end = line->code + shaped.end;
  const double l = ShapedOperand(shaped.left_var, shaped.left);
  if (line->shape == LineShape::kOperand) {
    CodePointer = end;
    TypeStack[depth + strings] = kTagNumber;
    NumStack[depth] = l;
    return l;
  }
  const double r = ShapedOperand(shaped.right_var, shaped.right);
  double result;
  switch (shaped.op) {
    case kOpLess: result = l < r; break;
    case kOpLessEqual: result = l <= r; break;
    case kOpGreater: result = l > r; break;
    case kOpGreaterEqual: result = l >= r; break;
    case kOpEqual: result = l == r; break;
    case kOpNotEqual: result = l != r; break;
    case kOpAnd: result = l != 0 && r != 0; break;
    case kOpOr: result = l != 0 || r != 0; break;
    case kOpMultiply: result = l * r; break;
    case kOpAdd: result = l + r; break;
    case kOpSubtract: result = l - r; break;
    default: {   // kOpDivide, kOpPower: these may show an error, with the operands popped
      CodePointer = end;
      TypeStack[depth + strings] = kTagNumber;
      TypeStack[depth + strings + 1] = kTagNumber;
      NumStack[depth + 1] = r;
      NumStack[depth] = l;
      if (shaped.op == kOpPower) {
        result = builtins::CheckedPow(l, r);
      } else if (r == 0) {
        RaiseError(kShapedDivideByZero);
        result = 0;
      } else {
        result = l / r;
      }
      NumStack[depth] = result;
      return result;
    }
  }
  CodePointer = end;
  TypeStack[depth + strings] = kTagNumber;
  TypeStack[depth + strings + 1] = kTagNumber;
  NumStack[depth] = result;
  NumStack[depth + 1] = r;
  return result;
}

}  // namespace kelm::core

#endif  // KELM_CORE_SHAPED_CODE_H_
