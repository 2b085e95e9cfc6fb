// The screen test bench: body encoding, the variable table and the keyboard.
#include "screen_fixture.h"

#include <cstring>

#include "core/core_internal.h"
#include "platform/console_internal.h"
#include "support/script_console.h"
#include "ui/keyboard.h"
#include "ui/ui_state.h"
#include "ui/video.h"

namespace kelm::ui::test {
namespace {

// The sink is a plain function without a context argument, so it finds the running test's messages
// through this pointer, which is null between tests.
std::vector<std::string>* captured = nullptr;
void Capture(const char* text, uint8_t) {
  if (captured != nullptr) captured->push_back(text);
}

Bytes VarCode(uint8_t op, uint16_t var) { return {op, uint8_t(var), uint8_t(var >> 8), 0}; }

}  // namespace

Bytes NumVar(uint16_t var) { return VarCode(23, var); }
Bytes StrVar(uint16_t var) { return VarCode(24, var); }
// The index is pushed before the array is named. It is a single byte, so 255 is the highest.
Bytes NumElement(uint16_t var, uint8_t index) { return {28, index, 25, uint8_t(var), uint8_t(var >> 8), 0}; }
Bytes StrElement(uint16_t var, uint8_t index) { return {28, index, 26, uint8_t(var), uint8_t(var >> 8), 0}; }

FieldRecord Record(uint8_t kind, int column, int row, int width, int height, uint16_t flags, uint8_t decimals,
                   uint8_t highlight, uint8_t normal) {
  // Width and height are stored less one: a width of 10 becomes 9, and 0 would wrap to 255.
  return FieldRecord{uint8_t(column), uint8_t(row), uint8_t(width - 1), uint8_t(height - 1), decimals, kind,
                     highlight,       normal,       flags};
}

BodyBuilder& BodyBuilder::Field(const FieldRecord& record, const Bytes& code, const std::vector<std::string>& choices) {
  const auto* raw = reinterpret_cast<const uint8_t*>(&record);
  fields.insert(fields.end(), raw, raw + sizeof record);
  if (record.kind == kMenuItemField) return *this;
  fields.push_back(uint8_t(code.size()));
  fields.push_back(uint8_t(code.size() >> 8));
  fields.insert(fields.end(), code.begin(), code.end());
  if (record.kind == kChoiceField) {
    for (const std::string& text : choices) {
      fields.insert(fields.end(), text.begin(), text.end());
      fields.push_back(0);
    }
    // An empty string ends the list, so a choice cannot itself be empty. Red, Green and Blue take
    // 16 bytes with their zeros and this one.
    fields.push_back(0);
  }
  return *this;
}

Bytes EncodeRow(const Bytes& values) {
  Bytes out;
  for (size_t i = 0; i < values.size();) {
    size_t run = 1;
    while (i + run < values.size() && values[i + run] == values[i] && run < 127) ++run;
    // Count bytes run from 0x81 to 0xFF, so a single value up to 0x80 can stand for itself. A lone
    // 0x90 becomes 0x81 0x90, and 200 blanks become 0xFF 0x20 0xC9 0x20, runs of 127 and 73.
    if (run == 1 && values[i] <= 0x80) {
      out.push_back(values[i]);
    } else {
      out.push_back(uint8_t(0x80 + run));
      out.push_back(values[i]);
    }
    i += run;
  }
  return out;
}

Bytes BodyBuilder::Build() const {
  // Starting from 1 keeps the width less one from wrapping when there are no rows or just empty
  // ones.
  size_t longest = 1;
  for (const std::string& text : rows) longest = text.size() > longest ? text.size() : longest;
  const int w = int(longest);
  const int h = rows.empty() ? 1 : int(rows.size());
  int count = field_count;
  // A count set by the test is written as it is, even if it differs from the fields; a negative
  // one is replaced by walking them.
  if (count < 0) {
    count = 0;
    for (size_t at = 0; at < fields.size();) {
      FieldRecord r;
      // Copied out because records follow code of varying length and may lie unaligned.
      std::memcpy(&r, fields.data() + at, sizeof r);
      at += sizeof r;
      ++count;
      if (r.kind == kMenuItemField) continue;
      const size_t length = fields[at] | (fields[at + 1] << 8);
      at += 2 + length;
      if (r.kind == kChoiceField) {
        while (fields[at] != 0) at += std::strlen(reinterpret_cast<const char*>(&fields[at])) + 1;
        ++at;
      }
    }
  }
  Bytes body = {1, uint8_t(column), uint8_t(row), uint8_t(w - 1), uint8_t(h - 1), uint8_t(count), uint8_t(count >> 8),
                blink, 0, 0, 0, 0, 0, 0, 0, 0};
  // The texts of all rows come first, then their attributes, then the fields. Each row is encoded
  // by itself, so no run crosses a row's end.
  for (int y = 0; y < h; ++y) {
    std::string text = rows.empty() ? std::string() : rows[y];
    text.resize(longest, ' ');
    const Bytes row_bytes = EncodeRow(Bytes(text.begin(), text.end()));
    body.insert(body.end(), row_bytes.begin(), row_bytes.end());
  }
  for (int y = 0; y < h; ++y) {
    const Bytes row_bytes = EncodeRow(Bytes(size_t(w), attribute));
    body.insert(body.end(), row_bytes.begin(), row_bytes.end());
  }
  body.insert(body.end(), fields.begin(), fields.end());
  return body;
}

void ScreenTest::SetUp() {
  platform::ResetMemory();
  platform::ClearTypeAhead();
  InitVideo();
  // The field table is kept from test to test, so it is set up just once.
  if (FieldTable == nullptr) InitScreens();
  core::ResetCoreState();
  ResetUiState();
  captured = &messages;
  core::MessageSinkForTests = Capture;
  core::InstallEngineHost();
  for (int i = 0; i < 4; ++i) {
    table_[i] = core::VarDesc{core::kVarNumber, 0, 0, 0, 0, 0, &numbers_[i]};
    table_[kStr0 + i] = core::VarDesc{core::kVarString, 0, 0, 0, 0, 0, strings_[i]};
  }
  table_[kNumArray] = core::VarDesc{core::kVarNumberArray, 5, 0, 0, 0, 0, array_numbers_};
  table_[kStrArray] = core::VarDesc{core::kVarStringArray, 5, 0, 0, 0, 0, string_cells_};
  // The descriptors point into members of this fixture, hence TearDown has to drop the table. The
  // ten slots are four numbers, four strings and two arrays.
  core::VariableTable = table_;
  core::VariableCount = 10;
}

void ScreenTest::TearDown() {
  ClearFields();
  FieldCount = 0;
  core::MessageSinkForTests = nullptr;
  captured = nullptr;
  core::VariableTable = nullptr;
  core::VariableCount = 0;
  platform::InstallConsole(platform::ConsoleKind::kNone, nullptr);
}

void ScreenTest::Keys(const std::string& script) {
  // Keys left from an earlier script must not come ahead of the new one.
  platform::ClearTypeAhead();
  kelm::test::InstallScriptConsole(script);
}

bool ScreenTest::Load(const Bytes& body, int column, int row) {
  SetDrawTarget(BackBuffer);
  ClearFields();
  FieldCount = 0;
  return DecodeScreenBody(body.data(), uint32_t(body.size()), column, row);
}

std::string ScreenTest::Text(const uint8_t* buffer, int column, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += char(buffer[CellOffset(column + i, row)]);
  return text;
}

// A cell is a character byte followed by its attribute byte, hence the + 1.
uint8_t ScreenTest::Attr(const uint8_t* buffer, int column, int row) { return buffer[CellOffset(column, row) + 1]; }

}  // namespace kelm::ui::test
