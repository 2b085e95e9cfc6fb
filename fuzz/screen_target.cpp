// Coverage-guided target: any bytes as the body of a screen record (body
// header, picture, colours, fields and their code), decoded and drawn with
// its fields over a small variable table, at its own place and moved.
#include <cstdint>

#include "core/core.h"
#include "target_support.h"
#include "ui/screens.h"
#include "ui/video.h"

namespace {

// Variables 0-3 numbers, 4-7 strings, 8 a number array, 9 a string array,
// as the fields' code may name them.
void SetVariables() {
  using namespace kelm;
  static core::VarDesc table[10];
  static double numbers[4];
  static char strings[4][core::kStringSize];
  static double number_cells[5];
  static char* string_cells[5];
  for (int i = 0; i < 4; ++i) {
    table[i] = core::VarDesc{core::kVarNumber, 0, 0, 0, 0, 0, &numbers[i]};
    table[4 + i] = core::VarDesc{core::kVarString, 0, 0, 0, 0, 0, strings[i]};
  }
  table[8] = core::VarDesc{core::kVarNumberArray, 5, 0, 0, 0, 0, number_cells};
  table[9] = core::VarDesc{core::kVarStringArray, 5, 0, 0, 0, 0, string_cells};
  core::VariableTable = table;
  core::VariableCount = 10;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelm;
  if (fuzz::MayCallQuit(data, size)) return 0;
  fuzz::StartRunTime();
  fuzz::TypeKeysForInput();
  SetVariables();
  for (int place = 0; place < 2; ++place) {
    ui::SetDrawTarget(ui::BackBuffer);
    ui::ClearFields();
    if (ui::DecodeScreenBody(data, uint32_t(size), place == 0 ? -1 : 70, place == 0 ? -1 : 20))
      ui::DrawFields(nullptr, false);
  }
  ui::ClearFields();
  return 0;
}
