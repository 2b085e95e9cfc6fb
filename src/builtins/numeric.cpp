// Built-ins: numeric and math.
#include "builtins/builtins.h"

namespace kelm::builtins {

// Not built yet: each pops its arguments and pushes its fallback result.
void Bi_ABS() { PopArgumentsAndPushFallback(0); }
void Bi_ACOS() { PopArgumentsAndPushFallback(1); }
void Bi_AND() { PopArgumentsAndPushFallback(2); }
void Bi_ASIN() { PopArgumentsAndPushFallback(12); }
void Bi_ATAN() { PopArgumentsAndPushFallback(13); }
void Bi_BITAND() { PopArgumentsAndPushFallback(17); }
void Bi_BITNOT() { PopArgumentsAndPushFallback(18); }
void Bi_BITOR() { PopArgumentsAndPushFallback(19); }
void Bi_BITSHL() { PopArgumentsAndPushFallback(20); }
void Bi_BITSHR() { PopArgumentsAndPushFallback(21); }
void Bi_BITXOR() { PopArgumentsAndPushFallback(22); }
void Bi_CEIL() { PopArgumentsAndPushFallback(23); }
void Bi_COS() { PopArgumentsAndPushFallback(28); }
void Bi_CTERM() { PopArgumentsAndPushFallback(29); }
void Bi_DEGREES() { PopArgumentsAndPushFallback(70); }
void Bi_DIV() { PopArgumentsAndPushFallback(72); }
void Bi_EQV() { PopArgumentsAndPushFallback(92); }
void Bi_EXP() { PopArgumentsAndPushFallback(100); }
void Bi_FALSE() { PopArgumentsAndPushFallback(101); }
void Bi_FLOOR() { PopArgumentsAndPushFallback(104); }
void Bi_FV() { PopArgumentsAndPushFallback(105); }
void Bi_IIF() { PopArgumentsAndPushFallback(108); }
void Bi_IMP() { PopArgumentsAndPushFallback(110); }
void Bi_LN() { PopArgumentsAndPushFallback(124); }
void Bi_LOG10() { PopArgumentsAndPushFallback(125); }
void Bi_MAX() { PopArgumentsAndPushFallback(127); }
void Bi_MIN() { PopArgumentsAndPushFallback(129); }
void Bi_MOD() { PopArgumentsAndPushFallback(130); }
void Bi_NOT() { PopArgumentsAndPushFallback(131); }
void Bi_OR() { PopArgumentsAndPushFallback(132); }
void Bi_PI() { PopArgumentsAndPushFallback(152); }
void Bi_PMT() { PopArgumentsAndPushFallback(153); }
void Bi_POW() { PopArgumentsAndPushFallback(157); }
void Bi_PV() { PopArgumentsAndPushFallback(159); }
void Bi_RADIANS() { PopArgumentsAndPushFallback(161); }
void Bi_RAND() { PopArgumentsAndPushFallback(162); }
void Bi_RATE() { PopArgumentsAndPushFallback(163); }
void Bi_ROUND() { PopArgumentsAndPushFallback(167); }
void Bi_SEED() { PopArgumentsAndPushFallback(168); }
void Bi_SIN() { PopArgumentsAndPushFallback(169); }
void Bi_SLN() { PopArgumentsAndPushFallback(170); }
void Bi_SQRT() { PopArgumentsAndPushFallback(172); }
void Bi_STR() { PopArgumentsAndPushFallback(173); }
void Bi_ORDINAL() { PopArgumentsAndPushFallback(174); }
void Bi_SYD() { PopArgumentsAndPushFallback(175); }
void Bi_TAN() { PopArgumentsAndPushFallback(176); }
void Bi_TERM() { PopArgumentsAndPushFallback(177); }
void Bi_TRUE() { PopArgumentsAndPushFallback(179); }
void Bi_VAL() { PopArgumentsAndPushFallback(181); }
void Bi_VERSION() { PopArgumentsAndPushFallback(182); }
void Bi_XOR() { PopArgumentsAndPushFallback(183); }

}  // namespace kelm::builtins
