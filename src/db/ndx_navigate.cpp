// Tree navigation of an index: searching for a key, the first and last
// keys, and skipping keys in order across leaves.
#include <climits>

#include "db/block_cache.h"
#include "db/ndx.h"

namespace kelm::db {
namespace {

constexpr int32_t kWholeBlock = 9999;

void UpToRoot(int16_t n) {
  while (BlockUp(n) >= 0) {
  }
}

// Counts a step of a walk into the next leaf in direction dir (1, -1).
// The leaves of a sound tree are distinct blocks below the next free one,
// so a walk that keeps its direction enters fewer leaves than that number.
// One that enters more goes round blocks that several entries name: a
// damaged or crafted file of a few blocks may give billions of paths to a
// leaf, and every walk over it ends here, with error 711.
bool EnterNextLeaf(int16_t n, int32_t dir) {
  NdxFile* index = Ndx(n);
  if (index->walk_direction != dir) {
    index->walk_direction = int8_t(dir);
    index->leaves_passed = 0;
  }
  if (++index->leaves_passed < convert::ReadLeSigned32(index->header + kHdrNextFree)) return true;
  DbError(711, {index->file_name});
  return false;
}

// Top (bottom false) or bottom of the tree, under the lock already taken.
int16_t GoToEnd(int16_t n, bool bottom) {
  Ndx(n)->walk_direction = 0;
  if (CurrentBlock(*Ndx(n)) != nullptr) {
    UpToRoot(n);
    BlockSkip(n, bottom ? kWholeBlock : -kWholeBlock);
  }
  for (;;) {
    int16_t down = BlockDown(n, bottom ? 1 : -1);
    if (down == -1) break;
    if (down < 0) return -1;
  }
  BlockBuffer* leaf = CurrentBlock(*Ndx(n));
  int16_t k = KeyCount(*leaf);
  if (k == 0) {
    leaf->position = 0;
    return 3;
  }
  leaf->position = bottom ? int16_t(k - 1) : 0;
  return 0;
}

}  // namespace

NdxSearchResult NdxSearch(int16_t n, const void* value) {
  if (Ndx(n) == nullptr || NdxLock(n, true) != 0) return kSearchFailed;
  Ndx(n)->walk_direction = 0;
  UpToRoot(n);
  for (;;) {
    int16_t result = BlockSearch(n, value);
    if (result < 0) return kSearchFailed;
    BlockBuffer* block = CurrentBlock(*Ndx(n));
    if (!IsLeaf(*block)) {
      if (BlockDown(n, -1) < 0) return kSearchFailed;
      continue;
    }
    if (result != kSearchAboveAll) return NdxSearchResult(result);
    // Removals leave separators above the keys now in their subtrees, so a
    // value can lie above this leaf and still below keys of the next one:
    // the search goes on there.
    int16_t k = KeyCount(*block);
    if (block->links.up < 0 || k == 0) {
      block->position = int16_t(k + 1);
      return kSearchAboveAll;
    }
    block->position = int16_t(k - 1);
    int32_t moved = NdxSkip(n, 1);
    if (moved < 0) return kSearchFailed;
    if (moved == 0) return kSearchAboveAll;
  }
}

int16_t NdxTop(int16_t n) {
  if (Ndx(n) == nullptr || NdxLock(n, true) != 0) return -1;
  return GoToEnd(n, false);
}

int16_t NdxBottom(int16_t n) {
  if (Ndx(n) == nullptr || NdxLock(n, true) != 0) return -1;
  return GoToEnd(n, true);
}

int32_t NdxSkip(int16_t n, int32_t count) {
  if (Ndx(n) == nullptr || NdxLock(n, true) != 0) return -1;
  if (count == INT32_MIN) ++count;
  int32_t dir = count < 0 ? -1 : 1;
  int32_t remaining = count;
  BlockBuffer* block = CurrentBlock(*Ndx(n));
  int16_t start = 0;
  if (block == nullptr) {
    start = GoToEnd(n, false);
  } else if (block->position >= KeyCount(*block)) {
    start = GoToEnd(n, true);
  } else if (!IsLeaf(*block)) {
    start = GoToEnd(n, false);
  }
  if (start == -1) return -count;
  if (start == 3) return 0;
  for (;;) {
    for (;;) {
      int16_t down = BlockDown(n, -dir);
      if (down == -1) break;
      if (down < 0) return -count;
    }
    remaining -= BlockSkip(n, remaining);
    if (remaining == 0) return count;
    for (;;) {
      int16_t up = BlockUp(n);
      if (up == -2) {
        DbError(735, {"i4skip"});
        return -count;
      }
      if (up == -1) {
        if (count > 0) ++CurrentBlock(*Ndx(n))->position;
        return count - remaining;
      }
      if (BlockSkip(n, dir) == dir) {
        if (!EnterNextLeaf(n, dir)) return -count;
        remaining -= dir;
        break;
      }
    }
  }
}

const uint8_t* NdxCurrentEntry(int16_t n) {
  NdxFile* index = Ndx(n);
  if (index == nullptr) return nullptr;
  BlockBuffer* block = CurrentBlock(*index);
  if (block == nullptr) return nullptr;
  int16_t k = KeyCount(*block);
  // In a leaf, position k stands past the last key: there is no entry there.
  int16_t last = IsLeaf(*block) ? int16_t(k - 1) : k;
  if (block->position < 0 || block->position > last) return nullptr;
  return EntryAt(*block, *index, block->position);
}

int32_t NdxCurrentRecord(int16_t n) {
  const uint8_t* entry = NdxCurrentEntry(n);
  return entry == nullptr ? 0 : EntryRecord(entry);
}

}  // namespace kelm::db
