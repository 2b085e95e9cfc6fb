// Data files end to end: applications built by kelmc create files from
// arrays, append, replace, navigate, locate, count and pack through DOS
// names, with the results on screen and in the bytes left on disk.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/system_e2e.h"

namespace kelm::test {
namespace {

// Compiles small applications, runs them on a temporary drive C, and checks the values they
// display and then the bytes of the files they leave. A test joins declarations, statements and
// output expressions; kCreate makes and opens PEOPLE.DBF and calls the rule add_rows, which Run
// appends to every application. The folder is made in lower case before each test while the
// programs mostly name it in upper case, so opening anything there also exercises the search that
// ignores case. Files stay in the folder between runs of one test, so a second application can
// open what the first one made.
class DbRunE2e : public ::testing::Test {
 protected:
  void SetUp() override { mkdir(dir.File("data").c_str(), 0777); }
  KelmRun Run(const std::string& declarations, const std::string& lines,
              const std::vector<std::string>& outputs, const std::string& keys = "") {
    // The fixed clock makes the date in the file header predictable. The final Enter follows any
    // keys a test passes for messages of its own.
    return CompileAndRun(dir, App(declarations, lines, outputs) + kAddRows, keys + "<Enter>",
                         {"--clock=2026-12-22T10:00:00"});
  }
  TempDir dir;   // drive C

