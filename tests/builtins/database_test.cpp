// Database built-ins through the value stacks: creating from arrays, the
// structure, fields of each type, navigation, statistics, locating, and
// the results without a current area.
#include <cmath>
#include <cstring>

#include "builtin_harness.h"
#include "builtins/array_access.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace kelm::builtins::test {
namespace {

// Runs the database built-ins by name through the harness calls Call, Num and Str, against real
// .DBF files in a temporary directory that serves as drive C. A test builds its file with Create,
// or with OpenPeople, which also opens it, fills in four records and keeps its area number in
// area_. From then on the built-ins act on the engine's current area and current record, so the
// order of calls inside a test matters. Results are checked through other built-ins, through the
// engine's own functions and in the bytes on disk.
class DatabaseTest : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    // MapDriveC gives back an empty text on success; without the mapping no file name used below
    // would reach drive_c.
    ASSERT_EQ(kelm::test::MapDriveC(drive_c.path()), "");
    platform::SetClockDate(2026, 12, 22);
    (void)db::DbEngineInit(10, 10, 12, 1000);   // started once a process: later calls refuse
    // The compare switch belongs to the engine, not to the fixture. DBEXACT changes it in the
    // locate test, so it is put back both here and in TearDown.
    db::SetKeyCompareExact(true);
  }
  void TearDown() override {
    // The files are closed here because drive_c is a member, destroyed after TearDown along with
    // its directory.
    EXPECT_EQ(db::DbfCloseAll(), 0);
    db::SetKeyCompareExact(true);
    BuiltinTest::TearDown();
  }

  struct Field {
    const char* name;
    const char* type;
    double width, decimals;
  };
  // DBCREATE from four arrays; its result.
  double Create(const std::string& file, const std::vector<Field>& fields) {
    // An empty field list still gets arrays of one element, while the field count passed to
    // DBCREATE stays 0.
    uint16_t n = uint16_t(fields.empty() ? 1 : fields.size());
    TestArray names(core::kVarStringArray, n), types(core::kVarStringArray, n);
    TestArray widths(core::kVarNumberArray, n), decimals(core::kVarNumberArray, n);
    for (uint16_t i = 0; i < fields.size(); ++i) {
      ArrayStoreString(names.var(), i, 0, 0, fields[i].name);
      ArrayStoreString(types.var(), i, 0, 0, fields[i].type);
      // Widths and decimals go in as doubles, so a test can pass fractions such as 9.7 and see
      // what DBCREATE makes of them.
      widths.number(i) = fields[i].width;
      decimals.number(i) = fields[i].decimals;
    }
    return Num("DBCREATE", {S(file), N(double(fields.size())), R(names.var()), R(types.var()),
                            R(widths.var()), R(decimals.var())});
  }
  // The people file, open and current: four records.
  void OpenPeople() {
    ASSERT_EQ(Create("people", {{"name", "C", 8, 0}, {"amount", "N", 8, 2}, {"born", "D", 8, 0},
                                {"ok", "L", 1, 0}, {"note", "M", 10, 0}}),
              1);
    // DBUSE gives area numbers from 1, while the engine's CurrentArea counts from 0; hence the + 1
    // in comparisons with area_.
    area_ = Num("DBUSE", {S("people")});
    ASSERT_EQ(area_, db::CurrentArea() + 1);
    // The rows carry the edge cases of later tests: SMITH and smith differ in case alone, one
    // amount is negative and one 0, one date is blank, a logical is a lower case t, and one name
    // starts with digits. Changing a value changes the expected numbers in the statistics, locate
    // and index tests.
    const char* rows[][4] = {{"SMITH", "12.5", "19991231", "Y"}, {"jones", "-3", "20000229", "N"},
                             {"smith", "40", "        ", "t"}, {"42abc", "0", "20261222", "N"}};
    for (auto& row : rows) {
      // DBAPPEND makes the new record current, and the replaces that follow write into that one.
      ASSERT_EQ(Num("DBAPPEND"), 1);
      Num("DBREPLACE", {S("name"), S(row[0])});
      Num("DBREPLACE", {S("amount"), S(row[1])});
      // The date is copied into the record as its eight stored characters. This way the blank date
      // goes in as it is, and DateFormat plays no part.
      std::memcpy(db::DbfFieldPtr(db::DbfFieldFind("born")), row[2], 8);
      Num("DBREPLACE", {S("ok"), S(row[3])});
    }
  }
  kelm::test::TempDir drive_c;
  double area_ = 0;
};

