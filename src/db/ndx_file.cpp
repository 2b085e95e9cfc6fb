// Index files: the open indexes, key comparison, opening and closing, the
// index lock with its change counter, and key evaluation.
#include <cstdint>
#include <cstring>

#include "convert/ascii.h"
#include "db/ndx.h"
#include "db/block_cache.h"
#include "db/block_store.h"
#include "convert/convert.h"
#include "keyexpr/keyexpr.h"
#include "platform/platform.h"

namespace kelm::db {

int16_t ReclaimRover = -1;
int16_t LockedIndexCount = 0;

NdxFile* Ndx(int16_t n) {
  if (IndexPool == nullptr || n < 0 || n >= IndexPool->capacity) return nullptr;
  auto* index = static_cast<NdxFile*>(SlotAt(IndexPool, n));
  return index->in_use ? index : nullptr;
}

int16_t NdxKeyLength(const NdxFile& index) { return int16_t(convert::ReadLe16(index.header + kHdrKeyLength)); }
int16_t NdxKeysPerBlock(const NdxFile& index) { return int16_t(convert::ReadLe16(index.header + kHdrKeysPerBlock)); }
int16_t NdxEntrySize(const NdxFile& index) { return int16_t(convert::ReadLe16(index.header + kHdrEntrySize)); }
bool NdxIsUnique(const NdxFile& index) { return convert::ReadLe16(index.header + kHdrUnique) != 0; }
bool NdxIsNumeric(const NdxFile& index) { return index.key_type != 'C'; }
const char* NdxExpression(const NdxFile& index) {
  return reinterpret_cast<const char*>(index.header + kHdrExpression);
}

namespace {

bool key_compare_exact = true;

int SignOf(int difference) { return difference < 0 ? -1 : (difference > 0 ? 1 : 0); }

// Compares at most n bytes, stopping after a NUL when texts is set.
int CompareBytes(const uint8_t* a, const uint8_t* b, size_t n, bool texts) {
  if (key_compare_exact && !texts) return SignOf(std::memcmp(a, b, n));
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = a[i], y = b[i];
    if (!key_compare_exact) {
      x = convert::LowerAscii(x);
      y = convert::LowerAscii(y);
    }
    if (x != y) return x < y ? -1 : 1;
    if (texts && x == 0) return 0;
  }
  return 0;
}

}  // namespace

int KeyCompare(const void* a, const void* b, size_t length) {
  return CompareBytes(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), length, false);
}
int KeyStringCompare(const char* a, const char* b) {
  return CompareBytes(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b),
                      SIZE_MAX, true);
}
int KeyPrefixCompare(const char* a, const char* b, size_t n) {
  return CompareBytes(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), n,
                      true);
}
void SetKeyCompareExact(bool exact) { key_compare_exact = exact; }
bool KeyCompareExact() { return key_compare_exact; }

int NdxCompareKey(int16_t n, const void* stored, const void* value) {
  NdxFile* index = Ndx(n);
  if (index == nullptr) return 0;
  return -CompareValueToKey(*index, value, static_cast<const uint8_t*>(stored),
                            size_t(NdxKeyLength(*index)));
}

char NdxKeyType(int16_t n) {
  NdxFile* index = Ndx(n);
  return index == nullptr ? 0 : index->key_type;
}

