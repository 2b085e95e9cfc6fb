// Work areas: engine start, selection, the list of open areas, and moving
// through the records in natural or index order.
#include <cstdint>
#include <cstring>
#include <string>

#include "db/area_indexes.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "platform/dos.h"

namespace kelm::db {

SlotPool* AreaPool = nullptr;
SlotPool* IndexPool = nullptr;
SlotPool* BlockPool = nullptr;
int16_t CurrentAreaNumber = -1;
int16_t OpenAreaList = -1;
uint16_t LastDbError = 0;
uint8_t* ExpressionBuffer = nullptr;
uint8_t* ExpressionBufferEnd = nullptr;
bool EngineNeedsInit = true;
int CallsOutOfOperation = 0;

namespace {

constexpr int16_t kPoolGrowth = 5;

}  // namespace

int16_t DbEngineInit(uint16_t areas, uint16_t indexes, uint16_t blocks, uint16_t buffer_size) {
  if (!EngineNeedsInit) return -1;
  EngineNeedsInit = false;
  CurrentAreaNumber = -1;
  OpenAreaList = -1;
  LastDbError = 0;
  if (SlotPoolCreate(&AreaPool, int16_t(areas), int16_t(sizeof(WorkArea)), kPoolGrowth) != 0 ||
      SlotPoolCreate(&IndexPool, int16_t(indexes), kNdxSlotSize, kPoolGrowth) != 0 ||
      SlotPoolCreate(&BlockPool, int16_t(blocks), kBlockSlotSize, kPoolGrowth) != 0) {
    return -1;
  }
  ExpressionBuffer = static_cast<uint8_t*>(DbAlloc(buffer_size));
  ExpressionBufferEnd = ExpressionBuffer + buffer_size;
  return 0;
}

// The pointer leads into the pool's block, which moves when the pool grows, so fetch it again
// after a slot has been taken from AreaPool.
WorkArea* Area(int16_t n) {
  if (AreaPool == nullptr || n < 0 || n >= AreaPool->capacity) return nullptr;
  auto* area = static_cast<WorkArea*>(SlotAt(AreaPool, n));
  return area->in_use ? area : nullptr;
}

WorkArea* CurrentWorkArea() { return Area(CurrentAreaNumber); }

int16_t AreaNumberOf(const WorkArea& area) {
  for (int16_t n = FirstOpenArea(); n >= 0; n = NextOpenArea(n)) {
    if (Area(n) == &area) return n;
  }
  return -1;
}

WorkArea* RequireArea(int16_t n) {
  WorkArea* area = Area(n);
  if (area == nullptr) DbError(706);
  return area;
}

WorkArea* RequireArea() { return RequireArea(CurrentAreaNumber); }

bool AreaIsOpen(int16_t area) { return Area(area) != nullptr; }

// An area that is not open leaves the selection as it was; the return value is the earlier area
// either way and does not tell success.
int16_t SelectArea(int16_t area) {
  int16_t before = CurrentAreaNumber;
  if (AreaIsOpen(area)) CurrentAreaNumber = area;
  return before;
}

int16_t CurrentArea() { return CurrentAreaNumber; }

int16_t FirstOpenArea() { return OpenAreaList; }

int16_t NextOpenArea(int16_t area) {
  WorkArea* open = Area(area);
  return open == nullptr ? -1 : open->links.down;
}

int16_t FindOpenDbf(const char* name) {
  char wanted[kCompletedNameSize];
  CompleteFileName(wanted, name, ".DBF");
  size_t length = 0;
  while (length < size_t(kFileNameSize - 1) && wanted[length] != 0 && wanted[length] != ' ') ++length;
  for (int16_t n = FirstOpenArea(); n >= 0; n = NextOpenArea(n)) {
    const char* stored = Area(n)->file_name;
    // The stored name must also end at this length, or X.DBF would match a longer name that begins
    // the same way.
    if (std::memcmp(stored, wanted, length) == 0 && (stored[length] == 0 || stored[length] == ' ')) {
      return n;
    }
  }
  // The same file under another name (C:\X.DBF and X.DBF, or a link inside
  // the drive): a second area on one file would wait for ever on its own
  // record locks.
  for (int16_t n = FirstOpenArea(); n >= 0; n = NextOpenArea(n)) {
    if (platform::DosSameFile(wanted, Area(n)->file_name)) return n;
  }
  return -1;
}

int16_t DbfTop() {
  WorkArea* area = RequireArea();
  if (area == nullptr || !WritePendingRecord(*area)) return -1;   // before the file or an index is read
  if (area->controlling_index >= 0) return IndexEnd(*area, false);
  if (RecordMayExist(*area, 1)) {
    int16_t result = DbfGo(1);
    if (result != 1) return result;
  }
  RunPastEnd(*area);
  return 3;
}

int16_t DbfBottom() {
  WorkArea* area = RequireArea();
  if (area == nullptr || !WritePendingRecord(*area)) return -1;   // before the file or an index is read
  if (area->controlling_index >= 0) return IndexEnd(*area, true);
  int32_t count = RefreshCount(*area);
  if (count > 0) return DbfGo(count);
  RunPastEnd(*area);
  return 3;
}

int16_t DbfSkip(int32_t n) {
  WorkArea* area = RequireArea();
  if (area == nullptr || !WritePendingRecord(*area)) return -1;   // before the file or an index is read
  int16_t result = 0;
  if (area->current_record == 0) {
    result = DbfTop();
  } else if (area->current_record == -1) {
    result = DbfBottom();
    if (n < INT32_MAX) ++n;
  }
  if (result == -1 || result == 3) return result;
  if (n == 0) return 0;
  if (area->controlling_index >= 0) {
    result = IndexSkip(*area, n);
    if (result != 2) return result;
  } else {
    int64_t target = int64_t(area->current_record) + n;
    if (target >= 1 && target <= 0x7FFFFFFF && RecordMayExist(*area, int32_t(target))) {
      result = DbfGo(int32_t(target));
      if (result != 1) return result;   // 1: the file was cut meanwhile, so this is the end
    }
  }
  if (n < 0) {
    result = DbfTop();
    return result == 0 ? 1 : result;
  }
  RunPastEnd(*area);
  return 3;
}

int16_t DbfSeek(const void* value) {
  WorkArea* area = RequireArea();
  if (area == nullptr || !WritePendingRecord(*area)) return -1;   // before the file or an index is read
  if (area->controlling_index < 0 && area->first_index < 0) {
    DbError(718, {area->file_name});
    return -1;
  }
  return IndexSeek(*area, value);
}

}  // namespace kelm::db
