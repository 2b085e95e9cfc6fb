// Data files: create, open, close, record read and write, delete, recall,
// pack, range removal and the record count.
#include "db/db_internal.h"

namespace kelm::db {

int32_t HeaderCount(const WorkArea& area) { return 0; }
int16_t HeaderLength(const WorkArea& area) { return 0; }
int16_t DbfCreate(const char* name, uint16_t field_count, const FieldSpec* specs, bool safety) { return -1; }
int16_t DbfOpen(const char* name) { return -1; }
int16_t DbfClose() { return -1; }
int16_t DbfCloseAll() { return 0; }
int16_t DbfGo(int32_t n) { return -1; }
int16_t DbfWrite(int32_t n) { return -1; }
int16_t DbfDelete(int32_t n) { return -1; }
int16_t DbfRecall(int32_t n) { return -1; }
int16_t DbfDeleted() { return -1; }
int32_t DbfRecCount() { return -1; }
int32_t DbfRecNo() { return 0; }
uint8_t* DbfRecordBuffer() { return nullptr; }
int32_t DbfRecordLength() { return -1; }
int16_t DbfPack() { return -1; }
int16_t DbfRemoveRange(int32_t first, int32_t last) { return -1; }
int16_t DbfSetCount(int16_t area, int32_t count) { return -1; }
int32_t AreaRecCount(const WorkArea& area) { return 0; }
int32_t DbfReadAt(const WorkArea& area, uint32_t offset, void* buffer, uint32_t length) { return -1; }
bool DbfReadRecord(const WorkArea& area, int32_t n, uint8_t* buffer) { return false; }

}  // namespace kelm::db
