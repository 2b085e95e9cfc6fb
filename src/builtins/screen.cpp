// Built-ins: screen, keyboard, sound and switches.
#include "builtins/builtins.h"

namespace kelm::builtins {

// Not built yet: each pops its arguments and pushes its fallback result.
void Bi_SCRATTR() { PopArgumentsAndPushFallback(14); }
void Bi_SOUND() { PopArgumentsAndPushFallback(15); }
void Bi_BOX() { PopArgumentsAndPushFallback(16); }
void Bi_SCRCHAR() { PopArgumentsAndPushFallback(25); }
void Bi_CLS() { PopArgumentsAndPushFallback(26); }
void Bi_DISPLAY() { PopArgumentsAndPushFallback(71); }
void Bi_ERRCLEAR() { PopArgumentsAndPushFallback(93); }
void Bi_ERRTEXT() { PopArgumentsAndPushFallback(94); }
void Bi_ERRNUM() { PopArgumentsAndPushFallback(95); }
void Bi_ERROK() { PopArgumentsAndPushFallback(96); }
void Bi_ERRSHOW() { PopArgumentsAndPushFallback(97); }
void Bi_ESCAPE() { PopArgumentsAndPushFallback(98); }
void Bi_FILL() { PopArgumentsAndPushFallback(102); }
void Bi_GOTOXY() { PopArgumentsAndPushFallback(106); }
void Bi_HELP() { PopArgumentsAndPushFallback(107); }
void Bi_INPUTNUM() { PopArgumentsAndPushFallback(112); }
void Bi_INPUTSTR() { PopArgumentsAndPushFallback(113); }
void Bi_INVERT() { PopArgumentsAndPushFallback(114); }
void Bi_KBFLUSH() { PopArgumentsAndPushFallback(115); }
void Bi_LASTKEY() { PopArgumentsAndPushFallback(116); }
void Bi_GETKEY() { PopArgumentsAndPushFallback(117); }
void Bi_KEYPRESSED() { PopArgumentsAndPushFallback(118); }
void Bi_KEYWAIT() { PopArgumentsAndPushFallback(119); }
void Bi_SCREEN() { PopArgumentsAndPushFallback(123); }
void Bi_PRINTER() { PopArgumentsAndPushFallback(147); }
void Bi_PAINT() { PopArgumentsAndPushFallback(148); }
void Bi_SCRPOP() { PopArgumentsAndPushFallback(156); }
void Bi_SCRPUSH() { PopArgumentsAndPushFallback(158); }

}  // namespace kelm::builtins
