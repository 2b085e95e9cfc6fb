// Run-wide state that built-ins leave behind for the rest of the run and that
// has no home in another subsystem. The comparison modes, the message and ESC
// switches and the date format live in core.h, the help switch and the
// printer device in ui, the database comparison mode in db.
#ifndef KELM_BUILTINS_BUILTINS_STATE_H_
#define KELM_BUILTINS_BUILTINS_STATE_H_

#include <cstdint>

#include "core/core.h"

namespace kelm::builtins {

// The generator word of RAND; SEED sets it. 1 at start.
extern uint32_t RandomState;

// Last-error record of ERRTEXT, ERRNUM, ERROK; emptied by ERRCLEAR. Every
// numbered run-time error, message and engine error fills it, whether or not
// ERRSHOW lets it be shown, so an application that switched the display off
// can still ask what went wrong.
extern char LastErrorText[core::kStringSize];
extern uint16_t LastErrorNumber;
void RecordLastError(uint16_t number, const char* text);

}  // namespace kelm::builtins

#endif  // KELM_BUILTINS_BUILTINS_STATE_H_
