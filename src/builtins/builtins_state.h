// Run-wide state that built-ins leave behind for the rest of the run and that
// has no home in another subsystem, with its one reset. The comparison
// modes, the message switch, the last-error record and the date format
// live in core (core_state.cpp), the help and ESC switches and the printer
// device in ui (ui_state.cpp), the database comparison mode in db.
#ifndef KELM_BUILTINS_BUILTINS_STATE_H_
#define KELM_BUILTINS_BUILTINS_STATE_H_

#include <cstdint>

#include "core/core.h"

namespace kelm::builtins {

// The generator word of RAND; SEED sets it. 1 at start.
extern uint32_t RandomState;
// The screens SCRPUSH saved (screen.cpp) are freed.
void ReleaseSavedScreens();
// Puts the built-ins' state back as a run starts with it: the generator
// word, the saved screens and the depth of screens shown inside one another.
// Start-up and the tests' fixtures call it.
void ResetBuiltinsState();

}  // namespace kelm::builtins

#endif  // KELM_BUILTINS_BUILTINS_STATE_H_
