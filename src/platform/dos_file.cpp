// DOS file handles on host file descriptors: open, create, read, write,
// seek, size, region locks and the printer device.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/console.h"
#include "platform/dos_internal.h"
#include "platform/log.h"

namespace kelm::platform {
namespace dos_internal {

DosError ErrnoToDos(int error) {
  switch (error) {
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return kDosPathNotFound;
    case EMFILE: case ENFILE: return kDosTooManyOpenFiles;
    case EBADF: return kDosInvalidHandle;
    case ENOMEM: return kDosInsufficientMemory;
    case EXDEV: return kDosNotSameDevice;
    case EEXIST: return kDosFileExists;
    case ENOSPC: case EDQUOT: return kDosDiskFull;
    case EAGAIN: return kDosLockViolation;
    default: return kDosAccessDenied;
  }
}

HostFailure last_failure;
CriticalErrorHandler critical_error_handler = nullptr;

// Indexed by the critical-error code.
constexpr const char* kCriticalErrorTexts[] = {
    "Write protect error", "Unknown unit", "Drive not ready", "Unknown command",
    "CRC error", "Bad request structure length", "Seek error", "Unknown media type",
    "Sector not found", "Printer out of paper", "Write fault", "Read fault",
    "General Failure",
};
static_assert(std::size(kCriticalErrorTexts) == kCriticalGeneralFailure + 1);

void NoteHostFailure(const std::string& path, int error) {
  last_failure.path = path;
  last_failure.error = error;
}

bool RaiseDeviceFault(int error, bool writing, bool printer, const std::string& path) {
  NoteHostFailure(path, error);
  uint16_t code;
  if (error == EIO) {
    code = writing ? kCriticalWriteFault : kCriticalReadFault;
  } else if (error == EROFS && writing) {
    code = kCriticalWriteProtect;
  } else if (printer && error == EPIPE) {
    code = kCriticalWriteFault;
  } else {
    return false;
  }
  LogEvent("critical", "code %u for %s: %s", code, path.c_str(), std::strerror(error));
  if (critical_error_handler != nullptr) critical_error_handler(code, printer && writing);
  return true;
}

bool HostReadOnly(const struct stat& st) {
  if (st.st_uid == geteuid()) return (st.st_mode & S_IWUSR) == 0;
  if (st.st_gid == getegid()) return (st.st_mode & S_IWGRP) == 0;
  return (st.st_mode & S_IWOTH) == 0;
}

uint8_t AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return kDosAttrDirectory;
  return uint8_t(kDosAttrArchive | (HostReadOnly(st) ? kDosAttrReadOnly : 0));
}

}  // namespace dos_internal

using namespace dos_internal;

void SetCriticalErrorHandler(CriticalErrorHandler handler) { critical_error_handler = handler; }

const char* CriticalErrorText(uint16_t code) {
  return code < std::size(kCriticalErrorTexts) ? kCriticalErrorTexts[code] : nullptr;
}

const HostFailure& LastHostFailure() { return last_failure; }
void ClearHostFailure() { last_failure = HostFailure{}; }

namespace {

// DOS handles 0-4 are the standard devices; files start at 5.
constexpr int kFirstHandle = 5;
constexpr int kHandleSlots = 250;

struct HandleSlot {
  int fd = -1;
  pid_t child = 0;       // printer pipe: the command reading it
  bool printer = false;  // the printer device: faults set PrinterFaultFlag
  bool read_only = false;  // opened for reading only: its region locks are read locks
  const char* shared_kind = nullptr;   // the file system, when other machines may share it
  std::string path;        // host path, for the log and for failures
};

HandleSlot handles[kHandleSlots];

HandleSlot* Slot(DosHandle handle) {
  int index = handle - kFirstHandle;
  if (index < 0 || index >= kHandleSlots || handles[index].fd < 0) return nullptr;
  return &handles[index];
}

// Gives fd a DOS handle; closes it when the table is full.
DosError AdoptDescriptor(int fd, pid_t child, bool printer, const std::string& path, DosHandle* handle) {
  for (int index = 0; index < kHandleSlots; ++index) {
    if (handles[index].fd >= 0) continue;
    const int flags = fcntl(fd, F_GETFL);
    const bool read_only = flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
    handles[index] = HandleSlot{fd, child, printer, read_only, HostFileSystemKind(fd), path};
    *handle = kFirstHandle + index;
    LogEvent("open", "handle %d %s (%s)", *handle, path.c_str(),
             (flags & O_ACCMODE) == O_RDONLY ? "read" : (flags & O_ACCMODE) == O_WRONLY ? "write" : "read-write");
    return kDosOk;
  }
  close(fd);
  if (child > 0) WaitChild(child);
  NoteHostFailure(path, EMFILE);
  return kDosTooManyOpenFiles;
}

DosError OpenHost(const std::string& path, int flags, bool printer, DosHandle* handle) {
  bool writing = (flags & O_ACCMODE) != O_RDONLY;
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    NoteHostFailure(path, error);
    if (RaiseDeviceFault(error, writing, printer, path)) return kDosFailOnCritical;
    return ErrnoToDos(error);
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    NoteHostFailure(path, EISDIR);
    return kDosAccessDenied;   // DOS opens no directory as a file
  }
  ClearHostFailure();
  return AdoptDescriptor(fd, 0, printer, path, handle);
}

