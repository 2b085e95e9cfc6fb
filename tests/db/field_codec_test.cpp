// Fields: lookup by name, reference checks, reading and storing each type.
#include <cstring>

#include "db/db_internal.h"
#include "db_test_util.h"

namespace kelm::test {
namespace {

// Gives each test a new file with eight fields that cover all the types, a name of full length and
// a character field wider than 256. The tests work on the blank record buffer of that file, mostly
// without writing a record to disk.
class FieldTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    area_ = CreateAndOpen("fields", {Spec("name", 'C', 8), Spec("amount", 'N', 6, 2),
                                       Spec("count", 'N', 4), Spec("born", 'D', 8),
                                       Spec("ok", 'L', 1), Spec("note", 'M', 10),
                                       Spec("abcdefghij", 'C', 3), Spec("wide", 'C', 300)});
    ASSERT_GE(area_, 0);
  }
  // A reference holds the area in its upper 16 bits and the field's index, counted from 0, in the
  // lower 16. Index 2 in area 1 is 0x10002.
  db::FieldRef Ref(int32_t index) const { return (int32_t(area_) << 16) | index; }
  // Fields lie side by side in the record buffer with no terminator, so the length has to come
  // from the field width. The name is looked up in the current area.
  std::string FieldBytes(const char* name) {
    db::FieldRef field = db::DbfFieldFind(name);
    return std::string(reinterpret_cast<const char*>(db::DbfFieldPtr(field)), size_t(db::DbfFieldWidth(field)));
  }
  // Bypasses DbfFieldPut to plant raw contents. The length is not checked, so bytes longer than
  // the field would run into the next one.
  void SetBytes(const char* name, const std::string& bytes) {
    std::memcpy(db::DbfFieldPtr(db::DbfFieldFind(name)), bytes.data(), bytes.size());
  }
  int16_t area_ = -1;
};

