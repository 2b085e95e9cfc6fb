// DOS services on the host: DOS file names mapped to host paths through the
// drive table, file and directory services with DOS error codes, file-region
// locks shared with other processes, the printer device, the country
// settings and running programs.
#ifndef KELM_PLATFORM_DOS_H_
#define KELM_PLATFORM_DOS_H_

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelm::platform {

struct HostOptions;

// DOS error codes as the run-time looks at them.
enum DosError : uint16_t {
  kDosOk = 0,
  kDosInvalidFunction = 1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosInsufficientMemory = 8,
  kDosInvalidDrive = 15,
  kDosCurrentDirectory = 16,   // attempt to remove the current directory
  kDosNotSameDevice = 17,
  kDosNoMoreFiles = 18,
  kDosSharingViolation = 32,
  kDosLockViolation = 33,
  kDosDiskFull = 39,           // a write that the disk could not take whole
  kDosFileExists = 80,
  kDosFailOnCritical = 83,     // failed after the critical-error handler ran
};

// Critical-error codes (what DOS hands its critical-error handler).
inline constexpr uint16_t kCriticalWriteProtect = 0;
inline constexpr uint16_t kCriticalWriteFault = 10;
inline constexpr uint16_t kCriticalReadFault = 11;
inline constexpr uint16_t kCriticalGeneralFailure = 12;

// The critical-error handler, installed by the program as a DOS program
// hooks INT 24h: it is called with the code (0-12) and whether the fault
// is a write to the printer, after the host failure is recorded
// (LastHostFailure), and the DOS call then fails with kDosFailOnCritical.
// It must not call the DOS services that fail. Until one is installed (and
// after installing null) a fault is only logged.
using CriticalErrorHandler = void (*)(uint16_t code, bool printer_write_fault);
void SetCriticalErrorHandler(CriticalErrorHandler handler);
// DOS's text for critical-error code `code`; null past 12.
const char* CriticalErrorText(uint16_t code);

// Attribute bits.
inline constexpr uint8_t kDosAttrReadOnly = 1;
inline constexpr uint8_t kDosAttrHidden = 2;
inline constexpr uint8_t kDosAttrSystem = 4;
inline constexpr uint8_t kDosAttrDirectory = 16;
inline constexpr uint8_t kDosAttrArchive = 32;

// Applies --drive, --printer and the country options; drive C defaults to
// the host's current directory; every drive's current directory is its root
// and C is the current drive. Returns false with a message for an
// unmappable drive argument. Until it is called, C is the host's current
// directory and nothing else is mapped.
bool ConfigureDos(const HostOptions& options, std::string* error);

// Maps a DOS name (optional drive, "\" or "/", any case) to a host path:
// existing components are found ignoring case, new ones keep the name as
// given; ".." never climbs above the drive's root. kDosInvalidDrive for an
// unmapped drive, kDosPathNotFound when a directory on the way is missing,
// for the empty name and for a new name with a character DOS refuses
// (wildcards, "|", "<", ...). The path names the file (messages,
// comparisons); the DOS services reach files only beneath their drive's
// root, following symbolic links only while they stay inside the drive.
DosError MapDosPath(const char* dos_name, std::string* host_path);

using DosHandle = int;   // -1 for none
enum class DosAccess { kRead = 0, kWrite = 1, kReadWrite = 2 };
enum class DosSeekFrom { kStart = 0, kCurrent = 1, kEnd = 2 };

// All opens share with nobody denied; new files are readable and writable.
// Host I/O faults (EIO, a read-only file system on writing) run the
// critical-error handler and give kDosFailOnCritical.
DosError DosOpen(const char* dos_name, DosAccess access, DosHandle* handle);
DosError DosCreate(const char* dos_name, DosHandle* handle);     // create or truncate
DosError DosCreateNew(const char* dos_name, DosHandle* handle);  // kDosFileExists if present
// Creates a new file with a unique name in directory dos_dir (DOS 5Ah); the
// DOS name made is returned in dos_name_out.
DosError DosCreateTemp(const char* dos_dir, std::string* dos_name_out, DosHandle* handle);
// Opens a host path (not a DOS name) for reading: the application file and
// other paths given on kelm's own command line.
DosError HostOpenRead(const char* host_path, DosHandle* handle);
// The handle is given up whatever the host says; an error the host reports
// at the close (an NFS client sends the file's last writes then, and a full
// disk or a lost server shows there) is returned all the same.
DosError DosClose(DosHandle handle);
// The host's side of the last file call that failed: the host path (the DOS
// name as given when it maps to none) and the host's errno, so that a message
// naming a DOS file can also say where and why. A successful open or create
// empties it; `error` is 0 while it is empty.
struct HostFailure {
  std::string path;
  int error = 0;
};
const HostFailure& LastHostFailure();
void ClearHostFailure();
DosError DosRead(DosHandle handle, void* buffer, uint32_t length, uint32_t* done);
// A full disk gives kDosDiskFull with *done the bytes taken. A write of 0
// bytes does nothing (DosSetSize changes the size).
DosError DosWrite(DosHandle handle, const void* buffer, uint32_t length, uint32_t* done);
DosError DosSeek(DosHandle handle, int64_t offset, DosSeekFrom from, uint32_t* position);
// Seek and read (or write) in one host call, for record I/O; the handle's
// position is left where it was.
DosError DosReadAt(DosHandle handle, uint32_t offset, void* buffer, uint32_t length, uint32_t* done);
DosError DosWriteAt(DosHandle handle, uint32_t offset, const void* buffer, uint32_t length, uint32_t* done);
// The size as the file system has it now: on one shared between machines,
// asked of the server, not taken from the client's cache.
DosError DosFileSize(DosHandle handle, uint32_t* size);
// When the file's data last changed, as the host keeps it (nanoseconds since
// 1970; 0 when it cannot tell; asked of the server as the size is). Every write moves it on, though writes within
// one tick of the host's clock for file times (a few milliseconds, a second
// or two on some file systems) may leave it where the first of them put it.
int64_t DosFileChangeTime(DosHandle handle);
DosError DosSetSize(DosHandle handle, uint32_t size);   // cut, or extend with zeros
// Sets disk space aside for the file's first `end` bytes without changing
// its size, so that writes there cannot fail for want of space:
// kDosDiskFull when the disk has not that much. Where the host cannot set
// space aside (many network and FUSE file systems), kDosInvalidFunction and
// nothing is done: the caller makes the room itself, by writing it, or
// copes with a write that fails part way.
DosError DosReserve(DosHandle handle, uint32_t end);
// The host's reservation, fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, end); tests
// put in one that answers as a host without it does.
using HostReserveCall = int (*)(int fd, off_t end);
extern HostReserveCall HostReserve;
DosError DosFlush(DosHandle handle);    // commits the file's data to the disk
// File-region lock (function 5Ch) on [offset, offset + length), through
// open-file-description locks so that other processes see them. A region
// held by another process gives kDosLockViolation at once; waiting is the
// caller's.
// A file system without byte-range locks (EINVAL, ENOLCK) gives
// kDosInvalidFunction.
DosError DosLockRegion(DosHandle handle, uint32_t offset, uint32_t length);
DosError DosUnlockRegion(DosHandle handle, uint32_t offset, uint32_t length);
// A read lock on the region, always from the host (a lease never keeps it):
// it waits for nobody's read lock and excludes every write lock.
DosError DosLockRegionShared(DosHandle handle, uint32_t offset, uint32_t length);

// File leases (see dos_lease.cpp). DosOfferLease asks for a write lease on
// a file open for reading and writing that no other process has open; while
// it is held, DosLockRegion and DosUnlockRegion keep the handle's locks in
// memory, and the byte at guard_offset is locked for real. When another
// process opens the file, the memory locks are taken for real and the lease
// and the guard given back; the lease is asked for again (at a lock call, at
// most once a second) until the file is closed. True when held now; a host
// that gives no lease (not the file's owner, leases off) leaves the handle's
// locks with the host for good.
bool DosOfferLease(DosHandle handle, uint32_t guard_offset);
// Where a lease break is served, which decides what the engine may do for
// the file before the lease goes back.
enum class LeaseBreakPoint : uint8_t {
  kAtRest,        // no engine operation under way: between rule lines, a key wait, a program about to start
  kInOperation,   // a lock call or a read, perhaps inside an engine operation: the break may wait for rest
  kNow,           // a wait (for a lock, for an open) or a forced give-back: the lease goes back now
};
// Called with a handle whose lease is about to go back, while it is still
// held, so that what the engine kept back for the file is written first.
// False (allowed only at kInOperation) keeps the lease until the break is
// served again, at the next lock call, read, wait or point of rest.
using LeaseGiveBackHook = bool (*)(DosHandle handle, LeaseBreakPoint point);
void SetLeaseGiveBackHook(LeaseGiveBackHook hook);
bool DosLeaseHeld(DosHandle handle);
// The number of the lease held on the handle now, 0 when none is: no two
// leases of the run (of any handles) get the same number, so a caller that
// sees the same number twice had the file alone all the time in between.
uint32_t DosLeaseTurn(DosHandle handle);
bool DosLeasesHeld();   // any handle's
// Set by the signal of a lease break (and kept set while a break waits for
// rest); ServeLeaseBreaks answers every break. Lock calls and reads serve
// them at kInOperation, waits at kNow; ServeLeaseBreaksIfSignalled is for
// the points of rest (rule lines, key waits).
extern volatile sig_atomic_t LeaseBreakSignalled;
void ServeLeaseBreaks(LeaseBreakPoint point);
inline void ServeLeaseBreaksIfSignalled() {
  if (LeaseBreakSignalled != 0) ServeLeaseBreaks(LeaseBreakPoint::kAtRest);
}
// Gives back every lease held, its locks taken for real first: before a
// program is started, whose opens would wait for this one.
void DosGiveBackLeases();
// false: every lease is given back and none is asked for any more. For a
// process that runs the engine beside programs it starts and waits for
// (tests), whose opens its leases would hold back.
void DosAllowLeases(bool allow);
// Reads of the handle may come from a read-only mapping of the file also
// while no lease is held (see dos_read_view.cpp): for a file the caller
// found on this machine's own file system, whose cached pages every program
// on the machine reads and writes.
void DosMapLocalReads(DosHandle handle);
// The kind of the file system the handle's file is on ("NFS", "CIFS",
// "FUSE", ...) when it is one that other machines may share, else null.
// Asked of the host once, at the open.
const char* DosSharedFileSystem(DosHandle handle);
// The host's answer to that question for a descriptor, from fstatfs; tests
// put in one that names every file system shared.
using HostFileSystemKindCall = const char* (*)(int fd);
extern HostFileSystemKindCall HostFileSystemKind;
// The host's lock call, fcntl(fd, F_OFD_SETLK, region) with `region` a
// struct flock; tests put in one that fails as such a file system does.
using HostLockCall = int (*)(int fd, void* region);
extern HostLockCall HostRegionLock;
// The host's write at an offset, pwrite; tests put in one that stops
// writing at a chosen moment, as a process killed there does.
using HostWriteCall = ssize_t (*)(int fd, const void* buffer, size_t length, off_t offset);
extern HostWriteCall HostWriteAt;
// The host's sync of a file or folder to the disk, fsync; tests put in one
// that fails or notes the moment.
using HostSyncCall = int (*)(int fd);
extern HostSyncCall HostSync;
// The host's close of a descriptor, close; tests put in one that reports a
// write the host could not complete.
using HostCloseCall = int (*)(int fd);
extern HostCloseCall HostClose;

// Files that replace others whole. DosCreateUnnamed makes a new file,
// readable and writable, in the folder of dos_name but under no name, so
// that a crash leaves nothing behind; DosNameFile then gives it dos_name in
// one step, replacing the file of that name (which stays whole for those
// who hold it open): other programs find the old file or the new, never a
// part. DosDiscardUnnamed closes such a file that is not wanted. Where the
// host has no unnamed files, a hidden name beside dos_name stands in.
DosError DosCreateUnnamed(const char* dos_name, DosHandle* handle);
// kDosAccessDenied when the file of that name is read-only.
DosError DosNameFile(DosHandle handle, const char* dos_name);
void DosDiscardUnnamed(DosHandle handle);
// True when the file open on handle is no longer the one its name reaches:
// another program replaced it (DosNameFile) or removed it. On a local file
// system one host call (fstat: no name reaches it); a file that has a second
// name (a hard link) elsewhere is not seen. On a shared file system the
// name is looked up too and compared with the file held, since a client
// that removes a file another of its programs holds open keeps it under a
// hidden name (NFS), and a file the server no longer has is answered as
// stale.
bool DosFileUnlinked(DosHandle handle);
// True when no name but its own reaches the file open on handle (it may
// have none left): replaced, it keeps no data anybody could still reach by
// a name. Asked before the replacement, since the hidden name a shared file
// system gives the old file after it would hide the answer.
bool DosFileNoOtherName(DosHandle handle);
// True when both handles reach one file.
bool DosSameOpenFile(DosHandle first, DosHandle second);

DosError DosDelete(const char* dos_name);   // kDosAccessDenied for read-only files
DosError DosRename(const char* old_name, const char* new_name);  // kDosAccessDenied if new exists
// Attributes: 1 read-only, 2 hidden, 4 system, 16 directory, 32 archive.
DosError DosGetAttributes(const char* dos_name, uint16_t* attributes);
// True when the DOS name reaches an existing file, directory or device.
bool DosFileExists(const char* dos_name);
// True when both names reach one existing host file.
bool DosSameFile(const char* first, const char* second);
DosError DosMakeDirectory(const char* dos_name);
DosError DosRemoveDirectory(const char* dos_name);
DosError DosChangeDirectory(const char* dos_name);
// Current directory of drive (0 current, 1 A, 2 B, ...) without drive and
// leading backslash, upper case, as DOS function 47h gives it.
DosError DosGetCurrentDirectory(int drive, std::string* directory);
int DosGetCurrentDrive();                 // 0 A, 1 B, 2 C, ...
void DosSetCurrentDrive(int drive);       // 0 A, ...; ignored for an unmapped drive
int DosMappedDriveCount();
bool DosDriveMapped(int drive);           // 0 A, ...
// Host directory of a mapped drive (0 A, ...), empty for an unmapped one.
std::string DosDriveRoot(int drive);
// Floppy drives: none unless A: or B: is mapped. ConfigureDos writes this
// into the equipment word of the emulated BIOS data area: bit 0 floppies
// present, bits 6-7 their number - 1.
int DosFloppyDriveCount();
inline constexpr uint32_t kBdaEquipment = 0x410;
// True when the drive's host directory cannot be written (a write-protected
// disk).
bool DosDriveReadOnly(int drive);
// Free and total bytes of the drive's host file system (drive 0 current,
// 1 A, 2 B, ..., as DOS function 36h counts).
DosError DosDiskSpace(int drive, uint64_t* free_bytes, uint64_t* total_bytes);

// Directory search (find first / find next) with DOS wildcards in 8.3 names.
// Host names that are not 8.3 names are not listed; "." and ".." are listed
// below a drive's root. Entries come in name order. DosFindNext releases the
// search when it ends; DosFindClose releases it earlier.
struct DosFindData {
  char name[13];          // upper-case 8.3 name as DOS shows it
  uint8_t attributes;
  uint32_t size;
  uint16_t date;          // DOS date word
  uint16_t time;          // DOS time word
  void* state;            // search state, released by DosFindClose
};
DosError DosFindFirst(const char* pattern, uint16_t attributes, DosFindData* data);
DosError DosFindNext(DosFindData* data);
void DosFindClose(DosFindData* data);
// DOS wildcard matching of an 8.3 name: "?" any one character (or none at the
// end of a field), "*" the rest of the name or extension; case-insensitive.
bool DosNameMatches(const char* pattern, const char* name);
// True for a name that DOS can hold: 1-8 characters, optionally "." and 1-3.
bool DosIsShortName(const char* name);
// Where the last name of a DOS path begins: after its drive and directories.
size_t DosNameStart(const char* dos_path);

// The printer device: "PRN", "LPT1"-"LPT3" go where --printer says (a file
// appended, or a pipe to a command). Without --printer they are appended to
// PRN.TXT (LPT1.TXT, ...) in the root of drive C. "NUL" discards; any other
// name is a DOS path opened for appending.
DosError PrinterOpen(const char* device, DosHandle* handle);

// Country settings (function 38h): from the host locale, overridden by the
// options. date_format is DOS's value: 0 M-D-Y, 1 D-M-Y, 2 Y-M-D.
struct CountryInfo {
  int date_format;
  char date_separator;
  char time_separator;
};
CountryInfo GetCountryInfo();

inline constexpr int kDosVersionMajor = 6;
inline constexpr int kDosVersionMinor = 22;

// Runs a command through COMSPEC (when set) or /bin/sh, with "-c", in the DOS
// current directory, with the terminal handed over; returns false when it
// cannot be started, and under --no-programs. *exit_status is its status,
// or 128 + signal.
bool RunCommand(const char* command, int* exit_status);
// True when the DOS name reaches, beneath its drive's root, a host file that
// can be started as a program, and programs may be started (no
// --no-programs).
bool DosCanStart(const char* dos_name);
// Replaces the process with the program that the DOS name reaches, started
// in the DOS current directory after FinishConsole. Returns false, with the
// run going on, where DosCanStart is false or the directory is gone; an exec
// that fails after the hand-over ends the process with status 1 and a
// message.
bool DosReplaceProcess(const char* dos_name);

}  // namespace kelm::platform

#endif  // KELM_PLATFORM_DOS_H_
