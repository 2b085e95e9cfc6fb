// The block store: a set-associative table of block images, eight ways per
// set, each set chosen by a hash of the index's epoch and the block number,
// so that a look-up reads eight tags whatever the number of blocks held.
#include "db/block_store.h"

#include <cstring>

namespace kelm::db {
namespace {

constexpr int32_t kWays = 8;
constexpr int32_t kSets = kBlockStoreBlocks / kWays;
static_assert((kSets & (kSets - 1)) == 0, "the set count is a power of two");
// An interior copy not used for this many store operations may give its way
// to a leaf: it belongs to an index forgotten or closed, or is cold.
constexpr uint32_t kInteriorAge = 8u * uint32_t(kBlockStoreBlocks);

struct StoreTag {
  uint32_t epoch;    // 0: the way is empty
  int32_t number;
  uint32_t used;     // the store clock at the last use
  bool leaf;
};

StoreTag tags[kBlockStoreBlocks];
uint8_t images[kBlockStoreBlocks][kNdxBlockSize];
uint32_t store_clock = 0;
uint32_t last_epoch = 0;

// A fresh epoch for the index. When the numbers run out every copy and every
// index's epoch is dropped, so that no two indexes ever share one.
uint32_t NewEpoch() {
  if (last_epoch == UINT32_MAX) {
    std::memset(tags, 0, sizeof(tags));
    last_epoch = 0;
    for (int16_t n = 0; IndexPool != nullptr && n < IndexPool->capacity; ++n) {
      if (NdxFile* open = Ndx(n)) open->store_epoch = 0;
    }
  }
  return ++last_epoch;
}

StoreTag* SetOf(uint32_t epoch, int32_t number) {
  uint32_t h = epoch * 0x9E3779B1u ^ uint32_t(number) * 0x85EBCA77u;
  h ^= h >> 15;
  return &tags[(h & uint32_t(kSets - 1)) * kWays];
}

int32_t WayOf(const StoreTag* tag) { return int32_t(tag - tags); }

}  // namespace

bool StoredBlockRead(NdxFile& index, int32_t number, uint8_t* image) {
  if (index.store_epoch == 0) return false;
  StoreTag* set = SetOf(index.store_epoch, number);
  for (int32_t w = 0; w < kWays; ++w) {
    StoreTag& tag = set[w];
    if (tag.epoch == index.store_epoch && tag.number == number) {
      tag.used = ++store_clock;
      std::memcpy(image, images[WayOf(&tag)], kNdxBlockSize);
      return true;
    }
  }
  return false;
}

void StoreBlock(NdxFile& index, int32_t number, const uint8_t* image, bool leaf) {
  if (index.store_epoch == 0) index.store_epoch = NewEpoch();
  const uint32_t epoch = index.store_epoch;
  StoreTag* set = SetOf(epoch, number);
  StoreTag* chosen = nullptr;
  for (int32_t w = 0; w < kWays && chosen == nullptr; ++w) {
    if (set[w].epoch == epoch && set[w].number == number) chosen = &set[w];
  }
  // Otherwise an empty way, else the least recently used leaf, else the
  // least recently used interior block; a leaf takes an interior block's
  // way only from an old one.
  for (int32_t w = 0; w < kWays && chosen == nullptr; ++w) {
    if (set[w].epoch == 0) chosen = &set[w];
  }
  StoreTag* victim = nullptr;
  for (int32_t w = 0; w < kWays && chosen == nullptr; ++w) {
    StoreTag& tag = set[w];
    if (leaf && !tag.leaf && store_clock - tag.used <= kInteriorAge) continue;
    if (victim == nullptr || (tag.leaf != victim->leaf ? tag.leaf
                                                       : store_clock - tag.used > store_clock - victim->used)) {
      victim = &tag;
    }
  }
  if (chosen == nullptr) chosen = victim;
  if (chosen == nullptr) return;   // a set of busy interior blocks: a leaf is not kept
  chosen->epoch = epoch;
  chosen->number = number;
  chosen->leaf = leaf;
  chosen->used = ++store_clock;
  std::memcpy(images[WayOf(chosen)], image, kNdxBlockSize);
}

void ForgetStoredBlocks(NdxFile& index) { index.store_epoch = 0; }

}  // namespace kelm::db