namespace {

constexpr int kHeaderReadTries = 3;

// Checks a header read from a file: lengths, entry size and keys per block
// such that every entry lies inside a block.
bool HeaderIsSound(const uint8_t* header) {
  int key_length = convert::ReadLe16(header + kHdrKeyLength);
  int per_block = convert::ReadLe16(header + kHdrKeysPerBlock);
  int entry_size = convert::ReadLe16(header + kHdrEntrySize);
  return key_length >= 1 && key_length <= kNdxKeyMax && entry_size >= key_length + 8 &&
         per_block >= 4 && per_block <= 50 && 4 + per_block * entry_size <= kNdxBlockSize - 4;
}

// Checks a header against the size of its file: the root and every block
// below the next free one lie whole inside it. A rebuild cut short or blocks
// never written leave an index that would be read past its end.
bool HeaderFitsFile(const uint8_t* header, platform::DosHandle handle) {
  uint32_t size = 0;
  if (platform::DosFileSize(handle, &size) != platform::kDosOk) return false;
  int64_t blocks = int64_t(size) / kNdxBlockSize;
  int32_t root = convert::ReadLeSigned32(header + kHdrRoot), next_free = convert::ReadLeSigned32(header + kHdrNextFree);
  return root >= 1 && root < next_free && next_free <= blocks;
}

// Reads the header into header[280]; false on a short read.
bool ReadHeader(platform::DosHandle handle, uint8_t* header) {
  int32_t got = -1;
  for (int tries = 0; tries < kHeaderReadTries && got < 0; ++tries) {
    got = NdxReadAt(handle, 0, header, kNdxHeaderSize);
  }
  return got == kNdxHeaderSize;
}

// Gives up a half-opened index: the file, the key, the slot.
void AbandonIndex(int16_t n) {
  NdxFile* index = Ndx(n);
  if (index->handle >= 0) platform::DosClose(index->handle);
  DropIndexSlot(n);
}

}  // namespace

// Takes an index slot linked as the newest index of the current area.
int16_t NewIndexSlot(const char* completed_name) {
  int16_t n = SlotTake(&IndexPool, -1);
  if (n < 0) return -1;
  WorkArea* area = CurrentWorkArea();
  auto* index = static_cast<NdxFile*>(SlotAt(IndexPool, n));
  index->in_use = true;
  index->area = CurrentAreaNumber;
  index->handle = -1;
  index->current_block = index->cache_oldest = index->cache_newest = -1;
  index->cache_limit = kNdxCacheLimit;
  index->header_lease = 0;
  ForgetStoredBlocks(*index);
  index->reserved_blocks = 0;
  index->written_next_free = 0;
  index->walk_direction = 0;
  index->write_failed = false;
  index->wrote_under_lock = false;
  index->seen_change_time = 0;
  index->looked_ms = 0;
  for (int i = 0; i < kFileNameSize - 1 && completed_name[i] != 0; ++i) {
    index->file_name[i] = completed_name[i];
  }
  index->links.up = -1;
  index->links.down = area->first_index;
  if (Ndx(area->first_index) != nullptr) Ndx(area->first_index)->links.up = n;
  area->first_index = n;
  return n;
}

// Unlinks the slot from its area, frees its key and releases it.
void DropIndexSlot(int16_t n) {
  NdxFile* index = Ndx(n);
  WorkArea* area = Area(index->area);
  if (NdxFile* newer = Ndx(index->links.up)) newer->links.down = index->links.down;
  if (NdxFile* older = Ndx(index->links.down)) older->links.up = index->links.up;
  if (area != nullptr) {
    if (area->first_index == n) area->first_index = index->links.down;
    if (area->controlling_index == n) area->controlling_index = -1;
  }
  DbFree(index->key);
  index->key = nullptr;
  index->in_use = false;
  index->links.up = index->links.down = -1;
  if (ReclaimRover == n) ReclaimRover = -1;
  SlotRelease(&IndexPool, n);
}

namespace {

// The key of a blank record: the result type, or 0 after a failure
// already reported. *length is the value's length.
uint8_t BlankRecordKeyType(const NdxFile& index, int16_t* length) {
  WorkArea* area = Area(index.area);
  std::memcpy(area->old_record, area->record, area->record_length);
  std::memset(area->record, ' ', area->record_length);
  const uint8_t* value = keyexpr::EvaluateKeyExpression(index.key, index.key_code_length);
  std::memcpy(area->record, area->old_record, area->record_length);
  *length = keyexpr::KeyResultLength();
  return value == nullptr ? 0 : keyexpr::KeyResultType();
}

bool NameMatches(const char* stored, const char* wanted, size_t length) {
  return KeyCompare(stored, wanted, length) == 0 && (stored[length] == 0 || stored[length] == ' ');
}

}  // namespace

