// Index block buffers: eviction through the reclaim rover, moving along the
// path and the cache list, and searching and skipping inside one block.
#include "db/block_cache.h"

#include "db/block_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace kelm::db {
namespace {

// The next index for the rover: on in the same area's list, then the first
// index of the next area that has one.
int16_t NextIndex(int16_t n) {
  NdxFile* index = Ndx(n);
  if (index == nullptr) return -1;
  if (Ndx(index->links.down) != nullptr) return index->links.down;
  int16_t area = index->area;
  // The bound ends the search when no open area has an index. Wrapping to the first open area lets
  // it come back to the area it started from.
  for (int32_t tries = 0; AreaPool != nullptr && tries <= AreaPool->capacity; ++tries) {
    area = NextOpenArea(area);
    if (area < 0) area = FirstOpenArea();
    WorkArea* open = Area(area);
    if (open != nullptr && Ndx(open->first_index) != nullptr) return open->first_index;
  }
  return n;
}

// Gives up the oldest cached block of the rover's index (or of the next
// index holding one).
void EvictOneBlock(int16_t asking) {
  // The rover keeps its place between calls. When its index is no longer there, the round starts
  // at the index asking for a block.
  if (Ndx(ReclaimRover) == nullptr) ReclaimRover = asking;
  int16_t start = ReclaimRover, r = start;
  while (Ndx(r) != nullptr && Ndx(r)->cached == 0) {
    r = NextIndex(r);
    // A full round without a cached block ends here, and the check below then returns with nothing
    // evicted.
    if (r == start || r < 0) break;
  }
  NdxFile* victim = Ndx(r);
  if (victim == nullptr || victim->cached == 0) return;
  ReclaimRover = r;
  int16_t oldest = victim->cache_oldest;
  if (oldest < 0) DbError(735, {"b_get"});
  // The slot is about to be reused, so a changed block has to go to the file first.
  if (Block(oldest)->changed) BlockWrite(r, oldest);
  // In the cache list `down` leads to the newer block and `up` to the older. The link is read
  // before the slot is released.
  int16_t newer = Block(oldest)->links.down;
  SlotRelease(&BlockPool, oldest);
  victim->cache_oldest = newer;
  if (newer < 0) victim->cache_newest = -1;
  --victim->cached;
  // The rover stays while the index still holds its limit or more. With a limit of 3, going from 5
  // to 4 blocks keeps it here, and going from 3 to 2 moves it on.
  if (victim->cached < victim->cache_limit) ReclaimRover = NextIndex(r);
}

// Takes the current block off the path after a failed read and releases it.
void DropCurrent(NdxFile& index) {
  int16_t slot = index.current_block;
  index.current_block = Block(slot)->links.up;
  --index.depth;
  SlotRelease(&BlockPool, slot);
}

// Entry at the current position for going down: 0..k (k names the last
// child of an interior block), null otherwise.
const uint8_t* PathEntry(NdxFile& index) {
  BlockBuffer* block = CurrentBlock(index);
  if (block == nullptr) return nullptr;
  int16_t k = KeyCount(*block);
  if (block->position < 0 || block->position > k) return nullptr;
  return EntryAt(*block, index, block->position);
}

}  // namespace

// Returns the bytes read, which may be fewer than asked, -1 on a read error and 0 for a range out
// of reach. Callers must compare the result with the length they wanted.
int32_t NdxReadAt(platform::DosHandle handle, int64_t offset, void* buffer, uint32_t length) {
  uint32_t done = 0;
  // The DOS call takes a 32-bit offset, so the range is checked before the cast could cut it:
  // 4294967000 + 512 is already too far.
  if (offset < 0 || offset + length > int64_t(UINT32_MAX)) return 0;   // beyond any DOS file
  if (platform::DosReadAt(handle, uint32_t(offset), buffer, length, &done) != platform::kDosOk) return -1;
  return int32_t(done);
}

bool NdxWriteAt(platform::DosHandle handle, int64_t offset, const void* buffer, uint32_t length) {
  uint32_t done = 0;
  if (offset < 0 || offset + length > int64_t(UINT32_MAX)) return false;
  return platform::DosWriteAt(handle, uint32_t(offset), buffer, length, &done) == platform::kDosOk &&
         done == length;
}

