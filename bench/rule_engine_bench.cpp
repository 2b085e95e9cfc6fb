// Rule engine and expression machine speed: a rule counted to 10,000,000
// through a repeat-while-true call (one assignment and one test line per
// turn), run back to back and, with a general line it never reaches, line
// by line; beside Lua 5.4 counting with a while loop and with a call per turn
// in the same run, and the heap allocations the engine makes per turn. Both sides are timed in
// processor time (Lua's os.clock is clock()), so a busy machine, which
// takes the processor away from either, does not tilt the comparison.
//
// Then what the trace costs: the engine built with its traced form (this
// program) against the engine built without it (rule_engine_bench_untraced,
// the same program with KELM_WITHOUT_TRACE, run with --rate), tracing off;
// the counting loop with --trace (text and JSON lines, to a file) and
// --explain against the same turns untraced, in the time the run takes;
// and kelm playing a round of the advisor with and without them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/core_internal.h"
#include "core/image_builder.h"
#include "core/trace.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kTurns = 10000000;
constexpr int kRounds = 5;   // the best round counts: the machine may be busy
unsigned long long allocations = 0;
unsigned long long turn_allocations = 0;   // those made while rules ran

}  // namespace

// Every heap allocation of the process is counted (not under the
// sanitizers, which replace the allocator themselves).
#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t size) {
  ++allocations;
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  ++allocations;
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  ++allocations;
  return __libc_realloc(block, size);
}
}
#endif

