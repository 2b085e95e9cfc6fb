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

// The frames that show `text` somewhere.
int FramesShowing(const std::string& frames, const std::string& text) {
  int count = 0;
  size_t at = 0;
  while ((at = frames.find("=== frame", at)) != std::string::npos) {
    const size_t body = frames.find('\n', at) + 1;
    const size_t next = frames.find("=== frame", body);
    if (frames.substr(body, next - body).find(text) != std::string::npos) ++count;
    at = body;
  }
  return count;
}

// One round of advice: help on F1, the menu, the profile dialog with every
// field kind, one question, the advice, then Quit from the menu.
constexpr const char* kAdvisorRound =
    "<F1>z"                                    // help over the welcome screen, closed by a key
    "x"                                        // leave the welcome screen
    "<Enter>"                                  // menu: "New advice"
    "Ann<Tab>42<Tab><Right><Right><Tab>"       // name, age, risk "High"
    "<Space><Tab><Down><Down><Enter>"          // debts ticked, horizon "Long", end
    "y"                                        // has savings for three months
    "x"                                        // leave the advice
    "x<Down><Enter>";                          // welcome again, menu: "Quit"

void CheckAdvisorRun(const TempDir& dir, const KelmRun& run) {
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.screen, ReadFile(std::string(KELM_SOURCE_DIR) + "/tests/e2e/kelmc_expected/advisor_quit.txt"));
  EXPECT_EQ(FramesShowing(run.frames, "Answer each question with T or F"), 1);
  EXPECT_GE(FramesShowing(run.frames, "Horizon .....: ( ) Short, under 2 years"), 1);
  EXPECT_GE(FramesShowing(run.frames, "Debts .......: [\u221a]"), 1);
  EXPECT_GE(FramesShowing(run.frames, "Risk ........: High"), 1);
  EXPECT_EQ(FramesShowing(run.frames, "Do you have savings for three months of expenses?"), 1);
  EXPECT_EQ(FramesShowing(run.frames, "\u2551  For: Ann "), 1);
  EXPECT_EQ(FramesShowing(run.frames, "\u2551  Pay off your debts before you invest. "), 1);
  const std::string data = ReadFile(dir.File("ANSWERS.DBF"));
  EXPECT_NE(data.find("Ann                  42High  Pay off your debts before you invest."), std::string::npos);
}

TEST(KelmcExamples, AdvisorAsksAdvisesAndKeepsTheAnswers) {
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, Example("advisor.kelm"), &errors);
  ASSERT_FALSE(app.empty()) << errors;
  CheckAdvisorRun(dir, RunKelm(dir, app, kAdvisorRound));
}

// The single program that --exe writes runs the same way as kelm with the image.
TEST(KelmcExamples, AdvisorAsOneExecutable) {
  TempDir dir;
  WriteFile(dir.File("advisor.kelm"), Example("advisor.kelm"));
  const ProcessResult built = RunProgram({KELMC_BIN, dir.File("advisor.kelm"), "--exe", "-o", dir.File("advisor")});
  ASSERT_EQ(built.status, 0) << built.err;
  WriteFile(dir.File("keys.txt"), kAdvisorRound);
  const ProcessResult ran = RunProgram({dir.File("advisor"), "--keys=" + dir.File("keys.txt"),
                                        "--screen=" + dir.File("screen.txt"), "--frames=" + dir.File("frames.txt")},
                                       dir.path());
  KelmRun run;
  run.status = ran.status;
  run.err = ran.err;
  run.screen = ReadFile(dir.File("screen.txt"));
  run.frames = ReadFile(dir.File("frames.txt"));
  CheckAdvisorRun(dir, run);
}

// Line `row` of the attribute half of a dump made with --attrs.
std::string AttrRow(const std::string& dump, int row) { return ScreenRow(dump, 25 + row); }

