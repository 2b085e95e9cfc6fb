// Slot pools: fixed-size slots in one growing block, chained into lists by
// two links at the start of every slot.
#include <cstring>

#include "db/db_internal.h"

namespace kelm::db {
namespace {

// Hands out numbered slots from a block that is replaced by a larger one when it runs out. Free
// slots hang together by their down links, starting at first_free; SlotTake removes the first and
// SlotRelease puts one back at the front. Growth moves the block, so callers pass the address of
// their pool pointer and keep slot numbers: a pointer into a slot may be stale after SlotTake.
constexpr int32_t kMaxSlots = 32767;

// Rounds up to a multiple of 8: a size of 13 gives 20, cut to 16.
int32_t StrideOf(int16_t size) {
  int32_t stride = size < int16_t(sizeof(SlotLinks)) ? int32_t(sizeof(SlotLinks)) : size;
  return (stride + 7) & ~7;
}

bool TooLarge(int32_t slots, int16_t size) {
  return slots > kMaxSlots || int64_t(slots) * size + 8 > int64_t(kPoolLimit);
}

// The last slot's down link equals the capacity, which is how SlotTake sees that nothing is free.
void ChainFree(SlotPool* pool, int16_t from) {
  for (int32_t s = from; s < pool->capacity; ++s) {
    SlotLinks* links = LinksOf(pool, int16_t(s));
    links->down = int16_t(s + 1);
    links->up = -1;
  }
}

bool ValidSlot(const SlotPool* pool, int16_t s) { return s >= 0 && s < pool->capacity; }

}  // namespace

int16_t SlotPoolCreate(SlotPool** pool, int16_t count, int16_t size, int16_t step) {
  if (count <= 0) count = 1;
  if (size <= 0) size = 1;
  if (step <= 0) step = 1;
  if (TooLarge(count, size)) DbError(734, {"!createblk"});
  int32_t stride = StrideOf(size);
  auto* created = static_cast<SlotPool*>(DbAlloc(uint32_t(sizeof(SlotPool) + count * stride)));
  if (created == nullptr) return -1;
  created->first_free = 0;
  created->capacity = count;
  created->slot_size = size;
  created->step = step;
  created->slot_stride = stride;
  ChainFree(created, 0);
  *pool = created;
  return 0;
}

int16_t SlotTake(SlotPool** pool_ref, int16_t below) {
  SlotPool* pool = *pool_ref;
  if (below >= pool->capacity) DbError(735, {"[1]"});
  if (pool->first_free >= pool->capacity) {
    int32_t grown = int32_t(pool->capacity) + pool->step;
    if (TooLarge(grown, pool->slot_size)) DbError(734, {"createblk"});
    size_t old_bytes = sizeof(SlotPool) + size_t(pool->capacity) * pool->slot_stride;
    auto* larger = static_cast<SlotPool*>(DbAlloc(uint32_t(sizeof(SlotPool) + grown * pool->slot_stride)));
    if (larger == nullptr) return -1;
    std::memcpy(larger, pool, old_bytes);
    int16_t first_new = pool->capacity;
    DbFree(pool);
    larger->capacity = int16_t(grown);
    // first_free needs no change: with 5 slots and a step of 5 it already holds 5, the first of
    // the new slots 5 to 9.
    ChainFree(larger, first_new);
    *pool_ref = pool = larger;
  }
  int16_t s = pool->first_free;
  SlotLinks* links = LinksOf(pool, s);
  pool->first_free = links->down;
  std::memset(reinterpret_cast<uint8_t*>(links) + sizeof(SlotLinks), 0,
              size_t(pool->slot_stride) - sizeof(SlotLinks));
  links->down = -1;
  links->up = -1;
  if (below >= 0) SlotLink(pool_ref, below, s, false);
  return s;
}

int16_t SlotRelease(SlotPool** pool_ref, int16_t slot) {
  SlotPool* pool = *pool_ref;
  if (!ValidSlot(pool, slot)) {
    DbError(735, {"free_blk"});
    return -2;
  }
  // Unlinking comes first, because the down link is about to be reused for the free chain.
  int16_t neighbour = SlotUnlink(pool_ref, slot);
  LinksOf(pool, slot)->down = pool->first_free;
  pool->first_free = slot;
  return neighbour;
}

int16_t SlotLink(SlotPool** pool_ref, int16_t a, int16_t b, bool above) {
  SlotPool* pool = *pool_ref;
  if (a == b || !ValidSlot(pool, b)) return b;
  SlotLinks* lb = LinksOf(pool, b);
  lb->up = a;
  if (!ValidSlot(pool, a)) {
    lb->up = -1;
    lb->down = -1;
    return b;
  }
  SlotLinks* la = LinksOf(pool, a);
  lb->down = la->down;
  la->down = b;
  if (ValidSlot(pool, lb->down)) LinksOf(pool, lb->down)->up = b;
  // To put b above a, b has gone in below and the two now change places: X, a, b, Y becomes X, b,
  // Y and then X, b, a, Y.
  if (above) {
    SlotUnlink(pool_ref, a);
    SlotLink(pool_ref, b, a, false);
  }
  return b;
}

int16_t SlotUnlink(SlotPool** pool_ref, int16_t slot) {
  SlotPool* pool = *pool_ref;
  if (!ValidSlot(pool, slot)) return -1;
  SlotLinks* links = LinksOf(pool, slot);
  int16_t down = links->down, up = links->up;
  if (ValidSlot(pool, down)) LinksOf(pool, down)->up = up;
  if (ValidSlot(pool, up)) LinksOf(pool, up)->down = down;
  links->down = -1;
  links->up = -1;
  // Taking out the head of a list thus returns the new head, and taking out a lone slot returns
  // -1.
  return up >= 0 ? up : down;
}

}  // namespace kelm::db