namespace {

using kelm::test::Code;
using kelm::test::Image;

// main: repeat count.  count: let n = n + 1, and test n < kTurns. With
// `or_branch`, count ends with "or test not 1", which the loop never
// reaches but which makes the engine take every turn line by line, through
// the rule stack, as it does for any rule with a line that is not a shaped
// number line.
Image CountingImage(bool or_branch) {
  Image image;
  image.variables = {{kelm::core::kVarNumber}};
  std::vector<kelm::test::ImageLine> count = {
      kelm::test::AssignLine(Code().Word(23, 0).Word(23, 0).Byte(1).Op(19).End()),
      kelm::test::TestLine(Code().Word(23, 0).Long(kTurns).Op(7).End(), 2)};
  if (or_branch) count.push_back(kelm::test::TestLine(Code().Byte(1).Op(15).End(), 3));
  count.push_back(kelm::test::EmptyLine());
  image.rules = {{"main", 0, {kelm::test::RuleLine(9, 1), kelm::test::EmptyLine()}}, {"count", 0, count}};
  return image;
}

namespace core = kelm::core;

// Loads `image`, whose counting rule the runs below run; false (said on
// standard error) when it cannot be loaded.
bool LoadCounting(const kelm::test::TempDir& dir, const Image& image) {
  const std::string path = dir.File("count.kvi");
  kelm::test::WriteFile(path, kelm::test::AsString(image.Build()));
  if (const char* fault = core::LoadImageFile(path.c_str())) {
    fprintf(stderr, "cannot load the benchmark image: %s\n", fault);
    return false;
  }
  return core::AllocateVariableStorage();
}

// The best of kRounds runs of the loaded counting rule from `first` up to
// kTurns: untraced in processor time, or traced with the outputs that
// `traced` names in the time the run takes (with nothing named, untraced in
// that time), adding the allocations of the traced runs to
// `traced_allocations`. -1 when it miscounts.
double CountingSeconds(double first, const kelm::platform::HostOptions* traced = nullptr,
                       unsigned long long* traced_allocations = nullptr) {
  double* counter = static_cast<double*>(core::VariableTable[0].storage);
  double best = -1;
  for (int round = 0; round < kRounds; ++round) {
    std::string error;
    if (traced != nullptr && !core::OpenTrace(*traced, &error)) {
      fprintf(stderr, "cannot trace: %s\n", error.c_str());
      return -1;
    }
    *counter = first;
    const unsigned long long allocations_before = allocations;
    const std::clock_t start = std::clock();
    const auto start_time = std::chrono::steady_clock::now();
    core::RunRule(core::MainRule);
    if (traced != nullptr) core::CloseTrace();   // the trace's last lines are written: part of its cost
    const double elapsed =
        traced == nullptr ? double(std::clock() - start) / CLOCKS_PER_SEC
                          : std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
    if (traced == nullptr) turn_allocations += allocations - allocations_before;
    else if (traced_allocations != nullptr) *traced_allocations += allocations - allocations_before;
    if (*counter != kTurns) {
      fprintf(stderr, "the rule counted to %.0f, not %u\n", *counter, kTurns);
      return -1;
    }
    if (best < 0 || elapsed < best) best = elapsed;
  }
  return best;
}

// The best of kRounds runs of `image`'s counting rule; -1 when it cannot
// be loaded or miscounts.
double EngineSeconds(const kelm::test::TempDir& dir, const Image& image) {
  if (!LoadCounting(dir, image)) return -1;
  const double seconds = CountingSeconds(0);
  core::ReleaseApplication();
  return seconds;
}

// Lua's local while loop; and Lua doing what a turn of the rule engine
// does: a call per turn, which adds 1 to a global number and tests it.
constexpr const char* kLuaWhileLoop =
    "local t = os.clock() local i = 0 while i < 10000000 do i = i + 1 end io.write(os.clock() - t)";
constexpr const char* kLuaCallPerTurn =
    "local t = os.clock() n = 0 function count() n = n + 1 return n < 10000000 end "
    "while count() do end io.write(os.clock() - t)";

double LuaRound(const char* program) {
  const std::string command = std::string("lua5.4 -e '") + program + "' 2>/dev/null";
  FILE* lua = popen(command.c_str(), "r");
  if (lua == nullptr) return -1;
  double seconds = -1;
  if (fscanf(lua, "%lf", &seconds) != 1) seconds = -1;
  pclose(lua);
  return seconds;
}

double LuaSeconds(const char* program) {
  double best = -1;
  for (int round = 0; round < kRounds; ++round) {
    const double seconds = LuaRound(program);
    if (seconds > 0 && (best < 0 || seconds < best)) best = seconds;
  }
  return best;
}

#if !defined(KELM_WITHOUT_TRACE)
// The engine built without its traced form: its rate, or -1.
double UntracedBuildRate() {
  FILE* bench = popen(KELM_UNTRACED_BENCH " --rate", "r");
  if (bench == nullptr) return -1;
  double rate = -1;
  if (fscanf(bench, "%lf", &rate) != 1) rate = -1;
  pclose(bench);
  return rate;
}

// One round of the advisor, as its tests play it: help, the menu, the
// profile with debts ticked, the savings question, the advice, Quit.
constexpr const char* kAdvisorRound =
    "<F1>zx<Enter>Ann<Tab>42<Tab><Right><Right><Tab><Space><Tab><Down><Down><Enter>yxx<Down><Enter>";

// The best of kRounds means of runs of kelm on the advisor with `options`,
// in processor time; -1 when a run failed.
double AdvisorSeconds(const kelm::test::TempDir& dir, const std::string& app, const std::vector<std::string>& options) {
  constexpr int kRuns = 20;
  double best = -1;
  for (int round = 0; round < kRounds; ++round) {
    double total = 0;
    for (int run = 0; run < kRuns; ++run) {
      const kelm::test::KelmRun ran = kelm::test::RunKelm(dir, app, kAdvisorRound, options);
      if (ran.status != 0) {
        fprintf(stderr, "kelm failed on the advisor: %s\n", ran.err.c_str());
        return -1;
      }
      total += ran.processor_seconds;
    }
    if (best < 0 || total / kRuns < best) best = total / kRuns;
  }
  return best;
}

// What the trace costs, off and on.
int TraceCosts(const kelm::test::TempDir& dir, double engine_rate) {
  constexpr uint32_t kTracedTurns = 1000000;   // a text trace of these is some 180 MB
  const double untraced_build_rate = UntracedBuildRate();
  if (untraced_build_rate <= 0) {
    fprintf(stderr, "rule_engine_bench_untraced failed\n");
    return 1;
  }
  printf("built without the traced form: %.1f million turns per second\n", untraced_build_rate / 1e6);
  printf("tracing compiled in, off: %+.1f%% of the rate without it (target within 2%%)\n",
         (engine_rate / untraced_build_rate - 1) * 100);

  if (!LoadCounting(dir, CountingImage(false))) return 1;
  const double first = kTurns - kTracedTurns;
  const kelm::platform::HostOptions untraced;
  const double plain = CountingSeconds(first, &untraced);
  if (plain <= 0) return 1;
  struct Traced {
    const char* name;
    const char* trace_format;
    bool explain;
  } traced_runs[] = {{"--trace", "text", false}, {"--trace --trace-format=jsonl", "jsonl", false},
                     {"--explain", nullptr, true}};
  printf("counting loop, %u turns, the time the run takes: untraced %.4f s\n", kTracedTurns, plain);
  for (const Traced& t : traced_runs) {
    kelm::platform::HostOptions options;
    if (t.trace_format != nullptr) {
      options.trace_file = dir.File("trace.out");
      options.trace_format = t.trace_format;
    }
    if (t.explain) options.explain_file = dir.File("explain.out");
    unsigned long long traced_allocations = 0;
    const double seconds = CountingSeconds(first, &options, &traced_allocations);
    if (seconds <= 0) return 1;
    const size_t bytes = kelm::test::ReadFile(t.explain ? options.explain_file : options.trace_file).size();
    printf("  %s: %.4f s, %.1f times untraced (target at most 3), %.0f bytes a turn", t.name, seconds,
           seconds / plain, double(bytes) / kTracedTurns);
#if defined(__SANITIZE_ADDRESS__)
    printf("\n");
#else
    printf(", %.6f allocations a turn\n", double(traced_allocations) / (double(kTracedTurns) * kRounds));
#endif
  }
  core::ReleaseApplication();

  std::string errors;
  const std::string app =
      kelm::test::CompileKelm(dir, kelm::test::ReadFile(std::string(KELM_SOURCE_DIR) + "/examples/advisor.kelm"), &errors);
  if (app.empty()) {
    fprintf(stderr, "kelmc refused the advisor: %s\n", errors.c_str());
    return 1;
  }
  const double advisor = AdvisorSeconds(dir, app, {});
  const double advisor_traced =
      AdvisorSeconds(dir, app, {"--trace=" + dir.File("advisor.trace"), "--explain=" + dir.File("advisor.proof")});
  if (advisor <= 0 || advisor_traced <= 0) return 1;
  printf("kelm playing a round of the advisor, processor time: %.3f ms, with --trace and --explain %.3f ms: "
         "%.2f times\n",
         advisor * 1e3, advisor_traced * 1e3, advisor_traced / advisor);
  return 0;
}
#endif

}  // namespace

