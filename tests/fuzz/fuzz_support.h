// Seeded mutation of valid inputs and bounded runs of the readers under test:
// every case is reproducible from its number, and a hang ends the run.
#ifndef KELM_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define KELM_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kelm::test {

using FuzzBytes = std::vector<uint8_t>;

// Cases per reader: `fallback`, or KELM_FUZZ_ITERATIONS when set, for long
// local runs.
int FuzzIterations(int fallback);

// The generator of case `index` of the test named `stream`: the same pair
// always gives the same input.
std::mt19937 CaseGenerator(const std::string& stream, int index);

// Places that hold counts, offsets and lengths: a mutation writes 16- or
// 32-bit boundary values there more often than elsewhere.
struct FieldHint {
  size_t offset;
  int width;   // 1, 2 or 4 bytes
};

// One to four random damages: bit flips, boundary bytes, boundary 16/32-bit
// numbers (0, 1, max, max-1, negative, the file size and beyond), cuts,
// inserted and repeated runs, zeroed runs. `keep_prefix` bytes at the start
// are left alone (a file's magic, to get past the first check).
FuzzBytes Mutate(const FuzzBytes& input, std::mt19937& generator,
                 const std::vector<FieldHint>& hints = {}, size_t keep_prefix = 0);

// Every length from 0 to size-1 when the input is small, else `samples`
// lengths spread over it (with the first and last 64 always present).
std::vector<size_t> CutLengths(size_t size, size_t samples);

// Writes `bytes` to path.
void WriteBytes(const std::string& path, const FuzzBytes& bytes);
FuzzBytes ReadBytes(const std::string& path);

// A failing input is kept as a file under the system's temporary folder so
// that it can be replayed; returns the path (and the hex text for small ones).
std::string KeepFailingInput(const std::string& test, int index, const FuzzBytes& bytes);
std::string Hex(const FuzzBytes& bytes, size_t limit = 256);

struct BoundedRun {
  int status = -1;          // exit status, 128 + signal, or -1 when killed for hanging
  bool signalled = false;
  bool timed_out = false;
  std::string out, err;
};
// Runs argv in cwd with standard input from /dev/null, killed after
// `seconds` of wall time.
BoundedRun RunBounded(const std::vector<std::string>& argv, const std::string& cwd,
                      int seconds);
// A sanitizer or a crash report in a program's standard error.
bool HasCrashReport(const std::string& err);

// Arms a watchdog for an in-process case: when the case does not finish
// within `seconds`, the test program names the case on standard error and
// aborts (a hang fails the suite instead of stalling it), after keeping
// `input` (when given) as KeepFailingInput does.
class HangGuard {
 public:
  HangGuard(const std::string& test, int index, const FuzzBytes* input = nullptr, int seconds = 20);
  ~HangGuard();
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
};

}  // namespace kelm::test

#endif  // KELM_TESTS_FUZZ_FUZZ_SUPPORT_H_
