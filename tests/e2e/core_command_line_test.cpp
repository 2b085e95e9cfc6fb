// The command line of kelm: DOS-style switches, file arguments, the host's
// long options and the exit statuses, and images that are damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/image_builder.h"
#include "support/test_support.h"

namespace kelm::test {
namespace {

constexpr char kBannerLine[] = "Kelm run-time version 2.11\n";
constexpr char kStamp[] = "Kelm run-time version 2.11\nLast compiled on 16:19:50, Aug 04 1992\n";

// Each test gets a fresh folder with one compiled application in it. Its main rule has no lines,
// only a question, so a run needs just one key to finish.
class CoreCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string errors;
    app_ = CompileKelm(dir_, "main top\nrule top \"Ready?\"\nend\n", &errors);
    ASSERT_NE(app_, "") << errors;
  }
  // Runs the program inside the test's folder, so relative names such as missing.kvi or game.kelm
  // resolve there. The argument list is taken by value because the program path is inserted at its
  // front.
  ProcessResult Kelm(std::vector<std::string> args) {
    args.insert(args.begin(), KELM_BIN);
    return RunProgram(args, dir_.path());
  }
  TempDir dir_;
  std::string app_;
};

TEST_F(CoreCommandLineTest, HashSwitchPrintsTheStampBeforeAnythingIsDrawn) {
  // The # counts as a switch when it directly follows - or /, even in the middle of an argument
  // such as -x-# or /b-#c, and also after a file argument.
  const std::vector<std::vector<std::string>> runs = {
      {"-#"}, {"/#"}, {"-x-#"}, {"/a-#"}, {"-#x"}, {"-q", "-#"}, {"APP", "-#"}, {"--keys=k", "/b-#c"},
  };
  for (const std::vector<std::string>& args : runs) {
    // The dump is requested so that its absence can show that the run ended before a screen was
    // written.
    std::vector<std::string> with_screen = {"--screen=" + dir_.File("screen.txt")};
    with_screen.insert(with_screen.end(), args.begin(), args.end());
    const ProcessResult run = Kelm(with_screen);
    EXPECT_EQ(run.status, 1) << args.back();
    EXPECT_EQ(run.out, kStamp) << args.back();
    EXPECT_FALSE(FileExists(dir_.File("screen.txt"))) << args.back();
  }
}

