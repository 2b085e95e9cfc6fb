// Rule engine and expression machine speed: a rule counted to 10,000,000
// through a repeat-while-true call (one assignment and one test line per
// turn), run back to back and, with an OR branch it never reaches, line by
// line; beside Lua 5.4 counting with a while loop and with a call per turn
// in the same run, and the heap allocations the engine makes per turn. Both sides are timed in
// processor time (Lua's os.clock is clock()), so a busy machine, which
// takes the processor away from either, does not tilt the comparison.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/core_internal.h"
#include "core/image_builder.h"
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
// `or_branch`, count ends with "or test 0", which the loop never reaches
// but which makes the engine take every turn line by line, through the
// rule stack, as it does for any rule that is not a plain AND chain of
// number lines.
Image CountingImage(bool or_branch) {
  Image image;
  image.variables = {{kelm::core::kVarNumber}};
  std::vector<kelm::test::ImageLine> count = {
      kelm::test::AssignLine(Code().Word(23, 0).Word(23, 0).Byte(1).Op(19).End()),
      kelm::test::TestLine(Code().Word(23, 0).Long(kTurns).Op(7).End(), 2)};
  if (or_branch) count.push_back(kelm::test::TestLine(Code().Byte(0).End(), 3));
  count.push_back(kelm::test::EmptyLine());
  image.rules = {{"main", 0, {kelm::test::RuleLine(9, 1), kelm::test::EmptyLine()}}, {"count", 0, count}};
  return image;
}

// The best of kRounds runs of `image`'s counting rule; -1 when it cannot
// be loaded or miscounts.
double EngineSeconds(const kelm::test::TempDir& dir, const Image& image) {
  namespace core = kelm::core;
  const std::string path = dir.File("count.kvi");
  kelm::test::WriteFile(path, kelm::test::AsString(image.Build()));
  if (const char* fault = core::LoadImageFile(path.c_str())) {
    fprintf(stderr, "cannot load the benchmark image: %s\n", fault);
    return -1;
  }
  if (!core::AllocateVariableStorage()) return -1;
  double* counter = static_cast<double*>(core::VariableTable[0].storage);
  double seconds = -1;
  for (int round = 0; round < kRounds; ++round) {
    *counter = 0;
    const unsigned long long allocations_before = allocations;
    const std::clock_t start = std::clock();
    core::RunRule(core::MainRule);
    const double elapsed = double(std::clock() - start) / CLOCKS_PER_SEC;
    turn_allocations += allocations - allocations_before;
    if (*counter != kTurns) {
      fprintf(stderr, "the rule counted to %.0f, not %u\n", *counter, kTurns);
      return -1;
    }
    if (round == 0 || elapsed < seconds) seconds = elapsed;
  }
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

}  // namespace

int main() {
  namespace core = kelm::core;
  kelm::test::TempDir dir;
  core::RuleStack = static_cast<core::RuleLine**>(core::CheckedAlloc(core::kRuleStackSize * sizeof(void*)));
  if (core::RuleStack == nullptr) return 1;
  const double seconds = EngineSeconds(dir, CountingImage(false));
  const double line_seconds = EngineSeconds(dir, CountingImage(true));
  if (seconds <= 0 || line_seconds <= 0) return 1;

  const double engine_rate = kTurns / seconds;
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
    return 0;
  }
  const double lua_rate = kTurns / lua_seconds;
  const double lua_call_rate = kTurns / lua_call_seconds;
  printf("lua5.4 while loop: %u turns in %.3f s: %.1f million turns per second\n", kTurns, lua_seconds,
         lua_rate / 1e6);
  printf("lua5.4 a call per turn on a global: %u turns in %.3f s: %.1f million turns per second\n", kTurns,
         lua_call_seconds, lua_call_rate / 1e6);
  printf("rule engine / lua: %.2f (target at least 1.0)\n", engine_rate / lua_rate);
  printf("rule engine line by line / lua: %.2f\n", kTurns / line_seconds / lua_rate);
  printf("rule engine / lua with a call per turn: %.2f\n", engine_rate / lua_call_rate);
  return 0;
}
