// The index side of writing, closing and rebuilding a work area.
#include "db/area_indexes.h"

namespace kelm::db {

int16_t CloseAreaIndexes(WorkArea& area) { return 0; }
int16_t UnlockAreaIndexes() { return 0; }
int16_t RebuildAreaIndexes() { return 0; }
int16_t CheckUniqueKeys(WorkArea& area, int32_t n) { return 0; }
int16_t UpdateIndexKeys(WorkArea& area, int32_t n, bool append) { return 0; }

int16_t IndexSlotSize() { return 512; }
int16_t BlockSlotSize() { return 524; }
int16_t IndexEnd(WorkArea& area, bool bottom) { return -1; }
int16_t IndexSkip(WorkArea& area, int32_t n) { return -1; }
int16_t IndexSeek(WorkArea& area, const void* value) { return -1; }

}  // namespace kelm::db
