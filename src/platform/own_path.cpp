// The path of the running program. A program started through PATH gets only
// its bare name as argv[0], which names no file in the current directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace kelm::platform {

std::string OwnExecutablePath(const char* argv0) {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length > 0) return std::string(path, size_t(length));
  return argv0 != nullptr ? argv0 : "";
}

std::string HostFileProblem(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st;
  const bool directory = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  close(fd);
  return directory ? std::strerror(EISDIR) : "";
}

}  // namespace kelm::platform