  // Creates C:\DATA\PEOPLE.DBF from arrays and fills it with four people.
  static constexpr const char* kCreate =
      "  let names[0] = \"name\"\n  and let types[0] = \"C\"\n  and let widths[0] = 12\n"
      "  and let names[1] = \"city\"\n  and let types[1] = \"c\"\n  and let widths[1] = 10\n"
      "  and let names[2] = \"amount\"\n  and let types[2] = \"N\"\n  and let widths[2] = 9\n"
      "  and let decs[2] = 2\n  and let names[3] = \"ok\"\n  and let types[3] = \"L\"\n"
      "  and let widths[3] = 1\n"
      "  and let made = DBCREATE(\"C:\\\\DATA\\\\PEOPLE\", 4, names, types, widths, decs)\n"
      "  and let area = DBUSE(\"c:\\\\data\\\\people.dbf\")\n"
      "  and call add_rows\n";
  // The arrays hold four elements to match the four fields that kCreate describes.
  static constexpr const char* kDeclarations =
      "number made, area, r, n, total, big, small, counted, found, where, packed, avg\n"
      "number widths[4], decs[4]\nstring names[4], types[4], first, second, third\n";
  // Some fields are left out on purpose: Bob has no OK, and Dag has neither CITY nor OK. Dag's
  // amount would need ten characters as 1000000.00, one more than the field's nine.
  static constexpr const char* kAddRows =
      "rule add_rows\n"
      "  let r = DBAPPEND()\n  and let $NAME = \"Ann\"\n  and let $CITY = \"München\"\n"
      "  and let #AMOUNT = 12.5\n  and let #OK = 1\n"
      "  and let r = DBAPPEND()\n  and let $NAME = \"Bob\"\n  and let $CITY = \"Köln\"\n"
      "  and let #AMOUNT = -2.25\n"
      "  and let r = DBAPPEND()\n  and let $NAME = \"Cléo\"\n  and let $CITY = \"München\"\n"
      "  and let #AMOUNT = 40\n  and let #OK = 1\n"
      "  and let r = DBAPPEND()\n  and let $NAME = \"Dag\"\n  and let #AMOUNT = 1000000\n"
      "end\n";
};

TEST_F(DbRunE2e, CreateAppendAndComputeStatistics) {
  // The sum of records 1 to 3 is 12.5 - 2.25 + 40 = 50.25. The average over 1 to 8 is 50.25 / 8 =
  // 6.28125, shown as 6.2813: it divides by the length of the range, not by the four records, and
  // Dag's oversized amount adds nothing. CITY counts 3 because Dag's is blank. The maximum over 0
  // to 0 is 12.5, the amount of record 1, not the 40 of record 3.
  KelmRun run = Run(kDeclarations,
                    std::string(kCreate) +
                        "  and let total = DBSUM(\"AMOUNT\", 1, 3)\n"
                        "  and let big = DBMAX(\"AMOUNT\", 0, 0)\n"
                        "  and let small = DBMIN(\"AMOUNT\", 1, 4)\n"
                        "  and let counted = DBCOUNT(\"CITY\", 1, 4)\n"
                        "  and let avg = DBAVERAGE(\"AMOUNT\", 1, 8)\n"
                        "  and let r = DBGOTO(2)",
                    {"made", "area", "DBRECCOUNT()", "STR(total, 10, 2)", "STR(big, 6, 1)", "STR(small, 8, 2)",
                     "counted", "STR(avg, 12, 4)", "$NAME + \"/\" + $CITY", "STR(#AMOUNT, 8, 3)",
                     "DBFIELDCOUNT()", "#OK", "DBRECNO()"});
  ASSERT_EQ(run.status, 0) << run.err;
  const char* expected[] = {"1", "1", "4", "50.25", "12.5", "-2.25", "3", "6.2813",
                            "Bob/Köln", "-2.250", "4", "0", "2"};
  for (int row = 0; row < 13; ++row) EXPECT_EQ(Cell(run.screen, row), expected[row]) << row;
  // The new file took the name the engine wrote, inside the existing folder.
  std::string bytes = ReadFile(dir.File("data/PEOPLE.DBF"));
  // One header block and four field blocks of 32 bytes plus a terminator make 161; a record is 1 +
  // 12 + 10 + 9 + 1 = 33 bytes.
  ASSERT_EQ(bytes.size(), 32u * 5 + 1 + 4 * 33 + 1);
  // The year is stored as years since 1900: 2026 gives 126, or 7E, then month 0C and day 16 in
  // hexadecimal.
  EXPECT_EQ(bytes.substr(1, 3), "\x7E\x0C\x16");   // the --clock date
  EXPECT_EQ(bytes[4], 4);
  // The first byte is the deletion flag, blank for a live record. The ü takes the single byte 81
  // of code page 437; two UTF-8 bytes would shift the columns after it.
  EXPECT_EQ(bytes.substr(161, 33), std::string(" Ann         M\x81nchen       12.50Y"));
  EXPECT_EQ(bytes.back(), '\x1A');
}

TEST_F(DbRunE2e, LocateNavigateDeleteAndPack) {
  // The search for München starts at record 2, so it must pass over Ann in record 1 and stop at
  // Cléo in record 3. Bob and Dag are then deleted, which leaves two records for the pack to keep.
  KelmRun run = Run(kDeclarations,
                    std::string(kCreate) +
                        "  and let found = DBLOCATE(\"CITY\", \"München\", 2, 1)\n"
                        "  and let where = DBRECNO()\n"
                        "  and let r = DBLOCATE(\"NAME\", \"ann\", 4, -1)\n"
                        "  and let r = DBTOP()\n  and let r = DBNEXT()\n"
                        "  and let r = DBDELETE()\n"
                        "  and let r = DBGOTO(4)\n  and let r = DBDELETE()\n"
                        "  and let packed = DBPACK()\n"
                        "  and let r = DBTOP()\n  and let first = $NAME\n"
                        "  and let r = DBNEXT()\n  and let second = $NAME\n"
                        "  and let r = DBNEXT()\n  and let third = $NAME\n",
                    {"found", "where", "packed", "DBRECCOUNT()", "first", "second", "\"[\" + third + \"]\"",
                     "DBRECNO()"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The last DBNEXT steps past the end, where fields read blank and the record number is 0; the
  // brackets make the blank visible on screen.
  const char* expected[] = {"1", "3", "1", "2", "Ann", "Cléo", "[]", "0"};
  for (int row = 0; row < 8; ++row) EXPECT_EQ(Cell(run.screen, row), expected[row]) << row;
  std::string bytes = ReadFile(dir.File("data/PEOPLE.DBF"));
  EXPECT_EQ(bytes.size(), 161u + 2 * 33 + 1);
  EXPECT_EQ(bytes[4], 2);
  EXPECT_EQ(bytes.substr(161 + 33, 5), " Cl\x82o");
}

TEST_F(DbRunE2e, FieldsOfAnotherAreaThroughItsNumber) {
  KelmRun made = Run(kDeclarations, kCreate, {"area"});
  ASSERT_EQ(made.status, 0) << made.err;
  // A second application opens the file under another spelling and a
  // second file beside it, and reads the first through its area number.
  KelmRun run = Run(kDeclarations + std::string("number other\n"),
                    "  let area = DBUSE(\"C:/Data/People\")\n"
                    "  and let names[0] = \"X\"\n  and let types[0] = \"N\"\n  and let widths[0] = 4\n"
                    "  and let r = DBCREATE(\"C:\\\\OTHER\", 1, names, types, widths, decs)\n"
                    "  and let other = DBUSE(\"OTHER\")\n"
                    "  and let r = DBAPPEND()\n"
                    "  and let n = #AMOUNT@area * 2\n  and let #X@other = n\n"
                    "  and let $NAME@area = \"Anna\"\n"
                    "  and let r = DBSELECT(other)",
                    {"area", "other", "#X", "$NAME@area", "DBSELECT(9)"}, "<Enter>");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Cell(run.screen, 0), "1");
  EXPECT_EQ(Cell(run.screen, 1), "2");
  // Opening PEOPLE leaves record 1 current, so Ann's 12.5 is doubled to 25 although OTHER is the
  // selected area by then.
  EXPECT_EQ(Cell(run.screen, 2), "25");
  EXPECT_EQ(Cell(run.screen, 3), "Anna");
  // No area 9 is open, so the last output raises this message; the extra Enter is there for it.
  EXPECT_NE(run.frames.find("Invalid database file handle"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.File("data/PEOPLE.DBF")).substr(161, 5), " Anna");
  EXPECT_EQ(ReadFile(dir.File("OTHER.DBF")).substr(66), "  25\x1A");   // flag, then 4 digits
}

TEST_F(DbRunE2e, IndexOrderSeekAndKeysKeptInStep) {
  // Ann and Bob come first in file order too; only Aaron at the top, stored in record 4, shows
  // that navigation follows the index. The rename works on that record because the seek for DAG
  // made it current.
  KelmRun run = Run(kDeclarations + std::string("number byname, bycity\n"),
                    std::string(kCreate) +
                        "  and let byname = DBINDEX(\"C:\\\\DATA\\\\NAMES\", \"UPPER(NAME)\")\n"
                        "  and let r = DBTOP()\n  and let first = $NAME\n"
                        "  and let r = DBNEXT()\n  and let second = $NAME\n"
                        "  and let found = DBSEEK(\"DAG\")\n"
                        "  and let $NAME = \"Aaron\"\n"   // the key moves to the front
                        "  and let r = DBTOP()\n  and let third = $NAME\n"
                        "  and let where = DBSEEK(\"CL\")",
                    {"byname", "first", "second", "found", "third", "where", "DBRECNO()",
                     "DBSEEK(\"ZZZ\")"});
  ASSERT_EQ(run.status, 0) << run.err;
  // DBSEEK gives 1 for a match of the whole key, 2 when only its beginning matches, as "CL" does
  // with Cléo in record 3, and 0 for none. DBRECNO is listed before the seek for ZZZ so that it
  // reports the partial match.
  const char* expected[] = {"1", "Ann", "Bob", "1", "Aaron", "2", "3", "0"};
  for (int row = 0; row < 8; ++row) EXPECT_EQ(Cell(run.screen, row), expected[row]) << row;
  EXPECT_TRUE(FileExists(dir.File("data/NAMES.NDX")));
}

TEST_F(DbRunE2e, DosNamesReachExistingHostFilesIgnoringCase) {
  // data/cust.dbf: one field NAME C 5, one record.
  std::string header(32, '\0');
  // Only the bytes the test needs are set: type, one record, header length 32 + 32 + 1 = 65, and
  // record length 1 + 5 = 6.
  header[0] = 3;
  header[4] = 1;
  header[8] = 65;
  header[10] = 6;
  std::string field(32, '\0');
  field.replace(0, 4, "NAME");
  field[11] = 'C';
  field[16] = 5;
  WriteFile(dir.File("data/cust.dbf"), header + field + "\x0D" + " Olga " + "\x1A");
  KelmRun run = Run(kDeclarations,
                    "  let area = DBUSE(\"C:\\\\DATA\\\\CUST.DBF\")\n  and let first = $NAME\n"
                    "  and let r = DBAPPEND()\n  and let $NAME = \"Pia\"",
                    {"area", "first", "DBRECCOUNT()"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Cell(run.screen, 0), "1");
  EXPECT_EQ(Cell(run.screen, 1), "Olga");
  EXPECT_EQ(Cell(run.screen, 2), "2");
  // The new record overwrites the old end mark, and a fresh mark follows it.
  EXPECT_EQ(ReadFile(dir.File("data/cust.dbf")).substr(65), " Olga  Pia  \x1A");
  // On a host that tells case apart, a failed match could leave a second file under the upper-case
  // name.
  EXPECT_FALSE(FileExists(dir.File("data/CUST.DBF")));
}

TEST_F(DbRunE2e, BadFileShowsTheEngineErrorAndGoesOn) {
  // The explicit length keeps the zero bytes, at which a plain literal would end. The file stops
  // after 10 bytes, short of even the 32-byte header block.
  WriteFile(dir.File("data/broken.dbf"), std::string("\x03\x7E\x0C\x16\x00\x00\x00\x00\x41\x00", 10));
  KelmRun run = Run(kDeclarations, "  let area = DBUSE(\"C:\\\\DATA\\\\BROKEN.DBF\")",
                    {"area", "DBRECCOUNT()"}, "<Enter><Enter>");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.frames.find("Error: File is not a database: C:\\DATA\\BROKEN.DBF"), std::string::npos)
      << run.frames;
  // A failed DBUSE yields area 0, and the application still reaches its outputs and exits with
  // status 0.
  EXPECT_EQ(Cell(run.screen, 0), "0");
}

}  // namespace
}  // namespace kelm::test
