// Speed of the key-script reader: N keys named on one line and N keys one a
// line should cost the same per key (the reader is linear in the text).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/console_internal.h"

namespace {

void ParseKeys(benchmark::State& state, const char* separator) {
  std::string text;
  for (int64_t i = 0; i < state.range(0); ++i) text += std::string("<Enter>") + separator;
  std::vector<kelm::platform::ScriptEntry> entries;
  std::string error;
  for (auto _ : state) {
    if (!kelm::platform::ParseKeyScript(text, &entries, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(entries.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_KeysOnOneLine(benchmark::State& state) { ParseKeys(state, ""); }
void BM_KeysOneALine(benchmark::State& state) { ParseKeys(state, "\n"); }
BENCHMARK(BM_KeysOnOneLine)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeysOneALine)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
