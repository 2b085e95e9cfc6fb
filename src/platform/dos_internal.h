// What the DOS service files share among themselves: the drive table and
// name resolution, host error translation, attributes and time stamps.
#ifndef KELM_PLATFORM_DOS_INTERNAL_H_
#define KELM_PLATFORM_DOS_INTERNAL_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace kelm::platform::dos_internal {

inline constexpr int kDriveCount = 26;

// Characters that no DOS file name holds: control bytes, wildcards, device
// and path punctuation.
bool IsReservedInDosNames(char c);

// The DOS device a file name names ("NUL", "PRN", "LPT1", ...: its name
// before any extension or colon, in upper case), empty for none. Device
// names, with any extension and in any directory, are never host files.
std::string DeviceOf(const std::string& name);

// A DOS name resolved against the drive table: the drive, the host names of
// the components below the drive's root, and the host path. The host path
// names the file in messages and comparisons; the file itself is reached
// only beneath its drive's root (OpenResolved, StatResolved), so that a
// symbolic link cannot lead out of the drive.
struct ResolvedPath {
  int drive = 0;                     // 0 A, 1 B, ...
  std::vector<std::string> parts;    // host names below the root
  std::string host;                  // root + parts
  bool exists = false;               // the last component was found by name
  std::string device;                // the device the last component names, or empty
};
DosError ResolveDosPath(const char* dos_name, ResolvedPath* out);

// Opens `relative` (host names joined by "/", "." for the directory itself)
// beneath the directory dir_fd, as openat does with O_CLOEXEC added: links
// are followed while they stay beneath dir_fd; one that leads out fails with
// ENOENT. -1 with errno on failure.
int OpenBeneath(int dir_fd, const std::string& relative, int flags, mode_t mode = 0);
// false: OpenBeneath walks the names itself, as where the kernel lacks
// openat2 (for the tests of that walk).
void UseKernelBeneath(bool use);

// The resolved file (count < 0) or its first count components, opened
// beneath the drive's root.
int OpenResolved(const ResolvedPath& path, int flags, mode_t mode = 0, int count = -1);
// Directory holding the last component, for the calls that act on a name
// (unlinkat, mkdirat, renameat2); O_PATH.
inline int OpenResolvedParent(const ResolvedPath& path) {
  return OpenResolved(path, O_PATH | O_DIRECTORY, 0, int(path.parts.size()) - 1);
}
// What the resolved name reaches beneath the root; false (errno set) when
// nothing does.
bool StatResolved(const ResolvedPath& path, struct stat* st);

// A new file or directory name that DOS can make (and list): an 8.3 name of
// printable ASCII without the characters DOS refuses, and no device.
bool IsNewDosName(const std::string& name);

// The current directory of the current drive, opened beneath its root
// (O_PATH), -1 when it is gone.
int OpenCurrentDirectory();
// True when parts is the current directory of drive.
bool IsCurrentDirectory(int drive, const std::vector<std::string>& parts);
// The options that the printer and the country settings read.
struct DosSettings {
  std::string printer;   // --printer target, empty when not given
  int date_format = 0;   // --date-format 1-3, 0 from the locale
  char date_sep = 0;
  char time_sep = 0;
  bool no_programs = false;   // --no-programs: SHELL and RUN start nothing
  bool operator_names = false;   // HostOptions::operator_names
};
const DosSettings& Settings();

// Country settings from strftime formats of the date (order and separator)
// and of the time (separator).
CountryInfo CountryFromFormats(const char* date_format, const char* time_format);

// Ordinary translation of a host errno to a DOS error code.
DosError ErrnoToDos(int error);
// Host failures that DOS reports through its critical-error handler: the
// installed handler runs (SetCriticalErrorHandler) and the call fails with
// kDosFailOnCritical. False for an ordinary failure. Either way `path` and
// `error` become the last host failure (LastHostFailure).
bool RaiseDeviceFault(int error, bool writing, bool printer, const std::string& path);
// Records a failed host call on `path` as the last host failure.
void NoteHostFailure(const std::string& path, int error);

// DOS attribute byte of a host file: 16 for a directory, 32 (archive) for a
// file, plus 1 when it cannot be written.
uint8_t AttributesOf(const struct stat& st);
bool HostReadOnly(const struct stat& st);
void DosDateTime(time_t when, uint16_t* date, uint16_t* time);

// Starts `interpreter -c command` in the directory cwd_fd (where kelm is
// when -1); stdin_fd (>= 0) becomes its standard input. False when it
// cannot be started.
bool SpawnShell(const char* interpreter, const char* command, int cwd_fd, int stdin_fd, pid_t* child);
// Waits for a child; its exit status, or 128 + signal.
int WaitChild(pid_t child);

// The host descriptor of an open file handle, -1 for none.
int HostDescriptor(DosHandle handle);
// The host path of an open handle, empty for none.
std::string HandlePath(DosHandle handle);
// Leases (dos_lease.cpp). LeaseKeepsLock is asked before every region lock
// call: true when the handle's lease keeps the lock (or unlock) in memory,
// so that no host call is made. NoteRealLock records a lock the host gave
// on such a handle; ForgetLease drops the handle's lease state at its
// close; CountHostLockCall counts the host lock calls made on the handle.
bool LeaseKeepsLock(DosHandle handle, uint32_t offset, uint32_t length, bool lock);
void NoteRealLock(DosHandle handle, uint32_t offset, uint32_t length);
void ForgetLease(DosHandle handle);
// Reads through the mapping of a file (dos_read_view.cpp): under the lease
// or where DosMapLocalReads allowed it; false when the mapping cannot serve
// the read, which then goes to the host. DropReadView drops the mapping
// (before the file is shortened, before a lease goes back); ForgetReadView
// drops it and what the handle allowed, at its close. EscapeGuardedCopy,
// called first by any SIGBUS handler, jumps out of a mapped copy that
// faulted on a file cut short by another program, and returns otherwise.
bool MappedRead(DosHandle handle, uint32_t offset, void* buffer, uint32_t length);
void DropReadView(DosHandle handle);
void ForgetReadView(DosHandle handle);
void EscapeGuardedCopy(const siginfo_t* info);
void CountHostLockCall(DosHandle handle);
// True when the handle's lease table (kept for every handle offered a
// lease, held or not) shows no region lock held and the lease, with its
// guard, is not held: the handle holds no lock on the host at all (the one
// read lock, on the guard at the open, is given up before a lease is
// offered).
bool HoldsNoRegionLock(DosHandle handle);
// An open that a lease holds back: serves this program's own breaks and
// pauses a little before the open is tried again.
void WaitForLeaseBreak();
// Gives an open host descriptor of path a DOS handle; closes it when the
// table is full.
DosError AdoptHostDescriptor(int fd, const std::string& path, DosHandle* handle);

}  // namespace kelm::platform::dos_internal

#endif  // KELM_PLATFORM_DOS_INTERNAL_H_
