// Files that replace others whole: written under no name (O_TMPFILE) in the
// folder of the file they replace, then linked under a hidden name and
// renamed over it, which the host does in one step. The new file's data
// reaches the disk before the rename, and the folder after it, so that a
// power cut leaves the old file or the whole new one under the name, never
// a file whose data was still in memory. Also disk space set aside for
// writes that must not fail half done.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_internal.h"
#include "platform/log.h"

namespace kelm::platform {

using namespace dos_internal;

namespace {

// Handles of files made under a hidden name because the host file system
// has no unnamed files, with that name.
std::vector<std::pair<DosHandle, std::string>> stand_ins;

std::string* StandIn(DosHandle handle) {
  for (auto& entry : stand_ins) {
    if (entry.first == handle) return &entry.second;
  }
  return nullptr;
}

void ForgetStandIn(DosHandle handle) {
  for (size_t i = 0; i < stand_ins.size(); ++i) {
    if (stand_ins[i].first == handle) {
      stand_ins.erase(stand_ins.begin() + long(i));
      return;
    }
  }
}

// The hidden name beside host_path: not an 8.3 name, so no DOS search lists it.
std::string HiddenName(const std::string& host_path) { return host_path + ".kelm-new"; }

std::string FolderOf(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : host_path.substr(0, slash));
}

// 0, or the errno of a sync that failed; file systems that keep nothing to
// sync (EINVAL, EROFS) count as synced.
int Synced(int fd) {
  int result;
  do {
    result = HostSync(fd);
  } while (result != 0 && errno == EINTR);
  return (result == 0 || errno == EINVAL || errno == EROFS) ? 0 : errno;
}

// Makes the rename in the folder durable. The new file already has its
// name, so a failure here is logged and nothing more.
void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int error = fd < 0 ? errno : Synced(fd);
  if (fd >= 0) close(fd);
  if (error != 0) LogEvent("host", "folder %s not synced: %s", folder.c_str(), std::strerror(error));
}

}  // namespace

HostSyncCall HostSync = fsync;

DosError DosCreateUnnamed(const char* dos_name, DosHandle* handle) {
  *handle = -1;
  ResolvedPath target;
  DosError result = ResolveDosPath(dos_name, &target);
  if (result != kDosOk) return result;
  if (target.parts.empty()) return kDosAccessDenied;
  int fd;
  do {
    fd = open(FolderOf(target.host).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  bool named = false;
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string hidden = HiddenName(target.host);
    unlink(hidden.c_str());
    fd = open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    named = true;
  }
  if (fd < 0) {
    int error = errno;
    if (RaiseDeviceFault(error, true, false, target.host)) return kDosFailOnCritical;
    return error == ENOENT ? kDosPathNotFound : ErrnoToDos(error);
  }
  result = AdoptHostDescriptor(fd, target.host, handle);
  if (result == kDosOk && named) stand_ins.emplace_back(*handle, HiddenName(target.host));
  return result;
}

DosError DosNameFile(DosHandle handle, const char* dos_name) {
  int fd = HostDescriptor(handle);
  if (fd < 0) return kDosInvalidHandle;
  ResolvedPath target;
  DosError result = ResolveDosPath(dos_name, &target);
  if (result != kDosOk) return result;
  struct stat st;
  if (target.exists && stat(target.host.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || HostReadOnly(st))) {
    return kDosAccessDenied;
  }
  if (int error = Synced(fd); error != 0) {
    if (RaiseDeviceFault(error, true, false, target.host)) return kDosFailOnCritical;
    return ErrnoToDos(error);
  }
  std::string hidden = HiddenName(target.host);
  if (std::string* stand_in = StandIn(handle)) {
    hidden = *stand_in;
  } else {
    char proc[40];
    std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
    unlink(hidden.c_str());   // left by a crash between the link and the rename
    if (linkat(AT_FDCWD, proc, AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      int error = errno;
      if (RaiseDeviceFault(error, true, false, hidden)) return kDosFailOnCritical;
      return ErrnoToDos(error);
    }
  }
  if (rename(hidden.c_str(), target.host.c_str()) != 0) {
    int error = errno;
    unlink(hidden.c_str());
    if (RaiseDeviceFault(error, true, false, target.host)) return kDosFailOnCritical;
    return ErrnoToDos(error);
  }
  ForgetStandIn(handle);
  SyncFolder(FolderOf(target.host));
  return kDosOk;
}

void DosDiscardUnnamed(DosHandle handle) {
  if (std::string* stand_in = StandIn(handle)) {
    unlink(stand_in->c_str());
    ForgetStandIn(handle);
  }
  DosClose(handle);
}

namespace {

int FallocateKeepingSize(int fd, off_t end) { return fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, end); }

}  // namespace

HostReserveCall HostReserve = FallocateKeepingSize;

DosError DosReserve(DosHandle handle, uint32_t end) {
  int fd = HostDescriptor(handle);
  if (fd < 0) return kDosInvalidHandle;
  int result;
  do {
    result = HostReserve(fd, off_t(end));
  } while (result != 0 && errno == EINTR);
  // A handle open only for reading (EBADF) is never written.
  if (result == 0 || errno == EBADF) return kDosOk;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return kDosInvalidFunction;
  return ErrnoToDos(errno);
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the handle's name reaches the file held (st of it): 1 yes, 0 no
// (another file or none), -1 the host cannot tell.
int NameReaches(DosHandle handle, const struct stat& held) {
  struct stat named;
  if (stat(HandlePath(handle).c_str(), &named) == 0) return SameFile(named, held) ? 1 : 0;
  return errno == ENOENT || errno == ESTALE ? 0 : -1;
}

}  // namespace

bool DosFileUnlinked(DosHandle handle) {
  int fd = HostDescriptor(handle);
  if (fd < 0) return false;
  struct stat held;
  if (fstat(fd, &held) != 0) return errno == ESTALE;   // the server no longer has it
  if (held.st_nlink == 0) return true;
  return DosSharedFileSystem(handle) != nullptr && NameReaches(handle, held) == 0;
}

bool DosSameOpenFile(DosHandle first, DosHandle second) {
  const int a = HostDescriptor(first), b = HostDescriptor(second);
  struct stat sa, sb;
  return a >= 0 && b >= 0 && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && SameFile(sa, sb);
}

bool DosFileNoOtherName(DosHandle handle) {
  int fd = HostDescriptor(handle);
  struct stat held;
  if (fd < 0 || fstat(fd, &held) != 0) return false;
  return held.st_nlink == 0 || (held.st_nlink == 1 && NameReaches(handle, held) == 1);
}

}  // namespace kelm::platform