int16_t FindOpenNdx(const char* name) {
  char wanted[kCompletedNameSize];
  CompleteFileName(wanted, name, ".NDX");
  size_t length = 0;
  while (length < size_t(kFileNameSize - 1) && wanted[length] != 0 && wanted[length] != ' ') ++length;
  for (int16_t a = FirstOpenArea(); a >= 0; a = NextOpenArea(a)) {
    for (int16_t n = Area(a)->first_index; Ndx(n) != nullptr; n = Ndx(n)->links.down) {
      if (NameMatches(Ndx(n)->file_name, wanted, length)) return n;
    }
  }
  return -1;
}

int16_t NdxOpen(const char* name) {
  char completed[kCompletedNameSize];
  CompleteFileName(completed, name, ".NDX");
  int16_t open = FindOpenNdx(completed);
  if (open >= 0) return open;
  WorkArea* area = RequireArea();
  // A record kept back is written with its keys in the indexes it had.
  if (area == nullptr || !WritePendingRecord(*area)) return -1;
  int16_t n = NewIndexSlot(completed);
  if (n < 0) return -1;
  NdxFile* index = Ndx(n);
  index->handle = DbOpenFile(completed, kOpenExisting);
  if (index->handle < 0) {
    DropIndexSlot(n);
    return -1;
  }
  if (!ReadHeader(index->handle, index->header)) {
    DbError(702, {index->file_name});
    AbandonIndex(n);
    return -1;
  }
  if (!HeaderIsSound(index->header) || !HeaderFitsFile(index->header, index->handle)) {
    DbError(711, {index->file_name});
    AbandonIndex(n);
    return -1;
  }
  char expression[kHdrExpressionSize + 1] = {};
  std::memcpy(expression, index->header + kHdrExpression, kHdrExpressionSize);
  uint8_t* key = nullptr;
  int16_t code_length = keyexpr::ParseKeyExpression(expression, &key);
  index = Ndx(n);
  if (code_length < 0) {
    AbandonIndex(n);
    return -1;
  }
  index->key = key;
  index->key_code_length = code_length;
  int16_t length = 0;
  uint8_t type = BlankRecordKeyType(*index, &length);
  int key_length = NdxKeyLength(*index);
  bool numeric_header = convert::ReadLe16(index->header + kHdrKeyKind) != 0;
  if (type == 0) {
    AbandonIndex(n);
    return -1;
  }
  if (type == 'L') {
    DbError(715, {index->file_name});
    AbandonIndex(n);
    return -1;
  }
  // A numeric key must sit in a numeric index of 8-byte keys, a character key
  // in a character index of its length.
  bool fits = type == 'C' ? (!numeric_header && length == key_length)
                          : (numeric_header && key_length == 8);
  if (!fits) {
    DbError(716, {index->file_name});
    AbandonIndex(n);
    return -1;
  }
  index->key_type = char(type);
  index->locked = 0;
  index->saved_counter = convert::ReadLe16(index->header + kHdrCounter);
  index->written_next_free = convert::ReadLeSigned32(index->header + kHdrNextFree);
  Area(index->area)->controlling_index = n;
  return n;
}

int16_t NdxClose(int16_t n) {
  NdxFile* index = Ndx(n);
  bool listed = false;
  if (index != nullptr && Area(index->area) != nullptr) {
    for (int16_t i = Area(index->area)->first_index; Ndx(i) != nullptr; i = Ndx(i)->links.down) {
      listed = listed || i == n;
    }
  }
  if (!listed) {
    DbError(710);
    return -1;
  }
  if (ReclaimRover == n) ReclaimRover = -1;
  // A record kept back gets its keys in this index too before it goes.
  int16_t result = WritePendingRecord(*Area(index->area)) ? 0 : -1;
  index = Ndx(n);
  if (NdxFlush(n) != 0 || NdxUnlock(n) != 0) result = -1;
  index = Ndx(n);
  if (platform::DosClose(index->handle) != platform::kDosOk) result = -1;
  index->handle = -1;
  DropIndexSlot(n);
  if (result != 0) DbError(710);
  return result;
}