TEST_F(DatabaseTest, CreateFromArraysAndReadTheStructureBack) {
  ASSERT_EQ(Create("c:\\data.dbf", {{"name", "c", 12, 0}, {"total", "N", 9.7, 2.9}, {"when", "d", 0, 0}}), 1);
  std::string bytes = kelm::test::ReadFile(drive_c.File("DATA.DBF"));
  // 32 bytes of header, 32 for each of the three fields and 2 closing bytes make 130.
  ASSERT_EQ(bytes.size(), 32u * 4 + 2);
  // Field descriptors start at byte 32 and are 32 bytes long, so the second starts at 64. Within a
  // descriptor byte 16 holds the width and byte 17 the decimals. The names are stored in capitals.
  EXPECT_EQ(bytes.substr(32, 4), std::string("NAME", 4));
  EXPECT_EQ(bytes[32 + 32 + 16], 9);   // widths and decimals are truncated
  EXPECT_EQ(bytes[32 + 32 + 17], 2);
  double area = Num("DBUSE", {S("data")});
  ASSERT_EQ(area, db::CurrentArea() + 1);
  TestArray names(core::kVarStringArray, 3), types(core::kVarStringArray, 3);
  TestArray widths(core::kVarNumberArray, 3), decimals(core::kVarNumberArray, 3);
  EXPECT_EQ(Num("DBSTRUCT", {R(names.var()), R(types.var()), R(widths.var()), R(decimals.var())}), 3);
  const char* expected_names[] = {"NAME", "TOTAL", "WHEN"};
  const char* expected_types[] = {"C", "N", "D"};
  // The date field was created with width 0 and reads back as 8, the fixed length of a stored
  // date.
  const double expected_widths[] = {12, 9, 8}, expected_decimals[] = {0, 2, 0};
  for (uint16_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(ArrayReadString(names.var(), i, 0, 0), expected_names[i]);
    EXPECT_STREQ(ArrayReadString(types.var(), i, 0, 0), expected_types[i]);
    EXPECT_EQ(widths.number(i), expected_widths[i]);
    EXPECT_EQ(decimals.number(i), expected_decimals[i]);
  }
  // One element too few: error 500 and 0.
  TestArray short_names(core::kVarStringArray, 2);
  Outcome out = Call("DBSTRUCT", {R(short_names.var()), R(types.var()), R(widths.var()), R(decimals.var())});
  EXPECT_EQ(out.number, 0);
  ASSERT_EQ(out.messages.size(), 1u);
  EXPECT_EQ(out.messages[0], ErrorText(500));
}

TEST_F(DatabaseTest, CreateWithoutFieldsMakesTheEmptyFile) {
  // With no descriptors the 32 bytes of header and the 2 closing bytes remain: 34.
  EXPECT_EQ(Create("nothing", {}), 1);
  EXPECT_EQ(kelm::test::ReadFile(drive_c.File("NOTHING.DBF")).size(), 34u);
}

TEST_F(DatabaseTest, UseGoesToTheFirstRecordAndKeepsOneAreaPerFile) {
  OpenPeople();
  ASSERT_EQ(Num("DBGOTO", {N(3)}), 1);
  // The full path in capitals names the file that is already open, so the same area comes back,
  // moved from record 3 to record 1.
  EXPECT_EQ(Num("DBUSE", {S("C:\\PEOPLE.DBF")}), area_);
  EXPECT_EQ(Num("DBRECNO"), 1);
  // The message shows the name as the engine completed it: in capitals, with .DBF added.
  Outcome missing = Call("DBUSE", {S("absent")});
  EXPECT_EQ(missing.number, 0);
  EXPECT_EQ(missing.messages, std::vector<std::string>{"Error opening file ABSENT.DBF"});
}

