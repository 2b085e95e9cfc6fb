// Compiler and disassembler throughput: a generated application of many
// rules, expressions and screens, compiled and listed per iteration.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tools/kelmc/kelmc.h"

namespace {

// `rules` rules of eight lines each, with arithmetic, string and built-in
// expressions, and one screen with fields per ten rules.
std::string GeneratedSource(int rules) {
  // Rules refer to these names, so the declarations come first. The index r % 100 used below stays
  // inside a[100]: rule 250 reads a[50].
  std::string source = "number n, a[100]\nstring s\n";
  for (int r = 0; r < rules; ++r) {
    const std::string id = std::to_string(r);
    source += "rule r" + id + "\n"
              "    let n = n + " + id + " * 2 - a[" + std::to_string(r % 100) + "] / 3\n"
              "    and test n >= 0 and LEN(s) < 80 or not (n = " + id + ")\n"
              "    and let s = LEFT(s + \"x\", 40)\n"
              "    or  call r" + std::to_string((r + 1) % rules) + "\n"
              "    and let a[n - n] = ROUND(SQRT(ABS(n)), 2)\n"
              "    and call not q\n"
              "    or  test UPPER(s) = \"ABC\"\n"
              "    and let #F" + id + " = n\n"
              "end\n";
    // Rules 0, 10, 20 and so on bring a screen each, so 100 rules carry 10 screens and 2000 carry
    // 200.
    if (r % 10 == 0)
      source += "screen s" + id + " at 10, 5 attr 0x1F\n  picture\n"
                "    |╔══════════════════════════════╗|\n"
                "    |║ Value:                       ║|\n"
                "    |╚══════════════════════════════╝|\n"
                "  end\n  input n at 9, 1 width 8 decimals 2 right\n"
                "  output s at 18, 1 width 10\nend\n";
  }
  // Every generated rule calls q, which is defined only here at the end, so the compiler has to
  // resolve all those calls forward. The calls between rules form a ring, the last one calling r0;
  // the text is compiled but not run.
  return source + "rule q \"Q?\"\nend\n";
}

void BM_Compile(benchmark::State& state) {
  const std::string source = GeneratedSource(static_cast<int>(state.range(0)));
  std::vector<uint8_t> image;
  std::string messages;
  // One compile outside the timed loop proves the source valid, so a mistake in the generator
  // shows up with its messages instead of as a speed.
  if (!kelm::kelmc::Compile("bench.kelm", source, 0, &image, &messages)) {
    state.SkipWithError(messages.c_str());
    return;
  }
  for (auto _ : state) {
    const bool ok = kelm::kelmc::Compile("bench.kelm", source, 0, &image, &messages);
    benchmark::DoNotOptimize(ok);
  }
  // Throughput is in bytes of source text here, but in bytes of the compiled file, trailer
  // included, for the disassembler; the two figures are not directly comparable.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
}
// The sizes differ by a factor of 20, so a cost that grows faster than the source shows as fewer
// bytes per second at 2000.
BENCHMARK(BM_Compile)->Arg(100)->Arg(2000);

void BM_Disassemble(benchmark::State& state) {
  std::vector<uint8_t> file;
  std::string messages;
  kelm::kelmc::Compile("bench.kelm", GeneratedSource(static_cast<int>(state.range(0))), 0, &file, &messages);
  // The trailer is added before the loop, so Disassemble gets the file with its ending and the
  // size counted below includes it.
  kelm::kelmc::AppendTrailer(0, &file);
  std::string listing;
  for (auto _ : state) {
    const bool ok = kelm::kelmc::Disassemble(file, &listing);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_Disassemble)->Arg(100)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
