// How kelmc reports: in file and line order whatever stage found the fault,
// the source lines with control bytes escaped, sources that are not UTF-8,
// code page 437 sources, the summary line and the host's reasons.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "kelmc_image_view.h"
#include "support/test_support.h"

namespace kelm::kelmc::testing {
namespace {

// The "FILE:LINE" of each report, in the order given.
std::vector<std::string> Places(const std::string& messages) {
  std::vector<std::string> places;
  // Stepping `at` on by one after a hit keeps the next search from finding the same report again.
  for (size_t at = 0; (at = messages.find(": error: ", at)) != std::string::npos; ++at) {
    // rfind gives the line end before the report; the first line has none and starts at 0.
    const size_t start = messages.rfind('\n', at) == std::string::npos ? 0 : messages.rfind('\n', at) + 1;
    const std::string head = messages.substr(start, at - start);
    // The head is FILE:LINE:COLUMN, so cutting at its last colon turns "test.kelm:3:14" into
    // "test.kelm:3".
    places.push_back(head.substr(0, head.rfind(':')));
  }
  return places;
}

TEST(KelmcDiagnostics, ReportedInFileAndLineOrder) {
  // Line 2 is found by the code generator, line 5 by the parser before it,
  // line 3 of the included file when it is read.
  const std::map<std::string, std::string> files = {{"lib.kelm", "number n\n\n  test (\n"}};
  // Serves includes from the map in place of the disk. The map is captured by reference and has to
  // outlive the reader; at() throws for a path that the test did not provide.
  const SourceReader reader = [&files](const std::string& path, std::string* text) {
    *text = files.at(path);
    return true;
  };
  Bytes image;
  std::string messages;
  MessageCounts counts;
  EXPECT_FALSE(Compile("main.kelm", "rule r\n  test nothing\nend\nrule s\n  test (1\nend\ninclude \"lib.kelm\"\n", 0,
                       &image, &messages, reader, &counts));
  // The main file's reports come first as a block, and the included file's follow.
  EXPECT_EQ(Places(messages), (std::vector<std::string>{"main.kelm:2", "main.kelm:5", "lib.kelm:3"})) << messages;
  EXPECT_EQ(counts.errors, 3);
  EXPECT_EQ(counts.warnings, 1) << messages;   // rule s is left without lines
}

TEST(KelmcDiagnostics, TheEarliestErrorsAreKeptWhenThereAreTooMany) {
  // Parser errors at the end come first; the generator's at the start later.
  std::string source = "rule r\n";
  for (int i = 0; i < 30; ++i) source += "  test nothing" + std::to_string(i) + "\n";
  source += "end\n";
  for (int i = 0; i < 30; ++i) source += "rule q" + std::to_string(i) + "\n  test (\nend\n";
  const ImageView view = CompileView(source);
  const std::vector<std::string> places = Places(view.errors);
  ASSERT_EQ(places.size(), 20u) << view.errors;
  EXPECT_EQ(places.front(), "test.kelm:2");
  EXPECT_EQ(places.back(), "test.kelm:21");
  EXPECT_NE(view.errors.find("test.kelm: too many errors"), std::string::npos);
}

TEST(KelmcDiagnostics, SourceLinesAreEchoedWithControlBytesEscaped) {
  // Echoed raw, this sequence would set a terminal's window title, and the one in the main source
  // below would clear its screen.
  const std::map<std::string, std::string> files = {{"lib.kelm", "rule q\n  test \x1B]0;owned\x07 nothing\nend\n"}};
  const SourceReader reader = [&files](const std::string& path, std::string* text) {
    *text = files.at(path);
    return true;
  };
  Bytes image;
  std::string messages;
  EXPECT_FALSE(Compile("main.kelm", "rule r\n  test \x1B[2J y\nend\ninclude \"lib.kelm\"\n", 0, &image, &messages,
                       reader));
  EXPECT_EQ(messages.find('\x1B'), std::string::npos) << messages;
  EXPECT_EQ(messages.find('\x07'), std::string::npos) << messages;
  // The caret stands under the escaped text.
  EXPECT_NE(messages.find("  test \\x1B[2J y\n"
                          "       ^\n"), std::string::npos) << messages;
  // Lines of an included file go through the same escaping as those of the main file.
  EXPECT_NE(messages.find("lib.kelm:2:"), std::string::npos) << messages;
  EXPECT_NE(messages.find("  test \\x1B]0;owned\\x07 nothing\n"), std::string::npos) << messages;
}

TEST(KelmcDiagnostics, ASourceThatIsNotUtf8IsOneError) {
  const std::string cp437 = "string box\nrule r\n  let box = \"\xB0\xB1\xB2\xDB\"\n  and let box = \"\xBA \xBA\"\nend\n";
  const ImageView view = CompileView(cp437);
  ASSERT_FALSE(view.ok);
  EXPECT_EQ(Places(view.errors), std::vector<std::string>{"test.kelm:3"}) << view.errors;
  EXPECT_NE(view.errors.find("test.kelm:3:14: error: the source is not UTF-8"), std::string::npos) << view.errors;

  // Converted to UTF-8 the source compiles, and the compiler turns the text back into code page
  // 437, so the image holds the four original bytes.
  const ImageView converted = CompileView(Cp437SourceToUtf8(cp437));
  ASSERT_TRUE(converted.ok) << converted.errors;
  const std::string image(converted.image.begin(), converted.image.end());
  EXPECT_NE(image.find("\xB0\xB1\xB2\xDB"), std::string::npos) << "the bytes are the same code page 437 text";
}

using kelm::test::RunProgram;
using kelm::test::TempDir;
using kelm::test::WriteFile;

TEST(KelmcDiagnostics, ProgramSummarisesAndReadsCodePage437Sources) {
  TempDir dir;
  WriteFile(dir.File("bad.kelm"), "rule r\n  test nothing\n  and test (\nend\nrule s\nend\n");
  const auto bad = RunProgram({KELMC_BIN, dir.File("bad.kelm")});
  EXPECT_EQ(bad.status, 1);
  // The unknown variable and the unfinished test are the two errors; the empty rule s is the
  // warning.
  EXPECT_NE(bad.err.find("\n2 errors, 1 warning\n"), std::string::npos) << bad.err;

  WriteFile(dir.File("box.kelm"), "include \"part.kelm\"\nrule r\n  display box\nend\n");
  // The code page 437 bytes are in the included file only, so the run with --input-charset also
  // shows that the option reaches includes.
  WriteFile(dir.File("part.kelm"), "screen box\n  picture\n    |\xB0\xB1\xB2\xDB|\n  end\nend\n");
  const auto refused = RunProgram({KELMC_BIN, dir.File("box.kelm")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("part.kelm:3:6: error: the source is not UTF-8"), std::string::npos) << refused.err;
  // The summary uses the singular for one error and leaves out warnings when there are none.
  EXPECT_NE(refused.err.find("\n1 error\n"), std::string::npos) << refused.err;
  const auto read = RunProgram({KELMC_BIN, "--input-charset=cp437", dir.File("box.kelm"), "-o", dir.File("box.kvi")});
  EXPECT_EQ(read.status, 0) << read.err;
  // A compilation without reports prints nothing, not even a summary.
  EXPECT_EQ(read.err, "");
  const auto listing = RunProgram({KELMC_BIN, "--disasm", dir.File("box.kvi")});
  // The listing is UTF-8, so the bytes B0 B1 B2 DB appear as the Unicode shades and the full
  // block.
  EXPECT_NE(listing.out.find("|\u2591\u2592\u2593\u2588|"), std::string::npos) << listing.out;
}

TEST(KelmcDiagnostics, OptionsAndFileErrors) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;   // a part of each; empty: nothing at all
  };
  // Wrong options and file errors both end with status 2. The test does not create x.kelm: the
  // expected reports are about the option beside it. An unknown option is named without its value,
  // so --frob=1 is reported as '--frob'.
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Usage: kelmc", ""},
      {{"-h"}, 0, "--input-charset", ""},
      {{"--version"}, 0, "kelmc", ""},
      {{"--frobnicate"}, 2, "", "kelmc: unknown option '--frobnicate'\nTry 'kelmc --help'.\n"},
      {{"--frob=1"}, 2, "", "kelmc: unknown option '--frob'\n"},
      {{"-o"}, 2, "", "kelmc: option '-o' needs a value\nTry 'kelmc --help'.\n"},
      {{"x.kelm", "--runtime"}, 2, "", "kelmc: option '--runtime' needs a value\n"},
      {{"--exe=yes", "x.kelm"}, 2, "", "kelmc: option '--exe' takes no value\n"},
      {{"--input-charset=latin9", "x.kelm"}, 2, "", "kelmc: unknown character set 'latin9'"},
      {{}, 2, "", "kelmc: no source file\nTry 'kelmc --help'.\n"},
      {{dir.File("missing.kelm")}, 2, "", "kelmc: " + dir.File("missing.kelm") + ": No such file or directory\n"},
      {{dir.path()}, 2, "", ": Is a directory\n"},
      {{"--disasm=" + dir.File("none.kvi")}, 2, "", "none.kvi: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {KELMC_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto run = RunProgram(argv);
    // The case without arguments needs a label of its own, since args[0] does not exist there.
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(run.status, c.status) << what;
    if (c.out.empty()) EXPECT_EQ(run.out, "") << what;
    else EXPECT_NE(run.out.find(c.out), std::string::npos) << what << ": " << run.out;
    if (c.err.empty()) EXPECT_EQ(run.err, "") << what;
    else EXPECT_NE(run.err.find(c.err), std::string::npos) << what << ": " << run.err;
  }
}

}  // namespace
}  // namespace kelm::kelmc::testing