// Opens a resolved DOS name beneath its drive's root. Only regular files are
// data: a directory, a FIFO or a device node that the host put in a drive is
// refused, and opened without blocking so that a FIFO cannot hold the run.
DosError OpenResolvedFile(const ResolvedPath& resolved, int flags, bool printer, DosHandle* handle) {
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  int fd;
  for (;;) {
    fd = OpenResolved(resolved, flags | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd >= 0 || (errno != EINTR && errno != EWOULDBLOCK)) break;
    // EWOULDBLOCK: a lease on the file (perhaps this program's own) is being
    // broken. The kernel lets the open in once the holder gives it up, or
    // after its lease-break time; a run asked to end gives the open up.
    if (errno == EWOULDBLOCK) {
      if (PendingEndSignal() != 0) break;
      WaitForLeaseBreak();
    }
  }
  if (fd < 0) {
    const int error = errno;
    if (RaiseDeviceFault(error, writing, printer, resolved.host)) return kDosFailOnCritical;
    return ErrnoToDos(error);
  }
  struct stat st = {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    NoteHostFailure(resolved.host, S_ISDIR(st.st_mode) ? EISDIR : EACCES);
    return kDosAccessDenied;   // DOS opens no directory as a file
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ClearHostFailure();
  return AdoptDescriptor(fd, 0, printer, resolved.host, handle);
}

DosError OpenDos(const char* dos_name, int flags, DosHandle* handle) {
  *handle = -1;
  ResolvedPath resolved;
  DosError result = ResolveDosPath(dos_name, &resolved);
  if (result != kDosOk) {
    NoteHostFailure(dos_name, result == kDosInvalidDrive ? ENODEV : ENOENT);
    return result;
  }
  // NUL is an empty file that takes every write; the other devices are not
  // the run-time's to open (the printer is reached through PrinterOpen).
  if (resolved.device == "NUL") return OpenHost("/dev/null", flags & (O_ACCMODE | O_APPEND), false, handle);
  if (!resolved.device.empty()) {
    NoteHostFailure(resolved.host, EACCES);
    return kDosAccessDenied;
  }
  if (!resolved.exists && (flags & O_CREAT) != 0 && !IsNewDosName(resolved.parts.back())) {
    NoteHostFailure(resolved.host, EINVAL);
    return kDosPathNotFound;   // a name DOS could not make, nor list
  }
  // A read-only file is not written, also where the host would let its
  // owner (or root) do so.
  struct stat st;
  if ((flags & O_ACCMODE) != O_RDONLY && resolved.exists && StatResolved(resolved, &st) &&
      S_ISREG(st.st_mode) && HostReadOnly(st)) {
    NoteHostFailure(resolved.host, EACCES);
    return kDosAccessDenied;
  }
  return OpenResolvedFile(resolved, flags, false, handle);
}

DosError OpenPrinterPipe(const std::string& command, DosHandle* handle) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return ErrnoToDos(errno);
  pid_t child = 0;
  // A command that stops reading must not kill the run-time: its writes fail.
  signal(SIGPIPE, SIG_IGN);
  bool started = SpawnShell("/bin/sh", command.c_str(), -1, ends[0], &child);
  close(ends[0]);
  if (!started) {
    close(ends[1]);
    NoteHostFailure("|" + command, ENOENT);
    return kDosFileNotFound;
  }
  return AdoptDescriptor(ends[1], child, true, "|" + command, handle);
}

}  // namespace

