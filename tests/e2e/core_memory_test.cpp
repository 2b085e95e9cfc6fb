// The memory budget of a run (--memory, 256 MB by default): variables,
// arrays and the pool beyond it take the out-of-memory path with its
// message, and the process stays within the budget.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kelm::test {
namespace {

constexpr long kSlackKb = 128 * 1024;   // the program, its libraries, sanitizer shadow

TEST(MemoryBudget, AFourGigabyteArrayIsRefusedAtStart) {
  TempDir dir;
  const KelmRun run = CompileAndRun(dir, R"(
number big[65535, 8192]
rule go
    let big[65534, 8191] = 1
end
)", "<Enter>");
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> frames = DumpFrames(run.frames);
  ASSERT_GE(frames.size(), 1u);
  EXPECT_NE(ScreenRow(frames[0], 24).find("--- Out of memory ---"), std::string::npos) << frames[0];
  EXPECT_LT(run.max_rss_kb, 256 * 1024 + kSlackKb);
  std::printf("peak resident memory of the 4 GB array image: %ld kB (budget 256 MB)\n", run.max_rss_kb);
}

TEST(MemoryBudget, StringArrayFillStopsAtTheBudget) {
  TempDir dir;
  const std::string source = R"(
main go
string s[65535]
number i
rule go
    repeat fill
end
rule fill
    let s[i] = "x"
    and let i = i + 1
    and test i < 65535
end
)";
  const KelmRun unbounded = CompileAndRun(dir, source, "");
  EXPECT_EQ(unbounded.status, 0) << "65535 strings fit in the default budget: " << unbounded.err;
  const KelmRun run = CompileAndRun(dir, source, "", {"--memory=2"});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_NE(ScreenRow(run.screen, 24).find("--- Out of memory ---"), std::string::npos) << run.screen;
  EXPECT_LT(run.max_rss_kb, 2 * 1024 + kSlackKb);
}

TEST(MemoryBudget, UnusableValuesAreUsageErrors) {
  for (const char* value : {"0", "-5", "12x", "", "99999999999"}) {
    const ProcessResult run = RunProgram({KELM_BIN, std::string("--memory=") + value, "app.kvi"});
    EXPECT_EQ(run.status, 2) << value;
    EXPECT_NE(run.err.find("--memory"), std::string::npos) << value << ": " << run.err;
  }
}

}  // namespace
}  // namespace kelm::test
