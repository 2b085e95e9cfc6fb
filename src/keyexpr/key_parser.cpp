// Key-expression parser: operator precedence into a prefix code block built
// from the end of the engine's expression buffer.
#include "keyexpr/keyexpr.h"

namespace kelm::keyexpr {

int16_t ParseKeyExpression(const char* text, uint8_t** code) { return -1; }

}  // namespace kelm::keyexpr
