// Opening host files beneath a drive's root: symbolic links inside a drive
// are followed while they stay inside it, and one that leads out of it is
// as missing as a name that does not exist. The kernel does the walk where
// it can (openat2 with RESOLVE_BENEATH); elsewhere the names are walked one
// by one with O_NOFOLLOW, expanding each link by hand.
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "platform/dos_internal.h"

namespace kelm::platform::dos_internal {
namespace {

// The number of links one resolution may expand, as the kernel allows.
constexpr int kMaxLinks = 40;

bool kernel_beneath = true;   // false once openat2 turned out to be missing

void SplitNames(const std::string& path, std::deque<std::string>* names, bool at_front) {
  std::deque<std::string> split;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) split.emplace_back(path, start, end - start);
    start = end + 1;
  }
  if (at_front) {
    names->insert(names->begin(), split.begin(), split.end());
  } else {
    names->insert(names->end(), split.begin(), split.end());
  }
}

// True when nothing but "." is left: the next name is the last one.
bool OnlyDotsLeft(const std::deque<std::string>& names) {
  for (const std::string& name : names) {
    if (name != ".") return false;
  }
  return true;
}

int KernelOpenBeneath(int dir_fd, const char* relative, int flags, mode_t mode) {
  struct open_how how = {};
  how.flags = uint64_t(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  int tries = 0;
  do {   // EAGAIN: a rename elsewhere raced the walk; the kernel asks to try again
    fd = syscall(SYS_openat2, dir_fd, relative, &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++tries < 8)));
  return int(fd);
}

// The walk without the kernel's help: every name is looked at without
// following it; a link's target is walked in its place, ".." goes back to
// the directory entered before and never above dir_fd, an absolute target
// leads out.
int WalkBeneath(int dir_fd, const std::string& relative, int flags, mode_t mode) {
  std::vector<int> entered;
  std::deque<std::string> names;
  SplitNames(relative, &names, false);
  int links = 0;
  auto finish = [&entered](int fd, int error) {
    for (int opened : entered) close(opened);
    errno = error;
    return fd;
  };
  while (true) {
    const int here = entered.empty() ? dir_fd : entered.back();
    while (!names.empty() && names.front() == ".") names.pop_front();
    if (names.empty()) {
      int fd = openat(here, ".", flags | O_CLOEXEC, mode);
      return finish(fd, errno);
    }
    const std::string name = names.front();
    names.pop_front();
    if (name == "..") {
      if (entered.empty()) return finish(-1, ENOENT);
      close(entered.back());
      entered.pop_back();
      continue;
    }
    const bool last = OnlyDotsLeft(names);
    struct stat st;
    if (fstatat(here, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      if (last && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) return finish(-1, EEXIST);
      if (++links > kMaxLinks) return finish(-1, ELOOP);
      char target[PATH_MAX];
      ssize_t length = readlinkat(here, name.c_str(), target, sizeof target - 1);
      if (length < 0) return finish(-1, errno);
      if (length == 0 || target[0] == '/') return finish(-1, ENOENT);
      SplitNames(std::string(target, size_t(length)), &names, true);
      continue;
    }
    if (last && names.empty()) {
      int fd = openat(here, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
      return finish(fd, errno);
    }
    int fd = openat(here, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return finish(-1, errno);
    entered.push_back(fd);
  }
}

}  // namespace

int OpenBeneath(int dir_fd, const std::string& relative, int flags, mode_t mode) {
  int fd = -1;
  if (kernel_beneath) {
    fd = KernelOpenBeneath(dir_fd, relative.c_str(), flags, mode);
    if (fd >= 0) return fd;
    if (errno == ENOSYS) kernel_beneath = false;
    // EPERM may be a filter refusing the new call rather than the file's answer.
    if (errno != ENOSYS && errno != EPERM) {
      if (errno == EXDEV) errno = ENOENT;   // out of the drive: not there
      return -1;
    }
  }
  do {
    fd = WalkBeneath(dir_fd, relative, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void UseKernelBeneath(bool use) { kernel_beneath = use; }

}  // namespace kelm::platform::dos_internal