namespace {

// Called with the index lock held on an open file found empty and without a
// name. A rebuild elsewhere puts a new file in the index's place, only under
// the lock of the old file and holding the new one's lock until its
// operation ends, and then empties the old file (InstallNewFile); this
// program's descriptor still reaches the old file, whose lock orders nothing
// any more. So the file now under the index's name is opened, its lock
// taken in the old one's stead, and the check made again. No operation of
// this program is under way on the index meanwhile, so nothing it did is
// lost; the cached blocks are the old file's and are dropped (none is
// changed while the lock is not held). 0 with the lock held, else as
// LockRegion with no lock held.
int16_t FollowReplacedFile(int16_t n, bool wait) {
  for (NdxFile* index = Ndx(n); platform::DosFileUnlinked(index->handle); index = Ndx(n)) {
    platform::DosHandle fresh = -1;
    if (platform::DosOpen(index->file_name, platform::DosAccess::kReadWrite, &fresh) != platform::kDosOk &&
        platform::DosOpen(index->file_name, platform::DosAccess::kRead, &fresh) != platform::kDosOk) {
      return 0;   // removed, not replaced: the file held is all there is
    }
    // A client that keeps the names it looked up for a while (FUSE, NFS) may
    // still reach the old file by its name: nothing new to follow yet.
    if (platform::DosSameOpenFile(fresh, index->handle)) {
      platform::DosClose(fresh);
      return 0;
    }
    if (JoinSharedFile(fresh, index->file_name) != 0) {
      platform::DosClose(fresh);
      return -1;
    }
    (void)UnlockRegion(index->handle, kLockBase, 1);   // closed next: the lock goes with it
    platform::DosClose(index->handle);
    index->handle = fresh;
    index->reserved_blocks = 0;
    if (NdxFlush(n) != 0) return -1;
    int16_t held = LockRegion(fresh, kLockBase, 1, wait);
    if (held != kLockHeld && held != kLockUnsupported) return held;   // a folder that cannot lock reads as locked
  }
  return 0;
}

// Whether a look at the index asks for the file's change time. On a file
// system other machines share, each host call is a round trip to the
// server, and a change elsewhere takes two at the least (its lock and its
// unlock; measured: 0.1 ms and more each), so fewer than 65,536 changes fit
// in a second: the header alone tells every change since a look less than a
// second ago, and the time is asked for only after a longer pause. Nor is it
// asked for after this program's own writes there: the next look that asks
// takes them for another's change, and reads the blocks again, once.
bool AskChangeTime(const NdxFile& index, uint64_t now_ms) {
  constexpr uint64_t kShortPauseMs = 1000;
  return platform::DosSharedFileSystem(index.handle) == nullptr || now_ms - index.looked_ms >= kShortPauseMs;
}

}  // namespace