std::string Repeat(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

TEST(KelmcExamples, ScreensShowColoursFormatsChecksAndPrintOuts) {
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, Example("screens.kelm"), &errors);
  ASSERT_FALSE(app.empty()) << errors;
  const KelmRun run = RunKelm(dir, app, "x12/24/26<Tab>10:30<Enter>z",
                              {"--attrs", "--printer=" + dir.File("printer.txt")});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string card = FirstFrame(run.frames);
  EXPECT_EQ(ScreenRow(card, 7), "                    \u2502  Price .......: 3.14               \u2502");
  EXPECT_EQ(ScreenRow(card, 8), "                    \u2502  Right-aligned:    3.142           \u2502");
  EXPECT_EQ(ScreenRow(card, 9), "                    \u2502  Too wide ....: *****              \u2502");
  // Colour map: the title blinks (9Eh), three coloured squares; a region.
  EXPECT_EQ(AttrRow(card, 6), Repeat("07", 20) + "1f1f" + Repeat("9e", 10) + Repeat("1f", 26) + Repeat("07", 22));
  EXPECT_EQ(AttrRow(card, 11), Repeat("07", 20) + "1f1f4f1f2f1f1f" + Repeat("1f", 31) + Repeat("07", 22));
  EXPECT_EQ(AttrRow(card, 8), Repeat("07", 20) + Repeat("1f", 18) + Repeat("70", 18) + "1f1f" + Repeat("07", 22));
  EXPECT_EQ(ScreenRow(run.screen, 14), "                    Booked for 12/24/26 at 10:30");
  EXPECT_NE(ReadFile(dir.File("printer.txt")).find("                    Booked for 12/24/26 at 10:30\r\n"),
            std::string::npos);
}

TEST(KelmcExamples, ScreensRefuseAnInvalidDate) {
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, Example("screens.kelm"), &errors);
  ASSERT_FALSE(app.empty()) << errors;
  const KelmRun run = RunKelm(dir, app, "x13/45/26<Tab>");
  EXPECT_EQ(run.status, 3);   // still waiting on the refused field
  EXPECT_EQ(ScreenRow(run.screen, 9), "                    \u2551  Date (MM/DD/YY) : XXXXXXXXXX      \u2551");
  EXPECT_NE(ScreenRow(run.screen, 24).find("Invalid date"), std::string::npos);
}

TEST(KelmcExamples, CachingAsksOnlyWhenNoAnswerIsKept) {
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, Example("caching.kelm"), &errors);
  ASSERT_FALSE(app.empty()) << errors;
  // Five calls: asked, cached, asked after "forget", asked twice with caching off.
  const KelmRun run = RunKelm(dir, app, "yyyn");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FramesShowing(run.frames, "Do you like tea?"), 4);
  EXPECT_EQ(ScreenRow(run.screen, 0), "The last answer was: no");
}

TEST(KelmcExamples, MenuStoresTheChosenItemAndShowsHelp) {
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, Example("menu.kelm"), &errors);
  ASSERT_FALSE(app.empty()) << errors;
  struct Case {
    const char* keys;
    const char* shown;
  };
  const Case cases[] = {
      {"<Enter>", "You chose red."},
      {"b<Enter>", "You chose blue."},              // hot key
      {"<Down><F1>x<Enter>", "You chose green."},   // help closed by a key, menu goes on
  };
  for (const Case& c : cases) {
    const KelmRun run = RunKelm(dir, app, c.keys, {"--attrs"});
    EXPECT_EQ(run.status, 0) << c.keys << "\n" << run.err;
    EXPECT_EQ(ScreenRow(run.screen, 0), c.shown) << c.keys;
  }
  const KelmRun run = RunKelm(dir, app, "<Down><F1>x<Enter>", {"--attrs"});
  EXPECT_EQ(FramesShowing(run.frames, " Up and Down move, a first letter jumps, Enter chooses"), 1);
  // The first frame: the first item highlighted in its own attribute.
  EXPECT_EQ(AttrRow(FirstFrame(run.frames), 9).substr(2 * 31, 20), Repeat("4f", 10));
}

}  // namespace
}  // namespace kelm::test
