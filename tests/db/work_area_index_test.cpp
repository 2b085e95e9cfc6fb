// Work areas in the order of an index: top, bottom and skip, seeking, keys
// kept in step with writes, the unique check, and the rebuild after packing.
#include <cstring>
#include <string>

#include "db/area_indexes.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "db/ndx_check.h"
#include "db_test_util.h"

namespace kelm::test {
namespace {

class IndexOrderTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    db::SetKeyCompareExact(true);
    ASSERT_GE(CreateAndOpen("people", {Spec("name", 'C', 6), Spec("born", 'D', 8)}), 0);
    for (const char* name : {"dora", "anna", "cleo", "bert"}) Append({name, "20000101"});
  }
  std::string Name() const { return Record().substr(1, 6); }
  // Names in the current order from the top.
  std::string Walk() {
    std::string names;
    for (int16_t r = db::DbfTop(); r == 0; r = db::DbfSkip(1)) names += Name().substr(0, 4) + " ";
    return names;
  }
};

TEST_F(IndexOrderTest, MovesInKeyOrder) {
  int16_t index = db::NdxCreate("names", "NAME", false, false);
  ASSERT_GE(index, 0);
  EXPECT_EQ(Walk(), "anna bert cleo dora ");
  EXPECT_EQ(db::DbfBottom(), 0);
  EXPECT_EQ(Name(), "dora  ");
  EXPECT_EQ(db::DbfSkip(-2), 0);
  EXPECT_EQ(Name(), "bert  ");
  EXPECT_EQ(db::DbfSkip(-5), 1);   // off the beginning: on the first key
  EXPECT_EQ(Name(), "anna  ");
  EXPECT_EQ(db::DbfSkip(9), 3);
  EXPECT_EQ(db::DbfRecNo(), 0);
  EXPECT_EQ(db::DbfSkip(INT32_MIN), 1);
  EXPECT_EQ(Name(), "anna  ");
  EXPECT_EQ(db::DbfSkip(INT32_MAX), 3);
  // After a read by number the walk goes on from that record's key.
  ASSERT_EQ(db::DbfGo(3), 0);
  EXPECT_EQ(db::DbfSkip(1), 0);
  EXPECT_EQ(Name(), "dora  ");
  // Natural order again.
  EXPECT_EQ(db::NdxDeselect(), 0);
  EXPECT_EQ(Walk(), "dora anna cleo bert ");
}

TEST_F(IndexOrderTest, SeeksExactPartialAndMissing) {
  ASSERT_GE(db::NdxCreate("names", "NAME", false, false), 0);
  EXPECT_EQ(db::DbfSeek("cleo  "), 0);
  EXPECT_EQ(db::DbfRecNo(), 3);
  EXPECT_EQ(db::DbfSeek("be"), 1);
  EXPECT_EQ(Name(), "bert  ");
  EXPECT_EQ(db::DbfSeek("zzz"), 3);
  EXPECT_EQ(db::CurrentWorkArea()->current_record, 0);
  EXPECT_EQ(Record(), std::string(15, ' '));
}

TEST_F(IndexOrderTest, WritesKeepTheKeysInStep) {
  ASSERT_GE(db::NdxCreate("names", "NAME", false, false), 0);
  ASSERT_EQ(db::DbfSeek("anna"), 0);
  EXPECT_EQ(db::DbfFieldPut(db::DbfFieldFind("name"), "emil"), 0);
  ASSERT_EQ(db::DbfWrite(db::DbfRecNo()), 0);
  Append({"abel", "20000101"});
  EXPECT_EQ(Walk(), "abel bert cleo dora emil ");
  // Writing back an unchanged record writes nothing.
  ASSERT_EQ(db::DbfSeek("cleo"), 0);
  const std::string before = Bytes("PEOPLE.DBF");
  platform::SetClockDate(2027, 3, 1);
  ASSERT_EQ(db::DbfWrite(3), 0);
  ASSERT_EQ(db::DbfClose(), 0);
  EXPECT_EQ(Bytes("PEOPLE.DBF"), before);
}

