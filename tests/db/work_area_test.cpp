// Work areas: selection, natural-order navigation, seek without an index,
// and the record, append and whole-file locks seen from another handle.
#include <cstring>
#include <thread>

#include "db/db_internal.h"
#include "db_test_util.h"

namespace kelm::test {
namespace {

// Drives a small file of two-character records through the engine and checks both the return codes
// and the state left in the current work area. OpenRecords builds the file, Current reads the
// field from the record buffer, and OtherHandle opens the same file a second time to probe or hold
// byte-range locks. In the moves, 0 means a record was reached, 1 off the beginning and 3 off the
// end. Appending leaves the area on the new record with its lock held, which the lock tests build
// on.
class WorkAreaTest : public DbTest {
 protected:
  // A data file with records r1..rN in field A.
  void OpenRecords(int n) {
    area_ = CreateAndOpen("nav", {Spec("a", 'C', 2)});
    ASSERT_GE(area_, 0);
    for (int i = 1; i <= n; ++i) Append({"r" + std::to_string(i)});
  }
  // Drops the deletion flag in front, so \" r1\" gives \"r1\".
  std::string Current() const { return Record().substr(1); }
  int16_t area_ = -1;
};

TEST_F(WorkAreaTest, SkipsInNaturalOrder) {
  OpenRecords(3);
  EXPECT_EQ(db::DbfTop(), 0);
  EXPECT_EQ(Current(), "r1");
  EXPECT_EQ(db::DbfSkip(-1), 1);          // off the beginning: stays on the first
  EXPECT_EQ(db::DbfRecNo(), 1);
  EXPECT_EQ(db::DbfSkip(2), 0);
  EXPECT_EQ(Current(), "r3");
  EXPECT_EQ(db::DbfSkip(1), 3);           // off the end
  // Past the end the position is -1 and the buffer blank; 0 is kept for an area not positioned at
  // all.
  EXPECT_EQ(db::CurrentWorkArea()->current_record, -1);
  EXPECT_EQ(Record(), "   ");
  EXPECT_EQ(db::DbfSkip(-1), 0);          // back onto the last record
  EXPECT_EQ(Current(), "r3");
  EXPECT_EQ(db::DbfBottom(), 0);
  EXPECT_EQ(db::DbfSkip(-5), 1);
  EXPECT_EQ(Current(), "r1");
  EXPECT_EQ(db::DbfSkip(0), 0);
  EXPECT_EQ(Current(), "r1");
  // The largest moves either way only run off the ends.
  EXPECT_EQ(db::DbfSkip(INT32_MAX), 3);
  // Starts already past the end. Adding such a distance to a record number would overflow 32 bits,
  // as would negating INT32_MIN below.
  EXPECT_EQ(db::DbfSkip(INT32_MAX), 3);
  EXPECT_EQ(db::DbfSkip(INT32_MIN), 1);
  EXPECT_EQ(Current(), "r1");
}

TEST_F(WorkAreaTest, SkipWhenNotPositionedStartsAtTheTop) {
  OpenRecords(3);
  db::CurrentWorkArea()->current_record = 0;
  // Position 0 counts as record 1, so one step lands on r2.
  EXPECT_EQ(db::DbfSkip(1), 0);
  EXPECT_EQ(Current(), "r2");
}

TEST_F(WorkAreaTest, EmptyFileHasNoTopOrBottom) {
  OpenRecords(0);
  EXPECT_EQ(db::DbfTop(), 3);
  EXPECT_EQ(db::CurrentWorkArea()->current_record, -1);
  EXPECT_EQ(db::DbfBottom(), 3);
  EXPECT_EQ(db::DbfSkip(1), 3);
}

TEST_F(WorkAreaTest, SeekNeedsAnIndex) {
  OpenRecords(1);
  EXPECT_EQ(db::DbfSeek("r1"), -1);
  EXPECT_EQ(LastMessage(), "Error: Seek on database with no index file NAV.DBF");
}

TEST_F(WorkAreaTest, SelectChangesOnlyToOpenAreas) {
  OpenRecords(1);
  int16_t other = CreateAndOpen("other", {Spec("b", 'C', 1)});
  ASSERT_GE(other, 0);
  // Returns the area selected before, here the one just created. For a number that is not open it
  // returns the current area and changes nothing.
  EXPECT_EQ(db::SelectArea(area_), other);
  EXPECT_EQ(db::CurrentArea(), area_);
  EXPECT_EQ(db::SelectArea(30), area_);
  EXPECT_EQ(db::SelectArea(-1), area_);
  EXPECT_EQ(db::CurrentArea(), area_);
  EXPECT_TRUE(db::AreaIsOpen(other));
  EXPECT_FALSE(db::AreaIsOpen(30));
  // Drive, case and a missing extension do not matter, but the name must match whole: \"oth\" does
  // not find OTHER.DBF.
  EXPECT_EQ(db::FindOpenDbf("c:nav"), area_);
  EXPECT_EQ(db::FindOpenDbf("other.dbf"), other);
  EXPECT_EQ(db::FindOpenDbf("oth"), -1);
}

TEST_F(WorkAreaTest, EngineStartsOnlyOnce) {
  EXPECT_EQ(db::DbEngineInit(10, 10, 12, 1000), -1);
  ASSERT_NE(db::ExpressionBuffer, nullptr);
  EXPECT_EQ(db::ExpressionBufferEnd - db::ExpressionBuffer, 1000);
  EXPECT_GE(db::AreaPool->capacity, 10);
}

TEST_F(WorkAreaTest, ManyAreasGrowThePool) {
  std::vector<int16_t> areas;
  for (int i = 0; i < 12; ++i) {
    std::string name = "area" + std::to_string(i);
    // Each file gets its own field width, so the record length tells later which area is selected.
    areas.push_back(CreateAndOpen(name.c_str(), {Spec("a", 'C', int16_t(i + 1))}));
    for (int k = 0; k < i; ++k) ASSERT_NE(areas[size_t(k)], areas.back());
  }
  EXPECT_GE(db::AreaPool->capacity, 12);
  EXPECT_EQ(db::FindOpenDbf("area3"), areas[3]);
  db::SelectArea(areas[3]);
  // area3 has a field of 3 + 1 = 4 characters, plus the deletion flag.
  EXPECT_EQ(db::DbfRecordLength(), 5);
}

// Another open of the same file: its locks conflict with the engine's.
class OtherHandle {
 public:
  explicit OtherHandle(const char* dos_name) {
    // EXPECT, since ASSERT cannot be used in a constructor; on failure the test runs on.
    EXPECT_EQ(platform::DosOpen(dos_name, platform::DosAccess::kReadWrite, &handle_), platform::kDosOk);
  }
  ~OtherHandle() { platform::DosClose(handle_); }
  // Lets go at once, so a probe leaves no lock behind to disturb the next check.
  bool CanLock(uint32_t offset, uint32_t length) {
    if (platform::DosLockRegion(handle_, offset, length) != platform::kDosOk) return false;
    platform::DosUnlockRegion(handle_, offset, length);
    return true;
  }
  platform::DosHandle handle() const { return handle_; }

