// Run-wide state that built-ins leave behind for the rest of the run and that
// has no home in another subsystem. The comparison modes, the message and ESC
// switches, the last-error record and the date format live in core.h, the help switch and the
// printer device in ui, the database comparison mode in db.
#ifndef KELM_BUILTINS_BUILTINS_STATE_H_
#define KELM_BUILTINS_BUILTINS_STATE_H_

#include <cstdint>

#include "core/core.h"

namespace kelm::builtins {

// The generator word of RAND; SEED sets it. 1 at start.
extern uint32_t RandomState;


}  // namespace kelm::builtins

#endif  // KELM_BUILTINS_BUILTINS_STATE_H_
