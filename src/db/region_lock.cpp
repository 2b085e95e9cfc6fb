// File-region locks: the record, append and whole-file locks of data files
// and the region lock every lock of the engine is made of.
//
// The regions. Every lock lies at kLockBase (1,000,000,000) or above, far
// past the bytes of any file this engine writes, so a lock never stands in
// the way of a read or a write; every program that shares the files takes
// the same regions:
//   data file   kLockBase + n, 1 byte   record n (n >= 1): the area that
//                                       reads or writes record n holds it
//                                       while it stands on that record
//               kLockBase, 1 byte       the append lock: adding a record and
//                                       moving the count on; also an open
//                                       that puts a wrong count right, and
//                                       any write that adds a key to a
//                                       unique index, from its keys' check
//                                       until its unique keys are in
//                                       (DbfWrite)
//               kLockBase, kLockBase    the whole-file lock, over the append
//                                       lock and every record lock: packing,
//                                       range removal, rebuilds
//   index file  kLockBase, 1 byte       the index lock, for one index step;
//                                       whoever takes it reads the header
//                                       again (unless its lease shows nobody
//                                       else had the file open) and sees by
//                                       the change counter whether another
//                                       program changed the tree meanwhile
//   either      kLeaseGuard (2 x        the lease guard: a program holding a
//               kLockBase), 1 byte      file lease holds it until the locks
//                                       it kept in memory are real; one that
//                                       opens the file waits for it once
//                                       before it uses the file
//                                       (JoinSharedFile, dos_lease.cpp)
//
// Lock order. A program holds, per work area, at most the lock of the record
// the area stands on; for the length of one engine operation it may also
// hold the append lock or the whole-file lock of one data file and, one at a
// time, the index lock of one index. The waits follow one order:
//   1. record locks (and the whole-file lock, which covers them) are waited
//      for holding no index lock and no append lock: the engine gives up
//      every index lock at the end of each index step, before it moves to a
//      record, and the area's own record lock is given up first;
//   2. the append lock is waited for holding only record locks (a write
//      of a record holds that record's), and its holder waits for nothing
//      but an index lock; the record an append adds is
//      locked without waiting (nobody else can hold the lock of a record
//      that does not exist yet; should one, the append lock is given up
//      before the wait);
//   3. an index lock is waited for holding at most record locks and the
//      append or whole-file lock, never another index lock, and its holder
//      waits for nothing until it has given it up.
// So every engine lock is held by a program that is not waiting, or waits
// only higher in the order, and no engine wait closes a cycle. What is left
// is the application's own: two programs each standing on a record that the
// other's next move needs, in two files. Such a wait is shown after about a
// second and ended by Esc (or the wait limit of a headless run).
//
// Under a file lease (platform/dos_lease.cpp: why it is sound, and the
// guard byte at kLeaseGuard every program waits for after opening a file)
// the same locks are taken in the same order, kept in memory only.
#include <cstdio>
#include <cstring>

#include "db/area_indexes.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "platform/log.h"
#include "platform/platform.h"