DosError DosOpen(const char* dos_name, DosAccess access, DosHandle* handle) {
  int flags = access == DosAccess::kRead ? O_RDONLY
              : access == DosAccess::kWrite ? O_WRONLY : O_RDWR;
  return OpenDos(dos_name, flags, handle);
}

DosError DosCreate(const char* dos_name, DosHandle* handle) {
  return OpenDos(dos_name, O_RDWR | O_CREAT | O_TRUNC, handle);
}

DosError DosCreateNew(const char* dos_name, DosHandle* handle) {
  return OpenDos(dos_name, O_RDWR | O_CREAT | O_EXCL, handle);
}

DosError DosCreateTemp(const char* dos_dir, std::string* dos_name_out, DosHandle* handle) {
  *handle = -1;
  std::string prefix = dos_dir;
  if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/' && prefix.back() != ':') {
    prefix += '\\';
  }
  static uint32_t counter = 0;
  uint32_t seed = uint32_t(getpid()) * 2654435761u;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[9];
    std::snprintf(name, sizeof name, "%08X", seed ^ (++counter * 40503u));
    DosError result = DosCreateNew((prefix + name).c_str(), handle);
    if (result == kDosOk) {
      *dos_name_out = prefix + name;
      return kDosOk;
    }
    if (result != kDosFileExists) return result;
  }
  return kDosAccessDenied;
}

DosError HostOpenRead(const char* host_path, DosHandle* handle) {
  *handle = -1;
  return OpenHost(host_path, O_RDONLY, false, handle);
}

DosError DosClose(DosHandle handle) {
  HandleSlot* slot = Slot(handle);
  if (slot == nullptr) return kDosInvalidHandle;
  ForgetLease(handle);
  ForgetReadView(handle);
  LogEvent("close", "handle %d %s", handle, slot->path.c_str());
  // The descriptor is released whatever close says (also after EINTR, on
  // this host), so it is never closed twice.
  const int error = HostClose(slot->fd) == 0 || errno == EINTR ? 0 : errno;
  if (error != 0) {
    NoteHostFailure(slot->path, error);
    LogEvent("close", "handle %d %s: %s", handle, slot->path.c_str(), std::strerror(error));
  }
  if (slot->child > 0) WaitChild(slot->child);
  *slot = HandleSlot{};
  return error == 0 ? kDosOk : ErrnoToDos(error);
}

