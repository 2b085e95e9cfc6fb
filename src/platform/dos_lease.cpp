// File leases: a program alone on a data or index file keeps the region
// locks of that file in memory, and makes no lock calls, until another
// program opens the file.
//
// Why this is sound. A write lease (F_SETLEASE) is granted only while no
// other open of the file exists, and the kernel tells the holder (by a
// signal) when another process opens the file, holding that open back until
// the holder gives the lease up. While the lease is held nobody else can
// take a lock on the file, so a lock kept in memory excludes exactly what a
// real one would. When the break comes, every region held in memory is
// first taken for real, and only then is the lease given back: the opener
// finds the same locks it would have found had they always been real, in
// whatever step of the engine the holder then is.
//
// The hard case is a holder that cannot answer: stopped (SIGSTOP, a
// debugger) past the kernel's lease-break time, the kernel lets the opener
// in while the holder still believes it holds its locks, perhaps between two
// writes of one step. So the holder also holds, for the whole time of the
// lease, one real lock on a guard byte that no other lock uses (one lock
// call per lease taken, not per operation), and every program that follows
// these locks waits for that byte after opening the file and before using it
// or asking for a lease (the engine's JoinSharedFile). The holder gives the
// guard back only after its memory locks are real. A stopped holder thus
// keeps the others waiting (a wait they see and can end) instead of letting
// them read or write a file it is in the middle of changing.
//
// The signal handler only notes that a break came; the breaks are served at
// the next lock call or read, at every turn of a lock wait, at key waits and
// between rule lines, at an open that a lease holds back, and before a
// program is started (whose own opens would wait for this one). Where it is
// served tells the engine what it may do first (LeaseBreakPoint): at a lock
// call or a read it may keep the lease until the operation under way is
// over (a record it has not written yet needs index work, which cannot run
// inside another index step); at a wait the lease goes back at once, since
// the program waited for may be the opener held back (region_lock.cpp). The kernel's quirk: the signal
// must be chosen (F_SETSIG) again before every F_SETLEASE, or the next break
// comes as SIGIO, whose default action ends the process. A lease given back
// is asked for again, at a lock call at most once a second, so that a file
// others have closed again goes back to memory locks.
//
// Reads under a lease come from a read-only shared mapping of the file
// (dos_read_view.cpp), dropped at a break before the lease goes back; a
// holder stopped past the break time keeps the others out by the guard
// byte, as for its locks.
//
// No lease is asked for on a handle open only for reading (its locks are
// read locks that exclude only writers), and none where the caller says the
// file system is shared between machines: a lease says nothing about the
// opens of another machine.
#include <fcntl.h>
#include <signal.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/console.h"
#include "platform/dos_internal.h"
#include "platform/log.h"

namespace kelm::platform {

volatile sig_atomic_t LeaseBreakSignalled = 0;

namespace {

constexpr int kMaxHandles = 256;
constexpr int kMaxRegions = 8;          // what one handle holds at once, with room to spare
constexpr uint64_t kRetryAfterMs = 1000;

struct HeldRegion {
  uint32_t offset;
  uint32_t length;
  bool real;   // taken from the host (before the lease, or at its break)
};

struct LeaseEntry {
  bool offered = false;   // the engine asked for leases on this handle
  bool held = false;
  uint32_t guard = 0;     // offset of the guard byte
  int region_count = 0;
  HeldRegion regions[kMaxRegions] = {};
  uint64_t retry_at_ms = 0;
  uint32_t leases_taken = 0;
  uint32_t turn = 0;      // DosLeaseTurn of the lease held
};

LeaseEntry entries[kMaxHandles];
// Host lock calls of each handle since its open, or since its lease was
// offered (the guard wait before that belongs to the open): the log says
// them at the close, so that what each operation costs can be counted from
// outside, on a shared file system too, where no lease is offered.
uint32_t host_lock_calls[kMaxHandles];
uint32_t lease_turns = 0;   // leases taken in this run, of every handle
bool handler_installed = false;
bool leases_allowed = true;
bool giving_back = false;   // the hook is under way: breaks are served after it
LeaseGiveBackHook give_back_hook = nullptr;

int LeaseSignal() { return SIGRTMIN + 4; }

void OnLeaseBreak(int) { LeaseBreakSignalled = 1; }

void InstallHandler() {
  if (handler_installed) return;
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;   // a break interrupts no file call; key waits poll and wake
  action.sa_handler = OnLeaseBreak;
  sigaction(LeaseSignal(), &action, nullptr);
  handler_installed = true;
}

// Asked at every lock call of a handle whose lease is not held: the coarse
// clock (a few milliseconds fine) is read without the time counter.
uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec / 1000000);
}

LeaseEntry* EntryOf(DosHandle handle) {
  if (handle < 0 || handle >= kMaxHandles || !entries[handle].offered) return nullptr;
  return &entries[handle];
}

