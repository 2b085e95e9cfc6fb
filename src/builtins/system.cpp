// Built-ins: files, DOS, programs and machine.
#include "builtins/builtins.h"

namespace kelm::builtins {

// Not built yet: each pops its arguments and pushes its fallback result.
void Bi_RUN() { PopArgumentsAndPushFallback(122); }
void Bi_CHDIR() { PopArgumentsAndPushFallback(133); }
void Bi_SHELL() { PopArgumentsAndPushFallback(134); }
void Bi_COPYFILE() { PopArgumentsAndPushFallback(135); }
void Bi_DELETEFILE() { PopArgumentsAndPushFallback(136); }
void Bi_DIRLIST() { PopArgumentsAndPushFallback(137); }
void Bi_DRIVE() { PopArgumentsAndPushFallback(138); }
void Bi_DRIVESTATUS() { PopArgumentsAndPushFallback(139); }
void Bi_FILEEXISTS() { PopArgumentsAndPushFallback(140); }
void Bi_MKDIR() { PopArgumentsAndPushFallback(141); }
void Bi_NOP() { PopArgumentsAndPushFallback(142); }
void Bi_RMDIR() { PopArgumentsAndPushFallback(143); }
void Bi_RENAME() { PopArgumentsAndPushFallback(144); }
void Bi_SYSINFO() { PopArgumentsAndPushFallback(145); }
void Bi_CURDIR() { PopArgumentsAndPushFallback(146); }
void Bi_DELAY() { PopArgumentsAndPushFallback(149); }
void Bi_PEEK() { PopArgumentsAndPushFallback(150); }
void Bi_PEEKW() { PopArgumentsAndPushFallback(151); }
void Bi_POKE() { PopArgumentsAndPushFallback(154); }
void Bi_POKEW() { PopArgumentsAndPushFallback(155); }
void Bi_QUIT() { PopArgumentsAndPushFallback(160); }

}  // namespace kelm::builtins