TEST_F(DatabaseTest, FieldsReadByType) {
  OpenPeople();
  struct Case {
    double record;
    const char* field;
    double value;
    const char* text;
  };
  // A character field gives the number its text starts with, so 42abc is 42 and SMITH is 0. A date
  // gives its day number, 2451544 for 31 December 1999, and a blank one gives 0. A lower case t
  // counts as true and reads back as Y. The empty memo gives 0 and an empty text.
  const Case cases[] = {
      {1, "name", 0, "SMITH"},      {4, "name", 42, "42abc"},
      {1, "amount", 12.5, "12.50"}, {2, "amount", -3, "-3.00"},
      {1, "born", 2451544, "12/31/1999"}, {3, "born", 0, "00/00/0000"},
      {1, "ok", 1, "Y"},            {3, "ok", 1, "Y"}, {2, "ok", 0, "N"},
      {1, "note", 0, ""},
  };
  // Format 1 puts the month first; the expected date texts depend on both settings.
  core::DateFormat = 1;
  core::DateSeparator = '/';
  for (const Case& c : cases) {
    ASSERT_EQ(Num("DBGOTO", {N(c.record)}), 1);
    EXPECT_EQ(Num("DBFIELDVAL", {S(c.field)}), c.value) << c.field << " " << c.record;
    EXPECT_EQ(Str("DBFIELDSTR", {S(c.field)}), c.text) << c.field << " " << c.record;
  }
  Outcome unknown = Call("DBFIELDVAL", {S("nosuch")});
  EXPECT_EQ(unknown.number, 0);
  EXPECT_EQ(unknown.messages, std::vector<std::string>{"Error: Unknown field name : \" NOSUCH \""});
  EXPECT_EQ(Str("DBFIELDSTR", {S("nosuch")}), "");
}

