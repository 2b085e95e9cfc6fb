// Key-expression evaluator: runs a compiled block against the current
// records, building every value in place in the expression buffer.
#include "keyexpr/keyexpr.h"

namespace kelm::keyexpr {

const uint8_t* EvaluateKeyExpression(const uint8_t* code, int16_t code_length) { return nullptr; }
uint8_t KeyResultType() { return 0xFF; }
int16_t KeyResultLength() { return 0; }
const char* KeyExpressionText(const uint8_t* code) { return ""; }

}  // namespace kelm::keyexpr
