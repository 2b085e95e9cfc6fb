// Work areas: engine start, selection, the list of open areas, and moving
// through the records in natural or index order.
#include "db/db_internal.h"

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

int16_t DbEngineInit(uint16_t areas, uint16_t indexes, uint16_t blocks, uint16_t buffer_size) { return -1; }
bool AreaIsOpen(int16_t area) { return false; }
int16_t SelectArea(int16_t area) { return CurrentAreaNumber; }
int16_t CurrentArea() { return CurrentAreaNumber; }
WorkArea* Area(int16_t n) { return nullptr; }
WorkArea* CurrentWorkArea() { return nullptr; }
int16_t FirstOpenArea() { return OpenAreaList; }
int16_t NextOpenArea(int16_t area) { return -1; }
int16_t FindOpenDbf(const char* name) { return -1; }
int16_t DbfTop() { return -1; }
int16_t DbfBottom() { return -1; }
int16_t DbfSkip(int32_t n) { return -1; }
int16_t DbfSeek(const void* value) { return -1; }

}  // namespace kelm::db
