// The index side of a work area: closing, unlocking and rebuilding its
// indexes, keeping their keys in step with records written, and moving
// through the records in the order of the controlling index.
#include "db/area_indexes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "convert/convert.h"
#include "db/block_cache.h"
#include "db/ndx.h"

namespace kelm::db {
namespace {

// A key copied out of ExpressionBuffer, NUL-terminated for character keys.
struct KeyCopy {
  uint8_t bytes[kNdxKeyMax + 1];
};

int16_t KeyLengthOf(int16_t index) {
  NdxFile* ndx = Ndx(index);
  return ndx == nullptr ? 0 : NdxKeyLength(*ndx);
}

// Evaluates the key of the index for the record in the area's record buffer.
bool EvalKeyCopy(int16_t index, KeyCopy* copy) {
  const uint8_t* key = NdxEvalKey(index);
  if (key == nullptr) return false;
  std::memset(copy->bytes, 0, sizeof copy->bytes);
  int16_t length = KeyLengthOf(index);
  if (length < 1 || length > kNdxKeyMax) length = kNdxKeyMax;
  std::memcpy(copy->bytes, key, size_t(length));
  return true;
}

const char* IndexName(int16_t index) {
  NdxFile* ndx = Ndx(index);
  return ndx == nullptr ? "" : ndx->file_name;
}

constexpr size_t kKeyTextSize = kNdxKeyMax + 40;

// The key as the messages show it. The buffer is zeroed first: a text of 64
// characters or more comes back unterminated.
void KeyText(int16_t index, const KeyCopy& key, char (&text)[kKeyTextSize]) {
  std::memset(text, 0, sizeof text);
  convert::ValueToText(key.bytes, text, NdxKeyType(index));
}

// Whether a record's key did not change. Number and date keys are compared
// byte for byte: the case-blind comparison would take two doubles whose bytes
// differ only as a letter's case does for the same key and leave the index stale.
bool KeysEqual(int16_t index, const KeyCopy& a, const KeyCopy& b) {
  NdxFile* ndx = Ndx(index);
  size_t length = size_t(KeyLengthOf(index));
  if (ndx != nullptr && NdxIsNumeric(*ndx)) return std::memcmp(a.bytes, b.bytes, length) == 0;
  return KeyCompare(a.bytes, b.bytes, length) == 0;
}

int16_t NextIndex(int16_t index) {
  NdxFile* ndx = Ndx(index);
  return ndx == nullptr ? -1 : ndx->links.down;
}

// One index step (a search, a move, a key changed): the index lock the step
// takes is given up when it ends, with its changes written, whichever way it
// ends, so that the area holds no index lock when it moves to a record or
// on to the next index (the lock order in region_lock.cpp).
class IndexStep {
 public:
  explicit IndexStep(int16_t index) : index_(index) {}
  IndexStep(const IndexStep&) = delete;
  IndexStep& operator=(const IndexStep&) = delete;
  ~IndexStep() { End(0); }
  // The lock outlives the step object, for whoever goes on with the step.
  void Keep() { index_ = -1; }
  // Ends the step early: result, or -1 when its changes could not be written.
  int16_t End(int16_t result) {
    NdxFile* ndx = Ndx(index_);
    if (ndx != nullptr && ndx->locked && NdxUnlock(index_) != 0) return -1;
    return result;
  }

