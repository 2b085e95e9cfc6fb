// Compile errors: each bad source gives its message at its line and column,
// with the source line and a caret; no input makes the compiler crash.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "kelmc_image_view.h"

namespace kelm::kelmc::testing {
namespace {

// Gives the compiler faulty sources and compares the text it reports, down to line and column.
// Most tests go through CompileView, which names the source test.kelm and returns the success
// flag, the image and the messages together; the include test calls Compile itself because it has
// to pass a reader. Messages and failure are separate things: warnings arrive with a written
// image, while an error leaves the image empty. The last test replaces chosen faults with random
// sources and passes what compiles on to the disassembler.
struct ErrorCase {
  const char* source;
  const char* place;     // "line:column"
  const char* message;   // part of the message
};

// Declarations shared by the cases: lines 1-3.
constexpr const char* kHead = "number x, a[4]\nstring s\nrule r\n";

TEST(KelmcErrors, MessageAndPosition) {
  const ErrorCase cases[] = {
      {"  test y > 1\nend\n", "4:8", "unknown variable 'y'"},
      {"  test LEN(x) > 1\nend\n", "4:12", "a string is needed as argument 1 of LEN, not a number"},
      {"  test ARSUM(x, 0, 1)\nend\n", "4:14", "an array variable is needed as argument 1 of ARSUM"},
      {"  test LEN()\nend\n", "4:8", "LEN takes 1 argument, not 0"},
      {"  test FROB(1)\nend\n", "4:8", "unknown built-in 'FROB'"},
      {"  let x = \"abc\"\nend\n", "4:11", "a number is needed for this target, not a string"},
      {"  test s\nend\n", "4:8", "a number is needed as a test, not a string"},
      {"  test x = \"a\"\nend\n", "4:10", "'=' needs two numbers or two strings, not a number and a string"},
      {"  test s * 2 > 1\nend\n", "4:10", "'*' needs two numbers or two strings"},
      {"  test s - s = s\nend\n", "4:10", "'-' needs numbers, not strings"},
      {"  let s = \"abc\nend\n", "4:11", "unterminated string"},
      {"  test a > 1\nend\n", "4:8", "'a' is an array: give its indices"},
      {"  test a[1, 2] > 1\nend\n", "4:8", "'a' has 1 dimension, not 2"},
      {"  test x[1] > 1\nend\n", "4:8", "'x' is not an array"},
      {"  call nobody\nend\n", "4:8", "unknown rule 'nobody'"},
      {"  dialog nothing\nend\n", "4:10", "unknown screen 'nothing'"},
      {"  or test 1\nend\n", "4:3", "the first line of a rule cannot begin with 'or'"},
      {"  test 1 < 2 < 3\nend\n", "4:14", "comparisons cannot be chained"},
      {"  test \"\\q\" = s\nend\n", "4:9", "unknown escape"},
      {"  test \"\xE2\x82\xAC\" = s\nend\n", "4:9", "character has no code page 437 form"},
      {"  jump r\nend\n", "4:3", "expected a line"},
      {"  test (1 + 2\nend\n", "4:14", "expected ')', found end of line"},
      {"  test 1\n", "3:6", "rule has no 'end'"},
      {"  test 1\nend\nnumber x\n", "6:8", "'x' is already declared as a variable on line 1"},
      {"  test 1 +\nend\n", "4:11", "expected a value, found end of line"},
      {"  test x > not x\nend\n", "4:12", "'not' takes a whole comparison here; write (not ...)"},
      {"  test 1\nend\nconst s = 1\n", "6:7", "'s' is already declared as a variable on line 2"},
      {"  test 1\nend\nconst k = 1\nnumber k\n", "7:8", "'k' is already declared as a constant"},
      {"  test 1\nend\nconst k = x\n", "6:11", "expected a number or a string, found 'x'"},
      {"  test 12ab\nend\n", "4:8", "malformed number"},
      {"  test 1\nend\nnumber big[65535, 65535]\n", "6:8", "an array of more than 536870911 elements is too large for the run-time"},
      {"end\nscreen big at 70, 0\n  picture\n    |12345678901|\n  end\nend\n", "7:5",
       "the picture (11 x 1) does not fit on the 80 x 25 screen at column 70, row 0"},
      {"end\nscreen s\n  picture\n    |ab|\n  end\n  radio s at 0, 0 buttons 2\nend\n", "9:9",
       "a number is needed for a radio group, not a string"},
      {"end\nscreen s\n  picture\n    |ab|\n  end\n  input x at 0, 0\nend\n", "9:3", "the field needs 'width'"},
      {"end\nscreen s\n  picture\n    |ab|\n  end\n  input x at 75, 0 width 6\nend\n", "9:3",
       "the field does not fit"},
      {"end\nscreen s\n  picture\n    |ab|\n  end\n  colours\n    |a|\n  end\nend\n", "10:6",
       "no key 'a' in the colour map"},
      {"end\nscreen s\nend\n", "5:8", "the screen has no picture"},
      {"end\nscreen s\n  picture\n    |ab|\n  end\n  choice s at 0, 0 width 2 choices \"\"\nend\n", "9:36",
       "a choice text cannot be empty"},
  };
  for (const ErrorCase& c : cases) {
    const ImageView view = CompileView(std::string(kHead) + c.source);
    EXPECT_FALSE(view.ok) << c.source;
    // A failed compile must leave no partial image behind that a caller could write out.
    EXPECT_TRUE(view.image.empty());
    const std::string expected = std::string("test.kelm:") + c.place + ": error: ";
    EXPECT_NE(view.errors.find(expected + c.message), std::string::npos) << c.source << "\n" << view.errors;
    // The search above would also succeed if the expected message came after others. These lines
    // go back from the first ": error: " to the start of its line and compare the place there, so
    // an earlier stray error fails the case. With no line break before it, the line starts at 0.
    const size_t first_error = view.errors.find(": error: ");
    const size_t line_start = view.errors.rfind('\n', first_error);
    EXPECT_EQ(view.errors.compare(line_start == std::string::npos ? 0 : line_start + 1, expected.size(), expected), 0)
        << "first error\n" << view.errors;
  }
}

TEST(KelmcErrors, ReportShowsTheLineWithACaretUnderThePlace) {
  const ImageView view = CompileView("number age\nrule r\n\ttest agee > 18\nend\n");
  ASSERT_FALSE(view.ok);
  // The tab counts as one column, so agee stands at column 7 (tab, "test ", then the name). The
  // caret line repeats the tab and adds five blanks, which keeps the caret under the name whatever
  // the tab width of the terminal.
  EXPECT_EQ(view.errors,
            "test.kelm:3:7: error: unknown variable 'agee'\n"
            "\ttest agee > 18\n"
            "\t     ^\n");
}

TEST(KelmcErrors, ABadHeaderStillParsesItsBlock) {
  const ImageView view = CompileView("rule 12\n  test (\nend\nscreen\n  picture\n    |a|\n  end\nend\nrule ok\n  test 1\n"
                                     "number late\n");
  ASSERT_FALSE(view.ok);
  EXPECT_NE(view.errors.find("test.kelm:1:6: error: expected a rule name, found a number"), std::string::npos);
  EXPECT_NE(view.errors.find("test.kelm:2:9: error: expected a value, found end of line"), std::string::npos);
  EXPECT_NE(view.errors.find("test.kelm:4:7: error: expected a screen name, found end of line"), std::string::npos);
  EXPECT_NE(view.errors.find("test.kelm:9:6: error: rule has no 'end'"), std::string::npos);
  // If the bodies under the bad headers were read as top-level text, their lines would bring
  // follow-on errors about expected declarations.
  EXPECT_EQ(view.errors.find("expected 'main'"), std::string::npos) << view.errors;
}

TEST(KelmcErrors, SeveralErrorsAreReportedAndCountedOff) {
  std::string source = "rule r\n";
  for (int i = 0; i < 30; ++i) source += "  test nothing" + std::to_string(i) + "\n";
  source += "end\n";
  const ImageView view = CompileView(source);
  ASSERT_FALSE(view.ok);
  EXPECT_NE(view.errors.find("test.kelm:2:8: error: unknown variable 'nothing0'"), std::string::npos);
  EXPECT_NE(view.errors.find("test.kelm:21:8: error: unknown variable 'nothing19'"), std::string::npos);
  // Twenty errors are printed, 0 to 19. The next is withheld, and a closing line without a
  // position tells that the list was cut.
  EXPECT_EQ(view.errors.find("nothing20'"), std::string::npos);
  EXPECT_NE(view.errors.find("test.kelm: too many errors"), std::string::npos);
}

TEST(KelmcErrors, ByteOrderMarkAndLineEndsDoNotMovePositions) {
  const ImageView view = CompileView("\xEF\xBB\xBFnumber x\r\nrule r\r\n  test y\r\nend\r\n");
  ASSERT_FALSE(view.ok);
  // The exact comparison covers three things: the byte order mark causes no error of its own, a CR
  // LF pair ends one line, and the echoed line carries no carriage return.
  EXPECT_EQ(view.errors, "test.kelm:3:8: error: unknown variable 'y'\n  test y\n       ^\n");
}

TEST(KelmcErrors, WarningsLeaveTheImageWritten) {
  const std::string screens =
      "screen m\n  picture\n    |ab|\n  end\n  item at 0, 0 width 1\n  item at 1, 0 width 1\nend\n"
      "screen n\n  picture\n    |ab|\n  end\n  passive x\nend\n";
  const ImageView view = CompileView("number x\nstring s\n" + screens +
                                     "rule r\n  menu m\n  and menu n\n  and let s = \"" + std::string(81, 'a') +
                                     "\"\nend\n");
  ASSERT_TRUE(view.ok) << view.errors;
  EXPECT_FALSE(view.image.empty());
  EXPECT_NE(view.errors.find("test.kelm:17:8: warning: field 0 of menu screen 'm' is an item"), std::string::npos)
      << view.errors;
  EXPECT_NE(view.errors.find("test.kelm:18:12: warning: menu screen 'n' has no item fields"), std::string::npos);
  EXPECT_NE(view.errors.find("test.kelm:19:15: warning: the text has 81 characters"), std::string::npos);
  // Comparing the whole text proves that rule asks alone is warned about: top has a line, and fine
  // has a question text to show.
  const ImageView question = CompileView("rule top\n  call asks\nend\nrule asks\nend\nrule fine \"Fine?\"\nend\n");
  ASSERT_TRUE(question.ok);
  EXPECT_EQ(question.errors,
            "test.kelm:4:6: warning: rule 'asks' has no lines and no question text: it asks its own name\n"
            "rule asks\n     ^\n");
  // A question text spares an ordinary rule without lines from a warning, but not the main rule.
  const ImageView empty_main = CompileView("main fine\nrule fine \"Fine?\"\nend\n");
  EXPECT_TRUE(empty_main.ok);
  EXPECT_NE(empty_main.errors.find("test.kelm:2:6: warning: the main rule 'fine' has no lines"), std::string::npos);
}

// Included files, read from a table: paths are joined to the including
// file's folder, and errors name the file they are in.
TEST(KelmcErrors, IncludedFiles) {
  // The keys are the joined paths. "lib/shared.kelm" in app/main.kelm becomes app/lib/shared.kelm,
  // and "deeper.kelm" inside that file becomes app/lib/deeper.kelm, relative to its own folder and
  // not to that of the main file.
  const std::map<std::string, std::string> files = {
      {"app/lib/shared.kelm", "number shared\ninclude \"deeper.kelm\"\n"},
      {"app/lib/deeper.kelm", "rule helper\n  let shared = 1\nend\n"},
      {"app/lib/broken.kelm", "rule bad\n  test nothing\nend\n"},
      {"app/lib/loop.kelm", "include \"loop.kelm\"\n"},
      {"app/lib/twice.kelm", "rule top\nend\n"},
  };
  // Returning false stands for a file that cannot be read; the compiler turns it into the "cannot
  // read" error at the include line.
  const SourceReader reader = [&files](const std::string& path, std::string* text) {
    const auto it = files.find(path);
    if (it == files.end()) return false;
    *text = it->second;
    return true;
  };
  auto compile = [&reader](const std::string& source, std::string* messages) {
    Bytes image;
    return Compile("app/main.kelm", source, 0, &image, messages, reader);
  };
  std::string messages;
  // Rule helper sits two includes deep and assigns a variable declared in the file between, so the
  // included files and the main one share one set of names.
  EXPECT_TRUE(compile("include \"lib/shared.kelm\"\nrule top\n  call helper\nend\nmain top\n", &messages)) << messages;
  EXPECT_EQ(messages, "");
  EXPECT_FALSE(compile("include \"lib/broken.kelm\"\n", &messages));
  EXPECT_NE(messages.find("app/lib/broken.kelm:2:8: error: unknown variable 'nothing'\n  test nothing\n"),
            std::string::npos) << messages;
  // The file includes itself. The second include is refused at its own line, so the compiler ends
  // with an error instead of reading the file without end.
  EXPECT_FALSE(compile("include \"lib/loop.kelm\"\nrule r\nend\n", &messages));
  EXPECT_NE(messages.find("app/lib/loop.kelm:1:9: error: 'app/lib/loop.kelm' is already included"), std::string::npos)
      << messages;
  // The clash is reported where the second declaration stands, in the included file, and the
  // message names the other file because a line number alone would be ambiguous.
  EXPECT_FALSE(compile("rule top\n  test 1\nend\ninclude \"lib/twice.kelm\"\n", &messages));
  EXPECT_NE(messages.find("app/lib/twice.kelm:1:6: error: rule 'top' is already declared on line 1 of app/main.kelm"),
            std::string::npos) << messages;
  EXPECT_FALSE(compile("include \"lib/none.kelm\"\nrule r\nend\n", &messages));
  EXPECT_NE(messages.find("app/main.kelm:1:9: error: cannot read 'app/lib/none.kelm'"), std::string::npos);
  // A badly formed include is reported at column 1, where the word include stands; the errors
  // about a named file point at column 9, the opening quote.
  EXPECT_FALSE(compile("include lib\nrule r\nend\n", &messages));
  EXPECT_NE(messages.find("app/main.kelm:1:1: error: expected a file name in quotes after 'include'"),
            std::string::npos);
  // CompileView passes no reader, and an include is then an error rather than an attempt to open a
  // file.
  const ImageView without_reader = CompileView("include \"x.kelm\"\nrule r\nend\n");
  EXPECT_NE(without_reader.errors.find("test.kelm:1:9: error: files cannot be included here"), std::string::npos);
}

TEST(KelmcErrors, NoRulesAtAll) {
  const ImageView view = CompileView("number x\n");
  EXPECT_FALSE(view.ok);
  EXPECT_NE(view.errors.find("the application has no rules"), std::string::npos);
}

TEST(KelmcErrors, DeepNestingIsAnErrorNotACrash) {
  // Parentheses and repeated minus signs are two separate ways to nest, each 5000 deep here. The
  // compiler must stop at a limit of its own before the depth exhausts the stack.
  const ImageView view = CompileView("rule r\n  test " + std::string(5000, '(') + "1" + std::string(5000, ')') +
                                     "\n  test " + std::string(5000, '-') + "1\nend\n");
  EXPECT_FALSE(view.ok);
  EXPECT_NE(view.errors.find("expression nested too deeply"), std::string::npos);
  std::string sum = "1";
  // A chain of 499 additions is long but flat, and must still compile: the nesting limit may not
  // count terms joined side by side.
  for (int i = 0; i < 499; ++i) sum += "+1";
  EXPECT_TRUE(CompileView("rule r\n  test " + sum + " > 0\nend\n").ok);
  // The same text grows to 5499 additions, which meets the limit on length instead of the one on
  // depth.
  for (int i = 0; i < 5000; ++i) sum += "+1";
  const ImageView long_sum = CompileView("rule r\n  test " + sum + "\nend\n");
  EXPECT_FALSE(long_sum.ok);
  EXPECT_NE(long_sum.errors.find("expression too long"), std::string::npos);
}

// Random sources and random mutations of a valid one: the compiler always
// returns, and either writes an image or names at least one error place.
TEST(KelmcErrors, RandomAndMutatedSourcesNeverCrash) {
  // The base source touches many constructs at once (array, cached question, both connectives,
  // colour map, two field kinds), so that a small edit can land in many parts of the compiler.
  const std::string valid =
      "main r\nnumber x, a[3, 2]\nstring s\n"
      "rule r \"Go?\" cache\n  test x > 1 and LEN(s) < 3\n  or let a[1, 0] = -x ^ 2\n  dialog d\nend\n"
      "screen d at 1, 1 attr 0x1F\n  picture\n    |┌──┐|\n    |└──┘|\n  end\n"
      "  colours\n    key # 0x70\n    |#  #|\n  end\n"
      "  input s at 1, 0 width 2 required\n  choice x at 0, 1 width 3 choices \"a\", \"b\"\nend\n";
  const std::string alphabet = "rule end test let and or not ()[],=<>+-*/^#$@|\"\\x;\n 0123 abc screen picture ┌é€\t";
  std::mt19937 random(12345);
  int compiled = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string source;
    if (round % 3 == 0) {
      const int length = static_cast<int>(random() % 200);
      // The index picks single bytes. The characters ┌, é and € take several bytes each, so random
      // sources also contain broken UTF-8 sequences.
      for (int i = 0; i < length; ++i) source.push_back(alphabet[random() % alphabet.size()]);
    } else if (round % 3 == 1) {
      // Whole lines repeated, dropped or changed in one digit: often still valid.
      std::vector<std::string> lines;
      std::istringstream in(valid);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      const size_t at = random() % lines.size();
      switch (random() % 3) {
        case 0: lines.insert(lines.begin() + static_cast<long>(at), lines[random() % lines.size()]); break;
        case 1: lines.erase(lines.begin() + static_cast<long>(at)); break;
        default:
          // The digits of the chosen line are all drawn anew, perhaps to the same value. A line
          // without digits stays as it was, which leaves the source valid.
          for (char& c : lines[at])
            if (c >= '0' && c <= '9') c = static_cast<char>('0' + random() % 10);
          break;
      }
      for (const std::string& line : lines) source += line + "\n";
    } else {
      source = valid;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        const size_t at = random() % source.size();
        switch (random() % 4) {
          case 0: source.erase(at, 1 + random() % 5); break;
          case 1: source.insert(at, 1, alphabet[random() % alphabet.size()]); break;
          // Writes any byte value, including zero and bytes that are not valid UTF-8.
          case 2: source[at] = static_cast<char>(random() % 256); break;
          default: source.insert(at, source.substr(random() % source.size(), random() % 20)); break;
        }
        // A later edit takes random() modulo the size, so the source must not become empty between
        // edits.
        if (source.empty()) source = "x";
      }
    }
    const ImageView view = CompileView(source);
    if (view.ok) {
      // Whatever compiles is an image that the disassembler reads whole.
      ++compiled;
      // CompileView used image offset 0, and the trailer must name the same offset, or the
      // positions stored in the screens would not match the file.
      Bytes file = view.image;
      AppendTrailer(0, &file);
      std::string listing;
      EXPECT_TRUE(Disassemble(file, &listing)) << source << "\n" << listing;
    } else {
      // The seeds are fixed, so the source printed on failure comes up again in the next run.
      EXPECT_NE(view.errors.find("test.kelm:"), std::string::npos) << source;
    }
  }
  // The mutations must leave enough sources valid for the image check to bite.
  EXPECT_GT(compiled, 300);
}

}  // namespace
}  // namespace kelm::kelmc::testing
