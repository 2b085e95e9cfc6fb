// A field assignment stores into the work area it names, also when its value
// reads a field of another work area (which leaves that area selected).
#include <string>

#include "e2e/system_e2e.h"

namespace kelm::test {
namespace {

TEST(DbFieldAssignment, ValueFromAnotherAreaIsStoredInTheNamedArea) {
  TempDir dir;
  const std::string declarations =
      "number made, a, b, r\nnumber widths[1], decs[1]\nstring names[1], types[1]\n";
  const std::string lines =
      "  let types[0] = \"N\"\n  and let widths[0] = 8\n"
      "  and let names[0] = \"X\"\n  and let made = DBCREATE(\"A\", 1, names, types, widths, decs)\n"
      "  and let names[0] = \"Y\"\n  and let made = DBCREATE(\"B\", 1, names, types, widths, decs)\n"
      "  and let a = DBUSE(\"A\")\n  and let r = DBAPPEND()\n"
      "  and let b = DBUSE(\"B\")\n  and let r = DBAPPEND()\n  and let #Y = 21\n"
      "  and let #X@a = #Y@b * 2\n"     // the value leaves area b selected
      "  and let #Y = 5\n";             // the current area is again the one before
  KelmRun run = CompileAndRun(dir, App(declarations, lines, {"#X@a", "#Y@b"}), "<Enter>", {});
  ASSERT_EQ(run.status, 0) << run.err << run.frames;
  EXPECT_EQ(run.frames.find("Unknown field name"), std::string::npos) << run.frames;
  EXPECT_EQ(Cell(run.screen, 0), "42");
  EXPECT_EQ(Cell(run.screen, 1), "5");
}

}  // namespace
}  // namespace kelm::test
