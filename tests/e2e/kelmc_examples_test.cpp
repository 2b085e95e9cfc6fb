// End-to-end: the examples, compiled with kelmc, run headless under kelm;
// their screens are compared with the expected dumps.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace kelm::test {
namespace {

std::string Example(const std::string& name) { return ReadFile(std::string(KELM_SOURCE_DIR) + "/examples/" + name); }

// The first frame: what the user sees before the first key.
std::string FirstFrame(const std::string& frames) {
  const size_t body = frames.find('\n') + 1;
  return frames.substr(body, frames.find("=== frame", body) - body);
}

TEST(KelmcExamples, QuestionsGiveTheAdviceOfTheFirstBranchThatHolds) {
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, Example("questions.kelm"), &errors);
  ASSERT_FALSE(app.empty()) << errors;
  struct Case {
    const char* keys;
    const char* cups;
    const char* advice;
  };
  const Case cases[] = {
      // two cups, tired, does not sleep well
      {"yynyn", "Cups of coffee today:  2", "Advice: Go to bed earlier."},
      // no cup, tired, sleeps well: the cached "tired" answers the second call
      {"nyy", "Cups of coffee today:  0", "Advice: A cup of coffee may help."},
      // four cups, not tired
      {"yyyynn", "Cups of coffee today:  4", "Advice: Carry on as you are."},
  };
  for (const Case& c : cases) {
    const KelmRun run = RunKelm(dir, app, c.keys);
    EXPECT_EQ(run.status, 0) << c.keys << "\n" << run.err;
    EXPECT_EQ(ScreenRow(run.screen, 0), c.cups) << c.keys;
    EXPECT_EQ(ScreenRow(run.screen, 1), c.advice) << c.keys;
    EXPECT_EQ(ScreenRow(run.screen, 2), "") << c.keys;
  }
  // The first question is shown as the run-time's True/False screen.
  const KelmRun run = RunKelm(dir, app, "n");
  EXPECT_NE(ScreenRow(FirstFrame(run.frames), 10).find("Did you have another cup of coffee today?"),
            std::string::npos)
      << run.frames;
}

}  // namespace
}  // namespace kelm::test
