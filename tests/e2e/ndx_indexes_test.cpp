// Indexes end to end: applications built by kelmc create indexes on
// character, numeric and date keys, walk and seek in index order, append,
// replace and pack; the indexes left on disk pass kelmdb check.
#include <string>
#include <vector>

#include "support/engine_recorder.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "e2e/system_e2e.h"
#include "platform/platform.h"

namespace kelm::test {
namespace {

// The arrays serve twice: DBCREATE reads them as the field descriptions, then names[0], widths[0]
// and decs[0] carry the values for rule person, which is called without arguments. Each call of
// all_walks rewrites walks, so after and packed keep copies of it.
constexpr const char* kDeclarations =
    "number made, area, byname, byamt, byborn, uniq, r, s\n"
    "number widths[3], decs[3]\nstring names[3], types[3], walk, walks, seeks, after, packed\n";

// Opens the rule body with a plain "let"; the fragments appended later start with "and", so this
// one has to come first. DBCREATE must also run before any Person fragment, which overwrites the
// first field's description.
constexpr const char* kCreate =
    "  let names[0] = \"NAME\"\n  and let types[0] = \"C\"\n  and let widths[0] = 10\n"
    "  and let names[1] = \"AMOUNT\"\n  and let types[1] = \"N\"\n  and let widths[1] = 8\n"
    "  and let decs[1] = 2\n  and let names[2] = \"BORN\"\n  and let types[2] = \"D\"\n"
    "  and let widths[2] = 8\n"
    "  and let made = DBCREATE(\"PEOPLE\", 3, names, types, widths, decs)\n"
    "  and let area = DBUSE(\"PEOPLE.DBF\")\n";

// Record numbers in the order of the controlling index, into walk.
constexpr const char* kRules =
    "rule person\n"
    "  let r = DBAPPEND()\n  and let $NAME = names[0]\n  and let #AMOUNT = widths[0]\n"
    "  and let #BORN = decs[0]\nend\n"
    "rule walk_order\n  let walk = \"\"\n  and let r = DBTOP()\n  and repeat walk_step\n"
    "  or test true\nend\n"
    "rule walk_step\n  test DBRECNO() > 0\n  and let walk = walk + STR(DBRECNO(), 1, 0)\n"
    "  and test DBNEXT()\nend\n"
    "rule all_walks\n  let r = DBSETINDEX(byname)\n  and call walk_order\n  and let walks = walk\n"
    "  and let r = DBSETINDEX(byamt)\n  and call walk_order\n  and let walks = walks + \" \" + walk\n"
    "  and let r = DBSETINDEX(byborn)\n  and call walk_order\n  and let walks = walks + \" \" + walk\n"
    "end\n";

// born: year, month, day as MKDATE takes them.
std::string Person(const char* name, const char* amount, const char* born) {
  // The amount and the date parts enter the source as bare numbers; only the name is put in
  // quotes, so it must not contain one.
  return std::string("  and let names[0] = \"") + name + "\"\n  and let widths[0] = " + amount +
         "\n  and let decs[0] = MKDATE(" + born + ")\n  and call person\n";
}

// Append order gives the record numbers 1 to 5 that the expected walks are made of. The three
// Smiths differ in case and birth date, so UPPER(NAME) alone would tie and DTOS(BORN) decides
// their order.
std::string People() {
  return Person("Smith", "12.5", "1980, 2, 29") + Person("adams", "300", "1970, 1, 1") +
         Person("Smith", "7", "1965, 3, 15") + Person("Brown", "-20", "1999, 12, 31") +
         Person("smith", "50", "1980, 1, 1");
}

// value is pasted as kelm source, so a character or date key brings its own quotes and a number
// has none. Each seek adds a pair of digits, DBSEEK's result and the record it stands on, which
// works only for record numbers below 10.
std::string Seek(const char* value) {
  return std::string("  and let s = DBSEEK(") + value +
         ")\n  and let seeks = seeks + \" \" + STR(s, 1, 0) + STR(DBRECNO(), 1, 0)\n";
}

// Uses EXPECT, so a faulty index is reported and a caller's loop still checks the remaining ones.
int CheckIndex(const TempDir& dir, const char* index) {
  ProcessResult run = RunProgram({KELMDB_BIN, "check", dir.File(index), dir.File("PEOPLE.DBF")});
  EXPECT_EQ(run.status, 0) << index << "\n" << run.out << run.err;
  return run.status;
}

TEST(NdxEndToEnd, IndexesOnThreeKindsOfKeyFollowAppendsReplacesAndPack) {
  TempDir dir;
  std::string lines =
      std::string(kCreate) + People() +
      "  and let byname = DBINDEX(\"BYNAME\", \"UPPER(NAME)+DTOS(BORN)\")\n"
      "  and let byamt = DBINDEX(\"BYAMT\", \"AMOUNT\")\n"
      "  and let byborn = DBINDEX(\"BYBORN\", \"BORN\")\n"
      "  and call all_walks\n"
      "  and let r = DBSETINDEX(byname)\n" + Seek("\"SMITH     19800229\"") + Seek("\"SMITH\"") +
      Seek("\"ZZZ\"") + "  and let r = DBSETINDEX(byamt)\n" + Seek("50") + Seek("51") +
      "  and let r = DBSETINDEX(byborn)\n" + Seek("\"19700101\"") +
      // A new record and a changed one: every index follows.
      Person("Able", "1", "1990, 1, 1") + "  and let r = DBGOTO(3)\n  and let $NAME = \"Zed\"\n"
      "  and call all_walks\n  and let after = walks\n"
      // Packing renumbers the records and rebuilds the indexes.
      "  and let r = DBGOTO(2)\n  and let r = DBDELETE()\n  and let r = DBPACK()\n"
      "  and call all_walks\n  and let packed = walks\n  and let r = DBCLOSEALL()";
  std::string source = App(kDeclarations, lines, {"byname", "byamt", "byborn", "after", "seeks", "packed"});
  KelmRun run = CompileAndRun(dir, source + kRules, "<Enter>", {"--clock=2026-12-22T10:00:00"});
  ASSERT_EQ(run.status, 0) << run.err << run.screen;
  EXPECT_EQ(Cell(run.screen, 0), "1");
  EXPECT_EQ(Cell(run.screen, 1), "2");
  EXPECT_EQ(Cell(run.screen, 2), "3");
  // Able is record 6 and record 3 is now Zed. By name: ABLE 6, ADAMS 2, BROWN 4, SMITH 5 (January
  // 1980), SMITH 1 (February 1980), ZED 3. By amount the new 1 falls between -20 and 7, giving
  // 463152.
  EXPECT_EQ(Cell(run.screen, 3), "624513 463152 325164");
  // The full key gives 1 and record 1; the bare "SMITH" gives 2 and record 3, the first key with
  // that beginning. "ZZZ" and 51 give 0 with record number 0, even though 51 has a larger key,
  // 300, after it.
  EXPECT_EQ(Cell(run.screen, 4), "11 23 00 15 00 12");
  // With record 2 gone, records 3 to 6 become 2 to 5. The name walk 624513 loses its 2 and turns
  // into 53412.
  EXPECT_EQ(Cell(run.screen, 5), "53412 35214 24153");
  for (const char* index : {"BYNAME.NDX", "BYAMT.NDX", "BYBORN.NDX"}) CheckIndex(dir, index);
}

// Pins the order of freshly built indexes, so a failure here points to building or walking them
// rather than to updates or packing.
TEST(NdxEndToEnd, WalksBeforeAnyChange) {
  TempDir dir;
  std::string lines = std::string(kCreate) + People() +
                      "  and let byname = DBINDEX(\"BYNAME\", \"UPPER(NAME)+DTOS(BORN)\")\n"
                      "  and let byamt = DBINDEX(\"BYAMT\", \"AMOUNT\")\n"
                      "  and let byborn = DBINDEX(\"BYBORN\", \"BORN\")\n"
                      "  and call all_walks\n  and let r = DBCLOSEALL()";
  KelmRun run = CompileAndRun(dir, App(kDeclarations, lines, {"walks"}) + kRules, "<Enter>", {});
  ASSERT_EQ(run.status, 0) << run.err << run.screen;
  // By amount: -20 is record 4, then 7, 12.5, 50 and 300 are records 3, 1, 5 and 2. The negative
  // amount must sort first.
  EXPECT_EQ(Cell(run.screen, 0), "24351 43152 32514");
}

// Makes UNIQ.NDX, a unique index on NAME, with the engine of this process.
void MakeUniqueIndex(const TempDir& dir) {
  // Drive C has to be mapped to the test's directory before the engine opens PEOPLE by its bare
  // name.
  platform::HostOptions options;
  options.drives.push_back({'C', dir.path()});
  std::string error;
  ASSERT_TRUE(platform::ConfigureDos(options, &error)) << error;
  FailOnEngineReports();
  (void)db::DbEngineInit(10, 10, 12, 1000);   // started once a process: later calls refuse
  ASSERT_GE(db::DbfOpen("PEOPLE"), 0);
  ASSERT_GE(db::NdxCreate("UNIQ", "NAME", true, false), 0);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  // The host and drive mapping belong to the whole process, so both are reset before the temporary
  // directory goes away and other tests run.
  db::SetEngineHost(nullptr);
  platform::ConfigureDos(platform::HostOptions{}, &error);
}

// Runs in three stages on one directory: an application creates the data and closes it, this
// process builds the unique index, and a second application tries to store a duplicate.
TEST(NdxEndToEnd, UniqueIndexRefusesADuplicateWith714) {
  TempDir dir;
  std::string lines = std::string(kCreate) + Person("Ann", "1", "2000, 1, 1") + Person("Bob", "2", "2000, 1, 2") +
                      "  and let r = DBCLOSEALL()";
  KelmRun made = CompileAndRun(dir, App(kDeclarations, lines, {"made"}) + kRules, "<Enter>", {});
  ASSERT_EQ(made.status, 0) << made.err;
  MakeUniqueIndex(dir);
  // The appended record 3 first tries Ann, the key of record 1, and then takes Cy. s keeps the
  // result of the refused replace, while r is overwritten down to DBCLOSEALL, whose result is what
  // the screen shows.
  lines = "  let area = DBUSE(\"PEOPLE\")\n  and let uniq = DBUSEINDEX(\"UNIQ\")\n"
          "  and let r = DBAPPEND()\n  and let s = DBREPLACE(\"NAME\", \"Ann\")\n"
          "  and let r = DBREPLACE(\"NAME\", \"Cy\")\n  and call walk_order\n  and let r = DBCLOSEALL()";
  KelmRun run = CompileAndRun(dir, App(kDeclarations, lines, {"uniq", "r", "walk", "s"}) + kRules,
                              "<Enter><Enter>", {});
  ASSERT_EQ(run.status, 0) << run.err << run.screen;
  EXPECT_NE(run.frames.find("Error: Key is not unique"), std::string::npos) << run.frames;
  EXPECT_EQ(Cell(run.screen, 0), "1");
  EXPECT_EQ(Cell(run.screen, 1), "1");
  // Ann, Bob, Cy: after the refusal record 3 could still be given another key and is found under
  // it.
  EXPECT_EQ(Cell(run.screen, 2), "123");
  EXPECT_EQ(Cell(run.screen, 3), "0") << "a refused write is no store";
  CheckIndex(dir, "UNIQ.NDX");
}

}  // namespace
}  // namespace kelm::test