// The index lock covers one step of the engine: a search, a move, a key
// added or removed. It is taken at the step's start and given up with
// NdxUnlock at its end, after the changed blocks and the header are written,
// so nothing of a step is left only in memory and no lock outlives the
// operation. The block cache outlives the lock: the header, read again at
// every lock, tells whether another program changed the index meanwhile;
// only then are the cached blocks dropped. Its change counter moves at every
// change but is 16 bits, so exactly 65,536 changes elsewhere bring it back:
// such a run of changes shows in the rest of the header when one of them
// took a block (the next free block number only grows), and otherwise in
// the file's change time, which this program notes at each look and after
// its own writes, both under the lock (see AskChangeTime for a file system
// other machines share). Only changes elsewhere that leave the header as it
// was, come to a multiple of 65,536 and all fall within the tick of the
// host's file clock of this program's last look go unseen (a few
// milliseconds, too short for so many locked changes, but a second or two
// on file systems with coarse file times).
int16_t NdxLock(int16_t n, bool wait) {
  NdxFile* index = Ndx(n);
  if (index == nullptr) return -1;
  if (index->locked) return 0;
  LockSubject subject{index->file_name, 0, true};
  int16_t held = LockRegion(index->handle, kLockBase, 1, wait, &subject);
  // An index in a folder that cannot lock is read as if locked: it is
  // changed only after a write of its data file, which such a folder refuses.
  if (held == kLockUnsupported) UnsharedFile(Ndx(n)->file_name);
  if (held != kLockHeld && held != kLockUnsupported) return held;
  index = Ndx(n);
  index->saved_counter = convert::ReadLe16(index->header + kHdrCounter);
  // Under the same lease as when the header was last read, nobody else has
  // had the file open since (a program that opens it waits for the lease's
  // guard until it is given back, see dos_lease.cpp): the header, the change
  // counter and the file are as this program left them, and the read is
  // saved. Anything that leaves the header in memory unlike the file's
  // (a failed write, NdxFlush) forgets the lease.
  const uint32_t lease = platform::DosLeaseTurn(index->handle);
  if (lease != 0 && lease == index->header_lease) {
    index->locked = 1;
    ++LockedIndexCount;
    return 0;
  }
  index->header_lease = 0;
  uint8_t header[kNdxHeaderSize];
  int32_t got = NdxReadAt(index->handle, 0, header, kNdxHeaderSize);
  if (got != kNdxHeaderSize && platform::DosFileUnlinked(index->handle)) {
    held = FollowReplacedFile(n, wait);
    if (held != 0) return held;
    index = Ndx(n);
    got = NdxReadAt(index->handle, 0, header, kNdxHeaderSize);
  }
  // A header that cannot be used gives the lock straight back: an error
  // must not leave the index locked for every other program.
  auto refuse = [&](uint16_t code) {
    (void)UnlockRegion(Ndx(n)->handle, kLockBase, 1);   // the header's error is the one that counts
    DbError(code, {Ndx(n)->file_name});
    return int16_t(-1);
  };
  if (got != 0 && got != kNdxHeaderSize) return refuse(702);   // an empty file is an index being built
  bool moved = false;
  if (got == kNdxHeaderSize) {
    moved = std::memcmp(header, index->header, kNdxHeaderSize) != 0;
    // Another program may have rebuilt the index, but not with other keys.
    if (NdxKeyLength(*index) != 0 && moved &&
        (!HeaderIsSound(header) || !HeaderFitsFile(header, index->handle) ||
         std::memcmp(header + kHdrKeyLength, index->header + kHdrKeyLength, 8) != 0)) {
      return refuse(711);
    }
    std::memcpy(index->header, header, kNdxHeaderSize);
    index->written_next_free = convert::ReadLeSigned32(header + kHdrNextFree);
    index->header_lease = platform::DosLeaseTurn(index->handle);
    const uint64_t now_ms = platform::HostMonotonicMs();
    if (AskChangeTime(*index, now_ms)) {
      const int64_t changed = platform::DosFileChangeTime(index->handle);
      moved = moved || changed != index->seen_change_time;
      index->seen_change_time = changed;
    }
    index->looked_ms = now_ms;
  }
  index->locked = 1;
  ++LockedIndexCount;
  index->wrote_under_lock = false;
  if (moved) {
    index->saved_counter = convert::ReadLe16(index->header + kHdrCounter);
    if (NdxFlush(n) != 0) return -1;
    // The header just read is the file's: under a lease it need not be read
    // again (NdxFlush forgets the lease for a header it may have left unlike
    // the file's).
    Ndx(n)->header_lease = platform::DosLeaseTurn(Ndx(n)->handle);
  }
  return 0;
}

