// The path of the running program. A program started through PATH gets only
// its bare name as argv[0], which names no file in the current directory.
#include <unistd.h>

#include <climits>

#include "platform/platform.h"

namespace kelm::platform {

std::string OwnExecutablePath(const char* argv0) {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length > 0) return std::string(path, size_t(length));
  return argv0 != nullptr ? argv0 : "";
}

}  // namespace kelm::platform
