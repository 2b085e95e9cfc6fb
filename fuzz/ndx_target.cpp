// Coverage-guided target: any file as an index of a sound data file, opened,
// walked, searched, changed, rebuilt now and then, and checked; every other
// input beside a sound index of another key, which takes its blocks from the
// same pool and is changed with it.
//
// The engine's answers are dropped ((void)): any of them may fail on such
// input, and what counts is that none reads or writes out of bounds,
// loops or crashes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "db/db_internal.h"
#include "db/ndx.h"
#include "fuzz/reader_drivers.h"
#include "target_support.h"

namespace {

// PEOPLE.DBF with 150 records and a field of each kind an index may use.
std::vector<uint8_t> MakePeople() {
  using namespace kelm;
  db::FieldSpec fields[3] = {};
  std::strcpy(fields[0].name, "NAME");
  fields[0].type = 'C';
  fields[0].width = 10;
  std::strcpy(fields[1].name, "AMOUNT");
  fields[1].type = 'N';
  fields[1].width = 10;
  fields[1].decimals = 2;
  std::strcpy(fields[2].name, "BORN");
  fields[2].type = 'D';
  fields[2].width = 8;
  (void)db::DbfCreate("PEOPLE", 3, fields, false);
  (void)db::DbfOpen("PEOPLE");
  for (int i = 1; i <= 150; ++i) {
    char name[16], born[16];
    std::snprintf(name, sizeof(name), "P%03d", (i * 37) % 150);
    std::snprintf(born, sizeof(born), "19%02d%02d%02d", 30 + i % 70, 1 + i % 12, 1 + i % 28);
    const double amount = i * 12.5 - 300;
    std::memset(db::DbfRecordBuffer(), ' ', size_t(db::DbfRecordLength()));
    (void)db::DbfFieldPut(db::DbfFieldFind("NAME"), name);
    (void)db::DbfFieldPut(db::DbfFieldFind("AMOUNT"), &amount);
    (void)db::DbfFieldPut(db::DbfFieldFind("BORN"), born);
    (void)db::DbfWrite(0);
  }
  (void)db::DbfCloseAll();
  FILE* file = std::fopen(kelm::fuzz::OnDriveC("PEOPLE.DBF").c_str(), "rb");
  std::vector<uint8_t> bytes;
  for (int c; file != nullptr && (c = std::fgetc(file)) != EOF;) bytes.push_back(uint8_t(c));
  if (file != nullptr) std::fclose(file);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelm;
  fuzz::StartRunTime();
  static const std::vector<uint8_t> people = MakePeople();
  static const std::string dbf = fuzz::OnDriveC("PEOPLE.DBF");
  static const std::string ndx = fuzz::OnDriveC("X.NDX");
  static unsigned runs = 0;
  ++runs;
  fuzz::WriteHostFile(dbf, people.data(), people.size());
  fuzz::WriteHostFile(ndx, data, size);
  const bool beside = runs % 2 == 1;
  if (db::DbfOpen("PEOPLE") >= 0) {
    if (beside) (void)db::NdxCreate("SOUND", "AMOUNT", false, false);
    int16_t n = db::NdxOpen("X");
    if (n >= 0) test::ExerciseIndex(n, 200, runs % 4 < 2, runs % 32 < 2);
  }
  (void)db::DbfCloseAll();
  // Slots kept after closing would make a long run end for want of them.
  if (test::FreeSlots(db::BlockPool) != db::BlockPool->capacity ||
      test::FreeSlots(db::IndexPool) != db::IndexPool->capacity)
    __builtin_trap();
  if (db::DbfOpen("PEOPLE") >= 0) {
    test::CheckIndex("X.NDX", db::CurrentArea());
    if (beside) test::CheckIndex("SOUND.NDX", db::CurrentArea());
  }
  (void)db::DbfCloseAll();
  return 0;
}