namespace {

// Writes the changed blocks of the index that are (new true) or are not
// (new false) new to the change under way: the path, then the cache list.
// False at the first write that failed.
bool WriteChangedBlocks(int16_t n, bool fresh) {
  const int32_t first_new = Ndx(n)->written_next_free;
  for (int16_t slot = Ndx(n)->current_block; slot >= 0; slot = Block(slot)->links.up) {
    BlockBuffer* block = Block(slot);
    if (block->changed && (block->block_number >= first_new) == fresh && BlockWrite(n, slot) != 0) return false;
  }
  for (int16_t slot = Ndx(n)->cache_newest; slot >= 0; slot = Block(slot)->links.up) {
    BlockBuffer* block = Block(slot);
    if (block->changed && (block->block_number >= first_new) == fresh && BlockWrite(n, slot) != 0) return false;
  }
  return true;
}

// Writes what the index changed in the order the comment at the top of
// ndx_maintain.cpp argues for: new blocks, the header (when the lock is
// held and the change counter moved), the blocks changed in place. After a
// failed write (here, or of a block given up to make room while the change
// was made) nothing more is written, so the file keeps the tree it had: the
// change is given up, its blocks are dropped unwritten (the next step reads
// them again) and -1 is returned after error 703.
int16_t WriteIndexChanges(int16_t n) {
  NdxFile* index = Ndx(n);
  bool written = !index->write_failed && WriteChangedBlocks(n, true);
  uint16_t counter = convert::ReadLe16(index->header + kHdrCounter);
  if (written && index->locked && counter != index->saved_counter) {
    index->saved_counter = counter;
    written = NdxWriteAt(index->handle, 0, index->header, kNdxHeaderSize);
    index->wrote_under_lock = true;
    if (written) {
      index->written_next_free = convert::ReadLeSigned32(index->header + kHdrNextFree);
    } else {
      DbError(703, {index->file_name});
    }
  }
  written = written && WriteChangedBlocks(n, false);
  if (written) return 0;
  index->write_failed = false;
  index->saved_counter = convert::ReadLe16(index->header + kHdrCounter);   // the header is read again at the next lock
  for (int16_t slot = index->current_block; slot >= 0; slot = Block(slot)->links.up) Block(slot)->changed = 0;
  for (int16_t slot = index->cache_newest; slot >= 0; slot = Block(slot)->links.up) Block(slot)->changed = 0;
  (void)NdxFlush(n);   // nothing is left to write: this only gives the blocks back
  return -1;
}

}  // namespace

int16_t NdxUnlock(int16_t n) {
  if (n == -1) {
    WorkArea* area = CurrentWorkArea();
    if (area == nullptr) return 0;
    int16_t result = 0;
    for (int16_t i = area->first_index; Ndx(i) != nullptr; i = Ndx(i)->links.down) {
      if (NdxUnlock(i) != 0) result = -1;
    }
    return result;
  }
  NdxFile* index = Ndx(n);
  if (index == nullptr) return -1;
  int16_t result = WriteIndexChanges(n);
  if (!index->locked) return 0;
  // This program's own writes are not another's change (see NdxLock). Under
  // a lease the next lock reads nothing again, so the time is not asked for;
  // nor on a shared file system (AskChangeTime).
  if (index->wrote_under_lock && platform::DosLeaseTurn(index->handle) == 0 &&
      platform::DosSharedFileSystem(index->handle) == nullptr) {
    index->seen_change_time = platform::DosFileChangeTime(index->handle);
  }
  index->wrote_under_lock = false;
  // The lock goes even after a failed write, and is counted as given up
  // even when the host refuses: no failure keeps it from other programs.
  index->locked = 0;
  --LockedIndexCount;
  if (UnlockRegion(index->handle, kLockBase, 1) != 0) {
    DbError(720, {index->file_name});
    result = -1;
  }
  return result;
}

int16_t NdxWriteChanges(int16_t n) { return Ndx(n) == nullptr ? -1 : WriteIndexChanges(n); }

