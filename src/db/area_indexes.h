// What the data-file and navigation code asks of the indexes of a work area:
// closing, unlocking and rebuilding them, and keeping their keys in step
// with a record being written.
#ifndef KELM_DB_AREA_INDEXES_H_
#define KELM_DB_AREA_INDEXES_H_

#include <cstdint>

#include "db/db_internal.h"

namespace kelm::db {

// Closes every index of the area; 0, or -1 when one could not be closed.
[[nodiscard]] int16_t CloseAreaIndexes(WorkArea& area);
// Unlocks every index of the current area; 0 / -1.
[[nodiscard]] int16_t UnlockAreaIndexes();
// Rebuilds every index of the current area; 0 / -1.
[[nodiscard]] int16_t RebuildAreaIndexes();
// Before the record buffer is written as record n: 0 when no unique index
// holds its key for another record; -2 after error 714; -1 on failure. The
// caller holds the append lock until the keys are in (DbfWrite).
[[nodiscard]] int16_t CheckUniqueKeys(WorkArea& area, int32_t n);
// How a write of record n moves its keys in every index. An appended
// record's keys are added after it is written. A record written over gets
// the keys that changed (against the old-record buffer's) added before it is
// written, and its old ones removed after: whatever moment ends the program,
// every index holds an entry of the record, at worst with a stale one beside
// it (ndx_maintain.cpp). The key change of one index is one index step: the
// lock of the last index kAddNew changed is held over the record's write,
// its new entry already in the file, and kRemoveOld starts there and gives
// it up (a failed write gives it up with EndIndexWork).
enum class KeyMove { kAppended, kAddNew, kRemoveOld };
// Which indexes a key move covers: an append adds its unique keys under the
// append lock and the others after it (DbfWrite).
enum class KeyIndexes { kAll, kUnique, kNotUnique };
// 0 / -1; a failure leaves no index locked.
[[nodiscard]] int16_t UpdateIndexKeys(WorkArea& area, int32_t n, KeyMove move,
                                      KeyIndexes which = KeyIndexes::kAll);
// Whether a write of the record buffer as record n (the current record)
// may add a key to a unique index of the area: an append to an area with
// one, or a change of the stored record (the old-record buffer) that moves
// such a key; also when a key cannot be made (the write fails on it later).
[[nodiscard]] bool AddsUniqueKey(WorkArea& area, bool append);

// Index order of the controlling index (the area has one).
// First (bottom false) or last record: DbfTop's results.
[[nodiscard]] int16_t IndexEnd(WorkArea& area, bool bottom);
// Moves n records from the current one: DbfSkip's results for a move that
// stays inside the index, 2 when it ran off an end (the caller settles that).
[[nodiscard]] int16_t IndexSkip(WorkArea& area, int32_t n);
// Seeks value in the controlling or newest index: DbfSeek's results.
[[nodiscard]] int16_t IndexSeek(WorkArea& area, const void* value);

}  // namespace kelm::db

#endif  // KELM_DB_AREA_INDEXES_H_
