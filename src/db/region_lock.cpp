// File-region locks: the record, append and whole-file locks of data files
// and the region lock every lock of the engine is made of.
#include "db/area_indexes.h"
#include "db/db_internal.h"
#include "platform/platform.h"

namespace kelm::db {
namespace {

// A busy region is asked for again each time the run's clock passes into a
// new second, with real time passing in between so that the other program
// can finish. A headless run's clock stands still while it waits; there each
// real pause counts as the second moving on.
constexpr uint32_t kPollMs = 50;

bool SameMoment(const platform::DateTime& a, const platform::DateTime& b) {
  return a.second == b.second && a.hundredths == b.hundredths && a.minute == b.minute &&
         a.hour == b.hour && a.day == b.day;
}

bool HeldElsewhere(platform::DosError error) {
  return error == platform::kDosAccessDenied || error == platform::kDosSharingViolation ||
         error == platform::kDosLockViolation;
}

void WaitForNextSecond() {
  platform::DateTime start = platform::LocalNow();
  for (;;) {
    platform::WaitRealTime(kPollMs);
    platform::DateTime now = platform::LocalNow();
    if (SameMoment(now, start) || now.second != start.second) return;
  }
}

}  // namespace

int16_t LockRegion(platform::DosHandle handle, uint32_t offset, uint32_t length, bool wait) {
  for (;;) {
    platform::DosError error = platform::DosLockRegion(handle, offset, length);
    if (error == platform::kDosOk || error == platform::kDosInvalidFunction) return 0;
    if (!HeldElsewhere(error)) {
      DbError(719);
      return -1;
    }
    if (!wait) return -2;
    WaitForNextSecond();
  }
}

int16_t UnlockRegion(platform::DosHandle handle, uint32_t offset, uint32_t length) {
  platform::DosError error = platform::DosUnlockRegion(handle, offset, length);
  if (error == platform::kDosOk || error == platform::kDosInvalidFunction) return 0;
  DbError(720);
  return -1;
}

int16_t DbfLock(int32_t n, bool wait) {
  WorkArea* area = CurrentWorkArea();
  if (area == nullptr) {
    DbError(706);
    return -1;
  }
  if (n < -1) n = -1;
  if (area->lock_state == kLockWholeFile || (n > 0 && area->locked_record == n) ||
      (n == 0 && area->lock_state == kLockAppend)) {
    return 0;
  }
  if (n == -1 && DbfUnlock(-1) != 0) return -1;
  if (n > 0 && area->locked_record != 0 && DbfUnlock(1) != 0) return -1;
  int16_t result;
  if (n > 0) {
    result = LockRegion(area->handle, kLockBase + uint32_t(n), 1, wait);
    if (result == 0) area->locked_record = n;
  } else if (n == -1) {
    result = LockRegion(area->handle, kLockBase, kLockBase, wait);
    if (result == 0) area->lock_state = kLockWholeFile;
  } else {
    result = LockRegion(area->handle, kLockBase, 1, wait);
    if (result == 0) area->lock_state = kLockAppend;
  }
  return result;
}

int16_t DbfUnlock(int32_t what) {
  WorkArea* area = CurrentWorkArea();
  if (area == nullptr) {
    DbError(706);
    return -1;
  }
  if (what == -1 && UnlockAreaIndexes() != 0) return -1;
  if (area->lock_state == kLockWholeFile && what == -1) {
    area->lock_state = kLockNone;
    area->locked_record = 0;
    return UnlockRegion(area->handle, kLockBase, kLockBase);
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