 private:
  int16_t index_;
};

// Times a move is made again when the record it reached changed its key
// while the move waited for that record's lock.
constexpr int kMoveTries = 8;
// PassStaleEntries: the entry reached is no longer in the index.
constexpr int16_t kEntryGone = 4;

// The key of the index's current entry, as much of it as its block holds
// (a damaged block may put an entry at its very end).
KeyCopy EntryKey(int16_t index) {
  KeyCopy key;
  std::memset(key.bytes, 0, sizeof key.bytes);
  const uint8_t* entry = NdxCurrentEntry(index);
  const BlockBuffer* block = Ndx(index) == nullptr ? nullptr : CurrentBlock(*Ndx(index));
  if (entry == nullptr || block == nullptr) return key;
  const ptrdiff_t room = block->image + kNdxBlockSize - (entry + 8);
  const ptrdiff_t length = std::min<ptrdiff_t>(KeyLengthOf(index), room);
  if (length > 0 && length <= kNdxKeyMax) std::memcpy(key.bytes, entry + 8, size_t(length));
  return key;
}

// Whether the record just read still has the key its index entry had: a
// record reached through the index may change while the move waits for its
// lock, and is then no longer where the move found it.
bool StillAt(int16_t index, const KeyCopy& entry_key) {
  KeyCopy key;
  return !EvalKeyCopy(index, &key) || KeysEqual(index, key, entry_key);
}

// A move in the order of index (direction dir) has read the record of the
// entry it reached, whose key was *entry_key. When the record's key is another, the
// entry is stale. The area holds the record's lock, and every program
// changes a record's entries only under that lock (UpdateIndexKeys), so an
// entry still in the index is one an interrupted change left behind: the
// move steps on past it, from that entry, and so on over any such entries,
// so that a walk stays in key order and meets each record at its own key
// only. An entry no longer in the index was moved by a change that ended
// while the move waited for the record: kEntryGone, and the caller makes its
// move again. Otherwise 0 on a record whose key is its entry's (*entry_key
// is then that entry's key), 2 ran off the end, -1 error.
int16_t PassStaleEntries(WorkArea& area, int16_t index, int32_t dir, KeyCopy* entry_key) {
  for (;;) {
    if (StillAt(index, *entry_key)) return 0;
    const int32_t record = area.current_record;
    IndexStep step(index);
    if (NdxLock(index, true) != 0) return -1;
    // The position kept from the move holds while nobody changed the index.
    if (NdxCurrentEntry(index) == nullptr || NdxCurrentRecord(index) != record) {
      int16_t found = NdxFindRecord(index, entry_key->bytes, record);
      if (found == -1) return -1;
      if (found != 0) return kEntryGone;
    }
    int32_t moved = NdxSkip(index, dir);
    int32_t target = NdxCurrentRecord(index);
    *entry_key = EntryKey(index);
    if (step.End(0) != 0) return -1;
    if (moved != dir) return moved == -dir ? -1 : 2;
    int16_t read = DbfGo(target);
    if (read == 1) {
      DbError(713, {IndexName(index)});
      return -1;
    }
    if (read != 0) return read;
  }
}

}  // namespace

int16_t CloseAreaIndexes(WorkArea& area) {
  int16_t result = 0;
  while (area.first_index >= 0) {
    int16_t index = area.first_index;
    int16_t next = NextIndex(index);
    if (NdxClose(index) != 0) result = -1;
    // A close that failed is not tried again: the area is closed all the same.
    if (area.first_index == index) area.first_index = next;
  }
  area.controlling_index = -1;
  return result;
}

int16_t UnlockAreaIndexes() {
  WorkArea* area = CurrentWorkArea();
  return (area == nullptr || area->first_index < 0) ? 0 : NdxUnlock(-1);
}

int16_t RebuildAreaIndexes() {
  WorkArea* area = CurrentWorkArea();
  return (area == nullptr || area->first_index < 0) ? 0 : NdxRebuild(-1);
}

int16_t CheckUniqueKeys(WorkArea& area, int32_t n) {
  for (int16_t index = area.first_index; index >= 0; index = NextIndex(index)) {
    NdxFile* ndx = Ndx(index);
    if (ndx == nullptr || !NdxIsUnique(*ndx)) continue;
    KeyCopy key;
    if (!EvalKeyCopy(index, &key)) return -1;
    IndexStep step(index);
    int16_t found = NdxSearch(index, key.bytes);
    bool other = found == 0 && NdxCurrentRecord(index) != n;
    if (step.End(found) == -1) return -1;
    if (other) {
      char text[kKeyTextSize];
      KeyText(index, key, text);
      DbError(714, {IndexName(index), "Key:", text});
      return -2;
    }
  }
  return 0;
}

namespace {

// The index's keys of the record buffer and of the stored record (the
// old-record buffer) that it is written over: 1 when they differ, 0 when
// not, -1 when one cannot be made.
int16_t KeyChange(WorkArea& area, int16_t index, KeyCopy* new_key, KeyCopy* old_key) {
  if (!EvalKeyCopy(index, new_key)) return -1;
  // The stored record stands in for the record buffer while its key is made.
  uint8_t* record = area.record;
  area.record = area.old_record;
  bool evaluated = EvalKeyCopy(index, old_key);
  area.record = record;
  if (!evaluated) return -1;
  return KeysEqual(index, *old_key, *new_key) ? 0 : 1;
}

// One index's part of UpdateIndexKeys. With keep, the step's change is
// written and its lock kept: the step goes on over the record's write.
int16_t UpdateIndexKey(WorkArea& area, int16_t index, int32_t n, KeyMove move, bool keep) {
  KeyCopy new_key, old_key;
  if (move == KeyMove::kAppended && !EvalKeyCopy(index, &new_key)) return -1;
  if (move != KeyMove::kAppended) {
    const int16_t change = KeyChange(area, index, &new_key, &old_key);
    if (change != 1) return change;
  }
  // One index lock at a time (the lock order in region_lock.cpp): one kept
  // from the key added before goes before another index's is taken.
  if (!Ndx(index)->locked && EndIndexWork() != 0) return -1;
  IndexStep step(index);
  bool failed = false;
  switch (move) {
    case KeyMove::kAppended:
    case KeyMove::kAddNew: {
      const NdxAddResult added = NdxAddKey(index, new_key.bytes, n);
      // Refused although the check under the append lock passed: a program
      // that ignores that lock added the key meanwhile. The write fails
      // rather than leave the record without its entry unsaid.
      if (added == kAddRefusedUnique) {
        char text[kKeyTextSize];
        KeyText(index, new_key, text);
        DbError(714, {IndexName(index), "Key:", text});
      }
      failed = added == kAddFailed || added == kAddRefusedUnique;
      break;
    }
    case KeyMove::kRemoveOld: failed = NdxRemoveKey(index, old_key.bytes, n) == kRemoveFailed; break;
  }
  if (failed) return -1;
  if (!keep) return step.End(0);
  if (NdxWriteChanges(index) != 0) return -1;
  step.Keep();
  return 0;
}

}  // namespace

bool AddsUniqueKey(WorkArea& area, bool append) {
  for (int16_t index = area.first_index; index >= 0; index = NextIndex(index)) {
    if (!NdxIsUnique(*Ndx(index))) continue;
    KeyCopy new_key, old_key;
    if (append || KeyChange(area, index, &new_key, &old_key) != 0) return true;
  }
  return false;
}

int16_t UpdateIndexKeys(WorkArea& area, int32_t n, KeyMove move, KeyIndexes which) {
  // Each key added before the write keeps its index's lock until the next
  // index needs one, so the last one is held over the write, and the
  // removals after it start with that index: one index step takes the new
  // entry, sees the record written and drops the old one, with two lock
  // calls where two steps would make four.
  int16_t held = -1;
  for (int16_t index = area.first_index; index >= 0; index = NextIndex(index)) {
    if (Ndx(index)->locked) held = index;
  }
  bool sound = move != KeyMove::kRemoveOld || held < 0 || UpdateIndexKey(area, held, n, move, false) == 0;
  for (int16_t index = area.first_index; sound && index >= 0; index = NextIndex(index)) {
    if (move == KeyMove::kRemoveOld && index == held) continue;
    if (which != KeyIndexes::kAll && NdxIsUnique(*Ndx(index)) != (which == KeyIndexes::kUnique)) continue;
    sound = UpdateIndexKey(area, index, n, move, move == KeyMove::kAddNew) == 0;
  }
  if (sound) return 0;
  (void)EndIndexWork();   // a kept lock goes with the failure, which is the outcome
  return -1;
}

int16_t IndexEnd(WorkArea& area, bool bottom) {
  int16_t index = area.controlling_index;
  for (int tries = 1;; ++tries) {
    IndexStep step(index);
    int16_t found = step.End(bottom ? NdxBottom(index) : NdxTop(index));
    if (found == -1) return -1;
    if (found != 0) break;
    KeyCopy entry_key = EntryKey(index);
    int16_t read = DbfGo(NdxCurrentRecord(index));
    if (read == 1) {
      DbError(713, {IndexName(index)});
      return -1;
    }
    if (read != 0) return read;
    int16_t settled = PassStaleEntries(area, index, bottom ? -1 : 1, &entry_key);
    if (settled == 2) break;   // nothing but stale entries
    if (settled != kEntryGone) return settled;
    if (tries == kMoveTries) return 0;
  }
  RunPastEnd(area);
  return 3;
}

namespace {

int16_t IndexSkipOnce(WorkArea& area, int32_t n, KeyCopy* entry_key) {
  int16_t index = area.controlling_index;
  int32_t record = area.current_record;
  // The position kept from the last step is worth something only once the
  // lock has shown that nobody changed the index since (else it is dropped).
  // The skip follows under the same lock as the check or the search that
  // found the position: another program's change in between would drop it.
  IndexStep step(index);
  if (NdxLock(index, true) != 0) return -1;
  if (NdxCurrentEntry(index) == nullptr || NdxCurrentRecord(index) != record) {
    // The index is not on this record: find the record's own entry first,
    // from the record as stored. Where the area holds the record's lock, the
    // read waits for nobody and the index lock is kept over it; any other
    // way to the record (DbfGo) may wait, so the index lock goes first (the
    // lock order in region_lock.cpp).
    KeyCopy key;
    const bool record_held = HoldsRecordLock(area, record);
    if (record_held && !WritePendingRecord(area)) return -1;
    const bool read = record_held && DbfReadRecord(area, record, area.record);
    if (!read && (NdxUnlock(index) != 0 || DbfGo(record) == -1)) return -1;
    if (!EvalKeyCopy(index, &key)) return -1;
    int16_t found = NdxFindRecord(index, key.bytes, record);
    if (found == -1) return -1;
    if (found != 0) {
      step.End(0);
      char text[kKeyTextSize];
      KeyText(index, key, text);
      char number[8] = {};
      convert::LongToText(record, number, 7);
      DbError(712, {IndexName(index), "Key:", text, "Record Number:", number});
      return -1;
    }
  }
  int32_t moved = NdxSkip(index, n);
  int32_t target = NdxCurrentRecord(index);
  *entry_key = EntryKey(index);
  if (step.End(0) != 0) return -1;
  if (moved == n) return DbfGo(target);
  if (int64_t(moved) == -int64_t(n)) return -1;
  return 2;
}

}  // namespace

int16_t IndexSkip(WorkArea& area, int32_t n) {
  const int32_t from = area.current_record;
  for (int tries = 1;; ++tries) {
    KeyCopy entry_key;
    int16_t moved = IndexSkipOnce(area, n, &entry_key);
    if (moved != 0) return moved;
    moved = PassStaleEntries(area, area.controlling_index, n < 0 ? -1 : 1, &entry_key);
    if (moved != kEntryGone) return moved;
    // The record reached changed its key meanwhile: step again from the
    // record the move started at.
    if (tries == kMoveTries) return 0;
    if (DbfGo(from) != 0) return -1;
  }
}

int16_t IndexSeek(WorkArea& area, const void* value) {
  int16_t index = area.controlling_index >= 0 ? area.controlling_index : area.first_index;
  double day = 0;
  if (NdxKeyType(index) == 'D') {
    char text[9] = {};
    std::strncpy(text, static_cast<const char*>(value), 8);
    if (convert::DateTextToJulian(text, &day) != 0) {
      DbError(723, {"Seeking a date:", text});
      return -1;
    }
    value = &day;
  }
  for (int tries = 1;; ++tries) {
    IndexStep step(index);
    int16_t found = step.End(NdxSearch(index, value));
    if (found == -1) return -1;
    if (found == 2 || found == 3) break;
    KeyCopy entry_key = EntryKey(index);
    if (DbfGo(NdxCurrentRecord(index)) == -1) return -1;
    // A stale entry is passed over: the seek finds what the next one matches.
    int16_t settled = PassStaleEntries(area, index, 1, &entry_key);
    if (settled == -1) return -1;
    if (settled == 0) {
      found = SearchMatch(*Ndx(index), value, entry_key.bytes);
      if (found >= 0) return found;
      break;
    }
    if (settled == 2 || tries == kMoveTries) break;
  }
  BlankRecord(area);
  area.current_record = 0;
  return 3;
}

}  // namespace kelm::db