TEST_F(DatabaseTest, ReplaceConvertsToTheFieldType) {
  ASSERT_EQ(Create("rep", {{"c", "C", 5, 0}, {"n", "N", 6, 1}, {"d", "D", 8, 0}, {"l", "L", 1, 0},
                           {"m", "M", 10, 0}}),
            1);
  ASSERT_GT(Num("DBUSE", {S("rep")}), 0);
  ASSERT_EQ(Num("DBAPPEND"), 1);
  // Format 2 puts the day first, which is how the date texts in the cases are read.
  core::DateFormat = 2;
  core::DateSeparator = '.';
  struct Case {
    const char* field;
    Arg value;
    double result;
    const char* bytes;
  };
  // The number 3.7 goes into a character field rounded to 4 and set to the right. Too long a text
  // is cut to the width. A number that does not fit gives 0 and still fills the field with
  // asterisks, and a date that cannot exist gives 0 and blanks the field. In a logical field 2
  // counts as true.
  const Case cases[] = {
      {"c", N(3.7), 1, "    4"},    {"c", S("abcdefg"), 1, "abcde"}, {"n", S("12.34xyz"), 1, "  12.3"},
      {"n", N(1e9), 0, "******"},   {"d", S("29.02.2000"), 1, "20000229"}, {"d", N(2451545), 1, "20000101"},
      {"d", S("31.02.2000"), 0, "        "}, {"d", N(-5), 0, "        "}, {"d", N(1e300), 0, "        "},
      {"l", N(0), 1, "N"}, {"l", N(2), 1, "Y"}, {"l", S("yes"), 1, "Y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Num("DBREPLACE", {S(c.field), c.value}), c.result) << c.field;
    // The record was written back.
    db::FieldRef field = db::DbfFieldFind(c.field);
    std::string file = kelm::test::ReadFile(drive_c.File("REP.DBF"));
    // The file has one record, which starts right after the header. The field's offset counts from
    // the record start, deletion flag included, so the sum is its place in the file.
    size_t at = size_t(db::HeaderLength(*db::CurrentWorkArea()) + db::DbfFieldName(field)->offset);
    EXPECT_EQ(file.substr(at, size_t(db::DbfFieldWidth(field))), c.bytes) << c.field;
  }
  Outcome memo = Call("DBREPLACE", {S("m"), S("text")});
  EXPECT_EQ(memo.number, 0);
  EXPECT_EQ(memo.messages, std::vector<std::string>{"Error [2]"});
  EXPECT_EQ(Num("DBREPLACE", {S("zz"), S("x")}), 0);
  // The refused replaces added no record.
  EXPECT_EQ(Num("DBRECCOUNT"), 1);
}

TEST_F(DatabaseTest, Navigation) {
  OpenPeople();
  EXPECT_EQ(Num("DBTOP"), 1);
  EXPECT_EQ(Num("DBNEXT"), 1);
  EXPECT_EQ(Num("DBRECNO"), 2);
  EXPECT_EQ(Num("DBSKIP", {N(2)}), 1);
  EXPECT_EQ(Num("DBRECNO"), 4);
  // Moving on from record 4 leaves the area past the end, where DBRECNO is 0; DBPREV from there
  // comes back to the last record.
  EXPECT_EQ(Num("DBNEXT"), 0);
  EXPECT_EQ(Num("DBRECNO"), 0);
  EXPECT_EQ(Num("DBPREV"), 1);
  EXPECT_EQ(Num("DBRECNO"), 4);
  EXPECT_EQ(Num("DBSKIP", {N(-3)}), 1);
  EXPECT_EQ(Num("DBPREV"), 0);   // at the beginning
  EXPECT_EQ(Num("DBRECNO"), 1);
  EXPECT_EQ(Num("DBBOTTOM"), 1);
  // Record 0 is refused without moving, so the area stays on 4. Record 9 is refused too, but there
  // the fields read as blank.
  EXPECT_EQ(Num("DBGOTO", {N(0)}), 0);
  EXPECT_EQ(Num("DBRECNO"), 4);
  EXPECT_EQ(Num("DBGOTO", {N(9)}), 0);
  EXPECT_EQ(Str("DBFIELDSTR", {S("name")}), "");
  EXPECT_EQ(Num("DBRECCOUNT"), 4);
  EXPECT_EQ(Num("DBFIELDCOUNT"), 5);
}

TEST_F(DatabaseTest, DeleteRecallPackAndZap) {
  OpenPeople();
  Num("DBGOTO", {N(2)});
  EXPECT_EQ(Num("DBDELETE"), 1);
  EXPECT_EQ(Num("DBDELETED"), 1);
  Num("DBGOTO", {N(3)});
  EXPECT_EQ(Num("DBDELETE"), 1);
  // The recall takes the mark off record 3 again, so DBPACK drops record 2 alone.
  EXPECT_EQ(Num("DBRECALL"), 1);
  EXPECT_EQ(Num("DBDELETED"), 0);
  EXPECT_EQ(Num("DBPACK"), 1);
  EXPECT_EQ(Num("DBRECCOUNT"), 3);
  // After packing no record is current, so a DBGOTO has to come before a field is read. The old
  // record 3 is now number 2.
  EXPECT_EQ(Num("DBRECNO"), 0);
  Num("DBGOTO", {N(2)});
  EXPECT_EQ(Str("DBFIELDSTR", {S("name")}), "smith");
  EXPECT_EQ(Num("DBZAP"), 1);
  EXPECT_EQ(Num("DBRECCOUNT"), 0);
}

TEST_F(DatabaseTest, StatisticsOverRuns) {
  OpenPeople();   // amounts 12.5, -3, 40, 0
  // The mean is 49.5 / 4 = 12.375 and the squares add up to 1152.6875. DBVARIANCE divides by the
  // full count of 4, not by 3, which gives 288.171875.
  const double mean4 = (12.5 - 3 + 40 + 0) / 4;
  double squares = 0;
  for (double v : {12.5, -3.0, 40.0, 0.0}) squares += (v - mean4) * (v - mean4);
  struct Case {
    const char* name;
    const char* field;
    double from, to, expected;
  };
  // The run 1..0 is empty, while 0..0 reads the first record, 12.5. DBCOUNT counts amounts other
  // than 0, so three of four, and names that are not blank, so four in 1..6. For dates and
  // logicals it gives 0 whatever they hold.
  const Case cases[] = {
      {"DBSUM", "amount", 1, 0, 0},         {"DBSUM", "amount", 0, 0, 12.5},
      {"DBSUM", "amount", 0, 3, 49.5},      {"DBSUM", "amount", 2, 4, 37},
      {"DBAVERAGE", "amount", 1, 20, 49.5 / 20},  // blanks past the end count as 0
      {"DBAVERAGE", "amount", 1, 4, mean4}, {"DBMAX", "amount", 1, 4, 40},
      {"DBMIN", "amount", 1, 4, -3},        {"DBVARIANCE", "amount", 1, 4, squares / 4},
      {"DBSTDDEV", "amount", 1, 4, std::sqrt(squares / 4)},
      {"DBCOUNT", "amount", 1, 4, 3},       {"DBCOUNT", "name", 1, 6, 4},
      {"DBCOUNT", "born", 1, 4, 0},         {"DBCOUNT", "ok", 1, 4, 0},
      {"DBSUM", "amount", 7, 9, 0},         // a run that starts past the end is blank
      {"DBMAX", "amount", 2, 2, -3},
  };
  for (const Case& c : cases) {
    // Starting from record 2 shows that the run begins at its own first number and not at the
    // current record.
    Num("DBGOTO", {N(2)});
    EXPECT_NEAR(Num(c.name, {S(c.field), N(c.from), N(c.to)}), c.expected, 1e-9)
        << c.name << " " << c.field << " " << c.from << ".." << c.to;
  }
  Outcome unknown = Call("DBSUM", {S("nosuch"), N(1), N(4)});
  EXPECT_EQ(unknown.number, 0);
  EXPECT_EQ(unknown.messages.size(), 1u);
  // The walk leaves the area past the run.
  Num("DBSUM", {S("amount"), N(1), N(2)});
  EXPECT_EQ(Num("DBRECNO"), 3);
}

TEST_F(DatabaseTest, LocateMatchesTheWholeFieldInEitherDirection) {
  OpenPeople();
  struct Case {
    const char* field;
    Arg value;
    double start, direction;
    double found, record;
  };
  // The record after a miss tells how far the search got. SMITH from 2 forwards walks off the end
  // and leaves 0. A search that cannot begin leaves the area on 4: a text that is no number for
  // amount, a text longer than the field, a date field, or a forward start past the end. Trailing
  // blanks in the wanted text do not count, and a start of 0 means the first record.
  const Case cases[] = {
      {"name", S("SMITH"), 1, 1, 1, 1},   {"name", S("SMITH"), 2, 1, 0, 0},
      {"name", S("smith"), 1, 1, 1, 3},   {"name", S("smith"), 4, -1, 1, 3},
      {"name", S("SMIT"), 1, 1, 0, 0},    {"amount", S("40"), 0, 1, 1, 3},
      {"amount", N(-3), 1, 1, 1, 2},      {"amount", S("x"), 1, 1, 0, 4},
      {"name", S("42abc      "), 1, 1, 1, 4},  {"name", S("42abcdefghij"), 1, 1, 0, 4},
      {"born", S("19991231"), 1, 1, 0, 4},
      {"name", S("SMITH"), 9, 1, 0, 4},   // forwards from past the end: nothing
      {"name", S(""), 9, 1, 0, 4},
      {"name", S("smith"), 9, -1, 1, 3},  // backwards from past the end: from the last
  };
  for (const Case& c : cases) {
    // Record 4 is set first so that a search that never moved can be told from one that ran off
    // the end.
    Num("DBGOTO", {N(4)});
    EXPECT_EQ(Num("DBLOCATE", {S(c.field), c.value, N(c.start), N(c.direction)}), c.found)
        << c.field << " " << c.value.text << c.value.number;
    EXPECT_EQ(Num("DBRECNO"), c.record) << c.field << " " << c.value.text << c.value.number;
  }
  // With exact comparison off case no longer matters, so smith is found in record 1 instead of 3.
  EXPECT_EQ(Num("DBEXACT", {N(0)}), 1);
  EXPECT_EQ(Num("DBLOCATE", {S("name"), S("smith"), N(1), N(1)}), 1);
  EXPECT_EQ(Num("DBRECNO"), 1);
}

TEST_F(DatabaseTest, AreasAndSeeking) {
  OpenPeople();
  Outcome bad = Call("DBSELECT", {N(9)});
  EXPECT_EQ(bad.number, 0);
  EXPECT_EQ(bad.messages.size(), 1u);
  EXPECT_EQ(Num("DBSELECT", {N(area_)}), 1);
  EXPECT_EQ(Num("DBSEEKIN", {N(9), S("x")}), 0);
  Outcome no_index = Call("DBSEEK", {S("SMITH")});
  EXPECT_EQ(no_index.number, 0);
  EXPECT_EQ(no_index.messages, std::vector<std::string>{"Error: Seek on database with no index file PEOPLE.DBF"});
  EXPECT_EQ(Num("DBSEEKIN", {N(area_), S("SMITH")}), 0);
  // A failed DBSEEKIN must leave the current area as it was.
  EXPECT_EQ(db::CurrentArea() + 1, area_);
  EXPECT_EQ(Num("DBSETINDEX", {N(3)}), 0);
  EXPECT_EQ(Num("DBCLOSE"), 1);
  // The first DBCLOSE left no current area, so the second gives 0; DBCLOSEALL gives 1 even with
  // nothing open.
  EXPECT_EQ(Num("DBCLOSE"), 0);
  EXPECT_EQ(Num("DBCLOSEALL"), 1);
}

TEST_F(DatabaseTest, IndexesThroughTheBuiltins) {
  OpenPeople();
  double by_name = Num("DBINDEX", {S("byname"), S("UPPER(NAME)")});
  ASSERT_GT(by_name, 0);
  double by_amount = Num("DBINDEX", {S("byamount"), S("AMOUNT")});
  ASSERT_GT(by_amount, 0);
  // Both indexes are open on the area; DBSETINDEX chooses the one that seeks and moves follow.
  EXPECT_EQ(Num("DBSETINDEX", {N(by_name)}), 1);
  EXPECT_EQ(Num("DBSEEK", {S("JONES")}), 1);
  EXPECT_EQ(Num("DBRECNO"), 2);
  // SMI is not a whole key but sorts just before SMITH, and gives 2. ZED sorts after the last key
  // and gives 0.
  EXPECT_EQ(Num("DBSEEK", {S("SMI")}), 2);
  EXPECT_EQ(Num("DBSEEK", {S("ZED")}), 0);
  // A number key on a numeric index; a text key is read as a number there.
  EXPECT_EQ(Num("DBSETINDEX", {N(by_amount)}), 1);
  EXPECT_EQ(Num("DBSEEK", {N(40)}), 1);
  EXPECT_EQ(Num("DBRECNO"), 3);
  EXPECT_EQ(Num("DBSEEK", {S("-3")}), 1);
  EXPECT_EQ(Num("DBRECNO"), 2);
  EXPECT_EQ(Num("DBTOP"), 1);
  EXPECT_EQ(Num("DBRECNO"), 2);   // the smallest amount
  // DBSEEKIN searches another area and comes back.
  ASSERT_EQ(Create("other", {{"x", "C", 2, 0}}), 1);
  // Opening the second file makes its area current, so the people file can now be reached through
  // DBSEEKIN alone.
  double other = Num("DBUSE", {S("other")});
  EXPECT_EQ(Num("DBSEEKIN", {N(area_), N(12.5)}), 1);
  EXPECT_EQ(db::CurrentArea() + 1, other);
  EXPECT_EQ(Num("DBSETINDEX", {N(by_name)}), 0);   // not an index of this area
  EXPECT_EQ(Num("DBSELECT", {N(area_)}), 1);
  EXPECT_EQ(Num("DBREINDEX", {N(0)}), 1);
  EXPECT_EQ(Num("DBCLOSEINDEX", {N(by_amount)}), 1);
  EXPECT_EQ(Num("DBCLOSEINDEX", {N(by_amount)}), 0);
  // The number freed by closing the index is given out again when it is reopened.
  EXPECT_EQ(Num("DBUSEINDEX", {S("byamount")}), by_amount);
  EXPECT_EQ(Num("DBBOTTOM"), 1);
  // Record order would end at 4; the index ends at the amount 40, in record 3.
  EXPECT_EQ(Num("DBRECNO"), 3);
}

TEST_F(DatabaseTest, ResultsWithoutACurrentArea) {
  struct Case {
    const char* name;
    double result;
  };
  // The fixture opens nothing, so no area is current. 65535 and 4294967295 are -1 in 16 and 32
  // unsigned bits, and a caller sees them as these large numbers, not as 0.
  const Case cases[] = {{"DBDELETED", 65535}, {"DBRECCOUNT", 4294967295.0}, {"DBFIELDCOUNT", 0},
                        {"DBRECNO", 0},       {"DBTOP", 0},                 {"DBAPPEND", 0},
                        {"DBPACK", 0},        {"DBNEXT", 0}};
  for (const Case& c : cases) EXPECT_EQ(Num(c.name), c.result) << c.name;
  TestArray a(core::kVarStringArray, 3);
  EXPECT_EQ(Num("DBSTRUCT", {R(a.var()), R(a.var()), R(a.var()), R(a.var())}), 0);
}

}  // namespace
}  // namespace kelm::builtins::test
