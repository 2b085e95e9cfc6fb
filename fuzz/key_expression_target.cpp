// Coverage-guided target: any text as the key expression of an index,
// compiled for a data file with a field of every kind and evaluated.
//
// The engine's answers are dropped ((void)): any of them may fail on such
// input, and what counts is that none reads or writes out of bounds,
// loops or crashes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "db/db_internal.h"
#include "keyexpr/keyexpr.h"
#include "target_support.h"

namespace {

// A data file with a field of every kind and three records, open in area 0.
void OpenKeysFile() {
  using namespace kelm;
  static bool made = false;
  if (made) {
    if (db::CurrentArea() < 0) (void)db::DbfOpen("KEYS");
    return;
  }
  made = true;
  db::FieldSpec fields[4] = {};
  const char* names[] = {"NAME", "AMOUNT", "BORN", "OK"};
  const char types[] = {'C', 'N', 'D', 'L'};
  const int16_t widths[] = {60, 19, 8, 1};
  for (int f = 0; f < 4; ++f) {
    std::strcpy(fields[f].name, names[f]);
    fields[f].type = types[f];
    fields[f].width = widths[f];
  }
  fields[1].decimals = 4;
  (void)db::DbfCreate("KEYS", 4, fields, false);
  (void)db::DbfOpen("KEYS");
  const char* texts[] = {"", "Ann", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"};
  const char* days[] = {"", "20260229", "17520914"};
  const double amounts[] = {0, -1e15, 123.4567};
  for (int r = 0; r < 3; ++r) {
    std::memset(db::DbfRecordBuffer(), ' ', size_t(db::DbfRecordLength()));
    (void)db::DbfFieldPut(db::DbfFieldFind("NAME"), texts[r]);
    (void)db::DbfFieldPut(db::DbfFieldFind("AMOUNT"), &amounts[r]);
    (void)db::DbfFieldPut(db::DbfFieldFind("BORN"), days[r]);
    (void)db::DbfFieldPut(db::DbfFieldFind("OK"), r % 2 ? "T" : "?");
    (void)db::DbfWrite(0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelm;
  // Stored expressions are zero-terminated within 256 bytes.
  if (size > 256) return 0;
  fuzz::StartRunTime();
  const std::string text(reinterpret_cast<const char*>(data), size);
  OpenKeysFile();
  uint8_t* code = nullptr;
  int16_t length = keyexpr::ParseKeyExpression(text.c_str(), &code);
  if (length >= 0 && code != nullptr) {
    for (int32_t record = 1; record <= 3; ++record) {
      (void)db::DbfGo(record);
      (void)keyexpr::EvaluateKeyExpression(code, length);
    }
    db::DbFree(code);
  }
  return 0;
}
