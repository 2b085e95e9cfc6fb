// Data files shared with other programs: files written by kelm read back
// with the same values by python3-dbf and Perl's XBase, files they write
// read by kelm, national letters included, and a stale header count.
#include <string>
#include <vector>

#include "e2e/system_e2e.h"

namespace kelm::test {
namespace {

// Exchanges dBASE files between kelm and two other readers in both directions and compares the
// values field by field. A test has either a compiled kelm application or a peer script write a
// file in the shared temporary folder, then lets the other side read it. Peer scripts run with
// that folder as working directory, so bare file names meet the files kelm sees on its drive C.
// Letters are held in code page 437 on disk and compared as UTF-8, which is why the peer scripts
// name the code page.
constexpr const char* kPython = "/usr/bin/python3";

// Prints every record of the file named by the first argument as
// name|city|amount|born|active, in UTF-8.
constexpr const char* kPythonDump =
    "import dbf, sys\n"
    "t = dbf.Table(sys.argv[1], codepage='cp437')\n"
    "t.open(dbf.READ_ONLY)\n"
    "for r in t:\n"
    "    born = r.born.strftime('%Y%m%d') if r.born else ''\n"
    "    print('%s|%s|%.2f|%s|%s' % (r.name.rstrip(), r.city.rstrip(), r.amount or 0, born, r.active))\n";

// Unlike the Python dump, this one prints the deleted flag first (0 for a live record) and the
// amount as XBase returns it, so -1234.50 comes out as -1234.5. Padding is stripped before the
// join, and an empty date leaves nothing between its bars.
constexpr const char* kPerlDump =
    "use XBase; use Encode;\n"
    "my $t = XBase->new($ARGV[0]) or die XBase->errstr;\n"
    "for my $i (0 .. $t->last_record) {\n"
    "  my ($deleted, @f) = $t->get_record($i);\n"
    "  s/\\s+$// for @f;\n"
    "  print encode('UTF-8', decode('cp437', join('|', $deleted, @f))), \"\\n\";\n"
    "}\n";

class DbInteropE2e : public ::testing::Test {
 protected:
  std::string Peer(const std::vector<std::string>& argv) {
    // A failed script is reported with EXPECT, since ASSERT cannot be used in a function that
    // returns a value; the caller still gets whatever was printed.
    ProcessResult result = RunProgram(argv, dir.path());
    EXPECT_EQ(result.status, 0) << argv[0] << ": " << result.err;
    return result.out;
  }
  KelmRun Kelm(const std::string& lines, const std::vector<std::string>& outputs) {
    // The date options make "12/31/1999" mean month, day, year, on which both the assignments to
    // BORN and the expected cells depend.
    return CompileAndRun(dir, App("number r, a, b\nstring names[5], types[5]\nnumber widths[5], decs[5]",
                                  lines, outputs),
                         "<Enter>", {"--date-format=1", "--date-sep=/", "--clock=2026-12-22T09:00:00"});
  }
  TempDir dir;
};

// The second record never assigns BORN, so the peers must see an empty date there, not a zero or a
// default day.
constexpr const char* kCreatePeopleFile =
    "  let names[0] = \"NAME\"\n  and let types[0] = \"C\"\n  and let widths[0] = 20\n"
    "  and let names[1] = \"CITY\"\n  and let types[1] = \"C\"\n  and let widths[1] = 15\n"
    "  and let names[2] = \"AMOUNT\"\n  and let types[2] = \"N\"\n  and let widths[2] = 12\n"
    "  and let decs[2] = 2\n"
    "  and let names[3] = \"BORN\"\n  and let types[3] = \"D\"\n  and let widths[3] = 8\n"
    "  and let names[4] = \"ACTIVE\"\n  and let types[4] = \"L\"\n  and let widths[4] = 1\n"
    "  and let r = DBCREATE(\"KELM\", 5, names, types, widths, decs)\n"
    "  and let a = DBUSE(\"KELM\")\n"
    "  and let r = DBAPPEND()\n  and let $NAME = \"Jörg\"\n  and let $CITY = \"Genève\"\n"
    "  and let #AMOUNT = -1234.5\n  and let $BORN = \"12/31/1999\"\n  and let #ACTIVE = 1\n"
    "  and let r = DBAPPEND()\n  and let $NAME = \"Ñandú Zoë\"\n  and let $CITY = \"Malmö\"\n"
    "  and let #AMOUNT = 0.25\n  and let #ACTIVE = 0\n";

TEST_F(DbInteropE2e, FilesWrittenByKelmReadTheSameInThePeers) {
  KelmRun run = Kelm(kCreatePeopleFile, {"DBRECCOUNT()"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(Cell(run.screen, 0), "2");
  EXPECT_EQ(Peer({kPython, "-c", kPythonDump, "KELM.DBF"}),
            "Jörg|Genève|-1234.50|19991231|True\n"
            "Ñandú Zoë|Malmö|0.25||False\n");
  EXPECT_EQ(Peer({"/usr/bin/perl", "-e", kPerlDump, "KELM.DBF"}),
            "0|Jörg|Genève|-1234.5|19991231|1\n"
            "0|Ñandú Zoë|Malmö|0.25||0\n");
}

// The Perl script spells its letters as \x{..} escapes because, without "use utf8", Perl takes
// literals in its source as bytes, and encode needs characters.
TEST_F(DbInteropE2e, FilesWrittenByThePeersOpenInKelm) {
  Peer({kPython, "-c",
        "import dbf, datetime\n"
        "t = dbf.Table('PY.DBF', 'NAME C(20); CITY C(15); AMOUNT N(12,2); BORN D; ACTIVE L',"
        " dbf_type='db3', codepage='cp437')\n"
        "t.open(dbf.READ_WRITE)\n"
        "t.append(('Jörg', 'Genève', -1234.5, datetime.date(1999, 12, 31), True))\n"
        "t.append(('Ñandú', 'Kraków', 0.25, None, False))\n"
        "t.close()\n"});
  // XBase adds ".dbf" to the name it is given; kelm finds the file ignoring case.
  Peer({"/usr/bin/perl", "-e",
        "use XBase; use Encode;\n"
        "my $t = XBase->create(name => 'pl', field_names => ['NAME', 'CITY', 'AMOUNT', 'BORN', 'ACTIVE'],"
        " field_types => ['C', 'C', 'N', 'D', 'L'], field_lengths => [20, 15, 12, 8, 1],"
        " field_decimals => [0, 0, 2, 0, 0]) or die XBase->errstr;\n"
        "$t->set_record(0, encode('cp437', \"Zo\\x{eb}\"), encode('cp437', \"K\\x{f6}ln\"), 7, '20240229', 'T');\n"
        "$t->close;\n"});
  // The outputs change state, so their order matters: the third skips to record 2 of PY, the
  // fourth selects PL, and the last then counts PL. Their leading "1" is the result of DBSKIP or
  // DBSELECT, joined on so that the call runs before the fields are read.
  KelmRun run = Kelm(
      "  let a = DBUSE(\"PY\")\n  and let r = DBGOTO(1)\n"
      "  and let b = DBUSE(\"C:\\\\PL.DBF\")\n  and let r = DBSELECT(a)",
      {"DBRECCOUNT()", "$NAME + \"|\" + $CITY + \"|\" + STR(#AMOUNT, 9, 2) + \"|\" + $BORN + \"|\" + $ACTIVE",
       "STR(DBSKIP(1), 1, 0) + $NAME + \"|\" + $CITY + \"|[\" + $BORN + \"]|\" + $ACTIVE",
       "STR(DBSELECT(b), 1, 0) + $NAME + \"|\" + $CITY + \"|\" + STR(#AMOUNT, 5, 1) + \"|\" + $BORN + \"|\" + $ACTIVE",
       "DBRECCOUNT()"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Cell(run.screen, 0), "2");
  EXPECT_EQ(Cell(run.screen, 1), "Jörg|Genève| -1234.50|12/31/1999|Y");
  EXPECT_EQ(Cell(run.screen, 2), "1Ñandú|Kraków|[00/00/0000]|N");
  EXPECT_EQ(Cell(run.screen, 3), "1Zoë|Köln|  7.0|02/29/2024|Y");
  EXPECT_EQ(Cell(run.screen, 4), "1");
}

TEST_F(DbInteropE2e, StaleHeaderCountKeepsTheRecordsTheFileHolds) {
  Peer({kPython, "-c",
        "import dbf\n"
        "t = dbf.Table('STALE.DBF', 'NAME C(20); CITY C(15); AMOUNT N(12,2); BORN D; ACTIVE L',"
        " dbf_type='db3', codepage='cp437')\n"
        "t.open(dbf.READ_WRITE)\n"
        "for n in ('one', 'two', 'three'): t.append((n, 'Wien', 1, None, True))\n"
        "t.close()\n"});
  std::string bytes = ReadFile(dir.File("STALE.DBF"));
  // Header 32 + 5 * 32 + 1 = 193, record 1 + 20 + 15 + 12 + 8 + 1 = 57, and one end mark: 365
  // bytes for three records.
  ASSERT_EQ(bytes.size(), 193u + 3 * 57 + 1);
  // The count is a little-endian 32-bit number at offset 4; with so few records its low byte is
  // enough.
  bytes[4] = 2;   // the header counts two records of the three
  WriteFile(dir.File("STALE.DBF"), bytes);
  KelmRun run = Kelm("  let a = DBUSE(\"STALE\")\n  and let b = DBRECCOUNT()\n"
                     "  and let r = DBAPPEND()\n  and let $NAME = \"four\"\n  and let $CITY = \"Zürich\"",
                     {"b", "DBRECCOUNT()"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Cell(run.screen, 0), "3");   // the third record is kept, the count corrected
  EXPECT_EQ(Cell(run.screen, 1), "4");
  // Had the append believed the count of two, "four" would have replaced "three". Its unassigned
  // fields stay blank and read as 0.00, no date and None.
  EXPECT_EQ(Peer({kPython, "-c", kPythonDump, "STALE.DBF"}),
            "one|Wien|1.00||True\ntwo|Wien|1.00||True\nthree|Wien|1.00||True\nfour|Zürich|0.00||None\n");
}

}  // namespace
}  // namespace kelm::test
