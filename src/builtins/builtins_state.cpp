// The built-ins' run-wide state and its reset.
#include "builtins/builtins_state.h"

namespace kelm::builtins {

uint32_t RandomState = 1;

void ResetBuiltinsState() {
  RandomState = 1;
  ReleaseSavedScreens();
}

}  // namespace kelm::builtins
