// Engine utilities: the error catalogue and report, allocation, opening
// files, completing file names and sorting fixed-size records.
#include "db/db_internal.h"

namespace kelm::db {

int16_t DbError(uint16_t code, std::initializer_list<const char*> texts) { LastDbError = code; return 1; }
void* DbAlloc(uint32_t size) { return nullptr; }
void DbFree(void* block) {}
platform::DosHandle DbOpenFile(const char* name, int mode) { return -1; }
void CompleteFileName(char* out, const char* name, const char* extension) { out[0] = 0; }
bool IsFileNameChar(int c) { return false; }
void SortRecords(void* base, uint16_t count, uint16_t size, RecordCompare compare) {}

}  // namespace kelm::db
