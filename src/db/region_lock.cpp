// File-region locks: the record, append and whole-file locks of data files
// and the region lock every lock of the engine is made of.
#include "db/area_indexes.h"
#include "db/db_internal.h"
#include "platform/platform.h"

namespace kelm::db {
namespace {

// A busy region is asked for again each time the run's clock passes into a
// new second. A headless run's clock stands still between keys, so there a
// real second without a tick counts as the second moving on; either way the
// other program gets real time to finish.
constexpr uint32_t kPollMs = 20;
constexpr uint32_t kRetryMs = 1000;

bool HeldElsewhere(platform::DosError error) {
  return error == platform::kDosAccessDenied || error == platform::kDosSharingViolation ||
         error == platform::kDosLockViolation;
}

void WaitForNextSecond() {
  int second = platform::LocalNow().second;
  for (uint32_t waited = 0; waited < kRetryMs; waited += kPollMs) {
    platform::WaitRealTime(kPollMs);
    if (platform::LocalNow().second != second) return;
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