BlockBuffer* CurrentBlock(const NdxFile& index) {
  return index.current_block < 0 ? nullptr : Block(index.current_block);
}

int16_t BlockWrite(int16_t n, int16_t slot) {
  NdxFile* index = Ndx(n);
  BlockBuffer* block = Block(slot);
  block->changed = 0;
  if (!NdxWriteAt(index->handle, int64_t(block->block_number) * kNdxBlockSize, block->image,
                  kNdxBlockSize)) {
    index->write_failed = true;
    ForgetStoredBlocks(*index);   // what the file holds now is not known
    DbError(703, {index->file_name});
    return -1;
  }
  StoreBlock(*index, block->block_number, block->image, IsLeaf(*block));
  return 0;
}

int16_t BlockGet(int16_t n) {
  // A first_free at or past the capacity means that no slot is free, so one block is evicted
  // before the pool is asked.
  if (BlockPool->first_free >= BlockPool->capacity) EvictOneBlock(n);
  NdxFile* index = Ndx(n);
  int16_t slot = SlotTake(&BlockPool, index->current_block);
  if (slot < 0) return -1;
  // The new slot becomes the end of the path. Its image and block number are still the caller's to
  // fill, as BlockDown does.
  index->current_block = slot;
  ++index->depth;
  return slot;
}

int16_t BlockDown(int16_t n, int direction) {
  NdxFile* index = Ndx(n);
  int32_t target;
  if (index->current_block < 0) {
    target = convert::ReadLeSigned32(index->header + kHdrRoot);
    if (target <= 0) {
      DbError(711, {index->file_name});
      return -2;
    }
  } else {
    const uint8_t* entry = PathEntry(*index);
    if (entry == nullptr || EntryChild(entry) <= 0) {
      if (IsLeaf(*CurrentBlock(*index))) return -1;
      DbError(711, {index->file_name});   // an interior entry without a child
      return -2;
    }
    target = EntryChild(entry);
  }
  if (index->depth >= kNdxMaxDepth) {
    DbError(711, {index->file_name});   // a chain of children that loops
    return -2;
  }
  int16_t slot = index->cache_newest;
  while (slot >= 0 && Block(slot)->block_number != target) slot = Block(slot)->links.up;
  if (slot >= 0) {
    BlockBuffer* block = Block(slot);
    int16_t newer = block->links.down, older = block->links.up;
    if (newer >= 0) Block(newer)->links.up = older; else index->cache_newest = older;
    if (older >= 0) Block(older)->links.down = newer; else index->cache_oldest = newer;
    --index->cached;
    block->links.up = index->current_block;
    block->links.down = -1;
    if (index->current_block >= 0) Block(index->current_block)->links.down = slot;
    index->current_block = slot;
    ++index->depth;
  } else {
    slot = BlockGet(n);
    if (slot < 0) return -3;
    index = Ndx(n);
    BlockBuffer* block = Block(slot);
    block->changed = 0;
    block->block_number = target;
    bool stored = StoredBlockRead(*index, target, block->image);
    if (!stored && NdxReadAt(index->handle, int64_t(target) * kNdxBlockSize, block->image, kNdxBlockSize) !=
                       kNdxBlockSize) {
      DropCurrent(*index);
      DbError(702, {index->file_name});
      return -2;
    }
    int16_t k = KeyCount(*block);
    if (k < 0 || k > NdxKeysPerBlock(*index)) {
      ForgetStoredBlocks(*index);
      DropCurrent(*index);
      DbError(711, {index->file_name});
      return -2;
    }
    if (!stored) StoreBlock(*index, target, block->image, IsLeaf(*block));
  }
  BlockBuffer* block = Block(slot);
  int16_t k = KeyCount(*block);
  block->position = direction < 0 ? 0 : int16_t(std::max(0, k - (IsLeaf(*block) ? 1 : 0)));
  return slot;
}

int16_t BlockUp(int16_t n) {
  NdxFile* index = Ndx(n);
  BlockBuffer* block = CurrentBlock(*index);
  if (block == nullptr) return -2;
  // The parent is fetched before the links are turned over to the cache list. A root block stays
  // on the path and gives -1.
  int16_t parent = block->links.up;
  if (parent < 0) return -1;
  int16_t slot = index->current_block;
  block->links.up = index->cache_newest;
  block->links.down = -1;
  if (index->cache_newest >= 0) Block(index->cache_newest)->links.down = slot;
  // The block left behind becomes the newest in the cache. Its `changed` mark stays, so eviction
  // still writes it.
  index->cache_newest = slot;
  if (index->cache_oldest < 0) index->cache_oldest = slot;
  ++index->cached;
  Block(parent)->links.down = -1;
  index->current_block = parent;
  --index->depth;
  return parent;
}

