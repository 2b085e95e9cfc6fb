// Field values by name: each type read as a number and as a text, stored
// from either, dates in the order the caller gives, unknown names.
#include <cstring>
#include <string>

#include "convert/convert.h"
#include "db/field_values.h"
#include "db_test_util.h"

namespace kelm::test {
namespace {

// Runs the by-name field calls against a one-record table that is built afresh for each test, with
// one field of each type: C, N, D, L and M. A store is judged twice, by the result it returns and
// by the raw bytes it leaves in the field. Stores within a test follow one another on the same
// record, so a later case starts from what the earlier one left.
constexpr db::DateStyle kMonthFirst{convert::kMonthDayYear, '/'};
constexpr db::DateStyle kYearFirst{convert::kYearMonthDay, '-'};

class FieldValuesTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_GE(CreateAndOpen("values", {Spec("name", 'C', 8), Spec("amount", 'N', 7, 2), Spec("born", 'D', 8),
                                       Spec("ok", 'L', 1), Spec("note", 'M', 10)}),
              0);
    Append({"Ann", "12.5", "19921125", "Y", ""});
  }
  std::string Text(const char* name, db::DateStyle style = kMonthFirst) {
    char text[db::kValueTextSize];
    db::ReadFieldText(name, style, text);
    return text;
  }
  // The field's bytes at full width, so padding blanks count in the comparison. The lookup is not
  // checked here: pass only names the table has.
  std::string Stored(const char* name) {
    const db::FieldRef field = db::DbfFieldFind(name);
    return std::string(reinterpret_cast<const char*>(db::DbfFieldPtr(field)), size_t(db::DbfFieldWidth(field)));
  }
};

TEST_F(FieldValuesTest, EachTypeReadsAsNumberAndText) {
  // A date's number is its Julian day: 2448952 is 2593 days before 2451545, which is 1 January
  // 2000. 12.5 reads as "12.50" because the field has two decimals.
  struct Case { const char* name; double number; const char* text; } cases[] = {
      {"name", 0, "Ann"},      {"amount", 12.5, "12.50"}, {"born", 2448952, "11/25/1992"},
      {"ok", 1, "Y"},          {"note", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::ReadFieldNumber(c.name), c.number) << c.name;
    EXPECT_EQ(Text(c.name), c.text) << c.name;
  }
  EXPECT_EQ(Text("born", kYearFirst), "1992-11-25");
  EXPECT_TRUE(ShownMessages().empty());
}

TEST_F(FieldValuesTest, StoresConvertByTheFieldsType) {
  // `number` picks the call: value is used when true, text when false. 7.125 lies exactly halfway
  // and must go up to 7.13, where printf's usual rounding gives 7.12. A store that returns false
  // still changes the field: a bad date blanks it, and 1e9, too wide for seven places, fills it
  // with asterisks.
  struct Case {
    const char* name;
    bool number;
    double value;
    const char* text;
    const char* stored;
    bool done;
  } cases[] = {
      {"name", true, 42, nullptr, "      42", true},   {"name", false, 0, "Bob  ", "Bob     ", true},
      {"amount", false, 0, " 7.125x", "   7.13", true}, {"amount", true, -3, nullptr, "  -3.00", true},
      {"born", true, 2451545, nullptr, "20000101", true}, {"born", false, 0, "2/29/1992", "19920229", true},
      {"born", false, 0, "2/30/1992", "        ", false}, {"born", true, -1, nullptr, "        ", false},
      {"ok", true, 0, nullptr, "N", true},              {"ok", false, 0, "true", "Y", true},
      {"ok", true, 0.5, nullptr, "Y", true},             {"amount", true, 1e9, nullptr, "*******", false},
  };
  for (const auto& c : cases) {
    const bool done = c.number ? db::StoreFieldNumber(c.name, c.value) : db::StoreFieldText(c.name, c.text, kMonthFirst);
    EXPECT_EQ(done, c.done) << c.name;
    EXPECT_EQ(Stored(c.name), c.stored) << c.name;
  }
  ASSERT_EQ(db::DbfGo(1), 0);
  EXPECT_EQ(Stored("ok"), "Y") << "every store wrote the record back";
}

// The date order is the caller's: the same text is another day, or none.
TEST_F(FieldValuesTest, DateTextsFollowTheCallersOrder) {
  ASSERT_TRUE(db::StoreFieldText("born", "2000-12-01", kYearFirst));
  EXPECT_EQ(Stored("born"), "20001201");
  // Slashes are accepted although the style's separator is a dot; the separator shows when the
  // date is read back.
  ASSERT_TRUE(db::StoreFieldText("born", "01/12/2000", {convert::kDayMonthYear, '.'}));
  EXPECT_EQ(Stored("born"), "20001201");
  EXPECT_EQ(Text("born", {convert::kDayMonthYear, '.'}), "01.12.2000");
  EXPECT_FALSE(db::StoreFieldText("born", "2000-12-01", kMonthFirst));
  EXPECT_EQ(Stored("born"), "        ") << "no date in month-day-year order";
}

TEST_F(FieldValuesTest, UnknownNamesAndUnstorableTypes) {
  EXPECT_FALSE(db::StoreFieldNumber("nosuch", 1));
  EXPECT_EQ(LastMessage(), "Error: Unknown field name : \" NOSUCH \"");
  EXPECT_EQ(db::ReadFieldNumber("missing"), 0);
  EXPECT_EQ(Text("missing"), "");
  EXPECT_EQ(db::LastDbError, 736);
  const std::string long_name(120, 'q');
  EXPECT_FALSE(db::StoreFieldText(long_name.c_str(), "x", kMonthFirst));
  EXPECT_EQ(LastMessage(), "Error: Unknown field name : \"") << "a text past the message's room is left out";
  // Drops the reports of the unknown names, so the count below is the memo store's alone.
  EngineReports() = {};
  EXPECT_FALSE(db::StoreFieldText("note", "text", kMonthFirst));
  ASSERT_EQ(ShownMessages().size(), 1u);
  EXPECT_EQ(db::LastDbError, 737);
}

}  // namespace
}  // namespace kelm::test
