// End-to-end: the examples, compiled with kelmc, run headless under kelm;
// their screens are compared with the expected dumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Examples that end by themselves: their whole screen is known.
TEST(KelmcExamples, ComputingExamplesShowTheirResults) {
  struct Case {
    const char* example;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"expressions.kelm",
       {"7 - 10 =  -3", "1 + 2 * 3 ^ 2 =  19", "word = KELM-rules, 10 letters", "pi =  3.14159",
        "comparisons hold"}},
      {"arrays.kelm",
       {"sum of squares 0-9:  285", "largest square:   81", "table[2, 3] =  23", "cube[1, 1, 1] =   8",
        "names: Ann,,Cy", "dimension 2 of table:  4"}},
      {"database.kelm", {"records:  2", "Ann is  42", "Bob is  30"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string errors;
    const std::string app = CompileKelm(dir, Example(c.example), &errors);
    ASSERT_FALSE(app.empty()) << c.example << "\n" << errors;
    const KelmRun run = RunKelm(dir, app, "");
    EXPECT_EQ(run.status, 0) << c.example << "\n" << run.err;
    for (int row = 0; row < 25; ++row) {
      const std::string expected = row < static_cast<int>(c.rows.size()) ? c.rows[row] : "";
      EXPECT_EQ(ScreenRow(run.screen, row), expected) << c.example << " row " << row;
    }
  }
}

TEST(KelmcExamples, DatabaseExampleLeavesAFileThatASecondRunExtends) {
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, Example("database.kelm"), &errors);
  ASSERT_FALSE(app.empty()) << errors;
  ASSERT_EQ(RunKelm(dir, app, "").status, 0);
  EXPECT_TRUE(FileExists(dir.File("PEOPLE.DBF")));
  const KelmRun again = RunKelm(dir, app, "");
  EXPECT_EQ(ScreenRow(again.screen, 0), "records:  4");
}

}  // namespace
}  // namespace kelm::test
