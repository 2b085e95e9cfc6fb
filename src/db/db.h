// Database engine: data files, fields, index files, work areas, navigation
// and locks. Work areas and indexes are numbered from 0 here; the language
// counts them from 1. Status codes: 0 success, -1 failure already shown,
// -2 busy lock or duplicate key, 1 and 3 outcomes (no record, end).
#ifndef KELM_DB_DB_H_
#define KELM_DB_DB_H_

#include <cstdint>

namespace kelm::db {

int16_t DbEngineInit(uint16_t areas, uint16_t indexes, uint16_t blocks, uint16_t buffer_size);
bool AreaIsOpen(int16_t area);
// Makes the area current when it is open; returns the area current before.
int16_t SelectArea(int16_t area);
int16_t CurrentArea();   // -1 when none
int16_t DbfCloseAll();

}  // namespace kelm::db

#endif  // KELM_DB_DB_H_
