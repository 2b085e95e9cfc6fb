// Screens: decoding a whole-screen picture from its record and drawing the
// values of a screen full of fields, the work of every screen line.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/core.h"
#include "ui/screens.h"
#include "ui/video.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Run-length codes one row: a run of n equal bytes becomes 0x80 + n and the value, and a lone byte
// up to 0x80 stands as itself. A lone byte above 0x80 would look like a count, so it is written as
// a run of one.
void AppendRow(Bytes* out, const uint8_t* values, int w) {
  for (int i = 0; i < w;) {
    int run = 1;
    while (i + run < w && values[i + run] == values[i] && run < 127) ++run;
    if (run == 1 && values[i] <= 0x80) {
      out->push_back(values[i]);
    } else {
      // The cap of 127 keeps the count in a byte: 0x80 + 127 = 0xFF. A frame row of 80 times 0xCD
      // becomes 0xD0 0xCD.
      out->push_back(uint8_t(0x80 + run));
      out->push_back(values[i]);
    }
    i += run;
  }
}

// An 80x25 picture of framed text and `fields` output fields, alternately a
// number with two decimals and a text, two per row.
Bytes ScreenBody(int fields) {
  Bytes body = {1, 0, 0, 79, 24, uint8_t(fields), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t row[80];
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) row[x] = (y == 0 || y == 24) ? 0xCD : (x % 13 < 6 ? uint8_t('a' + x % 26) : ' ');
    AppendRow(&body, row, 80);
  }
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) row[x] = x < 40 ? 0x1F : 0x70;
    AppendRow(&body, row, 80);
  }
  for (int i = 0; i < fields; ++i) {
    const bool number = i % 2 == 0;
    const uint8_t record[10] = {uint8_t(number ? 2 : 42), uint8_t(1 + i / 2), 29, 0, 2, 1, 0x70, 0x1F, 2, 0};
    body.insert(body.end(), record, record + 10);
    // Index into Bench::vars, whose order must match: 0 the number, 1 the text.
    const uint16_t var = number ? 0 : 1;
    body.insert(body.end(), {4, 0, uint8_t(number ? 23 : 24), uint8_t(var), 0, 0});
  }
  return body;
}

namespace core = kelm::core;

// The core globals point at members of this object, so it has to outlive the decoding and drawing
// that use them.
struct Bench {
  double number = 1234.5678;
  char text[core::kStringSize] = "A text of some length to format";
  core::VarDesc vars[2] = {{core::kVarNumber, 0, 0, 0, 0, 0, &number}, {core::kVarString, 0, 0, 0, 0, 0, text}};
  uint8_t buffer[kelm::ui::kBufferSize] = {};
  Bench() {
    core::VariableTable = vars;
    core::VariableCount = 2;
    if (kelm::ui::FieldTable == nullptr) kelm::ui::InitScreens();
    kelm::ui::SetDrawTarget(buffer);
  }
};


void BM_DecodeScreen(benchmark::State& state) {
  Bench bench;
  const Bytes body = ScreenBody(0);
  for (auto _ : state) {
    kelm::ui::FieldCount = 0;
    benchmark::DoNotOptimize(kelm::ui::DecodeScreenBody(body.data(), uint32_t(body.size()), -1, -1));
  }
  // Counts the packed bytes of the record, not the 4000 of the decoded picture.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_DecodeScreen);

void BM_DrawFields(benchmark::State& state) {
  Bench bench;
  const Bytes body = ScreenBody(int(state.range(0)));
  kelm::ui::FieldCount = 0;
  // Decoded once, ahead of the timed loop, so that only drawing is measured.
  kelm::ui::DecodeScreenBody(body.data(), uint32_t(body.size()), -1, -1);
  for (auto _ : state) kelm::ui::DrawFields(nullptr, false);
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
  kelm::ui::ClearFields();
}
// 46 fields fill rows 1 to 23 (1 + 45 / 2 = 23), just inside the two frame rows.
BENCHMARK(BM_DrawFields)->Arg(8)->Arg(46);

}  // namespace

BENCHMARK_MAIN();