namespace {

// Reads up to length bytes at offset (the current position when offset < 0),
// again after a short read until the end of the file.
DosError ReadBytes(DosHandle handle, int64_t offset, void* buffer, uint32_t length, uint32_t* done) {
  *done = 0;
  HandleSlot* slot = Slot(handle);
  if (slot == nullptr) return kDosInvalidHandle;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (*done < length) {
    ssize_t got = offset < 0 ? read(slot->fd, bytes + *done, length - *done)
                             : pread(slot->fd, bytes + *done, length - *done, off_t(offset + *done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      NoteHostFailure(slot->path, error);
      if (RaiseDeviceFault(error, false, slot->printer, slot->path)) return kDosFailOnCritical;
      return ErrnoToDos(error);
    }
    if (got == 0) break;
    *done += uint32_t(got);
  }
  return kDosOk;
}

DosError WriteBytes(DosHandle handle, int64_t offset, const void* buffer, uint32_t length, uint32_t* done) {
  *done = 0;
  HandleSlot* slot = Slot(handle);
  if (slot == nullptr) return kDosInvalidHandle;
  if (slot->read_only) return kDosAccessDenied;   // as DOS answers a write to a handle opened for reading
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (*done < length) {
    ssize_t put = offset < 0 ? write(slot->fd, bytes + *done, length - *done)
                             : HostWriteAt(slot->fd, bytes + *done, length - *done, off_t(offset + *done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      const int error = errno;
      NoteHostFailure(slot->path, error);
      if (RaiseDeviceFault(error, true, slot->printer, slot->path)) return kDosFailOnCritical;
      return ErrnoToDos(error);
    }
    if (put == 0) break;   // no progress: the caller sees the short count
    *done += uint32_t(put);
  }
  return kDosOk;
}

}  // namespace

int dos_internal::HostDescriptor(DosHandle handle) {
  HandleSlot* slot = Slot(handle);
  return slot == nullptr ? -1 : slot->fd;
}

std::string dos_internal::HandlePath(DosHandle handle) {
  HandleSlot* slot = Slot(handle);
  return slot == nullptr ? std::string() : slot->path;
}

const char* DosSharedFileSystem(DosHandle handle) {
  HandleSlot* slot = Slot(handle);
  return slot == nullptr ? nullptr : slot->shared_kind;
}

DosError dos_internal::AdoptHostDescriptor(int fd, const std::string& path, DosHandle* handle) {
  return AdoptDescriptor(fd, 0, false, path, handle);
}

DosError DosRead(DosHandle handle, void* buffer, uint32_t length, uint32_t* done) {
  return ReadBytes(handle, -1, buffer, length, done);
}

DosError DosWrite(DosHandle handle, const void* buffer, uint32_t length, uint32_t* done) {
  return WriteBytes(handle, -1, buffer, length, done);
}

DosError DosReadAt(DosHandle handle, uint32_t offset, void* buffer, uint32_t length, uint32_t* done) {
  if (dos_internal::MappedRead(handle, offset, buffer, length)) {
    *done = length;
    return kDosOk;
  }
  return ReadBytes(handle, offset, buffer, length, done);
}

DosError DosWriteAt(DosHandle handle, uint32_t offset, const void* buffer, uint32_t length, uint32_t* done) {
  return WriteBytes(handle, offset, buffer, length, done);
}

DosError DosSeek(DosHandle handle, int64_t offset, DosSeekFrom from, uint32_t* position) {
  *position = 0;
  HandleSlot* slot = Slot(handle);
  if (slot == nullptr) return kDosInvalidHandle;
  // DOS positions are 32-bit: a target outside them is refused and the
  // position stays where it was. The common seek from the start is one call.
  off_t after;
  if (from == DosSeekFrom::kStart) {
    if (offset < 0 || offset > int64_t(UINT32_MAX)) return kDosInvalidFunction;
    after = lseek(slot->fd, off_t(offset), SEEK_SET);
  } else {
    off_t before = lseek(slot->fd, 0, SEEK_CUR);
    off_t base = from == DosSeekFrom::kCurrent ? before : lseek(slot->fd, 0, SEEK_END);
    if (before < 0 || base < 0) return ErrnoToDos(errno);
    int64_t target = int64_t(base) + offset;
    if (target < 0 || target > int64_t(UINT32_MAX)) {
      lseek(slot->fd, before, SEEK_SET);
      return kDosInvalidFunction;
    }
    after = lseek(slot->fd, off_t(target), SEEK_SET);
  }
  if (after < 0) return ErrnoToDos(errno);
  *position = uint32_t(after);
  return kDosOk;
}

namespace {

struct FileNow {
  uint64_t size = 0;
  int64_t modified_ns = 0;   // since 1970
};

// The file's size and time of change as its file system has them now. A
// client of a file system shared between machines answers fstat from what
// it last heard (FUSE for its attribute timeout, NFS while its attribute
// cache holds), even after a lock call: a size other machines' appends have
// left behind would put an append over one of theirs. AT_STATX_FORCE_SYNC
// has it ask the server; a local file system answers as fstat does.
bool StatNow(int fd, FileNow* now) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE | STATX_MTIME, &sx) == 0) {
    now->size = sx.stx_size;
    now->modified_ns = int64_t(sx.stx_mtime.tv_sec) * 1000000000 + sx.stx_mtime.tv_nsec;
    return true;
  }
  struct stat st;   // a host (or a sandbox) without statx
  if (fstat(fd, &st) != 0) return false;
  now->size = uint64_t(st.st_size);
  now->modified_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

}  // namespace

DosError DosFileSize(DosHandle handle, uint32_t* size) {
  *size = 0;
  HandleSlot* slot = Slot(handle);
  if (slot == nullptr) return kDosInvalidHandle;
  FileNow now;
  if (!StatNow(slot->fd, &now)) return ErrnoToDos(errno);
  *size = now.size > uint64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(now.size);
  return kDosOk;
}

int64_t DosFileChangeTime(DosHandle handle) {
  HandleSlot* slot = Slot(handle);
  FileNow now;
  if (slot == nullptr || !StatNow(slot->fd, &now)) return 0;
  return now.modified_ns;
}

DosError DosSetSize(DosHandle handle, uint32_t size) {
  HandleSlot* slot = Slot(handle);
  if (slot == nullptr) return kDosInvalidHandle;
  dos_internal::DropReadView(handle);   // no mapped page may lie past the new end
  int status;
  do {
    status = ftruncate(slot->fd, off_t(size));
  } while (status != 0 && errno == EINTR);
  if (status == 0) return kDosOk;
  const int error = errno;
  NoteHostFailure(slot->path, error);
  if (RaiseDeviceFault(error, true, slot->printer, slot->path)) return kDosFailOnCritical;
  return ErrnoToDos(error);
}