 private:
  platform::DosHandle handle_ = -1;
};

TEST_F(WorkAreaTest, LocksSitAtTheirOffsets) {
  OpenRecords(3);
  OtherHandle other("NAV.DBF");
  const uint32_t base = db::kLockBase;
  ASSERT_EQ(db::DbfGo(2), 0);
  // Record n is locked by the single byte at base + n, and the byte at base itself is the append
  // lock.
  EXPECT_FALSE(other.CanLock(base + 2, 1));
  EXPECT_TRUE(other.CanLock(base + 1, 1));
  EXPECT_TRUE(other.CanLock(base, 1));         // no append lock held
  ASSERT_EQ(db::DbfGo(3), 0);                  // one record lock at a time
  EXPECT_TRUE(other.CanLock(base + 2, 1));
  EXPECT_FALSE(other.CanLock(base + 3, 1));
  ASSERT_EQ(db::DbfLock(0, false), 0);
  EXPECT_FALSE(other.CanLock(base, 1));
  ASSERT_EQ(db::DbfUnlock(0), 0);
  EXPECT_TRUE(other.CanLock(base, 1));
  EXPECT_FALSE(other.CanLock(base + 3, 1));    // the record lock stays
  ASSERT_EQ(db::DbfLock(-1, false), 0);
  // The whole-file lock covers base up to 2 * base - 1, and so takes in the append byte and every
  // record byte.
  EXPECT_FALSE(other.CanLock(base + 500000, 1));
  EXPECT_FALSE(other.CanLock(2 * base - 1, 1));
  EXPECT_TRUE(other.CanLock(2 * base, 1));
  EXPECT_TRUE(other.CanLock(0, 100));          // data bytes are never locked
  ASSERT_EQ(db::DbfUnlock(-1), 0);
  // The whole range is free, so unlocking the file also gave up the lock on record 3.
  EXPECT_TRUE(other.CanLock(base, base));
}

TEST_F(WorkAreaTest, BusyLocksAnswerWithoutWaitingOrWaitForTheRelease) {
  OpenRecords(2);
  OtherHandle other("NAV.DBF");
  ASSERT_EQ(platform::DosLockRegion(other.handle(), db::kLockBase + 1, 1), platform::kDosOk);
  // With false as second argument a busy lock answers -2 at once. The whole-file lock is refused
  // too, as its range includes record 1.
  EXPECT_EQ(db::DbfLock(1, false), -2);
  EXPECT_EQ(db::DbfLock(-1, false), -2);
  EXPECT_EQ(db::DbfLock(2, false), 0);
  EXPECT_TRUE(ShownMessages().empty());
  std::thread releaser([&] {
    platform::WaitRealTime(300);
    platform::DosUnlockRegion(other.handle(), db::kLockBase + 1, 1);
  });
  EXPECT_EQ(db::DbfGo(1), 0);   // waits until the other handle lets go
  // The thread uses `other` by reference, so it must end before that handle is closed.
  releaser.join();
  EXPECT_EQ(Current(), "r1");
}

TEST_F(WorkAreaTest, AFileCutByAnotherProgramEndsAtItsNewLength) {
  OpenRecords(5);
  ASSERT_EQ(db::DbfGo(3), 0);
  OtherHandle other("NAV.DBF");
  // The header takes 65 bytes and a record 3, so 72 bytes leave two whole records and one stray
  // byte.
  ASSERT_EQ(platform::DosSetSize(other.handle(), 65 + 2 * 3 + 1), platform::kDosOk);
  EXPECT_EQ(db::DbfGo(4), 1);
  EXPECT_EQ(Record(), "   ");
  // One past the last whole record, though record 4 was asked for.
  EXPECT_EQ(db::DbfRecNo(), 3);
  EXPECT_EQ(db::DbfSkip(1), 3);
  EXPECT_EQ(db::DbfBottom(), 0);
  EXPECT_EQ(Current(), "r2");
  // A write to a record that is gone appends instead of leaving a hole.
  db::DbfRecordBuffer()[1] = 'x';
  // The buffer still holds r2 from DbfBottom, changed to x2. Record 5 no longer exists, so it
  // becomes record 3, written over the stray byte.
  EXPECT_EQ(db::DbfWrite(5), 0);
  EXPECT_EQ(db::DbfRecCount(), 3);
  EXPECT_EQ(Bytes("NAV.DBF").substr(65), " r1 r2 x2\x1A");
}

// An append moves the area to the record it adds: that record's lock is
// held after it, the append lock and the lock of the record left are not,
// also where that record lay past the end of a file another program cut.
TEST_F(WorkAreaTest, AnAppendHoldsOnlyTheNewRecordsLock) {
  const struct {
    int32_t left;     // the record the area stands on before the append
    uint32_t cut_to;  // records another program leaves in the file, 0 none cut
  } cases[] = {{2, 0}, {5, 0}, {5, 2}};
  for (const auto& c : cases) {
    OpenRecords(5);
    ASSERT_EQ(db::DbfGo(c.left), 0);
    OtherHandle other("NAV.DBF");
    if (c.cut_to > 0) {
      ASSERT_EQ(platform::DosSetSize(other.handle(), 65 + 3 * c.cut_to + 1), platform::kDosOk);
    }
    const int32_t added = int32_t(c.cut_to > 0 ? c.cut_to : 5) + 1;
    std::memcpy(db::DbfRecordBuffer(), " ap", 3);
    ASSERT_EQ(db::DbfWrite(0), 0) << c.left;
    EXPECT_EQ(db::DbfRecNo(), added) << c.left;
    EXPECT_FALSE(other.CanLock(db::kLockBase + uint32_t(added), 1)) << c.left;
    EXPECT_TRUE(other.CanLock(db::kLockBase, uint32_t(added))) << c.left;
    EXPECT_TRUE(other.CanLock(db::kLockBase + uint32_t(added) + 1, db::kLockBase - uint32_t(added) - 1)) << c.left;
    ASSERT_EQ(db::DbfCloseAll(), 0);
  }
}

TEST_F(WorkAreaTest, PackWaitsForNoOtherRecordLock) {
  OpenRecords(2);   // the area stands on record 2, which it appended
  OtherHandle other("NAV.DBF");
  ASSERT_EQ(platform::DosLockRegion(other.handle(), db::kLockBase + 1, 1), platform::kDosOk);
  // The area's own lock on record 2 is no hindrance; the other handle's lock on record 1 is. Once
  // that is released the pack goes through.
  EXPECT_EQ(db::DbfLock(-1, false), -2);
  platform::DosUnlockRegion(other.handle(), db::kLockBase + 1, 1);
  EXPECT_EQ(db::DbfPack(), 0);
  EXPECT_TRUE(other.CanLock(db::kLockBase, db::kLockBase));   // released after packing
}

}  // namespace
}  // namespace kelm::test
