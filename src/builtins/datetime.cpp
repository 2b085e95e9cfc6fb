// Built-ins: dates and times.
#include "builtins/builtins.h"

namespace kelm::builtins {

// Not built yet: each pops its arguments and pushes its fallback result.
void Bi_MKDATE() { PopArgumentsAndPushFallback(73); }
void Bi_DATESTR() { PopArgumentsAndPushFallback(74); }
void Bi_DATEVAL() { PopArgumentsAndPushFallback(75); }
void Bi_DAYNAME() { PopArgumentsAndPushFallback(76); }
void Bi_DAY() { PopArgumentsAndPushFallback(77); }
void Bi_DAYOFYEAR() { PopArgumentsAndPushFallback(78); }
void Bi_DATEFORMAT() { PopArgumentsAndPushFallback(79); }
void Bi_HOUR() { PopArgumentsAndPushFallback(80); }
void Bi_MINUTE() { PopArgumentsAndPushFallback(81); }
void Bi_MONTHNAME() { PopArgumentsAndPushFallback(82); }
void Bi_MONTH() { PopArgumentsAndPushFallback(83); }
void Bi_NOW() { PopArgumentsAndPushFallback(84); }
void Bi_SECOND() { PopArgumentsAndPushFallback(85); }
void Bi_SETDATE() { PopArgumentsAndPushFallback(86); }
void Bi_SETTIME() { PopArgumentsAndPushFallback(87); }
void Bi_MKTIME() { PopArgumentsAndPushFallback(88); }
void Bi_TIMESTR() { PopArgumentsAndPushFallback(89); }
void Bi_TIMEVAL() { PopArgumentsAndPushFallback(90); }
void Bi_YEAR() { PopArgumentsAndPushFallback(91); }

}  // namespace kelm::builtins
