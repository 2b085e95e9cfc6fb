// Coverage-guided target: any file as a data file, opened, walked, read,
// changed and packed; every fourth one with an index on its first field,
// built from its records, kept through the changes and the pack, then walked,
// searched and checked.
//
// The engine's answers are dropped ((void)): any of them may fail on such
// input, and what counts is that none reads or writes out of bounds,
// loops or crashes.
#include <cstdint>
#include <cstring>

#include "db/db_internal.h"
#include "db/ndx.h"
#include "fuzz/reader_drivers.h"
#include "target_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelm;
  fuzz::StartRunTime();
  static const std::string path = fuzz::OnDriveC("PEOPLE.DBF");
  static unsigned runs = 0;
  fuzz::WriteHostFile(path, data, size);
  if (db::DbfOpen("PEOPLE") >= 0) {
    int16_t n = -1;
    const db::FieldDesc* first = db::DbfFieldName(db::DbfFieldByNumber(1));
    if (++runs % 4 == 0 && first != nullptr) {
      char expression[sizeof first->name + 1] = {};
      std::memcpy(expression, first->name, sizeof first->name);
      n = db::NdxCreate("X", expression, runs % 8 == 0, false);
    }
    test::ExerciseDataFile(200, true, true);
    if (n >= 0 && db::Ndx(n) != nullptr) {
      test::ExerciseIndex(n, 200, false, false);
      test::CheckIndex("X.NDX", db::CurrentArea());
    }
  }
  (void)db::DbfCloseAll();
  return 0;
}
