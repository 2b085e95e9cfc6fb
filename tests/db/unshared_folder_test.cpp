// A folder whose file system cannot lock: the run says once that it cannot
// be shared safely, reads there as ever and refuses every write with the
// lock error, instead of carrying on unlocked; a single-user run takes no
// locks at all and writes.
#include <cerrno>
#include <cstring>

#include "db/db.h"
#include "db/ndx.h"
#include "db_test_util.h"
#include "platform/dos.h"

namespace kelm::test {
namespace {

int lock_errno = 0;
int lock_calls = 0;
int FailingLock(int, void*) {
  errno = lock_errno;
  return -1;
}
platform::HostLockCall real_lock = platform::HostRegionLock;
int CountingLock(int fd, void* region) {
  ++lock_calls;
  return real_lock(fd, region);
}

std::vector<std::string> warnings;
void NoText(const char*) {}
void Nothing() {}
bool NoEscape() { return false; }
void Warn(const char* text) { warnings.push_back(text); }
constexpr db::LockWaitHooks kHooks = {NoText, Nothing, NoEscape, Warn};

class UnsharedFolderTest : public DbTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_GE(CreateAndOpen("shared", {Spec("A", 'C', 2)}), 0);
    Append({"r1"});
    Append({"r2"});
    ASSERT_GE(db::NdxCreate("BYA", "A", false, false), 0);
    ASSERT_EQ(db::DbfCloseAll(), 0);
    warnings.clear();
    db::SetLockWaitHooks(&kHooks);
  }
  void TearDown() override {
    EXPECT_EQ(db::DbfCloseAll(), 0);
    platform::HostRegionLock = real_lock;
    db::SetSingleUser(false);
    db::SetLockWaitHooks(nullptr);
    DbTest::TearDown();
  }
};

TEST_P(UnsharedFolderTest, ReadsGoOnAndEveryWriteIsRefusedWithTheLockError) {
  const std::string before = Bytes("SHARED.DBF");
  lock_errno = GetParam();
  platform::HostRegionLock = FailingLock;
  ASSERT_GE(db::DbfOpen("shared"), 0);
  ASSERT_GE(db::NdxOpen("BYA"), 0);
  EXPECT_EQ(db::DbfBottom(), 0);
  EXPECT_EQ(Record(), " r2");
  EXPECT_EQ(db::DbfTop(), 0);
  EXPECT_EQ(Record(), " r1");
  // Byte 0 is the deletion flag, so \" r1\" becomes \" x1\". The buffer must differ, because
  // writing back an unchanged record writes nothing.
  db::DbfRecordBuffer()[1] = 'x';
  for (int32_t target : {1, 0}) {   // a change and an append
    // Cleared each time round so that 719 must come from this write and not the one before.
    db::LastDbError = 0;
    EXPECT_EQ(db::DbfWrite(target), -1) << target;
    EXPECT_EQ(db::LastDbError, 719) << target;
  }
  EXPECT_EQ(db::DbfDelete(2), -1);
  EXPECT_EQ(db::DbfPack(), -1);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  // Compared after the close, so anything written late would show as well.
  EXPECT_EQ(Bytes("SHARED.DBF"), before);
  ASSERT_EQ(warnings.size(), 1u) << "said once, not at every lock";
  EXPECT_EQ(warnings[0], "This folder cannot be shared safely: its files cannot be locked");
}

// The open takes no lock where the file's count needs no correcting: the
// first lock call is the write's own, and it refuses the write all the same.
TEST_P(UnsharedFolderTest, AWriteRightAfterTheOpenIsRefusedToo) {
  const std::string before = Bytes("SHARED.DBF");
  lock_errno = GetParam();
  platform::HostRegionLock = FailingLock;
  ASSERT_GE(db::DbfOpen("shared"), 0);
  std::memcpy(db::DbfRecordBuffer(), " xx", 3);
  db::LastDbError = 0;
  EXPECT_EQ(db::DbfWrite(1), -1);
  EXPECT_EQ(db::LastDbError, 719);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  EXPECT_EQ(Bytes("SHARED.DBF"), before);
  EXPECT_EQ(warnings.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(HostErrors, UnsharedFolderTest, ::testing::Values(EINVAL, ENOLCK));

TEST_F(DbTest, ASingleUserRunTakesNoLocksAndWrites) {
  ASSERT_GE(CreateAndOpen("alone", {Spec("A", 'C', 2)}), 0);
  ASSERT_GE(db::NdxCreate("BYA", "A", false, false), 0);
  lock_calls = 0;
  platform::HostRegionLock = CountingLock;
  db::SetSingleUser(true);
  Append({"r1"});
  EXPECT_EQ(db::DbfTop(), 0);
  db::DbfRecordBuffer()[1] = 'x';
  EXPECT_EQ(db::DbfWrite(1), 0);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  // The plain DbTest fixture is used here, so the flag and the lock call are restored by hand.
  db::SetSingleUser(false);
  platform::HostRegionLock = real_lock;
  EXPECT_EQ(lock_calls, 0);
  // One record of three bytes, the blank deletion flag and \"x1\", then the end-of-file mark.
  EXPECT_EQ(Bytes("ALONE.DBF").substr(Bytes("ALONE.DBF").size() - 4), " x1\x1A");
}

}  // namespace
}  // namespace kelm::test
