// The last-error record: with the message display switched off, an
// application still learns which numbered error or engine error happened.
#include <string>

#include "e2e/system_e2e.h"

namespace kelm::test {
namespace {

// Compiles and runs one kelm program that causes two errors in a row and copies the error record
// into variables after each, so the first values survive the second error. The final screen shows
// those variables in the order of the name list, and the cells are compared by that position.
TEST(LastErrorRecord, FilledByRunTimeAndEngineErrorsWhileTheDisplayIsOff) {
  TempDir dir;
  const std::string declarations = "number r, zero, n1, ok1, n2, ok3\nstring t1, t2\n";
  const std::string lines =
      "  let r = ERRSHOW(0)\n"
      "  and let r = 1 / zero\n"
      "  and let n1 = ERRNUM()\n  and let t1 = ERRTEXT()\n  and let ok1 = ERROK()\n"
      "  and let r = DBUSE(\"MISSING.DBF\")\n"
      "  and let n2 = ERRNUM()\n  and let t2 = ERRTEXT()\n"
      "  and let r = ERRCLEAR()\n  and let ok3 = ERROK()\n"
      "  and let r = ERRSHOW(1)\n";
  KelmRun run = CompileAndRun(dir, App(declarations, lines, {"n1", "t1", "ok1", "n2", "t2", "ok3"}),
                              "<Enter>", {});
  ASSERT_EQ(run.status, 0) << run.err << run.frames;
  EXPECT_EQ(Cell(run.screen, 0), "506");
  EXPECT_EQ(Cell(run.screen, 1), "Divide by zero");
  EXPECT_EQ(Cell(run.screen, 2), "0");
  // The second error replaces the first although no ERRCLEAR comes between them.
  EXPECT_EQ(Cell(run.screen, 3), "701");
  EXPECT_EQ(Cell(run.screen, 4), "Error opening file MISSING.DBF");
  EXPECT_EQ(Cell(run.screen, 5), "1");
}

}  // namespace
}  // namespace kelm::test