TEST_F(CoreCommandLineTest, HashAfterAnOptionLetterIsNotASwitch) {
  WriteFile(dir_.File("keys.txt"), "Y");
  // Here the # follows the letter x, so the application runs and the key Y answers its question;
  // status 0 and empty output rule out the stamp.
  const ProcessResult run = Kelm({"--keys=" + dir_.File("keys.txt"), "-x#", app_});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST_F(CoreCommandLineTest, SecondFileArgumentIsUnknown) {
  const ProcessResult run = Kelm({"--screen=" + dir_.File("screen.txt"), app_, "other"});
  // The complaint goes to standard output and the hint to standard error, with status 1, whereas
  // the malformed long options below end with 2.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Unknown argument other\n");
  EXPECT_EQ(run.err, "Try 'kelm --help'.\n");
  EXPECT_FALSE(FileExists(dir_.File("screen.txt")));
}

TEST_F(CoreCommandLineTest, OtherSwitchesAreIgnoredAndTheFileIsStillTaken) {
  WriteFile(dir_.File("keys.txt"), "Y");
  // A lone dash and a slash run with a dash inside count as switches too, so none of them may be
  // taken for the application file.
  for (const char* switches : {"-x", "/q", "-", "/a-b"}) {
    const ProcessResult run = Kelm({"--keys=" + dir_.File("keys.txt"), switches, app_});
    EXPECT_EQ(run.status, 0) << switches << run.err;
  }
}

TEST_F(CoreCommandLineTest, AbsolutePathIsAFileNotASwitchRun) {
  WriteFile(dir_.File("keys.txt"), "Y");
  // A slash also starts a switch, so the test proves something only if the path begins with one.
  ASSERT_EQ(app_[0], '/');
  const ProcessResult run = Kelm({"--keys", dir_.File("keys.txt"), app_});
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(CoreCommandLineTest, LongOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out_prefix;
    const char* err_prefix;
  };
  // The --vers case shows that a long option may be shortened. Rejected values include month 13,
  // date order 4, a separator of two characters and a drive that is not a letter; a well-formed
  // drive whose folder is missing gets its own text.
  const Case cases[] = {
      {{"--version"}, 0, kBannerLine, ""},
      {{"--help"}, 0, "Usage: kelm [options] [APPFILE]\n", ""},
      {{"--vers"}, 0, kBannerLine, ""},
      {{"--bogus=1"}, 2, "", "kelm: unknown option '--bogus'\nTry 'kelm --help'.\n"},
      {{"--keys"}, 2, "", "kelm: option '--keys' needs a value\nTry 'kelm --help'.\n"},
      {{"--attrs=yes", "x"}, 2, "", "kelm: option '--attrs' takes no value\nTry 'kelm --help'.\n"},
      {{"--clock=2026-13-01T00:00:00", "x"}, 2, "", "kelm: unusable value for --clock"},
      {{"--date-format=4", "x"}, 2, "", "kelm: unusable value for --date-format"},
      {{"--date-sep=ab", "x"}, 2, "", "kelm: unusable value for --date-sep"},
      {{"--drive=1:/tmp", "x"}, 2, "", "kelm: unusable value for --drive"},
      {{"--drive=Q:/no/such/folder", "x"}, 2, "", "kelm: cannot map drive Q:"},
  };
  for (const Case& c : cases) {
    const ProcessResult run = Kelm(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0];
    // Calling rfind with position 0 tests whether the text starts with the prefix. An empty prefix
    // matches any text, so in those cases the stream is not really checked.
    EXPECT_EQ(run.out.rfind(c.out_prefix, 0), 0u) << c.args[0] << ": " << run.out;
    EXPECT_EQ(run.err.rfind(c.err_prefix, 0), 0u) << c.args[0] << ": " << run.err;
  }
}

TEST_F(CoreCommandLineTest, UnwritableScreenDumpNamesTheFileAndTheReason) {
  WriteFile(dir_.File("keys.txt"), "N");
  const std::string dump = dir_.File("no-such-folder/screen.txt");
  const ProcessResult run = Kelm({"--keys=" + dir_.File("keys.txt"), "--screen=" + dump, app_});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "kelm: " + dump + ": No such file or directory (the screen dump is not written)\n");
}

TEST_F(CoreCommandLineTest, WithoutKeysOrTerminalTheRunIsRefused) {
  const ProcessResult run = Kelm({app_});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err, "");
}

TEST_F(CoreCommandLineTest, MainRuleWithoutLinesIsAskedAndTheRunEndsWithZero) {
  const KelmRun run = RunKelm(dir_, app_, "N");
  // The answer N makes the main rule false, and the status is still 0.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(ScreenRow(run.screen, 10).find("Ready?"), std::string::npos);
}

// Files that carry no application end with the system's text, then the
// host's reason naming the file, and a hint where one helps.
TEST_F(CoreCommandLineTest, FilesWithoutAnApplicationAreFatalAndSayWhy) {
  WriteFile(dir_.File("plain.txt"), "no image in here at all");
  WriteFile(dir_.File("game.kelm"), "main top\nrule top \"Ready?\"\nend\n");
  ASSERT_EQ(mkdir(dir_.File("folder").c_str(), 0755), 0);
  const std::string cannot_open = std::string("Fatal error: Cannot open executable file\n") + kBannerLine;
  const std::string no_code = std::string("Fatal error: Cannot find Kelm code in executable\n\n") + kBannerLine;
  const std::string usage = "Usage: kelm [options] APPFILE\nTry 'kelm --help'.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A folder and an absent argument also get the usage lines, and a source file gets the advice to
  // compile it. The texts are compared whole, so the order of these lines counts.
  const Case cases[] = {
      {{"missing.kvi"}, cannot_open + "kelm: missing.kvi: No such file or directory\n"},
      {{"plain.txt"}, no_code + "kelm: plain.txt: no Kelm application in this file\n"},
      {{"folder"}, cannot_open + "kelm: folder: Is a directory\n" + usage},
      {{"game.kelm"},
       no_code + "kelm: game.kelm: no Kelm application in this file\n"
                 "kelm: this is a Kelm source file: compile it with kelmc first\n"},
      {{}, no_code + "kelm: no application file given, and this program carries none\n" + usage},
  };
  // An empty key script keeps the refusal of a run without keys, which has status 2, from hiding
  // the error under test.
  WriteFile(dir_.File("keys.txt"), "");
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--keys=" + dir_.File("keys.txt")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult run = Kelm(args);
    const std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.err, c.err) << name;
    EXPECT_EQ(run.out, "") << name;
  }
}

