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
// Closes every open area, going on past one that fails: 0, or -1.
int16_t DbfCloseAll();

// What a person sees and does while a lock is awaited, installed by the
// run-time (without hooks a wait is silent and ends only by the limit).
struct LockWaitHooks {
  void (*show)(const char* text);   // puts up the text, about a second into a wait
  void (*hide)();                   // takes it down when the wait ends
  bool (*escaped)();                // true when Esc was pressed: the wait is given up
  void (*warn)(const char* text);   // says, once, that a folder cannot be shared safely
};
void SetLockWaitHooks(const LockWaitHooks* hooks);
// Seconds after which a lock wait is given up as Esc does; 0 waits without limit.
void SetLockWaitLimit(uint32_t seconds);
// A single-user run takes no locks at all, and so also writes files whose
// folder cannot lock.
void SetSingleUser(bool single);

}  // namespace kelm::db

#endif  // KELM_DB_DB_H_
