// Keeping an index in step with its data file: finding a key/record pair,
// inserting entries with block splits and new roots, and removing them.
//
// What a kill leaves. A change of the tree is one key added or removed, and
// it reaches the file as single block writes (WriteIndexChanges, at the end
// of the step), each of which the host does whole. The writes are ordered so
// that the file is a sound tree after every one of them:
//   1. blocks the change took at the next free number: nothing on the disk
//      refers to them yet, so they change nothing a reader can reach;
//   2. the header, which counts those blocks (and names a new root, when the
//      root split: that write is then the one that makes the change);
//   3. the blocks changed in place, the highest first: one block that takes
//      the change in one write (the leaf that gained or lost an entry, or the
//      parent that gained the separator of a split), then blocks the change
//      emptied, which no block refers to any more.
// A split keeps to this by moving both halves of the full block to new
// blocks: the old block stays as it was, and the parent's one write (or the
// header's) puts the two halves in its place; the old block is then no
// longer referred to, and its space is reused by the next rebuild, as that of
// emptied blocks is. So a kill leaves the tree as it was before the change or
// as it is after it, never a half split.
//
// A record whose key changes gets its new entry before the record is
// written and loses the old one after (UpdateIndexKeys): a kill in between
// leaves the record with two entries, one of them stale (its key is not the
// record's), never with none. Readers in index order step past a stale entry
// (area_indexes.cpp), `kelmdb check` reports it, and a rebuild drops it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "db/block_cache.h"
#include "db/ndx.h"
#include "platform/platform.h"