// Trailing blanks are ignored and names count up to ten characters, so "abcdefghijkl" finds the
// ten-letter field, while a shorter part of a name finds nothing. An empty or blank name matches
// no field.
TEST_F(FieldTest, FindsNamesIgnoringCaseAndOnlyWhole) {
  struct Case {
    const char* name;
    int32_t index;   // -1 not found
  };
  const Case cases[] = {
      {"name", 0},          {"NAME", 0},      {"nam", -1},  {"names", -1},
      {"amount", 1},        {"ok ", 4},       {"", -1},     {"  ", -1},
      {"abcdefghijkl", 6},  {"abcdefghi", -1}, {"wide", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(db::DbfFieldFind(c.name), c.index < 0 ? -1 : Ref(c.index)) << c.name;
}

TEST_F(FieldTest, ReferencesCarryTheirArea) {
  db::FieldRef name = db::DbfFieldFind("name");
  int16_t other = CreateAndOpen("other", {Spec("x", 'C', 2)});
  // The first field has index 0, so its reference is the area alone.
  EXPECT_EQ(db::DbfFieldFind("x"), int32_t(other) << 16);
  EXPECT_EQ(db::DbfFieldFind("name"), -1);
  // A reference to area 0 still works while area 1 is current.
  EXPECT_EQ(db::DbfFieldType(name), 'C');
  EXPECT_EQ(db::DbfFieldPut(name, "zed"), 0);
  // FieldBytes looks the name up in the current area, so the first area must be selected again
  // before its buffer can be checked.
  db::SelectArea(area_);
  EXPECT_EQ(FieldBytes("name"), "zed     ");
}

TEST_F(FieldTest, RefusesInvalidReferences) {
  // In turn: the not-found value, an index one past the last field, an index with its top bit set,
  // and two areas that are not open.
  for (db::FieldRef bad : {-1, Ref(8), Ref(0x8000), int32_t(20) << 16, Ref(0) + (1 << 16)}) {
    EXPECT_EQ(db::DbfFieldName(bad), nullptr) << bad;
    EXPECT_EQ(db::DbfFieldType(bad), 0) << bad;
    EXPECT_EQ(db::DbfFieldWidth(bad), -1) << bad;
    EXPECT_EQ(db::DbfFieldDecimals(bad), -1) << bad;
    EXPECT_EQ(db::DbfFieldPtr(bad), nullptr) << bad;
    EXPECT_EQ(db::DbfFieldText(bad), nullptr) << bad;
  }
  // Field numbers count from 1, so number 8 is index 7, and 0 and 9 fall outside.
  EXPECT_EQ(db::DbfFieldByNumber(0), -1);
  EXPECT_EQ(db::DbfFieldByNumber(9), -1);
  EXPECT_EQ(db::DbfFieldByNumber(8), Ref(7));
  EXPECT_STREQ(db::DbfFieldName(db::DbfFieldByNumber(2))->name, "AMOUNT");
  EXPECT_EQ(db::DbfFieldCount(), 8);
}

// Text is cut or filled with blanks, and numbers are rounded to the field's decimals and
// right-aligned. A number that does not fit stores asterisks and gives -3; an invalid date stores
// blanks and gives -2, as 29 February does in 1999 but not in 2000.
TEST_F(FieldTest, StoresEachType) {
  struct Case {
    const char* field;
    const char* text;      // for C, D, L
    double number;         // for N
    int16_t result;
    const char* bytes;
  };
  const Case cases[] = {
      {"abcdefghij", "Hello", 0, 0, "Hel"},
      {"name", "Hello", 0, 0, "Hello   "},
      {"name", "", 0, 0, "        "},
      {"amount", nullptr, 3.14159, 0, "  3.14"},
      {"amount", nullptr, -12.5, 0, "-12.50"},
      {"count", nullptr, 123456, -3, "****"},
      {"count", nullptr, 42, 0, "  42"},
      {"born", "19990229", 0, -2, "        "},
      {"born", "20000229", 0, 0, "20000229"},
      {"born", "        ", 0, -2, "        "},
      {"born", "2000022", 0, -2, "        "},
      {"ok", "yes", 0, 0, "Y"},
      {"ok", "no", 0, 0, "N"},
      {"ok", "F", 0, 0, "N"},
      {"ok", "\x01", 0, 0, "Y"},
      {"ok", "t", 0, 0, "Y"},
  };
  for (const Case& c : cases) {
    db::FieldRef field = db::DbfFieldFind(c.field);
    // DbfFieldPut takes an untyped pointer and reads it by the type of the field: a double for N,
    // text for the others.
    const void* value = c.text != nullptr ? static_cast<const void*>(c.text) : &c.number;
    // The '#' filling makes any byte that the store fails to overwrite show up in the comparison.
    SetBytes(c.field, std::string(size_t(db::DbfFieldWidth(field)), '#'));
    EXPECT_EQ(db::DbfFieldPut(field, value), c.result) << c.field << " " << (c.text ? c.text : "");
    EXPECT_EQ(FieldBytes(c.field), c.bytes) << c.field << " " << (c.text ? c.text : "");
  }
}

TEST_F(FieldTest, RefusesMemoAndMissingValues) {
  SetBytes("note", "0000000012");
  // A memo field is refused with -5 and keeps its block number; a null value gives -4.
  EXPECT_EQ(db::DbfFieldPut(db::DbfFieldFind("note"), "x"), -5);
  EXPECT_EQ(FieldBytes("note"), "0000000012");
  EXPECT_EQ(db::DbfFieldPut(db::DbfFieldFind("name"), nullptr), -4);
}

// Text is read as a number as far as its digits go, so "12abc" gives 12 and counts as true. A
// logical "t" is true although its number is 0. Dates and memos have no truth value and answer -1.
TEST_F(FieldTest, ReadsTextNumbersAndTruth) {
  struct Case {
    const char* field;
    const char* bytes;
    double number;
    int16_t truth;
  };
  const Case cases[] = {
      {"name", "12abc   ", 12, 1},  {"name", "abc     ", 0, 0}, {"amount", " 12.50", 12.5, 1},
      {"amount", "      ", 0, 0},   {"ok", "t", 0, 1},          {"ok", "1", 1, 1},
      {"ok", "N", 0, 0},            {"ok", " ", 0, 0},          {"born", "20000101", 20000101, -1},
      {"note", "          ", 0, -1},
  };
  for (const Case& c : cases) {
    SetBytes(c.field, c.bytes);
    db::FieldRef field = db::DbfFieldFind(c.field);
    EXPECT_EQ(db::DbfFieldNumber(field), c.number) << c.field << " " << c.bytes;
    EXPECT_EQ(db::DbfFieldIsTrue(field), c.truth) << c.field << " " << c.bytes;
    EXPECT_STREQ(db::DbfFieldText(field), c.bytes);
  }
}

TEST_F(FieldTest, NumberIntoAFieldWiderThanAnyNumberText) {
  // Width 200 from another program's file: the text is right-aligned.
  std::string header(32, '\0');
  header[0] = 3;
  header[8] = 65;
  // One flag byte plus the width of 200. The file is built by hand because DbfCreate would cut the
  // width to 19.
  header[10] = char(201);
  std::string field(32, '\0');
  field.replace(0, 4, "HUGE");
  field[11] = 'N';
  field[16] = char(200);
  field[17] = 2;
  WriteFile(Host("HUGE.DBF"), header + field + "\x0D\x1A");
  ASSERT_GE(db::DbfOpen("huge"), 0);
  double value = -12.5;
  ASSERT_EQ(db::DbfFieldPut(db::DbfFieldFind("huge"), &value), 0);
  std::string stored = FieldBytes("huge");
  ASSERT_EQ(stored.size(), 200u);
  EXPECT_EQ(stored.substr(stored.find_first_not_of(' ')), "-12.50");
  // The six characters of "-12.50" stand at the far right, from position 194 on, so the part that
  // is read holds blanks.
  EXPECT_EQ(db::DbfFieldNumber(db::DbfFieldFind("huge")), 0);   // only the first 49 characters count
}

TEST_F(FieldTest, TextOfAWideFieldStopsAt256) {
  std::string wide(300, 'w');
  // Index 255 holds the last character that is kept and index 256 the first that is dropped, so a
  // limit wrong by one shows.
  wide[255] = 'L';
  wide[256] = 'X';
  SetBytes("wide", wide);
  EXPECT_EQ(std::string(db::DbfFieldText(db::DbfFieldFind("wide"))), wide.substr(0, 256));
}

}  // namespace
}  // namespace kelm::test
