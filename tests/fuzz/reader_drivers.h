// What is done with an input once a reader has accepted it: the same work
// for the seeded mutation tests and the coverage-guided targets in fuzz/.
//
// The engine's answers are dropped ((void)): any of them may fail on such
// input, and what counts is that none reads or writes out of bounds,
// loops or crashes.
#ifndef KELM_TESTS_FUZZ_READER_DRIVERS_H_
#define KELM_TESTS_FUZZ_READER_DRIVERS_H_

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "core/core_internal.h"
#include "db/ndx.h"
#include "db/ndx_check.h"
#include "ui/screens.h"
#include "ui/video.h"

namespace kelm::test {

// Reads every field of the current record the ways a program can.
inline void ReadFields() {
  int16_t count = db::DbfFieldCount();
  for (int16_t f = 0; f <= count + 1; ++f) {
    db::FieldRef field = db::DbfFieldByNumber(f);
    if (field == db::kNoField) continue;
    (void)db::DbfFieldText(field);
    (void)db::DbfFieldNumber(field);
    (void)db::DbfFieldIsTrue(field);
    (void)db::DbfFieldWidth(field);
    (void)db::DbfFieldPtr(field);
  }
  (void)db::DbfDeleted();
}

// Walks the current area forwards and backwards in its current order, at
// most `limit` steps each way (a damaged file may hold a huge count).
inline void WalkArea(int limit) {
  if (db::DbfTop() == 0) {
    for (int step = 0; step < limit; ++step) {
      ReadFields();
      if (db::DbfSkip(1) != 0) break;
    }
  }
  if (db::DbfBottom() == 0) {
    for (int step = 0; step < limit; ++step) {
      ReadFields();
      if (db::DbfSkip(-1) != 0) break;
    }
  }
  (void)db::DbfSkip(1000000);
  (void)db::DbfSkip(-1000000);
}

// Stores into the named field the value of the kind its type takes (a
// damaged descriptor may have given any field any type).
inline void PutField(const char* name, const char* text, double number) {
  db::FieldRef field = db::DbfFieldFind(name);
  const char type = db::DbfFieldType(field);
  (void)db::DbfFieldPut(field, type == 'N' || type == 'F' ? static_cast<const void*>(&number) : text);
}

// Changes records at both ends and the middle, appends some, deletes and
// recalls: each updates every open index of the area.
inline void WriteArea() {
  const int32_t count = db::DbfRecCount();
  for (int32_t n : {int32_t(1), count / 2, count, count + 1}) {
    if (db::DbfGo(n) != 0) continue;
    PutField("NAME", "ZZ NEW", 1e15);
    PutField("AMOUNT", "-1e9", -1e9);
    PutField("BORN", "20260229", 2461100);
    (void)db::DbfWrite(n);
  }
  // More keys than a block holds, spread over the key order: leaves split.
  for (int i = 0; i < 24; ++i) {
    char name[16], born[16];
    std::snprintf(name, sizeof(name), "P%03d", (i * 53) % 150);
    std::snprintf(born, sizeof(born), "19%02d0101", 10 + i);
    std::memset(db::DbfRecordBuffer(), ' ', size_t(db::DbfRecordLength()));
    PutField("NAME", name, i);
    PutField("AMOUNT", name + 1, i * 40.0 - 300);
    PutField("BORN", born, 2420000 + i * 1000);
    (void)db::DbfWrite(0);
  }
  (void)db::DbfDelete(1);
  (void)db::DbfRecall(1);
}

// Everything a program does with an open data file; packing only when the
// count is small (opening makes a file as long as its header count says, so
// a damaged count may leave millions of blank records to read).
inline void ExerciseDataFile(int limit, bool write, bool pack) {
  const int32_t count = db::DbfRecCount();
  for (int32_t n : {-1, 0, 1, count, count + 1, INT32_MAX}) {
    if (db::DbfGo(n) == 0) ReadFields();
  }
  WalkArea(limit);
  (void)db::DbfFieldFind("AMOUNT");
  (void)db::DbfFieldFind("");
  if (write) WriteArea();
  if (pack && db::DbfRecCount() <= limit) (void)db::DbfPack();
}

// Everything a program does through an open index n of the current area:
// walks, searches and seeks by a key of the index's kind, changes, and now
// and then a rebuild.
inline void ExerciseIndex(int16_t n, int limit, bool write, bool rebuild) {
  WalkArea(limit);
  const double number = 100.0, day = 2430000.0;
  const char kind = db::NdxKeyType(n);
  const bool text = kind == 'C';
  const void* search = text ? static_cast<const void*>("P07") : kind == 'D' ? &day : &number;
  const void* seek = text ? static_cast<const void*>("P1")
                          : kind == 'D' ? static_cast<const void*>("19450101") : &number;
  (void)db::NdxSearch(n, search);
  (void)db::DbfSeek(seek);
  (void)db::NdxCurrentEntry(n);
  (void)db::NdxCurrentRecord(n);
  if (write) WriteArea();
  if (rebuild) (void)db::NdxRebuild(n);
  (void)db::NdxFlush(n);
}

// Slots on the free chain of a pool (bounded by its capacity): with every
// file closed, all slots must be back, or a long run would run out of them.
inline int FreeSlots(db::SlotPool* pool) {
  int count = 0;
  for (int16_t s = pool->first_free; s >= 0 && s < pool->capacity && count <= pool->capacity;
       s = db::LinksOf(pool, s)->down)
    ++count;
  return count;
}

// Runs the tree checker on index_name against the open area.
inline void CheckIndex(const char* index_name, int16_t area) {
  db::NdxCheckResult result;
  (void)db::CheckIndexFile(index_name, area, [](const char*, void*) {}, nullptr, &result);
}

// Empties every value stack, references too: a reference left by the code
// of one image would name a variable of a table since released.
inline void EmptyValueStacks() {
  core::ClearValueStacks();
  while (core::GetStackDepths().refs > 0) core::PopRef();
}

// Takes every value off the stacks by its type tag; false when that leaves
// any stack deep (the tags and the values disagree).
inline bool TagsInStep() {
  for (int pops = core::GetStackDepths().types; pops > 0; --pops) {
    if (core::PeekType() == core::kTagString) {
      core::PopString();
    } else {
      core::PopNumber();
    }
  }
  const core::StackDepths left = core::GetStackDepths();
  return left.types == 0 && left.numbers == 0 && left.strings == 0;
}

// Draws every screen of the loaded image with its fields, at its own place
// and moved; returns how many were shown. The variables must have storage.
inline int DrawEveryScreen() {
  EmptyValueStacks();
  int drawn = 0;
  for (uint16_t n = 0; n <= core::ScreenCount + 1; ++n) {
    ui::SetDrawTarget(ui::BackBuffer);
    ui::ClearFields();
    if (ui::LoadScreen(n, n % 2 ? -1 : 3, n % 2 ? -1 : 2) != nullptr) {
      ++drawn;
      ui::DrawFields(nullptr, false);
    }
  }
  ui::ClearFields();
  return drawn;
}

}  // namespace kelm::test

#endif  // KELM_TESTS_FUZZ_READER_DRIVERS_H_