TEST_F(IndexOrderTest, StaleEntriesLeftByAnInterruptedChangeArePassedOver) {
  // Entries whose keys are not their records' (as a change cut short by a
  // kill leaves them): dora's between bert and cleo, cleo's at the top,
  // anna's at the bottom.
  int16_t index = db::NdxCreate("names", "NAME", false, false);
  ASSERT_GE(index, 0);
  ASSERT_EQ(db::NdxAddKey(index, "bz    ", 1), 0);
  ASSERT_EQ(db::NdxAddKey(index, "aaaa  ", 3), 0);
  ASSERT_EQ(db::NdxAddKey(index, "zz    ", 2), 0);
  ASSERT_EQ(db::NdxUnlock(index), 0);
  EXPECT_EQ(Walk(), "anna bert cleo dora ");
  std::string backwards;
  for (int16_t r = db::DbfBottom(); r == 0; r = db::DbfSkip(-1)) backwards += Name().substr(0, 4) + " ";
  EXPECT_EQ(backwards, "dora cleo bert anna ");
  ASSERT_EQ(db::DbfSeek("anna"), 0);
  EXPECT_EQ(db::DbfSkip(2), 0);   // bert, then past dora's stale entry to cleo
  EXPECT_EQ(Name(), "cleo  ");
  struct Seek {
    const char* value;
    int16_t found;
    int32_t record;
  };
  for (const Seek& seek : {Seek{"bz", 3, 0}, Seek{"aaaa", 3, 0}, Seek{"zz", 3, 0}, Seek{"b", 1, 4},
                           Seek{"cleo", 0, 3}, Seek{"a", 1, 2}}) {
    EXPECT_EQ(db::DbfSeek(seek.value), seek.found) << seek.value;
    EXPECT_EQ(db::DbfRecNo(), seek.record) << seek.value;
  }
  // The checker names each stale entry; a rebuild drops them.
  auto faults = [&] {
    std::string text;
    db::NdxCheckResult result;
    EXPECT_TRUE(db::CheckIndexFile("NAMES.NDX", db::CurrentAreaNumber, [](const char* fault, void* context) {
      *static_cast<std::string*>(context) += std::string(fault) + "\n";
    }, &text, &result));
    return text;
  };
  const std::string found = faults();
  for (const char* record : {"record 1", "record 2", "record 3"}) {
    EXPECT_NE(found.find(std::string("key of ") + record + " differs from the record's key"), std::string::npos)
        << found;
    EXPECT_NE(found.find(std::string(record) + ": 2 entries"), std::string::npos) << found;
  }
  ASSERT_EQ(db::NdxRebuild(index), 0);
  EXPECT_EQ(faults(), "");
}

TEST_F(IndexOrderTest, UniqueIndexRefusesADuplicateKey) {
  ASSERT_GE(db::NdxCreate("unames", "NAME", true, false), 0);
  const std::string before = Bytes("PEOPLE.DBF");
  std::memset(db::DbfRecordBuffer(), ' ', 15);
  EXPECT_EQ(db::DbfFieldPut(db::DbfFieldFind("name"), "cleo"), 0);
  EXPECT_EQ(db::DbfWrite(0), -2);
  EXPECT_EQ(LastMessage(), "Error: Key is not unique UNAMES.NDX Key: cleo  ");
  EXPECT_EQ(Bytes("PEOPLE.DBF"), before);
  // The append lock was let go.
  EXPECT_EQ(db::DbfLock(0, false), 0);
  EXPECT_EQ(db::DbfUnlock(0), 0);
  // Writing the record that holds the key back is no duplicate.
  ASSERT_EQ(db::DbfSeek("cleo"), 0);
  EXPECT_EQ(db::DbfFieldPut(db::DbfFieldFind("born"), "19991231"), 0);
  EXPECT_EQ(db::DbfWrite(db::DbfRecNo()), 0);
}

// The key a write's check found free is taken before the write adds it, as
// by a program that ignores the append lock: the write says so and fails.
TEST_F(IndexOrderTest, AUniqueKeyTakenAfterTheCheckFailsTheWrite) {
  const int16_t index = db::NdxCreate("unames", "NAME", true, false);
  ASSERT_GE(index, 0);
  ASSERT_EQ(db::DbfGo(2), 0);   // anna
  std::memset(db::DbfRecordBuffer() + 1, ' ', 6);
  std::memcpy(db::DbfRecordBuffer() + 1, "cleo", 4);
  db::WorkArea* area = db::CurrentWorkArea();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(db::UpdateIndexKeys(*area, 2, db::KeyMove::kAddNew), -1);
  EXPECT_EQ(LastMessage(), "Error: Key is not unique UNAMES.NDX Key: cleo  ");
}