// With --rate: only the counting loop's rate, in turns per second.
int main(int argc, char** argv) {
  const bool rate_only = argc > 1 && std::strcmp(argv[1], "--rate") == 0;
  kelm::test::TempDir dir;
  core::RuleStack = static_cast<core::RuleLine**>(core::CheckedAlloc(core::kRuleStackSize * sizeof(void*)));
  if (core::RuleStack == nullptr) return 1;
  const double seconds = EngineSeconds(dir, CountingImage(false));
  if (seconds <= 0) return 1;
  const double engine_rate = kTurns / seconds;
  if (rate_only) {
    printf("%.0f\n", engine_rate);
    return 0;
  }
  const double line_seconds = EngineSeconds(dir, CountingImage(true));
  if (line_seconds <= 0) return 1;
  printf("best of %d rounds\n", kRounds);
  printf("rule engine: %u turns in %.3f s: %.1f million turns per second\n", kTurns, seconds, engine_rate / 1e6);
  printf("rule engine, line by line through the rule stack: %u turns in %.3f s: %.1f million turns per second\n",
         kTurns, line_seconds, kTurns / line_seconds / 1e6);
#if defined(__SANITIZE_ADDRESS__)
  printf("allocations per turn: not counted under the sanitizers\n");
#else
  printf("allocations per turn: %.6f (%llu in %d rounds of each)\n",
         double(turn_allocations) / (2.0 * kTurns * kRounds), turn_allocations, kRounds);
#endif
  const double lua_seconds = LuaSeconds(kLuaWhileLoop);
  const double lua_call_seconds = LuaSeconds(kLuaCallPerTurn);
  if (lua_seconds <= 0 || lua_call_seconds <= 0) {
    printf("lua5.4: not available\n");
  } else {
    const double lua_rate = kTurns / lua_seconds;
    const double lua_call_rate = kTurns / lua_call_seconds;
    printf("lua5.4 while loop: %u turns in %.3f s: %.1f million turns per second\n", kTurns, lua_seconds,
           lua_rate / 1e6);
    printf("lua5.4 a call per turn on a global: %u turns in %.3f s: %.1f million turns per second\n", kTurns,
           lua_call_seconds, lua_call_rate / 1e6);
    printf("rule engine / lua: %.2f (target at least 1.0)\n", engine_rate / lua_rate);
    printf("rule engine line by line / lua: %.2f\n", kTurns / line_seconds / lua_rate);
    printf("rule engine / lua with a call per turn: %.2f\n", engine_rate / lua_call_rate);
  }
#if defined(KELM_WITHOUT_TRACE)
  return 0;
#else
  return TraceCosts(dir, engine_rate);
#endif
}
