// The run's log (--log) and --strict, driven headless: what a person
// debugging a run reads about it without the screen changing.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/system_e2e.h"

namespace kelm::test {
namespace {

// The log's lines of one kind ("error", "open", ...), without their clock.
std::vector<std::string> LogLines(const std::string& log, const std::string& kind) {
  // The search takes the first " kind: " in a line, and the column test further down then drops a
  // line whose message text merely contains such words. What is kept starts after the space, the
  // kind and ": ", hence kind.size() + 3: for "error" at column 22 that is column 30.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    // A last line without a newline still counts: it runs to the end of the log, and start then
    // passes log.size(), which ends the loop.
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    const size_t tag = line.find(' ' + kind + ": ");
    // The clock is "YYYY-MM-DD HH:MM:SS.hh": the kind follows it.
    if (tag == 22) lines.push_back(line.substr(tag + kind.size() + 3));
    start = end + 1;
  }
  return lines;
}

// Both cases fail in the engine for a reason that the host system gives. The screen must show the
// DOS name alone, while the log and standard error add the host path and the reason, so the three
// outputs are compared separately.
TEST(RunLog, DataFileErrorNamesTheHostFileAndReasonWhileTheScreenKeepsTheDosName) {
  struct Case {
    const char* name;
    const char* line;          // the failing engine call
    bool read_only_file;       // PLANTS.DBF exists and cannot be written
    const char* message;       // the bottom row, as the application's user sees it
    const char* host_reason;
  } cases[] = {
      {"missing", "let r = DBUSE(\"PLANTS.DBF\")", false, "Error opening file PLANTS.DBF",
       "No such file or directory"},
      {"read-only", "test DBCREATE(\"PLANTS.DBF\", 1, names, types, widths, decimals)", true,
       "Error creating file PLANTS.DBF", "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.read_only_file) {
      // The file is made in lower case although the program asks for PLANTS.DBF. The host path
      // expected below is therefore plants.dbf here, but PLANTS.DBF as written in the case where
      // no file exists.
      WriteFile(dir.File("plants.dbf"), "old");
      chmod(dir.File("plants.dbf").c_str(), 0444);
    }
    // The arrays serve DBCREATE; the DBUSE case sets them too, so that one source fits both. The
    // alternative "or test true" lets the rule succeed after the failing call, which keeps the
    // run's status at 0 and leaves the error to the log.
    const std::string source =
        "main go\nnumber r, widths[1], decimals[1]\nstring names[1], types[1]\n"
        "rule go\n  let names[0] = \"NAME\"\n  and let types[0] = \"C\"\n  and let widths[0] = 10\n"
        "  and " + std::string(c.line) + "\n  or test true\nend\n";
    // The message waits for a key: the frame before that key shows it.
    KelmRun run = CompileAndRun(dir, source, "<Enter>", {"--log=" + dir.File("run.log")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> frames = DumpFrames(run.frames);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(Cell(frames[0], 24), c.message);

    const std::string host_file = dir.path() + "/" + (c.read_only_file ? "plants.dbf" : "PLANTS.DBF");
    const std::string detail = host_file + ": " + c.host_reason;
    const std::vector<std::string> errors = LogLines(ReadFile(dir.File("run.log")), "error");
    // Exactly one line is required, so an error logged twice fails here before errors[0] is read.
    ASSERT_EQ(errors.size(), 1u) << ReadFile(dir.File("run.log"));
    EXPECT_NE(errors[0].find(std::string("\"") + c.message + "\" attr 4F"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("host: " + detail), std::string::npos) << errors[0];
    // A headless run also says it on standard error when it ends.
    EXPECT_NE(run.err.find(std::string("kelm: ") + c.message + " (" + detail + ")"), std::string::npos)
        << run.err;
  }
}

// Keys are used up in script order: Enter dismisses the SQRT message, Esc brings the prompt at
// GETKEY, and x answers it. The hidden division by zero takes no key; if it did, Enter would go to
// it and the later keys would shift.
TEST(RunLog, RecordsMessagesEscapePromptFilesAndPrograms) {
  TempDir dir;
  const std::string source =
      "main go\nnumber r, area, zero\n"
      "rule go\n"
      "  let r = ERRSHOW(0)\n  and let r = 1 / zero\n  and let r = ERRSHOW(1)\n"
      "  and let r = SQRT(-1)\n"
      "  and let r = GETKEY()\n"                // Esc here: the prompt, then any key goes on
      "  and let area = DBUSE(\"NOTES.DBF\")\n"
      "  and let r = DBCLOSE()\n"
      "  and test SHELL(\"exit 3\")\n"
      "  or test true\nend\n";
  WriteFile(dir.File("NOTES.DBF"), std::string());
  // A data file for DBUSE: made by the run-time itself.
  const std::string maker =
      "main go\nnumber r, widths[1], decimals[1]\nstring names[1], types[1]\n"
      "rule go\n  let names[0] = \"A\"\n  and let types[0] = \"C\"\n  and let widths[0] = 4\n"
      "  and test DBCREATE(\"NOTES.DBF\", 1, names, types, widths, decimals)\nend\n";
  // This run gets no --log, so run.log describes the second program alone. The exact counts of
  // error, escape and program lines below depend on that.
  ASSERT_EQ(CompileAndRun(dir, maker, "").status, 0);
  KelmRun run = CompileAndRun(dir, source, "<Enter><Esc>xy", {"--log=" + dir.File("run.log")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string log = ReadFile(dir.File("run.log"));

  const std::vector<std::string> errors = LogLines(log, "error");
  ASSERT_EQ(errors.size(), 2u) << log;
  // Hidden by ERRSHOW, but not from the log.
  EXPECT_EQ(errors[0], "506 \"Divide by zero\" attr 4F (not shown: ERRSHOW is off)");
  // Unlike the division error, this message is logged without a number in front, and without the
  // "not shown" note because ERRSHOW(1) came before it.
  EXPECT_EQ(errors[1], "\"Math error : Parameter out of range in function SQRT\" attr 4F");
  const std::vector<std::string> escape = LogLines(log, "escape");
  ASSERT_EQ(escape.size(), 2u) << log;
  EXPECT_EQ(escape[0], "prompt shown");
  // The log gives the key as its character code, so x appears as 120.
  EXPECT_EQ(escape[1], "answered key " + std::to_string(int('x')) + ": the run goes on");

  // Other files may be opened or closed in the same run, so a match anywhere among the lines is
  // enough. The open line must also name the read-write mode.
  bool opened = false, closed = false;
  for (const std::string& line : LogLines(log, "open"))
    opened = opened || line.find(dir.path() + "/NOTES.DBF (read-write)") != std::string::npos;
  for (const std::string& line : LogLines(log, "close"))
    closed = closed || line.find(dir.path() + "/NOTES.DBF") != std::string::npos;
  EXPECT_TRUE(opened) << log;
  EXPECT_TRUE(closed) << log;
  const std::vector<std::string> programs = LogLines(log, "program");
  // One SHELL call gives two lines, the start with its command and the end with the status that
  // the command returned.
  ASSERT_EQ(programs.size(), 2u) << log;
  EXPECT_NE(programs[0].find("SHELL starts"), std::string::npos);
  EXPECT_NE(programs[0].find("exit 3"), std::string::npos);
  EXPECT_EQ(programs[1], "SHELL ended with status 3");
  const std::vector<std::string> ends = LogLines(log, "run");
  // back() needs at least one line. The last one is compared because the final status must close
  // the log's "run" entries, whatever was logged under that kind earlier.
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends.back(), "ends with status 0");
}

TEST(RunLog, UnwritableLogIsAUsageError) {
  TempDir dir;
  const std::string app = CompileKelm(dir, "main go\nrule go\n  test true\nend\n");
  ASSERT_FALSE(app.empty());
  // The missing directory makes the log impossible to create. The program itself would succeed, so
  // status 2 comes from the log option, and comparing standard error as a whole shows that nothing
  // else is printed.
  ProcessResult run = RunProgram({KELM_BIN, "--keys=/dev/null", "--log=" + dir.File("no/such/dir/run.log"), app});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "kelm: " + dir.File("no/such/dir/run.log") + ": No such file or directory\n");
}

// Status 4 needs both --strict and an error that was shown: an error hidden by ERRSHOW(0) leaves
// 0. It replaces the 1 that QUIT gives, but gives way to the 3 of a script that ran out. Enter
// appears in the keys just where a message has to be dismissed.
TEST(Strict, ShownErrorMakesTheRunEndWithStatusFour) {
  struct Case {
    const char* name;
    const char* lines;
    const char* keys;
    std::vector<std::string> options;
    int status;
  } cases[] = {
      {"division by zero", "let r = 1 / zero", "<Enter>", {"--strict"}, 4},
      {"without --strict", "let r = 1 / zero", "<Enter>", {}, 0},
      {"no error", "let r = 1 / 2", "", {"--strict"}, 0},
      {"error with the display off", "let r = ERRSHOW(0)\n  and let r = 1 / zero", "", {"--strict"}, 0},
      {"engine error", "let r = DBUSE(\"NONE.DBF\")", "<Enter>", {"--strict"}, 4},
      {"error, then QUIT", "let r = 1 / zero\n  and test QUIT()", "<Enter>", {"--strict"}, 4},
      {"QUIT without error", "test QUIT()", "", {"--strict"}, 1},
      // The script running out is its own fault and keeps its status.
      {"error, then the script runs out", "let r = 1 / zero\n  and let r = GETKEY()", "<Enter>",
       {"--strict"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The variable zero is declared and never assigned, so it holds 0 and 1 / zero fails. There is
    // no "or test true" here, since the status of the tested lines themselves is wanted.
    const std::string source = "main go\nnumber r, zero\nrule go\n  " + std::string(c.lines) + "\nend\n";
    KelmRun run = CompileAndRun(dir, source, c.keys, c.options);
    EXPECT_EQ(run.status, c.status) << run.err;
  }
}

}  // namespace
}  // namespace kelm::test
