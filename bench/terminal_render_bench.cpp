// Speed of the terminal renderer: a full repaint of the text page, one
// changed cell, and a page with nothing changed (the cost of every wait).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/terminal_internal.h"

namespace {

using kelm::platform::RenderScreen;
using kelm::platform::TerminalScreen;

// Neighbouring cells never share a character, and every seventh cell has another attribute, so the
// page holds no runs of equal cells.
void FillPage(uint8_t* page) {
  for (int cell = 0; cell < 2000; ++cell) {
    page[cell * 2] = uint8_t(0xB0 + cell % 3);
    page[cell * 2 + 1] = uint8_t(cell % 7 == 0 ? 0x1F : 0x07);
  }
}

void BM_FullRepaint(benchmark::State& state) {
  uint8_t page[4000];
  FillPage(page);
  std::string out;
  for (auto _ : state) {
    // A new TerminalScreen for each pass knows nothing of the page, which forces the full repaint.
    TerminalScreen shown;
    out.clear();
    RenderScreen(page, true, 0x0000, 0x0607, &shown, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_FullRepaint);

void BM_OneCellChanged(benchmark::State& state) {
  uint8_t page[4000];
  FillPage(page);
  TerminalScreen shown;
  std::string out;
  // Brings `shown` up to date before timing, or the first pass would be a full repaint.
  RenderScreen(page, true, 0x0000, 0x0607, &shown, &out);
  int cell = 0;
  for (auto _ : state) {
    // Flipping the low bit always changes the character: 0xB0 becomes 0xB1, and turns back on the
    // next visit.
    page[cell * 2] ^= 1;
    // 37 and 2000 share no factor, so all 2000 cells are visited before one repeats.
    cell = (cell + 37) % 2000;
    out.clear();
    RenderScreen(page, true, 0x0000, 0x0607, &shown, &out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_OneCellChanged);

void BM_NothingChanged(benchmark::State& state) {
  uint8_t page[4000];
  FillPage(page);
  TerminalScreen shown;
  std::string out;
  RenderScreen(page, true, 0x0000, 0x0607, &shown, &out);
  for (auto _ : state) {
    out.clear();
    RenderScreen(page, true, 0x0000, 0x0607, &shown, &out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_NothingChanged);

}  // namespace

BENCHMARK_MAIN();
