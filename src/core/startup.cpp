// Start-up, command line and shutdown (placeholder until the run-time lands).
#include "core/core.h"

namespace kelm::core {

int KelmMain(int, char**) { return 0; }

}  // namespace kelm::core