namespace kelm::db {
namespace {

void CountChange(NdxFile& index) {
  convert::WriteLe16(index.header + kHdrCounter, uint16_t(index.saved_counter + 1));
}

// Takes the header's next free block number and moves it on.
int32_t TakeBlockNumber(NdxFile& index) {
  int32_t number = convert::ReadLeSigned32(index.header + kHdrNextFree);
  convert::WriteLe32(index.header + kHdrNextFree, uint32_t(number) + 1u);   // a damaged word may stand at the largest number
  return number;
}

// Splits the full current block around the insertion of entry. Its first
// half (lower_keys entries) goes to a new slot below it on the path, the
// rest stays in its slot as the upper half; the separator put into the
// parent is the lower half's last entry, and the parent's entry that named
// the full block names the upper half.
int16_t SplitAndInsert(int16_t n, const uint8_t* entry) {
  int16_t upper_slot = Ndx(n)->current_block;
  int16_t lower_slot = BlockGet(n);
  if (lower_slot < 0) return -1;
  NdxFile* index = Ndx(n);
  BlockBuffer* upper = Block(upper_slot);
  BlockBuffer* lower = Block(lower_slot);
  const int32_t size = NdxEntrySize(*index);
  const int32_t keys = KeyCount(*upper);
  const int32_t insert_at = upper->position;
  const int32_t lower_keys = keys / 2;
  lower->changed = 1;
  lower->position = upper->position;
  std::memcpy(lower->image, upper->image, kNdxBlockSize);
  upper->changed = 1;
  std::memmove(EntryAt(*upper, *index, 0), EntryAt(*upper, *index, lower_keys),
               size_t(kNdxBlockSize - (4 + lower_keys * size)));
  SetKeyCount(*upper, int16_t(keys - lower_keys));
  upper->position = int16_t(insert_at - lower_keys);
  SetKeyCount(*lower, int16_t(lower_keys));
  // Both halves go to new blocks; the full block stays on the disk as it
  // was until the block above takes the halves in its place.
  lower->block_number = TakeBlockNumber(*index);
  upper->block_number = TakeBlockNumber(*index);
  const int32_t upper_number = upper->block_number;
  uint8_t separator[kNdxEntryMax + 1] = {};
  std::memcpy(separator, EntryAt(*lower, *index, lower_keys - 1), size_t(size));
  convert::WriteLe32(separator, uint32_t(lower->block_number));
  convert::WriteLe32(separator + 4, 0);
  if (!IsLeaf(*lower)) SetKeyCount(*lower, int16_t(lower_keys - 1));
  if (insert_at < lower_keys) {
    if (BlockInsert(n, entry) != 0) return -1;
    BlockUp(n);
  } else {
    BlockUp(n);
    Block(upper_slot)->position = int16_t(insert_at - lower_keys);
    if (BlockInsert(n, entry) != 0) return -1;
  }
  if (BlockUp(n) >= 0) {
    BlockBuffer* parent = CurrentBlock(*Ndx(n));
    parent->changed = 1;
    convert::WriteLe32(EntryAt(*parent, *Ndx(n), parent->position), uint32_t(upper_number));
    return BlockInsert(n, separator);
  }
  // The split block was the root: a new root above it with two children.
  int16_t root_slot = BlockGet(n);
  if (root_slot < 0) return -1;
  index = Ndx(n);
  BlockBuffer* root = Block(root_slot);
  BlockBuffer* split = Block(upper_slot);
  split->links.down = -1;
  split->links.up = root_slot;
  root->links.up = -1;
  root->links.down = upper_slot;
  index->current_block = upper_slot;
  root->changed = split->changed = 1;
  root->block_number = TakeBlockNumber(*index);
  convert::WriteLe32(index->header + kHdrRoot, uint32_t(root->block_number));
  std::memset(root->image, 0, kNdxBlockSize);
  SetKeyCount(*root, 1);
  std::memcpy(EntryAt(*root, *index, 0), separator, size_t(size));
  convert::WriteLe32(EntryAt(*root, *index, 1), uint32_t(split->block_number));
  root->position = 1;
  BlockUp(n);
  return 0;
}

// Every key of a subtree lies between the separators around it: at least
// the one to its left, at most the one to its right; readers that follow
// the format search by them. Removals leave a separator above the keys that
// stay in its subtree, so the place found after the keys below a value can
// be the first entry of a leaf whose left separator is above the value:
// the key then goes after the last key of the previous leaf instead. The
// separator between the two leaves stands in the lowest block of the path
// that did not take its first child.
bool BelongsInPreviousLeaf(int16_t n, const void* key) {
  NdxFile* index = Ndx(n);
  BlockBuffer* leaf = CurrentBlock(*index);
  if (leaf == nullptr || leaf->position != 0 || KeyCount(*leaf) == 0) return false;
  for (int16_t slot = leaf->links.up; slot >= 0; slot = Block(slot)->links.up) {
    BlockBuffer* block = Block(slot);
    if (block->position <= 0) continue;
    const uint8_t* separator = EntryAt(*block, *index, block->position - 1) + 8;
    return CompareValueToKey(*index, key, separator, size_t(NdxKeyLength(*index))) < 0;
  }
  return false;
}

}  // namespace

int16_t BlockInsert(int16_t n, const uint8_t* entry) {
  NdxFile* index = Ndx(n);
  BlockBuffer* block = CurrentBlock(*index);
  if (block == nullptr) return -1;
  int32_t k = KeyCount(*block);
  if (k >= NdxKeysPerBlock(*index)) return SplitAndInsert(n, entry);
  int32_t size = NdxEntrySize(*index);
  int32_t p = block->position < 0 ? 0 : (block->position > k ? k : block->position);
  block->position = int16_t(p);
  SetKeyCount(*block, int16_t(k + 1));
  block->changed = 1;
  uint8_t* at = EntryAt(*block, *index, p);
  std::memmove(at + size, at, size_t(kNdxBlockSize - (4 + (p + 1) * size)));
  std::memcpy(at, entry, size_t(size));
  return 0;
}

int16_t BlockRemove(int16_t n) {
  NdxFile* index = Ndx(n);
  BlockBuffer* block = CurrentBlock(*index);
  if (block == nullptr || block->position < 0) return -1;
  int32_t size = NdxEntrySize(*index);
  int32_t k = KeyCount(*block), p = block->position;
  block->changed = 1;
  if (p < NdxKeysPerBlock(*index)) {
    uint8_t* at = EntryAt(*block, *index, p);
    std::memmove(at, at + size, size_t(kNdxBlockSize - (4 + (p + 1) * size)));
  }
  bool leaf = IsLeaf(*block);
  SetKeyCount(*block, int16_t(k > 0 ? k - 1 : 0));
  if (k - 1 < 0) return 0;
  return int16_t(leaf ? k - 1 : k);
}

NdxFindResult NdxFindRecord(int16_t n, const void* key, int32_t record) {
  const NdxSearchResult found = NdxSearch(n, key);
  if (found == kSearchFailed) return kFindFailed;
  if (found == kSearchAbsent) return kFindAbsent;
  if (found == kSearchAboveAll) return kFindAboveAll;
  NdxFile* index = Ndx(n);
  size_t length = size_t(NdxKeyLength(*index));
  if (found == kSearchPartial) length = strnlen(static_cast<const char*>(key), length);
  for (;;) {
    const uint8_t* entry = NdxCurrentEntry(n);
    if (entry == nullptr) return kFindFailed;
    if (EntryRecord(entry) == record) return kFindPair;
    int32_t moved = NdxSkip(n, 1);
    if (moved == 0) return kFindOthersAtEnd;
    if (moved < 0) return kFindFailed;
    entry = NdxCurrentEntry(n);
    if (entry == nullptr || CompareValueToKey(*Ndx(n), key, entry + 8, length) != 0) return kFindOtherRecords;
  }
}

namespace {

// The blocks the file may have to hold after a change: a change splits at
// most one block per level into two new ones and adds a root.
int64_t NeededBlocks(const NdxFile& index) {
  return int64_t(convert::ReadLeSigned32(index.header + kHdrNextFree)) + 2 * kNdxMaxDepth + 1;
}

// The end of the room set aside for them, well beyond, so that the host is
// asked seldom.
int64_t RoomEnd(const NdxFile& index) {
  constexpr int32_t kAhead = 64;
  return std::min<int64_t>((NeededBlocks(index) + kAhead) * kNdxBlockSize, UINT32_MAX);
}

// Where the host cannot set space aside, the room is made by writing zero
// blocks past the blocks in use, and synced, so that a client that writes
// back later (NFS) reports a full disk now. Nothing reads blocks at or past
// the next free block number, and every program takes new blocks only under
// the index lock, held here, after reading the header again: so no block a
// program wrote is overwritten, also where the file's size as the host
// tells it is older than the header (a client's cached attributes). A file
// longer than its blocks in use is sound; the next rebuild gives the room
// back. The end of the room, or 0 when it could not be made.
int64_t WriteRoom(int16_t n) {
  const bool was_locked = Ndx(n)->locked != 0;
  if (!was_locked && NdxLock(n, true) != 0) return 0;
  NdxFile* index = Ndx(n);
  const int64_t end = RoomEnd(*index);
  uint32_t size = 0;
  bool written = platform::DosFileSize(index->handle, &size) == platform::kDosOk;
  static const uint8_t kZeros[8 * kNdxBlockSize] = {};
  int64_t at = std::max<int64_t>(size, int64_t(convert::ReadLeSigned32(index->header + kHdrNextFree)) * kNdxBlockSize);
  for (; written && at < end; at += int64_t(sizeof(kZeros))) {
    written = NdxWriteAt(index->handle, at, kZeros, uint32_t(std::min<int64_t>(end - at, sizeof(kZeros))));
  }
  written = written && platform::DosFlush(index->handle) == platform::kDosOk;
  const bool unlocked = was_locked || NdxUnlock(n) == 0;
  return written && unlocked ? end : 0;
}

}  // namespace

bool NdxReserveForChange(int16_t n) {
  NdxFile* index = Ndx(n);
  if (index == nullptr || index->handle < 0) return true;
  if (NeededBlocks(*index) <= index->reserved_blocks) return true;
  int64_t end = RoomEnd(*index);
  platform::DosError reserved = platform::DosReserve(index->handle, uint32_t(end));
  if (reserved == platform::kDosInvalidFunction) {
    end = WriteRoom(n);
    reserved = end > 0 ? platform::kDosOk : platform::kDosDiskFull;
  }
  index = Ndx(n);
  if (reserved != platform::kDosOk) {
    DbError(703, {index->file_name});
    return false;
  }
  index->reserved_blocks = int32_t(end / kNdxBlockSize);
  return true;
}

NdxAddResult NdxAddKey(int16_t n, const void* key, int32_t record) {
  const NdxFindResult found = NdxFindRecord(n, key, record);
  if (found == kFindFailed) return kAddFailed;
  if (found == kFindPair) return kAddPresent;
  const bool others = found == kFindOtherRecords || found == kFindOthersAtEnd;
  if (others && NdxIsUnique(*Ndx(n))) return kAddRefusedUnique;
  if (found == kFindAboveAll || found == kFindOthersAtEnd) {
    if (!IsLeaf(*CurrentBlock(*Ndx(n))) && NdxBottom(n) == -1) return kAddFailed;
    BlockBuffer* leaf = CurrentBlock(*Ndx(n));
    leaf->position = KeyCount(*leaf);
  }
  if (BelongsInPreviousLeaf(n, key)) {
    if (NdxSkip(n, -1) != -1) return kAddFailed;
    ++CurrentBlock(*Ndx(n))->position;
  }
  NdxFile* index = Ndx(n);
  CountChange(*index);
  uint8_t entry[kNdxEntryMax + 1] = {};
  convert::WriteLe32(entry + 4, uint32_t(record));
  std::memcpy(entry + 8, key, size_t(NdxKeyLength(*index)));
  return BlockInsert(n, entry) == 0 ? kAdded : kAddFailed;
}

NdxRemoveResult NdxRemoveKey(int16_t n, const void* key, int32_t record) {
  const NdxSearchResult found = NdxSearch(n, key);
  if (found == kSearchFailed) return kRemoveFailed;
  if (found == kSearchAbsent || found == kSearchAboveAll) return kRemoveAbsent;
  for (;;) {
    const uint8_t* entry = NdxCurrentEntry(n);
    if (entry == nullptr) return kRemoveFailed;
    if (EntryRecord(entry) == record) break;
    int32_t moved = NdxSkip(n, 1);
    if (moved < 0) return kRemoveFailed;
    if (moved == 0) return kRemoveAbsent;
    entry = NdxCurrentEntry(n);
    if (entry == nullptr || NdxCompareKey(n, entry + 8, key) != 0) return kRemoveAbsent;
  }
  CountChange(*Ndx(n));
  for (;;) {
    int16_t left = BlockRemove(n);
    if (left < 0) return kRemoveFailed;
    if (left > 0) return kRemoved;
    int16_t up = BlockUp(n);
    if (up == -2) DbError(735, {"!(leaf_up)"});
    if (up >= 0) continue;
    BlockBuffer* root = CurrentBlock(*Ndx(n));
    root->changed = 1;
    SetKeyCount(*root, 0);
    convert::WriteLe32(root->image + 4, 0);
    convert::WriteLe32(root->image + 8, 0);
    root->position = 0;
    return kRemoved;
  }
}

}  // namespace kelm::db
