// The terminal console (being written): refuses for now.
#include "platform/console_internal.h"

namespace kelm::platform {

bool OpenTerminalConsole(const HostOptions&, const ConsoleOps**, std::string* error) {
  *error = "kelm: no terminal console yet; use --keys";
  return false;
}

}  // namespace kelm::platform
