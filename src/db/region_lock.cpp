// File-region locks: the record, append and whole-file locks of data files
// and the region lock every lock of the engine is made of.
#include "db/db_internal.h"

namespace kelm::db {

int16_t LockRegion(platform::DosHandle handle, uint32_t offset, uint32_t length, bool wait) { return 0; }
int16_t UnlockRegion(platform::DosHandle handle, uint32_t offset, uint32_t length) { return 0; }
int16_t DbfLock(int32_t n, bool wait) { return -1; }
int16_t DbfUnlock(int32_t what) { return -1; }

}  // namespace kelm::db