namespace kelm::db {
namespace {

// A busy region is asked for again each time the run's clock passes into a
// new second, with real time passing in between so that the other program
// can finish. A headless run asks again after each pause (which moves its
// clock on by as much).
constexpr uint32_t kPollMs = 50;
constexpr uint64_t kNoticeAfterMs = 1000;

const LockWaitHooks* wait_hooks = nullptr;
uint64_t wait_limit_ms = 0;
bool single_user = false;
bool unshared_said = false;

bool HeldElsewhere(platform::DosError error) {
  return error == platform::kDosAccessDenied || error == platform::kDosSharingViolation ||
         error == platform::kDosLockViolation;
}

void PauseBeforeRetry() {
  const int second = platform::LocalNow().second;
  do {
    platform::WaitRealTime(kPollMs);
  } while (platform::CurrentConsole() != platform::ConsoleKind::kHeadless &&
           platform::LocalNow().second == second);
}

// The file's own name, without drive and folders.
const char* ShortName(const char* name) {
  const char* shown = name;
  for (const char* p = name; *p != 0; ++p) {
    if (*p == '\\' || *p == ':' || *p == '/') shown = p + 1;
  }
  return shown;
}

void WaitText(const LockSubject* subject, char (&text)[96]) {
  const char* name = subject == nullptr ? "a file" : ShortName(subject->file_name);
  if (subject != nullptr && subject->record > 0) {
    std::snprintf(text, sizeof text, "Waiting for record %ld of %s, in use by another program",
                  long(subject->record), name);
  } else if (subject != nullptr && subject->index) {
    std::snprintf(text, sizeof text, "Waiting for the index %s, in use by another program", name);
  } else {
    std::snprintf(text, sizeof text, "Waiting for %s, in use by another program", name);
  }
}

// The notice of one wait: put up once, taken down at its end.
struct WaitNotice {
  bool shown = false;
  ~WaitNotice() {
    if (shown && wait_hooks != nullptr) wait_hooks->hide();
  }
};

}  // namespace

void SetLockWaitHooks(const LockWaitHooks* hooks) {
  wait_hooks = hooks;
  unshared_said = false;   // said once for each run that shows it
}
void SetLockWaitLimit(uint32_t seconds) { wait_limit_ms = uint64_t(seconds) * 1000; }
void SetSingleUser(bool single) { single_user = single; }

void UnsharedFile(const char* file_name) {
  platform::LogEvent("lock", "%s cannot be locked: its folder cannot be shared safely", file_name);
  if (unshared_said || wait_hooks == nullptr) return;
  unshared_said = true;
  ++CallsOutOfOperation;
  wait_hooks->warn("This folder cannot be shared safely: its files cannot be locked");
  --CallsOutOfOperation;
}

namespace {

LockResult LockRegionAs(platform::DosHandle handle, uint32_t offset, uint32_t length, bool wait,
                        const LockSubject* subject, bool shared) {
  if (single_user) return kLockHeld;
  WaitNotice notice;
  struct Waiting {   // a key looked at for Esc meanwhile is no point of rest
    bool counted = false;
    ~Waiting() { CallsOutOfOperation -= counted ? 1 : 0; }
  } waiting;
  uint64_t started = 0;
  for (bool first = true;; first = false) {
    platform::DosError error = shared ? platform::DosLockRegionShared(handle, offset, length)
                                      : platform::DosLockRegion(handle, offset, length);
    if (error == platform::kDosOk) return kLockHeld;
    if (error == platform::kDosInvalidFunction) return kLockUnsupported;
    if (!HeldElsewhere(error)) {
      DbError(719);
      return kLockFailed;
    }
    if (!wait) return kLockBusy;
    if (first) {
      started = platform::MonotonicMs();
      waiting.counted = true;
      ++CallsOutOfOperation;
    }
    // The program waited for may be one whose open a lease of this one
    // holds back: those leases go back now (dbf_file.cpp says what of the
    // records kept back goes to the file first).
    if (platform::LeaseBreakSignalled != 0) platform::ServeLeaseBreaks(platform::LeaseBreakPoint::kNow);
    PauseBeforeRetry();
    const uint64_t waited = platform::MonotonicMs() - started;
    if (!notice.shown && waited >= kNoticeAfterMs && wait_hooks != nullptr) {
      char text[96];
      WaitText(subject, text);
      wait_hooks->show(text);
      notice.shown = true;
      platform::LogEvent("lock", "%s", text);
    }
    // A run asked to end gives up a wait for a data-file lock, which it
    // holds no changes behind; an index lock is held only for one step of
    // another program, and the change this program is making needs it.
    const bool index = subject != nullptr && subject->index;
    if (platform::PendingEndSignal() != 0 && !index) return kLockFailed;
    const bool escaped = notice.shown && wait_hooks->escaped();
    if (escaped || (wait_limit_ms > 0 && waited >= wait_limit_ms)) {
      platform::LogEvent("lock", "wait given up after %llu ms (%s)", static_cast<unsigned long long>(waited),
                         escaped ? "Esc" : "--lock-wait");
      if (subject != nullptr) {
        DbError(719, {subject->file_name});
      } else {
        DbError(719);
      }
      return kLockFailed;
    }
  }
}

}  // namespace

LockResult LockRegion(platform::DosHandle handle, uint32_t offset, uint32_t length, bool wait,
                      const LockSubject* subject) {
  return LockRegionAs(handle, offset, length, wait, subject, false);
}

namespace {

// Before a lease goes back: what the areas on the file kept back
// (SettlePendingAtBreak); true when the lease may go now. An index file's
// lease goes at once: a record kept back has changed nothing in it yet.
bool SettlePendingOfFile(platform::DosHandle handle, platform::LeaseBreakPoint point) {
  if (point == platform::LeaseBreakPoint::kAtRest && CallsOutOfOperation > 0) point = platform::LeaseBreakPoint::kNow;
  bool now = true;
  for (int16_t n = FirstOpenArea(); n >= 0; n = NextOpenArea(n)) {
    WorkArea* area = Area(n);
    if (area != nullptr && area->handle == handle && !SettlePendingAtBreak(*area, point)) now = false;
  }
  return now;
}

}  // namespace

int16_t JoinSharedFile(platform::DosHandle handle, const char* file_name) {
  if (single_user) return 0;
  // Another machine's opens break no lease here, and its writes reach this
  // one only through the server: every lock and read goes there.
  if (const char* kind = platform::DosSharedFileSystem(handle)) {
    platform::LogEvent("open", "%s is on a shared file system (%s): no lease, every lock and read from the server",
                       file_name, kind);
    return 0;
  }
  // The guard is held by a lease holder until its memory locks are real (see
  // dos_lease.cpp): once a read lock on it is had, every lock of the file is
  // where the others can see it.
  LockSubject subject{file_name, 0, false};
  const int16_t held = LockRegionAs(handle, kLeaseGuard, 1, true, &subject, true);
  if (held == kLockUnsupported) return 0;   // a folder that cannot lock: the first lock of the file says so
  if (held != 0) return -1;
  platform::DosUnlockRegion(handle, kLeaseGuard, 1);
  platform::SetLeaseGiveBackHook(SettlePendingOfFile);
  platform::DosOfferLease(handle, kLeaseGuard);
  // Records and blocks are read holding their locks, which order this
  // program after every writer on this machine: a read from the cached
  // pages through a mapping is the host's read without its call.
  platform::DosMapLocalReads(handle);
  return 0;
}

int16_t UnlockRegion(platform::DosHandle handle, uint32_t offset, uint32_t length) {
  if (single_user) return 0;
  platform::DosError error = platform::DosUnlockRegion(handle, offset, length);
  if (error == platform::kDosOk || error == platform::kDosInvalidFunction) return 0;
  DbError(720);
  return -1;
}

int16_t DbfLock(int32_t n, bool wait) {
  WorkArea* area = RequireArea();
  if (area == nullptr) return -1;
  if (n < -1) n = -1;
  if (area->lock_state == kLockWholeFile || (n > 0 && area->locked_record == n) ||
      (n == 0 && area->lock_state == kLockAppend)) {
    return 0;
  }
  if (!WritePendingRecord(*area)) return -1;   // the area leaves its record, or the file is taken whole
  if (n == -1 && DbfUnlock(-1) != 0) return -1;
  if (n > 0 && area->locked_record != 0 && DbfUnlock(1) != 0) return -1;
  // No index lock is held here (see the lock order above); should a failed
  // step have left one, it goes before the wait.
  if (wait && EndIndexWork() != 0) return -1;
  LockSubject subject{area->file_name, n > 0 ? n : 0, false};
  int16_t result;
  if (n > 0) {
    result = LockRegion(area->handle, kLockBase + uint32_t(n), 1, wait, &subject);
  } else if (n == -1) {
    result = LockRegion(area->handle, kLockBase, kLockBase, wait, &subject);
  } else {
    result = LockRegion(area->handle, kLockBase, 1, wait, &subject);
  }
  if (result == kLockUnsupported) {
    // A folder that cannot lock: records may be read (the area stands on
    // them as ever), but the append and whole-file locks, which only
    // changes take, are refused.
    area->unshared = true;
    UnsharedFile(area->file_name);
    if (n <= 0) {
      DbError(719, {area->file_name});
      return -1;
    }
    result = 0;
  }
  if (result == 0 && n > 0) area->locked_record = n;
  if (result == 0 && n == -1) area->lock_state = kLockWholeFile;
  if (result == 0 && n == 0) area->lock_state = kLockAppend;
  // A pack elsewhere puts a new file in this one's place, under the old
  // file's whole-file lock and holding the new one's until it is done, and
  // empties the old one (RewriteKeeping). A lock taken on the old file after
  // that orders nothing, so once a lock is taken the file is checked to
  // still have a name before it is used: here for the whole-file lock; the
  // append lock at the count taken under it (RefreshCount), a record lock
  // at its read (DbfGo) or write (DbfWrite), where the emptied file or one
  // host call tells. When it has none, the new file is
  // opened (closing the old one gives up its locks) and the lock taken
  // there. No lock of this area is older than the pack, which needed all of
  // them free.
  if (result == 0 && n < 0 && FollowIfReplaced(*area)) return DbfLock(n, wait);
  return result;
}

int16_t MoveToAppended(WorkArea& area, int32_t n) {
  if (area.lock_state != kLockAppend) return DbfLock(n, false);   // the whole file is held: so is n
  // The record's lock is taken under the append lock, without waiting
  // (nobody can hold the lock of a record that did not exist). The append
  // lock and the lock of the record the area stood on, which lies before n
  // (but after a pack elsewhere that the area followed), lie below it, where
  // this handle holds nothing else, and go with one call.
  const int32_t old = area.locked_record;
  LockSubject subject{area.file_name, n, false};
  LockResult held = LockRegion(area.handle, kLockBase + uint32_t(n), 1, false, &subject);
  if (held == kLockUnsupported) held = kLockHeld;   // as DbfLock: records are stood on all the same
  // A failed unlock has shown 720; the record is written.
  (void)UnlockRegion(area.handle, kLockBase, old < n ? uint32_t(n) : 1u);
  if (old > n) (void)UnlockRegion(area.handle, kLockBase + uint32_t(old), 1);
  area.lock_state = kLockNone;
  area.locked_record = held == kLockHeld ? n : 0;
  return held == kLockHeld || held == kLockBusy ? held : kLockFailed;
}

int16_t DbfUnlock(int32_t what) {
  WorkArea* area = RequireArea();
  if (area == nullptr) return -1;
  if (what != 0 && !WritePendingRecord(*area)) return -1;   // written before its lock goes
  if (what == -1 && UnlockAreaIndexes() != 0) return -1;
  if (what == -1) {
    // Every lock the area holds lies in the table's range, on the area's own
    // handle: one call gives them all up.
    const bool held = area->lock_state != kLockNone || area->locked_record != 0;
    area->lock_state = kLockNone;
    area->locked_record = 0;
    return held ? UnlockRegion(area->handle, kLockBase, kLockBase) : 0;
  }
  int16_t result = 0;
  if (area->lock_state == kLockAppend && what <= 0) {
    result = UnlockRegion(area->handle, kLockBase, 1);
    area->lock_state = kLockNone;
  }
  if (area->locked_record != 0 && what != 0) {
    result = UnlockRegion(area->handle, kLockBase + uint32_t(area->locked_record), 1);
    area->locked_record = 0;
  }
  return result;
}

}  // namespace kelm::db
