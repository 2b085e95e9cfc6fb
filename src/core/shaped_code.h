// Runs the code of a shaped line (see ShapedCode) without the expression
// machine, with the effects the machine has on the same code.
#ifndef KELM_CORE_SHAPED_CODE_H_
#define KELM_CORE_SHAPED_CODE_H_

#include "core/checked_math.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "core/opcodes.h"

namespace kelm::core {

inline constexpr uint16_t kShapedDivideByZero = 506;

// The value RunCode(value_code, true) gives for `line`'s code, which starts
// at `value_code` and has shape kShape, found on stacks of `depth` numbers
// and `strings` strings (NumTop and StrTop): the same result and errors, and
// the value stacks (the slots above their tops too) and CodePointer left as
// the machine leaves them. Where the operands would not fit on the number
// stack, the machine runs the code and says so itself.
template <LineShape kShape>
[[gnu::always_inline]] inline double RunShaped(const RuleLine* line, const uint8_t* value_code, int depth,
                                               int strings) {
  constexpr int kOperands = kShape == LineShape::kOperand ? 1 : 2;
  const ShapedCode& shaped = line->shaped;
  if (depth > kValueStackDepth - kOperands) [[unlikely]]
    return RunCode(value_code, true);
  // Everything is read before the first store: the tags are bytes, which
  // the compiler must assume may alias anything.
  const uint8_t* const end = shaped.end;
  const double l = *shaped.left;
  if constexpr (kShape == LineShape::kOperand) {
    CodePointer = end;
    TypeStack[depth + strings] = kTagNumber;
    NumStack[depth] = l;
    return l;
  } else {
    const double r = *shaped.right;
    double result;
    if constexpr (kShape == LineShape::kDivide || kShape == LineShape::kPower) {
      // These may show an error, which finds both operands popped.
      CodePointer = end;
      TypeStack[depth + strings] = kTagNumber;
      TypeStack[depth + strings + 1] = kTagNumber;
      NumStack[depth + 1] = r;
      NumStack[depth] = l;
      if constexpr (kShape == LineShape::kPower) {
        result = core::CheckedPow(l, r);
      } else if (r == 0) {
        RaiseError(kShapedDivideByZero);
        result = 0;
      } else {
        result = l / r;
      }
      NumStack[depth] = result;
      return result;
    }
    switch (kShape) {
      case LineShape::kLess: result = l < r; break;
      case LineShape::kLessEqual: result = l <= r; break;
      case LineShape::kGreater: result = l > r; break;
      case LineShape::kGreaterEqual: result = l >= r; break;
      case LineShape::kEqual: result = l == r; break;
      case LineShape::kNotEqual: result = l != r; break;
      case LineShape::kAnd: result = l != 0 && r != 0; break;
      case LineShape::kOr: result = l != 0 || r != 0; break;
      case LineShape::kMultiply: result = l * r; break;
      case LineShape::kAdd: result = l + r; break;
      default: result = l - r; break;   // kSubtract
    }
    CodePointer = end;
    TypeStack[depth + strings] = kTagNumber;
    TypeStack[depth + strings + 1] = kTagNumber;
    NumStack[depth] = result;
    NumStack[depth + 1] = r;
    return result;
  }
}

// A shaped test line: its truth, the stacks as the machine leaves them.
template <LineShape kShape>
[[gnu::always_inline]] inline bool RunShapedTest(const RuleLine* line) {
  return RunShaped<kShape>(line, line->code + 2, NumTop, StrTop) != 0;
}

// A shaped assignment line: the machine starts it on empty stacks.
template <LineShape kShape>
[[gnu::always_inline]] inline void RunShapedAssignment(const RuleLine* line) {
  ResetValueStacks();
  *line->shaped.target = RunShaped<kShape>(line, line->code + 5, 0, 0);
}

// Every shape but the general one, for the tables of the line dispatch.
#define KELM_EVERY_LINE_SHAPE(X) \
  X(kOperand) X(kLess) X(kLessEqual) X(kGreater) X(kGreaterEqual) X(kEqual) X(kNotEqual) X(kAnd) X(kOr) \
  X(kMultiply) X(kDivide) X(kAdd) X(kSubtract) X(kPower)

}  // namespace kelm::core

#endif  // KELM_CORE_SHAPED_CODE_H_