int HostLock(DosHandle handle, LeaseEntry& entry, int type, uint32_t offset, uint32_t length) {
  struct flock region = {};
  region.l_type = short(type);
  region.l_whence = SEEK_SET;
  region.l_start = off_t(offset);
  region.l_len = off_t(length);
  ++host_lock_calls[handle];
  const int fd = dos_internal::HostDescriptor(handle);
  int status;
  do {
    status = HostRegionLock(fd, &region);
  } while (status != 0 && errno == EINTR);
  return status;
}

std::string PathOf(DosHandle handle) { return dos_internal::HandlePath(handle); }

void RemoveRegion(LeaseEntry& entry, int i) {
  entry.regions[i] = entry.regions[--entry.region_count];
}

// Takes the lease and its guard; false leaves the handle as it was.
bool TakeLease(DosHandle handle, LeaseEntry& entry) {
  const int fd = dos_internal::HostDescriptor(handle);
  entry.retry_at_ms = NowMs() + kRetryAfterMs;
  InstallHandler();
  if (fcntl(fd, F_SETSIG, LeaseSignal()) != 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    // Others have the file open: later. Anything else (not the file's owner,
    // leases switched off, a file system without them): never on this handle.
    if (errno != EAGAIN && errno != EBUSY) entry.offered = false;
    return false;
  }
  if (HostLock(handle, entry, F_WRLCK, entry.guard, 1) != 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
  }
  entry.held = true;
  ++entry.leases_taken;
  entry.turn = ++lease_turns;
  LogEvent("lease", "taken on %s", PathOf(handle).c_str());
  return true;
}

// The break (or a program about to start): what the engine kept back
// written, every memory lock made real, then the lease and the guard given
// back. False when the engine asked to keep the lease until it is at rest.
bool GiveBack(DosHandle handle, LeaseEntry& entry, const char* why, LeaseBreakPoint point) {
  if (give_back_hook != nullptr) {
    const bool outer = giving_back;
    giving_back = true;
    const bool now = give_back_hook(handle, point) || point != LeaseBreakPoint::kInOperation;
    giving_back = outer;
    if (!now) return false;
  }
  int made_real = 0;
  for (int i = 0; i < entry.region_count; ++i) {
    HeldRegion& region = entry.regions[i];
    if (region.real) continue;
    if (HostLock(handle, entry, F_WRLCK, region.offset, region.length) != 0) {
      // Only a program that does not wait for the guard can be there first.
      LogEvent("lease", "%s: region %u+%u already held by another program at the break",
               PathOf(handle).c_str(), region.offset, region.length);
      RemoveRegion(entry, i--);   // not held: its unlock goes to the host, where it is harmless
      continue;
    }
    region.real = true;
    ++made_real;
  }
  dos_internal::DropReadView(handle);   // before anybody else may open the file
  fcntl(dos_internal::HostDescriptor(handle), F_SETLEASE, F_UNLCK);   // fails when the kernel took it already
  struct flock guard = {};
  guard.l_type = F_UNLCK;
  guard.l_whence = SEEK_SET;
  guard.l_start = off_t(entry.guard);
  guard.l_len = 1;
  ++host_lock_calls[handle];
  HostRegionLock(dos_internal::HostDescriptor(handle), &guard);
  entry.held = false;
  entry.retry_at_ms = NowMs() + kRetryAfterMs;
  LogEvent("lease", "given back on %s (%s), %d locks taken for real", PathOf(handle).c_str(), why,
           made_real);
  return true;
}

}  // namespace

bool DosOfferLease(DosHandle handle, uint32_t guard_offset) {
  const int fd = dos_internal::HostDescriptor(handle);
  if (!leases_allowed || fd < 0 || handle >= kMaxHandles) return false;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDWR) return false;
  dos_internal::DropReadView(handle);
  entries[handle] = LeaseEntry{};
  host_lock_calls[handle] = 0;
  entries[handle].offered = true;
  entries[handle].guard = guard_offset;
  return TakeLease(handle, entries[handle]);
}

bool DosLeasesHeld() {
  for (const LeaseEntry& entry : entries) {
    if (entry.offered && entry.held) return true;
  }
  return false;
}

void SetLeaseGiveBackHook(LeaseGiveBackHook hook) { give_back_hook = hook; }

bool DosLeaseHeld(DosHandle handle) {
  const LeaseEntry* entry = EntryOf(handle);
  return entry != nullptr && entry->held;
}

uint32_t DosLeaseTurn(DosHandle handle) {
  const LeaseEntry* entry = EntryOf(handle);
  return entry != nullptr && entry->held ? entry->turn : 0;
}

void ServeLeaseBreaks(LeaseBreakPoint point) {
  if (giving_back) return;   // the flag stays: served once the give-back under way is over
  LeaseBreakSignalled = 0;   // before the look, so that a break during it is seen next time
  bool kept = false;
  for (DosHandle handle = 0; handle < kMaxHandles; ++handle) {
    LeaseEntry& entry = entries[handle];
    if (!entry.offered || !entry.held) continue;
    if (fcntl(dos_internal::HostDescriptor(handle), F_GETLEASE) == F_WRLCK) continue;
    if (!GiveBack(handle, entry, "another program opens the file", point)) kept = true;
  }
  if (kept) LeaseBreakSignalled = 1;   // looked at again at the next call, wait or rest
}

