// Slot pools: fixed-size slots in one growing block, chained into lists by
// two links at the start of every slot.
#include "db/db_internal.h"

namespace kelm::db {

int16_t SlotPoolCreate(SlotPool** pool, int16_t count, int16_t size, int16_t step) { return -1; }
int16_t SlotTake(SlotPool** pool, int16_t below) { return -1; }
int16_t SlotRelease(SlotPool** pool, int16_t slot) { return -2; }
int16_t SlotLink(SlotPool** pool, int16_t a, int16_t b, bool above) { return b; }
int16_t SlotUnlink(SlotPool** pool, int16_t slot) { return -1; }

}  // namespace kelm::db
