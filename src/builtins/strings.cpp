// Built-ins: strings.
#include "builtins/builtins.h"

namespace kelm::builtins {

// Not built yet: each pops its arguments and pushes its fallback result.
void Bi_CHR() { PopArgumentsAndPushFallback(24); }
void Bi_CODE() { PopArgumentsAndPushFallback(27); }
void Bi_EXACT() { PopArgumentsAndPushFallback(99); }
void Bi_FIND() { PopArgumentsAndPushFallback(103); }
void Bi_IIFSTR() { PopArgumentsAndPushFallback(109); }
void Bi_LEFT() { PopArgumentsAndPushFallback(120); }
void Bi_LEN() { PopArgumentsAndPushFallback(121); }
void Bi_LOWER() { PopArgumentsAndPushFallback(126); }
void Bi_MID() { PopArgumentsAndPushFallback(128); }
void Bi_REPLICATE() { PopArgumentsAndPushFallback(164); }
void Bi_STUFF() { PopArgumentsAndPushFallback(165); }
void Bi_RIGHT() { PopArgumentsAndPushFallback(166); }
void Bi_SOUNDEX() { PopArgumentsAndPushFallback(171); }
void Bi_TRIM() { PopArgumentsAndPushFallback(178); }
void Bi_UPPER() { PopArgumentsAndPushFallback(180); }

}  // namespace kelm::builtins