TEST_F(IndexOrderTest, ALongDuplicateKeyLeavesTheMessageWithinItsWidth) {
  ASSERT_GE(CreateAndOpen("long", {Spec("text", 'C', 90)}), 0);
  const std::string key(90, 'k');
  Append({key});
  ASSERT_GE(db::NdxCreate("ulong", "TEXT", true, false), 0);
  std::memset(db::DbfRecordBuffer(), ' ', 91);
  EXPECT_EQ(db::DbfFieldPut(db::DbfFieldFind("text"), key.c_str()), 0);
  EXPECT_EQ(db::DbfWrite(0), -2);
  EXPECT_EQ(LastMessage(), "Error: Key is not unique ULONG.NDX Key:");
}

TEST_F(IndexOrderTest, NumberKeysFollowEveryChangeWhateverTheCaseMode) {
  // Two whole amounts whose doubles differ only in one byte, 'A' against 'a'.
  double first = 4503599627370496.0, second = first;   // 2^52: whole numbers are one apart
  reinterpret_cast<uint8_t*>(&first)[0] = 'A';
  reinterpret_cast<uint8_t*>(&second)[0] = 'a';
  ASSERT_GE(CreateAndOpen("amounts", {Spec("amount", 'N', 19, 0)}), 0);
  db::FieldRef amount = db::DbfFieldFind("amount");
  std::memset(db::DbfRecordBuffer(), ' ', 20);
  EXPECT_EQ(db::DbfFieldPut(amount, &first), 0);
  ASSERT_EQ(db::DbfWrite(0), 0);
  ASSERT_EQ(db::DbfFieldNumber(amount), first);   // the text gives the double back
  ASSERT_GE(db::NdxCreate("amounts", "AMOUNT", false, false), 0);
  db::SetKeyCompareExact(false);
  ASSERT_EQ(db::DbfGo(1), 0);
  EXPECT_EQ(db::DbfFieldPut(amount, &second), 0);
  ASSERT_EQ(db::DbfFieldNumber(amount), second);
  ASSERT_EQ(db::DbfWrite(1), 0);
  EXPECT_EQ(db::DbfSeek(&second), 0);
  EXPECT_EQ(db::DbfSeek(&first), 3);
  db::SetKeyCompareExact(true);
}

TEST_F(IndexOrderTest, PackingRebuildsTheIndexes) {
  ASSERT_GE(db::NdxCreate("names", "NAME", false, false), 0);
  ASSERT_EQ(db::DbfSeek("bert"), 0);
  ASSERT_EQ(db::DbfDelete(db::DbfRecNo()), 0);
  ASSERT_EQ(db::DbfPack(), 0);
  EXPECT_EQ(Walk(), "anna cleo dora ");
  EXPECT_EQ(db::DbfSeek("bert"), 3);
  EXPECT_EQ(db::DbfRemoveRange(1, db::DbfRecCount()), 0);
  EXPECT_EQ(db::DbfTop(), 3);
}

TEST_F(IndexOrderTest, DateIndexSeeksDateTexts) {
  ASSERT_GE(db::NdxCreate("born", "BORN", false, false), 0);
  EXPECT_EQ(db::DbfSeek("20000101"), 0);
  EXPECT_EQ(db::DbfSeek("        "), -1);
  EXPECT_EQ(LastMessage(), "Error: Illegal date Seeking a date:         ");
  EXPECT_EQ(db::DbfSeek("2000"), -1);
}

TEST_F(IndexOrderTest, SeekWithoutControllingIndexUsesTheNewest) {
  ASSERT_GE(db::NdxCreate("names", "NAME", false, false), 0);
  EXPECT_EQ(db::NdxDeselect(), 0);
  EXPECT_EQ(db::DbfSeek("dora"), 0);
  EXPECT_EQ(db::DbfRecNo(), 1);
}

}  // namespace
}  // namespace kelm::test