void DosGiveBackLeases() {
  for (DosHandle handle = 0; handle < kMaxHandles; ++handle) {
    LeaseEntry& entry = entries[handle];
    if (entry.offered && entry.held) (void)GiveBack(handle, entry, "a program starts", LeaseBreakPoint::kAtRest);
  }
}

void DosAllowLeases(bool allow) {
  leases_allowed = allow;
  if (allow) return;
  for (DosHandle handle = 0; handle < kMaxHandles; ++handle) {
    LeaseEntry& entry = entries[handle];
    if (entry.offered && entry.held) (void)GiveBack(handle, entry, "leases switched off", LeaseBreakPoint::kNow);
    entry.offered = false;
  }
}

namespace {

const char* FileSystemKindOf(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return nullptr;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969: return "NFS";
    case 0x517B: return "SMB";
    case 0xFF534D42: return "CIFS";
    case 0xFE534D42: return "SMB2";
    case 0x65735546: return "FUSE";        // also GlusterFS, sshfs, ...
    case 0x00C36400: return "Ceph";
    case 0x5346414F: return "AFS";
    case 0x6B414653: return "AFS";
    case 0x01021997: return "9P";
    case 0x0BD00BD0: return "Lustre";
    case 0x01161970: return "GFS2";
    case 0x7461636F: return "OCFS2";
    case 0x73757245: return "Coda";
    case 0x564C: return "NCP";
    case 0x47504653: return "GPFS";
    case 0x013111A8: return "IBRIX";
    case 0x19830326: return "FhGFS";
    case 0x61636673: return "ACFS";
    default: return nullptr;
  }
}

}  // namespace

HostFileSystemKindCall HostFileSystemKind = FileSystemKindOf;

namespace dos_internal {

bool LeaseKeepsLock(DosHandle handle, uint32_t offset, uint32_t length, bool lock) {
  if (LeaseBreakSignalled) ServeLeaseBreaks(LeaseBreakPoint::kInOperation);
  LeaseEntry* entry = EntryOf(handle);
  if (entry == nullptr) return false;
  if (!entry->held && NowMs() >= entry->retry_at_ms) TakeLease(handle, *entry);
  if (lock) {
    for (int i = 0; i < entry->region_count; ++i) {
      const HeldRegion& region = entry->regions[i];
      if (region.offset == offset && region.length == length) return true;   // held already
    }
    if (!entry->held) return false;   // the host's, noted by NoteRealLock once taken
    if (entry->region_count == kMaxRegions) {
      // More than the engine ever holds: the lease goes, and with it the
      // need to keep track.
      (void)GiveBack(handle, *entry, "too many locks", LeaseBreakPoint::kNow);
      entry->offered = false;
      return false;
    }
    entry->regions[entry->region_count++] = HeldRegion{offset, length, false};
    return true;
  }
  // An unlock drops every region it covers; it goes to the host unless all
  // of them were held in memory only.
  bool any = false;
  bool real = false;
  const uint64_t end = uint64_t(offset) + length;
  for (int i = entry->region_count - 1; i >= 0; --i) {
    const HeldRegion& region = entry->regions[i];
    if (region.offset < offset || uint64_t(region.offset) + region.length > end) continue;
    any = true;
    real = real || region.real;
    RemoveRegion(*entry, i);
  }
  return any && !real;
}

void NoteRealLock(DosHandle handle, uint32_t offset, uint32_t length) {
  LeaseEntry* entry = EntryOf(handle);
  if (entry == nullptr) return;
  if (entry->region_count == kMaxRegions) {
    entry->offered = false;   // not held (it would have kept the lock): nothing to give back
    return;
  }
  entry->regions[entry->region_count++] = HeldRegion{offset, length, true};
}

bool HoldsNoRegionLock(DosHandle handle) {
  const LeaseEntry* entry = EntryOf(handle);
  return entry != nullptr && !entry->held && entry->region_count == 0;
}

void CountHostLockCall(DosHandle handle) {
  if (handle >= 0 && handle < kMaxHandles) ++host_lock_calls[handle];
}

void WaitForLeaseBreak() {
  // The open may have started a break of this program's own lease, or the
  // holder it waits for may wait for this one: the leases go back now.
  ServeLeaseBreaks(LeaseBreakPoint::kNow);
  timespec pause{0, 5 * 1000000L};
  nanosleep(&pause, nullptr);
}

void ForgetLease(DosHandle handle) {
  if (handle < 0 || handle >= kMaxHandles) return;
  LeaseEntry* entry = EntryOf(handle);
  if (entry != nullptr || host_lock_calls[handle] != 0) {
    LogEvent("lock", "%s: %u lock calls, %u leases", PathOf(handle).c_str(), host_lock_calls[handle],
             entry == nullptr ? 0u : entry->leases_taken);
  }
  host_lock_calls[handle] = 0;
  if (entry == nullptr) return;
  *entry = LeaseEntry{};
}

}  // namespace dos_internal

}  // namespace kelm::platform
