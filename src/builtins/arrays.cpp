// Built-ins: arrays.
#include "builtins/builtins.h"

namespace kelm::builtins {

// Not built yet: each pops its arguments and pushes its fallback result.
void Bi_ARAVERAGE() { PopArgumentsAndPushFallback(3); }
void Bi_ARCOUNT() { PopArgumentsAndPushFallback(4); }
void Bi_ARCLEAR() { PopArgumentsAndPushFallback(5); }
void Bi_ARMAX() { PopArgumentsAndPushFallback(6); }
void Bi_ARMIN() { PopArgumentsAndPushFallback(7); }
void Bi_ARDIM() { PopArgumentsAndPushFallback(8); }
void Bi_ARSTDDEV() { PopArgumentsAndPushFallback(9); }
void Bi_ARSUM() { PopArgumentsAndPushFallback(10); }
void Bi_ARVARIANCE() { PopArgumentsAndPushFallback(11); }
void Bi_INITVARS() { PopArgumentsAndPushFallback(111); }

}  // namespace kelm::builtins