int16_t EndIndexWork() {
  int16_t result = 0;
  for (int16_t a = FirstOpenArea(); a >= 0 && LockedIndexCount > 0; a = NextOpenArea(a)) {
    for (int16_t i = Area(a)->first_index; Ndx(i) != nullptr; i = Ndx(i)->links.down) {
      if (Ndx(i)->locked && NdxUnlock(i) != 0) result = -1;
    }
  }
  return result;
}

int16_t NdxFlush(int16_t n) {
  NdxFile* index = Ndx(n);
  if (index == nullptr) return -1;
  // Every slot is given back even when a write fails (reported), so that a
  // failing file cannot use up the shared pool.
  int16_t result = WriteIndexChanges(n);
  while (index->current_block >= 0) {
    int16_t slot = index->current_block;
    index->current_block = Block(slot)->links.up;
    SlotRelease(&BlockPool, slot);
  }
  index->depth = 0;
  while (index->cache_newest >= 0) {
    int16_t slot = index->cache_newest;
    index->cache_newest = Block(slot)->links.up;
    SlotRelease(&BlockPool, slot);
  }
  index->cache_oldest = -1;
  index->cached = 0;
  index->header_lease = 0;
  ForgetStoredBlocks(*index);
  return result;
}

const uint8_t* EvalKeyCode(const uint8_t* code, int16_t code_length, int32_t key_length) {
  uint8_t* value = const_cast<uint8_t*>(keyexpr::EvaluateKeyExpression(code, code_length));
  if (value == nullptr) return nullptr;
  uint8_t type = keyexpr::KeyResultType();
  int32_t length = keyexpr::KeyResultLength();
  int32_t size = int32_t(ExpressionBufferEnd - ExpressionBuffer);
  if (type == 'D') {
    char text[9] = {};
    std::memcpy(text, value, 8);
    double day = 0;
    if (convert::DateTextToJulian(text, &day) == -1) {
      DbError(723, {text});
      return nullptr;
    }
    std::memcpy(value, &day, sizeof(day));
  } else if (type == 'C') {
    // A key shorter than the index's (an IIF of two lengths) is padded so
    // that it never carries bytes left from an earlier value.
    if (length < key_length) std::memset(value + length, ' ', size_t(key_length - length));
    if (key_length < size) value[key_length] = 0;
  } else if (type != 'N') {
    return nullptr;
  }
  return value;
}

const uint8_t* NdxEvalKey(int16_t n) {
  NdxFile* index = Ndx(n);
  if (index == nullptr) return nullptr;
  return EvalKeyCode(index->key, index->key_code_length, NdxKeyLength(*index));
}

bool NdxBelongsToArea(int16_t n) {
  WorkArea* area = CurrentWorkArea();
  if (area == nullptr) return false;
  for (int16_t i = area->first_index; Ndx(i) != nullptr; i = Ndx(i)->links.down) {
    if (i == n) return true;
  }
  return false;
}

int16_t NdxOfArea(int16_t position) {
  WorkArea* area = CurrentWorkArea();
  if (area == nullptr || position < 0) return -1;
  int16_t i = area->first_index;
  for (int16_t k = 0; Ndx(i) != nullptr; ++k, i = Ndx(i)->links.down) {
    if (k == position) return i;
  }
  return -1;
}

int16_t NdxDeselect() {
  WorkArea* area = CurrentWorkArea();
  if (area == nullptr) return -1;
  int16_t result = Ndx(area->controlling_index) != nullptr ? NdxUnlock(area->controlling_index) : 0;
  area->controlling_index = -1;
  return result;
}

void NdxSelect(int16_t n) {
  if (WorkArea* area = CurrentWorkArea()) (void)WritePendingRecord(*area);   // a failure has shown 703
  (void)NdxDeselect();   // an unlock that fails has shown 720; the new order stands
  if (NdxBelongsToArea(n)) CurrentWorkArea()->controlling_index = n;
}


}  // namespace kelm::db
