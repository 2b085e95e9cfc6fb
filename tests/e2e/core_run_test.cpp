// The run-time end to end, headless: the True/False question, the ways
// rules are proved, run-time errors on the bottom row and the ESC prompt.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kelm::test {
namespace {

// Drives the compiled run-time with scripted keys and judges it by its exit status and by text
// dumps of the screen. A test compiles a small source through the fixture, feeds it keys and gets
// back the final screen and the frames recorded on the way. The free helpers cut those dumps into
// rows, attributes and frames. Status 3 means the script ran out while a question waited, so many
// tests end on purpose at an unanswered question whose text shows which path was taken.
class CoreRunTest : public ::testing::Test {
 protected:
  // Compiles `source` and runs it headless with `keys` (and --attrs).
  KelmRun Run(const std::string& source, const std::string& keys) {
    std::string errors;
    const std::string app = CompileKelm(dir_, source, &errors);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns a KelmRun.
    EXPECT_NE(app, "") << errors;
    return RunKelm(dir_, app, keys, {"--attrs"});
  }
  // GoogleTest builds a new fixture for each TEST_F, so tests share no files, while several runs
  // inside one test do use this same folder.
  TempDir dir_;
};

// Text rows 0-24, then attribute rows in hexadecimal.
std::string AttrRow(const std::string& screen, int row) { return ScreenRow(screen, 25 + row); }
// A cell takes two hexadecimal digits, so positions and lengths are doubled: column 36, count 7
// reads 14 digits from offset 72.
std::string Attrs(const std::string& screen, int row, int column, int count) {
  return AttrRow(screen, row).substr(size_t(column) * 2, size_t(count) * 2);
}

// The frames of a --frames dump, each a whole screen.
std::vector<std::string> Frames(const std::string& dump) {
  std::vector<std::string> frames;
  size_t at = 0;
  while ((at = dump.find("=== frame ", at)) != std::string::npos) {
    // The frame's text begins after its header line, and anything before the first header is
    // dropped.
    const size_t start = dump.find('\n', at) + 1;
    const size_t next = dump.find("=== frame ", start);
    frames.push_back(dump.substr(start, next == std::string::npos ? std::string::npos : next - start));
    // Going on from the start of this frame's text, past its own header, makes the next search
    // find the following frame.
    at = start;
  }
  return frames;
}

// The cell is a string because it can be two attribute digits or one character of several UTF-8
// bytes.
std::string Repeat(const std::string& cell, int count) {
  std::string row;
  for (int i = 0; i < count; ++i) row += cell;
  return row;
}

// Whether `frame` shows the message window: `text` centred on the bottom row
// and the whole row in `attribute` (two hexadecimal digits).
::testing::AssertionResult ShowsMessage(const std::string& frame, const std::string& text, const std::string& attribute) {
  const std::string shown = ScreenRow(frame, 24), attrs = AttrRow(frame, 24);
  // The match is exact, so nothing may follow the text. "Divide by zero" has 14 characters and
  // needs 40 - 7 = 33 blanks before it; an odd length rounds down, so 19 characters get 31.
  if (shown == std::string(40 - text.size() / 2, ' ') + text && attrs == Repeat(attribute, 80))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "bottom row \"" << shown << "\" in " << attrs;
}

// Screen column of `text` in a dump row (UTF-8: one cell per code point).
int Column(const std::string& row, const std::string& text) {
  const size_t at = row.find(text);
  if (at == std::string::npos) return -1;
  int column = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. A light shade character
  // is three bytes but moves the column by one.
  for (size_t i = 0; i < at; ++i) column += (uint8_t(row[i]) & 0xC0) != 0x80;
  return column;
}

bool Shows(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

// After the question the answer is shown by the next question asked.
constexpr char kAnswerApp[] = R"(
main top
rule top
  call q
  and call yes
  or call no
end
rule q "Is it raining?"
end
rule yes "Answer was TRUE"
end
rule no "Answer was FALSE"
end
)";

TEST_F(CoreRunTest, QuestionIsAnsweredByLettersEnterAndTab) {
  struct Case {
    const char* keys;
    bool answer;
  };
  // True is chosen at first and each movement key switches the choice, whatever its direction. An
  // odd number of moves before Enter therefore gives False and an even number True. Keys that mean
  // nothing to the question, as in the last case, leave the choice alone.
  const Case cases[] = {
      {"T", true}, {"t", true}, {"Y", true}, {"y", true}, {"F", false}, {"f", false},
      {"N", false}, {"n", false}, {"<Enter>", true}, {"<Tab><Enter>", false},
      {"<Tab><Tab><Enter>", true}, {"<S-Tab><Enter>", false}, {"<Down><Enter>", false},
      {"<Up><Left><Right><Enter>", false}, {"xq7<Enter>", true},
  };
  for (const Case& c : cases) {
    const KelmRun run = Run(kAnswerApp, c.keys);
    EXPECT_EQ(run.status, 3) << c.keys;   // the script ends at the next question
    EXPECT_TRUE(Shows(ScreenRow(run.screen, 10), c.answer ? "Answer was TRUE" : "Answer was FALSE"))
        << c.keys << "\n" << run.screen;
  }
}

TEST_F(CoreRunTest, QuestionIsDrawnWithTrueChosenAndMovesTheChoice) {
  // Tab gives a second frame with the choice moved; Y then answers, whatever is chosen.
  const KelmRun run = Run(kAnswerApp, "<Tab>Y");
  const std::vector<std::string> frames = Frames(run.frames);
  ASSERT_GE(frames.size(), 2u);
  const std::string& first = frames[0];
  EXPECT_EQ(ScreenRow(first, 0), Repeat("\u2591", 80));   // light shade
  EXPECT_TRUE(Shows(ScreenRow(first, 10), "Is it raining?"));
  // The text starts at 39 less half its length, here column 32. Column is needed because the shade
  // and frame characters before it take several bytes each.
  EXPECT_EQ(Column(ScreenRow(first, 10), "Is it raining?"), 39 - 14 / 2);
  EXPECT_TRUE(Shows(ScreenRow(first, 13), " True  "));
  EXPECT_TRUE(Shows(ScreenRow(first, 14), " False "));
  // 1f marks the chosen line and 3f the other one; after the Tab the two must have changed places.
  EXPECT_EQ(Attrs(first, 13, 36, 7), "1f1f1f1f1f1f1f");
  EXPECT_EQ(Attrs(first, 14, 36, 7), "3f3f3f3f3f3f3f");
  EXPECT_EQ(Attrs(first, 0, 0, 4), "07070707");
  EXPECT_EQ(Attrs(frames[1], 13, 36, 7), "3f3f3f3f3f3f3f");
  EXPECT_EQ(Attrs(frames[1], 14, 36, 7), "1f1f1f1f1f1f1f");
}

TEST_F(CoreRunTest, LongQuestionsKeepWhatTheBoxHolds) {
  const std::string name75 = "Q" + std::string(73, '-') + "E";   // 75 characters
  struct Case {
    std::string name, shown;
  };
  // The second name has 78 characters and must lose its last three, so both cases show the same
  // 75.
  const Case cases[] = {{name75, name75}, {name75 + "XYZ", name75}};
  for (const Case& c : cases) {
    const KelmRun run = Run("main q\nrule q \"" + c.name + "\"\nend\n", "");
    EXPECT_EQ(run.status, 3) << run.err;
    const std::string row = ScreenRow(run.screen, 10);
    // The centring rule gives 39 - 75 / 2 = 2.
    EXPECT_EQ(Column(row, c.shown), 2) << row;
    EXPECT_FALSE(Shows(row, c.shown + "X")) << row;
    // The frame of the box: columns 0 to 78, the shade beyond.
    EXPECT_EQ(Attrs(run.screen, 8, 0, 79), Repeat("3f", 79)) << AttrRow(run.screen, 8);
    EXPECT_EQ(Attrs(run.screen, 8, 79, 1), "07") << AttrRow(run.screen, 8);
  }
}

TEST_F(CoreRunTest, RulesAreProvedByTheirLinesAndCalls) {
  struct Case {
    const char* name;
    const char* source;
    const char* keys;
    const char* last_question;   // asked when the script ran out
    // A frame belongs to a key that was read. The closing question finds no key left, so it is
    // seen in the final screen and not counted here.
    int questions;               // frames that showed a question
  };
  // A false line skips the rest of its "and" chain and goes to the next "or"; a chain that
  // succeeds never reaches the "or". A repeat passes on its last result: in YYYN the final N makes
  // it false, so "Never" is skipped and "Done" asked after four questions.
  const Case cases[] = {
      {"OR branch after a false call",
       "main top\nrule top\n call q\n and call never\n or call done\nend\n"
       "rule q \"First?\"\nend\nrule never \"Never\"\nend\nrule done \"Done\"\nend\n",
       "N", "Done", 1},
      {"AND chain after a true call",
       "main top\nrule top\n call q\n and call done\n or call never\nend\n"
       "rule q \"First?\"\nend\nrule never \"Never\"\nend\nrule done \"Done\"\nend\n",
       "Y", "Done", 1},
      {"a cached answer is not asked again",
       "main top\nrule top\n call q\n and call q\n and call done\nend\n"
       "rule q \"First?\" cache\nend\nrule done \"Done\"\nend\n",
       "Y", "Done", 1},
      {"without the cache the question comes again",
       "main top\nrule top\n call q\n and call q\n and call done\nend\n"
       "rule q \"First?\"\nend\nrule done \"Done\"\nend\n",
       "YY", "Done", 2},
      {"repeat asks while the answer is true",
       "main top\nrule top\n repeat q\n and call never\n or call done\nend\n"
       "rule q \"Again?\"\nend\nrule never \"Never\"\nend\nrule done \"Done\"\nend\n",
       "YYYN", "Done", 4},
      {"repeat of a cached rule stops after a true answer",
       "main top\nrule top\n repeat q\n and call done\nend\n"
       "rule q \"Again?\" cache\nend\nrule done \"Done\"\nend\n",
       "Y", "Done", 1},
      {"negated call of a false rule is true",
       "main top\nrule top\n call not q\n and call done\n or call never\nend\n"
       "rule q \"First?\"\nend\nrule never \"Never\"\nend\nrule done \"Done\"\nend\n",
       "N", "Done", 1},
      {"negated call of a true rule is false",
       "main top\nrule top\n call not q\n and call never\n or call done\nend\n"
       "rule q \"First?\"\nend\nrule never \"Never\"\nend\nrule done \"Done\"\nend\n",
       "Y", "Done", 1},
      {"restart proves the rule again from its first line",
       "main top\nrule top\n call q\n and restart top\n or call done\nend\n"
       "rule q \"Again?\"\nend\nrule done \"Done\"\nend\n",
       "YYN", "Done", 3},
  };
  for (const Case& c : cases) {
    const KelmRun run = Run(c.source, c.keys);
    EXPECT_EQ(run.status, 3) << c.name << "\n" << run.err;
    EXPECT_TRUE(Shows(ScreenRow(run.screen, 10), c.last_question)) << c.name << "\n" << run.screen;
    EXPECT_EQ(int(Frames(run.frames).size()), c.questions) << c.name;
  }
}

TEST_F(CoreRunTest, EndlessSelfCallOverflowsTheRuleStack) {
  // Y leads into the recursion and x dismisses the message. No question follows, so the status is
  // 0 and not 3.
  const KelmRun run = Run("main top\nrule top\n call q\n and call deep\nend\n"
                          "rule q \"Start?\"\nend\nrule deep\n call deep\nend\n",
                          "Yx");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> frames = Frames(run.frames);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(ShowsMessage(frames[1], "Rule stack overflow", "4f"));
}

TEST_F(CoreRunTest, RuntimeErrorsShowOnTheBottomRowAndTheRowComesBack) {
  struct Case {
    const char* name;
    const char* line;
    const char* text;
  };
  // Each line fails at run time, after the question: the index 5 lies beyond the two elements of
  // a.
  const Case cases[] = {
      {"division by zero", "let n = 1 / 0", "Divide by zero"},
      {"array index out of bounds", "let a[5] = 1", "Array bounds overflow"},
  };
  for (const Case& c : cases) {
    const std::string source = std::string("main top\nnumber n, a[2]\nrule top\n call q\n and ") + c.line +
                               "\nend\nrule q \"Go on?\"\nend\n";
    const KelmRun run = Run(source, "Yx");
    EXPECT_EQ(run.status, 0) << c.name << run.err;
    const std::vector<std::string> frames = Frames(run.frames);
    ASSERT_EQ(frames.size(), 2u) << c.name;
    EXPECT_TRUE(ShowsMessage(frames[1], c.text, "4f")) << c.name;
    // After the key the question screen's own bottom row is back.
    EXPECT_EQ(ScreenRow(run.screen, 24), ScreenRow(frames[0], 24)) << c.name;
    // 07 is the plain screen colour, so the message's 4f must be gone from the whole row as well
    // as its text.
    EXPECT_EQ(AttrRow(run.screen, 24), Repeat("07", 80)) << c.name;
  }
}

TEST_F(CoreRunTest, UnsupportedLineTypeIsShownInYellowOnRedAndEndsTheRun) {
  const KelmRun run = Run("main top\nrule top\n call q\n and line 3, 5\n and call never\nend\n"
                          "rule q \"Go on?\"\nend\nrule never \"Never\"\nend\n",
                          "Yx");
  // Had the run gone on to the next line, it would have asked "Never" and ended with status 3.
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> frames = Frames(run.frames);
  ASSERT_EQ(frames.size(), 2u);
  // The message names the second number of the line, 5, and its attribute is 4e where other
  // run-time errors use 4f.
  EXPECT_TRUE(ShowsMessage(frames[1], "Unsupported line type 5", "4e"));
}

TEST_F(CoreRunTest, VariablesBeyondReachEndTheRunAfterTheMessage) {
  // Three arrays of 65535 x 4000 numbers: over 4 GB together.
  const KelmRun run = Run("main top\nnumber big[65535, 4000], more[65535, 4000], most[65535, 4000]\nrule top \"Never\"\nend\n", "x");
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> frames = Frames(run.frames);
  // The declarations alone are enough to fail, as no rule touches the arrays. The one frame is the
  // message, so "Never" was not asked.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(ScreenRow(frames[0], 24).find("--- Out of memory ---"), std::string::npos);
}

TEST_F(CoreRunTest, EscapeThenEscapeEndsWithStatusZero) {
  // The first Escape opens the prompt and the second confirms it.
  const KelmRun run = Run(kAnswerApp, "<Esc><Esc>");
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> frames = Frames(run.frames);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(ScreenRow(frames[1], 24), " Press <ESC> to terminate, any other key to continue . . .");
  EXPECT_EQ(AttrRow(frames[1], 24), Repeat("1e", 80));
}

TEST_F(CoreRunTest, EscapeThenAnotherKeyGoesOnWithTheQuestion) {
  // The prompt takes the x, and the N then answers the question. The three frames are the
  // question, the prompt and the question again.
  const KelmRun run = Run(kAnswerApp, "<Esc>xN");
  EXPECT_EQ(run.status, 3);
  const std::vector<std::string> frames = Frames(run.frames);
  ASSERT_EQ(frames.size(), 3u);
  // The dumps include attributes, so this compares colours as well as text.
  EXPECT_EQ(frames[2], frames[0]);   // the prompt is gone, the question as before
  EXPECT_TRUE(Shows(ScreenRow(run.screen, 10), "Answer was FALSE"));
}

// A rule repeated for ever whose lines the engine runs back to back still
// ends the run at the signal, between two of its lines.
TEST_F(CoreRunTest, EndlessLoopOfNumberLinesEndsOnTheSignal) {
  // One image serves both signals. The loop's test on n stays true as n counts up from zero, so
  // the rule does not end by itself.
  std::string errors;
  const std::string app = CompileKelm(dir_,
                                      "main go\nnumber n, r\nrule go\n let r = COPYFILE(\"A.TXT\", \"B.TXT\")\n"
                                      " and repeat spin\nend\nrule spin\n let n = n + 1\n and test n >= 0\nend\n",
                                      &errors);
  ASSERT_NE(app, "") << errors;
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    // The copy from the first round would otherwise satisfy the wait at once, and the signal could
    // arrive before the second run reached its loop.
    unlink(dir_.File("B.TXT").c_str());
    WriteFile(dir_.File("A.TXT"), "spinning\n");
    BackgroundKelm run(dir_, app, "");
    // The copy is made just before the loop starts.
    for (int tries = 0; tries < 12000 && !FileExists(dir_.File("B.TXT")); ++tries) usleep(5000);
    // The wait allows 12000 tries of 5 ms, about a minute, before giving up.
    ASSERT_TRUE(FileExists(dir_.File("B.TXT"))) << "the run never reached its loop";
    ASSERT_EQ(kill(run.pid(), signal_number), 0);
    // The status follows the shell's convention: 143 for SIGTERM (15) and 130 for SIGINT (2).
    EXPECT_EQ(run.Finish().status, 128 + signal_number);
  }
}

}  // namespace
}  // namespace kelm::test
