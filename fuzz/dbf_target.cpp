// Coverage-guided target: any file as a data file, opened, walked, read,
// changed and packed.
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
  db::DbfCloseAll();
  return 0;
}
