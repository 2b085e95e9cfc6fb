// Reads through a read-only shared mapping of a data or index file instead
// of one host call each (DosReadAt): while the handle's lease is held, and
// also without a lease on a file the engine has found to lie on this
// machine's own file system (DosMapLocalReads).
//
// Why a mapped read gives what the host's read would. On one machine a
// regular file has one set of cached pages: the host's read copies from
// them, another program's write copies into them, and a shared mapping of
// the file maps those very pages (a page dropped or moved is unmapped
// first, and the next touch maps the page now cached). So a copy from the
// mapping gives the bytes the host's read would give at that moment. Under
// a lease nobody else has the file open: the bytes are this program's own
// (its writes stay host writes, which the mapping sees), and at a break the
// view is dropped before the lease goes back (dos_lease.cpp). Without a
// lease, the sharing locks order the readers and writers: a program writes
// a record only holding that record's lock (or the whole-file lock) and
// index blocks only holding the index lock, and gives the lock up only
// after its write is done. The engine reads a record only holding its lock
// and a block only holding the index lock, and taking a lock from the host
// orders this program after the writer that gave it up, so the copy sees
// every byte of the writer's change and none of a later one: a whole
// record, as the host's read under the lock gives. Another machine's
// writes reach this one's pages only through its file system's own
// caching, so on a file system shared between machines (which the engine
// knows, JoinSharedFile) no mapping is made and every read is the host's.
// A program that ignores the locks and writes while this one reads may be
// seen half written, through the mapping as through most file systems'
// reads (a few, XFS among them, keep a host read whole beside a write).
//
// Shortened files. A touch of a mapped page wholly past the file's end
// raises SIGBUS. This program drops its view before it shortens a file
// itself (DosSetSize), but without a lease another program may cut the
// file at any time (a pack by a program that ignores the locks, truncate
// from a shell; so may one that ignores them while a lease holder is
// stopped past the break time). So every copy is guarded: a SIGBUS handler
// jumps out of a copy that faults on its view (sigsetjmp does not save the
// signal mask, so the copy costs no host call; the mask is put right only
// after a fault), the view is dropped and the read goes to the host, which
// answers with the short read the engine already takes as a record gone or
// a file replaced. The bytes of the last page past a new end read as zeros
// instead of faulting; where no lease is held, a copy that ends in a zero
// byte is therefore read again from the host (records end in text; an
// index block ending in zeros costs the read it cost before). Under a lease
// nobody else can cut the file until the break, and the lease holder that
// was stopped past the break time learns of the break by the signal, which
// it receives the moment it runs again: so a copy under the lease during
// which a break was signalled is read again from the host too (the break
// served first), and a copy before that one knew of no cut. A SIGBUS that
// is not a guarded copy's goes to the handler there was before, or takes
// its default course.
//
// Growth. The mapping spans half as much again as the file, so that a file
// that grows is mapped again only each time it has grown by half. A read
// past the length last seen goes to the host, and every kRemapEvery-th one
// looks at the size again: records others append are read from the host
// until then, those this program appends are seen through the mapping once
// looked at.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/dos_internal.h"
#include "platform/log.h"