// Damaged images given to the real program end with the fatal error that
// names the damage, never with a crash or a run.
TEST_F(CoreCommandLineTest, DamagedImagesEndWithAFatalErrorThatSaysWhat) {
  const std::string whole = ReadFile(app_);
  struct Case {
    const char* name;
    std::string bytes;
    const char* fault;
  };
  // The last 8 bytes hold the offset of the image, so they are kept: the run-time then finds the
  // image and fails on the cut itself.
  auto cut = [&](size_t keep) {   // the image cut short, its trailer kept
    return whole.substr(0, keep) + whole.substr(whole.size() - 8);
  };
  // Each of the three built images breaks one rule: rule 3 is called where only rule 0 exists,
  // number code reads a variable of string type, and built-in 184 is out of range.
  Image calls;
  calls.rules = {{"", 0, {RuleLine(7, 3), EmptyLine()}}};
  Image code;
  code.variables = {{1}};
  code.rules = {{"", 0, {TestLine(Code().Word(23, 0).End()), EmptyLine()}}};
  Image builtin;
  builtin.rules = {{"", 0, {TestLine(Code().Word(22, 184).End()), EmptyLine()}}};
  const Case cases[] = {
      {"cut in the rule count", cut(6 + 2 + 2 + 1), "the image ends before the rule count"},
      {"cut in the rules", cut(whole.size() - 8 - 4), "the image ends inside the name of rule 0"},
      {"call of a missing rule", AsString(calls.Build()), "rule 0, line 0 names rule 3 beyond the rule table"},
      {"string read as a number", AsString(code.Build()), "rule 0, line 0: variable of the wrong type for its opcode"},
      {"missing built-in", AsString(builtin.Build()), "rule 0, line 0: built-in number out of range"},
  };
  for (const Case& c : cases) {
    WriteFile(dir_.File("bad.kvi"), c.bytes);
    // The Y keys let an image that was accepted by mistake run on, so that it fails the checks by
    // its status or text.
    const KelmRun run = RunKelm(dir_, dir_.File("bad.kvi"), "YYYY");
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err, std::string("Fatal error: Damaged application image: ") + c.fault + "\n" + kBannerLine +
                           "kelm: " + dir_.File("bad.kvi") + ": damaged application image\n")
        << c.name;
  }
}

TEST_F(CoreCommandLineTest, EveryCutOfTheImageIsFatal) {
  std::string errors;
  const std::string app = CompileKelm(dir_,
                                      "main top\nnumber n, a[3]\nstring s\nrule top\n call q\n and let n = n + 1\n"
                                      " or test s = \"x\"\nend\nrule q \"Asked?\"\nend\n",
                                      &errors, "cut");
  ASSERT_NE(app, "") << errors;
  const std::string whole = ReadFile(app);
  const std::string trailer = whole.substr(whole.size() - 8);
  uint32_t offset = 0;
  // Bytes 4 to 7 of the trailer give the position where the image starts; memcpy reads them in the
  // host's byte order without needing alignment.
  memcpy(&offset, trailer.data() + 4, 4);
  const size_t rules_end = whole.size() - 8 - 2;   // the screen count follows the rules
  // The first cut keeps nothing of the image and each later one 3 bytes more, stopping before the
  // screen count.
  for (size_t keep = offset; keep < rules_end; keep += 3) {
    WriteFile(dir_.File("bad.kvi"), whole.substr(0, keep) + trailer);
    const KelmRun run = RunKelm(dir_, dir_.File("bad.kvi"), "YYYY");
    EXPECT_EQ(run.status, 1) << keep;
    // The text after the prefix depends on where the cut falls, so only the start and the banner
    // are checked.
    EXPECT_EQ(run.err.rfind("Fatal error: ", 0), 0u) << keep << ": " << run.err;
    EXPECT_NE(run.err.find(kBannerLine), std::string::npos) << keep;
  }
}

}  // namespace
}  // namespace kelm::test
