// Coverage-guided target: any file as a data file, opened, walked, read,
// changed and packed.
//
// The engine's answers are dropped ((void)): any of them may fail on such
// input, and what counts is that none reads or writes out of bounds,
// loops or crashes.
#include <cstdint>

#include "db/db_internal.h"
#include "fuzz/reader_drivers.h"
#include "target_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelm;
  fuzz::StartRunTime();
  static const std::string path = fuzz::OnDriveC("PEOPLE.DBF");
  fuzz::WriteHostFile(path, data, size);
  if (db::DbfOpen("PEOPLE") >= 0) test::ExerciseDataFile(200, true, true);
  (void)db::DbfCloseAll();
  return 0;
}