// Returns the signed distance moved, which falls short of `count` at the block's edge. Without a
// current block it returns -count, which no real move gives for a nonzero count.
int32_t BlockSkip(int16_t n, int32_t count) {
  NdxFile* index = Ndx(n);
  BlockBuffer* block = CurrentBlock(*index);
  if (block == nullptr) return -count;
  int32_t k = KeyCount(*block), position = block->position, move;
  if (count > 0) {
    // A position beyond the end (k + 1 after a search above every key) gives
    // a negative room, which brings it back to the last entry.
    int32_t room = IsLeaf(*block) ? (position == k ? 0 : k - position - 1) : k - position;
    // In a leaf with 5 keys at position 3 the room is 1, so a count of 4 moves 1.
    move = std::min(count, room);
  } else {
    // Position 2 with a count of -5 moves -2. A count of 0 also comes here and moves nothing.
    move = std::max(count, -std::max(position, int32_t(0)));
  }
  block->position = int16_t(position + move);
  return move;
}

int CompareValueToKey(const NdxFile& index, const void* value, const uint8_t* key, size_t length) {
  if (NdxIsNumeric(index)) {
    double a, b;
    // Copied out because a key inside a block need not be aligned for a double.
    std::memcpy(&a, value, sizeof(a));
    std::memcpy(&b, key, sizeof(b));
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  return KeyCompare(value, key, length);
}

int16_t SearchMatch(const NdxFile& index, const void* value, const uint8_t* key) {
  size_t key_length = size_t(NdxKeyLength(index));
  size_t length = NdxIsNumeric(index) ? key_length : strnlen(static_cast<const char*>(value), key_length);
  if (CompareValueToKey(index, value, key, length) != 0) return -1;
  if (length == key_length) return 0;
  char trimmed[kNdxKeyMax + 1];
  std::memcpy(trimmed, key, key_length);
  size_t end = key_length;
  while (end > 0 && (trimmed[end - 1] == ' ' || trimmed[end - 1] == 0)) --end;
  trimmed[end] = 0;
  return KeyStringCompare(trimmed, static_cast<const char*>(value)) == 0 ? 0 : 1;
}

int16_t BlockSearch(int16_t n, const void* value) {
  if (CurrentBlock(*Ndx(n)) == nullptr && BlockDown(n, -1) < 0) return -1;
  NdxFile* index = Ndx(n);
  BlockBuffer* block = CurrentBlock(*index);
  size_t key_length = size_t(NdxKeyLength(*index));
  size_t length = NdxIsNumeric(*index) ? key_length
                                       : strnlen(static_cast<const char*>(value), key_length);
  int32_t k = KeyCount(*block);
  if (k == 0) {
    block->position = 0;
    return 3;
  }
  // Entries at or below lo are below the value, entries at or above hi are
  // not below it (keys ascend). Equal keys stand side by side
  // and a search must stop at the first of them, so that walking on from it
  // meets every record with the key: an equal key at mid only moves hi to
  // just past mid, keeping that match inside the window while the search
  // looks for one further left, and ends the search once nothing is left
  // between lo and mid.
  int32_t lo = -1, hi = k;
  for (;;) {
    int32_t mid = (lo + hi) / 2;
    const uint8_t* key = EntryAt(*block, *index, mid) + 8;
    int sign = CompareValueToKey(*index, value, key, length);
    if (sign == 0) {
      if (lo + 1 < mid) {
        hi = mid + 1;
        continue;
      }
      block->position = int16_t(mid);
      return SearchMatch(*index, value, key);
    }
    if (sign < 0) {
      hi = mid;
    } else {
      lo = mid;
    }
    if (hi - 1 > lo) continue;
    if (lo >= k - 1) {
      block->position = int16_t(k);
      return 3;
    }
    block->position = int16_t(hi);
    return 2;
  }
}

}  // namespace kelm::db
