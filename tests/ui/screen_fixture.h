// A screen test bench: screen bodies built in memory, a small variable
// table, keys from a headless key script and the message windows captured.
#ifndef KELM_TESTS_UI_SCREEN_FIXTURE_H_
#define KELM_TESTS_UI_SCREEN_FIXTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/core.h"
#include "ui/screens.h"

namespace kelm::ui::test {

using Bytes = std::vector<uint8_t>;

// Variables of the bench: numbers 0-3, strings 4-7, a number array of 5
// (8) and a string array of 5 (9).
enum BenchVariable : uint16_t { kNum0 = 0, kNum1, kNum2, kNum3, kStr0, kStr1, kStr2, kStr3, kNumArray, kStrArray };

// Field code: the target's code, ended by the zero opcode.
Bytes NumVar(uint16_t var);
Bytes StrVar(uint16_t var);
Bytes NumElement(uint16_t var, uint8_t index);
Bytes StrElement(uint16_t var, uint8_t index);

FieldRecord Record(uint8_t kind, int column, int row, int width, int height = 1, uint16_t flags = 0,
                   uint8_t decimals = 0, uint8_t highlight = 0x70, uint8_t normal = 0x07);

// A screen body: body header, run-length picture and field records.
struct BodyBuilder {
  int column = 0, row = 0;
  std::vector<std::string> rows;    // characters; shorter rows are filled with blanks
  uint8_t attribute = 0x07;         // every picture cell
  uint8_t blink = 0;
  int field_count = -1;             // -1: the number of fields added
  Bytes fields;

  BodyBuilder& Field(const FieldRecord& record, const Bytes& code = {}, const std::vector<std::string>& choices = {});
  Bytes Build() const;
};
// One pass of run-length data for a row of values.
Bytes EncodeRow(const Bytes& values);

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Keys typed by the person from now on (key script syntax).
  void Keys(const std::string& script);
  // Decodes the body into the back buffer with an empty field table.
  bool Load(const Bytes& body, int column = -1, int row = -1);
  // The characters of `length` cells from (column, row) of a buffer.
  static std::string Text(const uint8_t* buffer, int column, int row, int length);
  static uint8_t Attr(const uint8_t* buffer, int column, int row);

  double& Num(uint16_t var) { return numbers_[var]; }
  char* Str(uint16_t var) { return strings_[var - kStr0]; }
  double& NumAt(int i) { return array_numbers_[i]; }
  const char* StrAt(int i) { return string_cells_[i] ? string_cells_[i] : ""; }

  std::vector<std::string> messages;   // message windows shown

 private:
  core::VarDesc table_[10] = {};
  double numbers_[4] = {};
  char strings_[4][core::kStringSize] = {};
  double array_numbers_[5] = {};
  char* string_cells_[5] = {};
};

}  // namespace kelm::ui::test

#endif  // KELM_TESTS_UI_SCREEN_FIXTURE_H_