DosError DosFlush(DosHandle handle) {
  HandleSlot* slot = Slot(handle);
  if (slot == nullptr) return kDosInvalidHandle;
  if (fdatasync(slot->fd) == 0 || errno == EINVAL || errno == EROFS) return kDosOk;
  const int error = errno;
  NoteHostFailure(slot->path, error);
  if (RaiseDeviceFault(error, true, slot->printer, slot->path)) return kDosFailOnCritical;
  return ErrnoToDos(error);
}

namespace {

int FcntlRegionLock(int fd, void* region) { return fcntl(fd, F_OFD_SETLK, static_cast<struct flock*>(region)); }

}  // namespace

HostLockCall HostRegionLock = FcntlRegionLock;
HostCloseCall HostClose = close;
HostWriteCall HostWriteAt = pwrite;

namespace {

enum class RegionLock { kUnlock, kExclusive, kShared };

DosError SetRegionLock(DosHandle handle, uint32_t offset, uint32_t length, RegionLock how) {
  HandleSlot* slot = Slot(handle);
  if (slot == nullptr) return kDosInvalidHandle;
  if (length == 0) return kDosOk;   // a host lock of length 0 would reach to the end
  const bool lock = how != RegionLock::kUnlock;
  if (how != RegionLock::kShared && LeaseKeepsLock(handle, offset, length, lock)) return kDosOk;
  struct flock region = {};
  region.l_whence = SEEK_SET;
  region.l_start = off_t(offset);
  region.l_len = off_t(length);
  if (!lock) {
    region.l_type = F_UNLCK;
    // The handle's last lock: given up as the unlock of the whole file,
    // which leaves the same (no lock) and which the host serves without
    // making ready to split a lock, an eighth of a move's cost.
    if (HoldsNoRegionLock(handle)) region.l_start = region.l_len = 0;
  } else {
    // DOS locks are exclusive whatever the access; a handle open only for
    // reading can take no write lock on the host, so it takes a read lock,
    // which still excludes every writer's lock.
    region.l_type = slot->read_only || how == RegionLock::kShared ? F_RDLCK : F_WRLCK;
  }
  CountHostLockCall(handle);
  int status;
  do {
    status = HostRegionLock(slot->fd, &region);
  } while (status != 0 && errno == EINTR);
  if (status == 0 && how == RegionLock::kExclusive) NoteRealLock(handle, offset, length);
  if (status == 0) return kDosOk;
  if (errno == EAGAIN || errno == EACCES) return kDosLockViolation;
  if (errno == EINVAL || errno == ENOLCK) return kDosInvalidFunction;   // no lock support on this file system
  return ErrnoToDos(errno);
}

}  // namespace

DosError DosLockRegion(DosHandle handle, uint32_t offset, uint32_t length) {
  return SetRegionLock(handle, offset, length, RegionLock::kExclusive);
}

DosError DosLockRegionShared(DosHandle handle, uint32_t offset, uint32_t length) {
  return SetRegionLock(handle, offset, length, RegionLock::kShared);
}

DosError DosUnlockRegion(DosHandle handle, uint32_t offset, uint32_t length) {
  return SetRegionLock(handle, offset, length, RegionLock::kUnlock);
}

DosError PrinterOpen(const char* device, DosHandle* handle) {
  *handle = -1;
  const std::string port = DeviceOf(device + DosNameStart(device));
  if (port != "PRN" && port != "LPT1" && port != "LPT2" && port != "LPT3") {
    return OpenDos(device, O_WRONLY | O_CREAT | O_APPEND, handle);
  }
  const std::string& target = Settings().printer;
  if (target.empty()) {
    // The printer's own file in the root of C, though its name is a device's.
    ResolvedPath file;
    DosError result = ResolveDosPath(("C:\\" + port + ".TXT").c_str(), &file);
    if (result != kDosOk) return result;
    return OpenResolvedFile(file, O_WRONLY | O_CREAT | O_APPEND, true, handle);
  }
  if (target[0] == '|') return OpenPrinterPipe(target.substr(1), handle);
  return OpenHost(target, O_WRONLY | O_CREAT | O_APPEND, true, handle);
}

}  // namespace kelm::platform