namespace kelm::platform {
namespace {

constexpr int kMaxHandles = 256;
constexpr uint32_t kRemapEvery = 16;   // reads past the view between two looks at the size

struct ReadView {
  const uint8_t* bytes = nullptr;
  uint32_t span = 0;      // bytes mapped, past the end of the file too
  uint32_t length = 0;    // bytes of them the file was seen to hold
  uint32_t misses = 0;    // reads the view could not serve
  bool refused = false;   // mmap failed: the host's reads until the view is dropped
  bool local = false;     // DosMapLocalReads: mapped also without a lease
  bool leased = false;    // the lease was held when the view last grew: it is
                          // dropped before the lease goes back
};

ReadView views[kMaxHandles];

// The copy under way on this thread, for the SIGBUS handler.
struct GuardedCopy {
  sigjmp_buf jump;
  const uint8_t* view_start;
  const uint8_t* view_end;
};
thread_local GuardedCopy* volatile copy_under_way = nullptr;

struct sigaction earlier_bus_action;
bool bus_handler_installed = false;

void OnBusSignal(int signal_number, siginfo_t* info, void* context) {
  dos_internal::EscapeGuardedCopy(info);
  const struct sigaction& earlier = earlier_bus_action;
  if ((earlier.sa_flags & SA_SIGINFO) != 0 && earlier.sa_sigaction != nullptr) {
    earlier.sa_sigaction(signal_number, info, context);
    return;
  }
  const bool sent = info->si_code <= 0;   // by kill or raise, not by a fault
  if ((earlier.sa_flags & SA_SIGINFO) == 0 && earlier.sa_handler == SIG_IGN && sent) return;
  if ((earlier.sa_flags & SA_SIGINFO) == 0 && earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN) {
    earlier.sa_handler(signal_number);
    return;
  }
  struct sigaction default_action{};
  sigemptyset(&default_action.sa_mask);
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGBUS, &default_action, nullptr);
  // A signal sent is delivered again once this handler returns; a fault
  // happens again when the access is made again, and ends the process.
  if (sent) raise(signal_number);
}

void InstallBusHandler() {
  if (bus_handler_installed) return;
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  action.sa_sigaction = OnBusSignal;
  sigaction(SIGBUS, &action, &earlier_bus_action);
  bus_handler_installed = true;
}

// Copies length bytes at offset of the view; false when the copy faulted.
bool CopyFromView(const ReadView& view, uint32_t offset, void* buffer, uint32_t length) {
  GuardedCopy copy;
  copy.view_start = view.bytes;
  copy.view_end = view.bytes + view.span;
  if (sigsetjmp(copy.jump, 0) != 0) {
    // Out of the handler by the jump: SIGBUS is still blocked as it was
    // inside it (the copy ran with it unblocked, or a fault would have
    // ended the process).
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    return false;
  }
  copy_under_way = &copy;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(buffer, view.bytes + offset, length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copy_under_way = nullptr;
  return true;
}

void DropView(ReadView& view) {
  if (view.bytes != nullptr) munmap(const_cast<uint8_t*>(view.bytes), view.span);
  view.bytes = nullptr;
  view.span = 0;
  view.length = 0;
  view.misses = 0;
  view.refused = false;
  view.leased = false;
}

// Looks at the file's size at the first read and then at every
// kRemapEvery-th read the view cannot serve; true when the view now covers
// end.
bool GrowView(DosHandle handle, ReadView& view, uint64_t end) {
  if (view.refused || view.misses++ % kRemapEvery != 0) return false;
  struct stat st;
  const int fd = dos_internal::HostDescriptor(handle);
  if (fstat(fd, &st) != 0 || st.st_size == 0) return false;
  const uint32_t size = st.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(st.st_size);
  if (size > view.span) {
    const uint32_t misses = view.misses;
    DropView(view);
    view.misses = misses;
    const uint64_t span = std::min<uint64_t>(uint64_t(size) + size / 2, UINT32_MAX);
    InstallBusHandler();
    void* bytes = mmap(nullptr, span, PROT_READ, MAP_SHARED, fd, 0);
    if (bytes == MAP_FAILED) {
      view.refused = true;
      LogEvent("map", "%s: no read mapping (%s)", dos_internal::HandlePath(handle).c_str(), std::strerror(errno));
      return false;
    }
    view.bytes = static_cast<const uint8_t*>(bytes);
    view.span = uint32_t(span);
  }
  view.length = size;   // what the file holds now, also when another program cut it
  return end <= view.length;
}

}  // namespace

void DosMapLocalReads(DosHandle handle) {
  if (handle >= 0 && handle < kMaxHandles && dos_internal::HostDescriptor(handle) >= 0) views[handle].local = true;
}

namespace dos_internal {

void EscapeGuardedCopy(const siginfo_t* info) {
  GuardedCopy* copy = copy_under_way;
  if (copy == nullptr || info->si_code <= 0) return;
  const auto* at = static_cast<const uint8_t*>(info->si_addr);
  if (at < copy->view_start || at >= copy->view_end) return;
  copy_under_way = nullptr;
  siglongjmp(copy->jump, 1);
}

bool MappedRead(DosHandle handle, uint32_t offset, void* buffer, uint32_t length) {
  if (handle < 0 || handle >= kMaxHandles || length == 0) return false;
  // A break drops the view before the lease goes back; a read may be inside
  // an engine operation, which may keep the lease until it is at rest.
  if (LeaseBreakSignalled != 0) ServeLeaseBreaks(LeaseBreakPoint::kInOperation);
  ReadView& view = views[handle];
  const uint64_t end = uint64_t(offset) + length;
  if (end > view.length) {   // also when there is no view
    const bool leased = DosLeaseHeld(handle);
    if ((!leased && !view.local) || !GrowView(handle, view, end)) return false;
    view.leased = leased;
  }
  if (!CopyFromView(view, offset, buffer, length)) {
    LogEvent("map", "%s: cut short by another program at a read of %u+%u", HandlePath(handle).c_str(), offset,
             length);
    DropView(view);
    return false;
  }
  if (!view.leased) return static_cast<const uint8_t*>(buffer)[length - 1] != 0;
  if (LeaseBreakSignalled == 0) return true;
  ServeLeaseBreaks(LeaseBreakPoint::kInOperation);
  return false;
}

void DropReadView(DosHandle handle) {
  if (handle >= 0 && handle < kMaxHandles) DropView(views[handle]);
}

void ForgetReadView(DosHandle handle) {
  if (handle < 0 || handle >= kMaxHandles) return;
  DropView(views[handle]);
  views[handle] = ReadView{};
}

}  // namespace dos_internal

}  // namespace kelm::platform
