// Number text conversions per second: FormatNumber and TextToNumber next to
// the C library's snprintf and strtod doing the same conversions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "convert/convert.h"

namespace {

// Field-like values: amounts with two decimals, counts, small fractions.
const std::vector<double>& Values() {
  // Built on the first call and kept for the life of the process, so each benchmark fetches the
  // reference before its timed loop and the cost of filling it stays out of the figures. The fixed
  // seed gives every run the same sequence.
  static const std::vector<double> values = [] {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> amount(-99999.0, 99999.0);
    std::vector<double> out;
    for (int n = 0; n < 4096; ++n) {
      switch (n % 4) {
        case 0: out.push_back(amount(random)); break;
        case 1: out.push_back(double(random() % 100000)); break;
        // Dividing by 1e6 leaves magnitudes under 0.1, so at two decimals most of the digits are
        // rounded away.
        case 2: out.push_back(amount(random) / 1e6); break;
        // The cast cuts toward zero, leaving whole cents: 12.3456 becomes 1234.56, then 1234, then
        // 12.34.
        default: out.push_back(double(int64_t(amount(random) * 100)) / 100); break;
      }
    }
    return out;
  }();
  return values;
}

// The same values as 12-character field texts with 2 decimals.
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    // Texts keep the order of Values, so index n means the same number in both. The longest value,
    // -99999.00, takes 9 of the 12 characters.
    for (double v : Values()) out.emplace_back(kelm::convert::FormatNumber(v, 12, 2));
    return out;
  }();
  return texts;
}

void BM_FormatNumber(benchmark::State& state) {
  const auto& values = Values();
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelm::convert::FormatNumber(values[n], 12, 2));
    n = (n + 1) % values.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatNumber);

void BM_Snprintf(benchmark::State& state) {
  const auto& values = Values();
  char buffer[64];
  size_t n = 0;
  for (auto _ : state) {
    // Width and decimals match the 12 and 2 passed to FormatNumber; changing one side alone would
    // make the comparison uneven.
    benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%12.2f", values[n]));
    n = (n + 1) % values.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Snprintf);

void BM_TextToNumber(benchmark::State& state) {
  const auto& texts = Texts();
  size_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelm::convert::TextToNumber(texts[n].c_str(), 12));
    n = (n + 1) % texts.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextToNumber);

void BM_Strtod(benchmark::State& state) {
  const auto& texts = Texts();
  size_t n = 0;
  for (auto _ : state) {
    // strtod finds the end of the number itself, while TextToNumber above is told the length of
    // 12.
    benchmark::DoNotOptimize(std::strtod(texts[n].c_str(), nullptr));
    n = (n + 1) % texts.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Strtod);

}  // namespace

BENCHMARK_MAIN();
