// Database engine: data files, fields, index files, work areas, navigation
// and locks. Work areas and indexes are numbered from 0 here; the language
// counts them from 1. Status codes: 0 success, -1 failure already shown,
// -2 busy lock or duplicate key, 1 and 3 outcomes (no record, end).
#ifndef KELM_DB_DB_H_
#define KELM_DB_DB_H_

#include <cstdint>

namespace kelm::db {

[[nodiscard]] int16_t DbEngineInit(uint16_t areas, uint16_t indexes, uint16_t blocks, uint16_t buffer_size);
[[nodiscard]] bool AreaIsOpen(int16_t area);
// Makes the area current when it is open; returns the area current before.
int16_t SelectArea(int16_t area);
[[nodiscard]] int16_t CurrentArea();   // -1 when none
// Closes every open area, going on past one that fails: 0, or -1.
[[nodiscard]] int16_t DbfCloseAll();

// What the engine asks of the program it runs in: memory, the user's view
// of an error, and the end of the program. The program installs its table
// before it starts the engine; until then (and after installing null) the
// C heap serves, an error is one line on standard error and the end is
// exit().
struct EngineHost {
  // A zero-filled block of `size` bytes (never 0), or null when there is
  // no memory: the engine decides what that means.
  void* (*allocate)(uint32_t size);
  void (*release)(void* block);   // a block from allocate; never null
  // An engine error: its code (700-736), the message composed ("Error: ..."),
  // and the host file and reason behind a failed file operation (null for
  // none). The engine has set LastDbError; the call returns to the engine.
  void (*report_error)(uint16_t code, const char* message, const char* host_detail);
  // Ends the program with `status` after an error the engine cannot go on
  // from (733-735); it does not return (should it, the engine calls exit).
  void (*end_program)(int status);
};
void SetEngineHost(const EngineHost* host);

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
