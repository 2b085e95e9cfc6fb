// The host lock calls each operation makes on a file without a lease, as on
// a file system shared between machines, where every call is a round trip to
// the server. Each count is what the locks demand and no more; a change that
// adds a call to an operation shows here.
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include "db/db.h"
#include "db/ndx.h"
#include "db_test_util.h"
#include "platform/dos.h"

namespace kelm::test {
namespace {

int lock_calls = 0;
int locks_beside_an_index_lock = 0;   // locks taken while the engine holds an index lock
platform::HostLockCall real_lock = platform::HostRegionLock;
int CountingLock(int fd, void* region) {
  ++lock_calls;
  if (static_cast<struct flock*>(region)->l_type != F_UNLCK && db::LockedIndexCount > 0) {
    ++locks_beside_an_index_lock;
  }
  return real_lock(fd, region);
}

struct OperationCase {
  const char* name;
  std::function<void()> operation;   // on PEOPLE.DBF, standing on record 4 (bert) in BYNAME order
  int calls;
  const char* why;
  bool unique = false;   // BYNAME is a unique index
};

std::string index_path;   // BYNAME.NDX on the host

void PutName(const char* name) { std::memcpy(db::DbfRecordBuffer() + 1, name, 4); }

// Another program's change of the index, as this one sees it: the change
// counter in the header moved on.
void CountIndexChangeElsewhere() {
  const int fd = open(index_path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t counter[2];
  ASSERT_EQ(pread(fd, counter, 2, db::kHdrCounter), 2);
  ++counter[0];
  ASSERT_EQ(pwrite(fd, counter, 2, db::kHdrCounter), 2);
  close(fd);
}

const OperationCase kOperations[] = {
    {"GoToTheRecordStoodOn", [] { EXPECT_EQ(db::DbfGo(4), 0); }, 0, "its lock is held already"},
    {"GoToAnotherRecord", [] { EXPECT_EQ(db::DbfGo(3), 0); }, 2,
     "the record lock moves: the old one given up, the new one taken"},
    {"WriteWithTheKeyAsItWas",
     [] {
       db::DbfRecordBuffer()[5] = 'x';
       EXPECT_EQ(db::DbfWrite(4), 0);
     },
     0, "the record's lock is held; no index changes"},
    {"WriteWithANewKey",
     [] {
       PutName("bess");
       EXPECT_EQ(db::DbfWrite(4), 0);
     },
     2, "the index lock around the key change: the new entry, the record written, the old entry gone"},
    {"Append",
     [] {
       PutName("fay ");
       EXPECT_EQ(db::DbfWrite(0), 0);
     },
     5,
     "the append lock, the new record's lock taken under it, one call giving up the append lock and the old "
     "record's, the index lock around the new key"},
    {"SkipInIndexOrder",
     [] {
       EXPECT_EQ(db::DbfSkip(1), 0);
       EXPECT_EQ(db::DbfSkip(1), 0);
     },
     8, "each skip: the index lock around the step, the record lock moving"},
    {"SkipAfterAnotherProgramChangedTheIndex",
     [] {
       CountIndexChangeElsewhere();
       EXPECT_EQ(db::DbfSkip(1), 0);
     },
     4, "as any skip: the area holds its record's lock, so the record's entry is found again in the same index step"},
    {"Seek", [] { EXPECT_EQ(db::DbfSeek("dora"), 0); }, 4, "the index lock around the search, the record lock moving"},
    {"Top", [] { EXPECT_EQ(db::DbfTop(), 0); }, 4, "the index lock around the step, the record lock moving"},
    {"OpenAnother", [] { EXPECT_GE(db::DbfOpen("others"), 0); }, 2,
     "the wait for a lease holder's guard, which a local file may have (none on a shared file system); "
     "the count agrees with the records, so nothing is put right under the append lock"},
    {"CloseUnchanged", [] { EXPECT_EQ(db::DbfClose(), 0); }, 1, "one call giving up every lock of the area"},
    {"CloseAfterAChangeOnALaterDay",
     [] {
       platform::SetClockDate(2026, 12, 23);
       db::DbfRecordBuffer()[5] = 'x';
       EXPECT_EQ(db::DbfWrite(4), 0);
       EXPECT_EQ(db::DbfClose(), 0);
     },
     2, "the append lock around the date of the last change, which then gives up every lock of the area"},
    {"UniqueWriteWithTheKeyAsItWas",
     [] {
       db::DbfRecordBuffer()[5] = 'x';
       EXPECT_EQ(db::DbfWrite(4), 0);
     },
     2, "the index lock around the check; the key stays, so no append lock", true},
    {"UniqueWriteWithANewKey",
     [] {
       PutName("bess");
       EXPECT_EQ(db::DbfWrite(4), 0);
     },
     6, "the append lock from the check until the new key is in, the index lock around the check and around the key "
        "change", true},
    {"UniqueAppend",
     [] {
       PutName("fay ");
       EXPECT_EQ(db::DbfWrite(0), 0);
     },
     7, "as any append, and the index lock around the check", true},
};

void PrintTo(const OperationCase& operation, std::ostream* out) { *out << operation.name; }

class LockCallsTest : public DbTest, public ::testing::WithParamInterface<OperationCase> {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    platform::DosAllowLeases(false);
    db::SetKeyCompareExact(true);
    ASSERT_GE(CreateAndOpen("people", {Spec("name", 'C', 4), Spec("note", 'C', 2)}), 0);
    for (const char* name : {"dora", "anna", "cleo", "bert"}) Append({name, "  "});
    // The tests made with TEST_F have no parameter: BYNAME is not unique there.
    const bool unique = ::testing::UnitTest::GetInstance()->current_test_info()->value_param() != nullptr &&
                        GetParam().unique;
    ASSERT_GE(db::NdxCreate("byname", "NAME", unique, false), 0);
    ASSERT_GE(CreateAndOpen("others", {Spec("a", 'C', 1)}), 0);
    Append({"x"});
    ASSERT_EQ(db::DbfCloseAll(), 0);
    ASSERT_GE(db::DbfOpen("people"), 0);
    ASSERT_GE(db::NdxOpen("byname"), 0);
    ASSERT_EQ(db::DbfGo(4), 0);   // bert
    index_path = Host("BYNAME.NDX");
    lock_calls = 0;
    locks_beside_an_index_lock = 0;
    platform::HostRegionLock = CountingLock;
  }
  void TearDown() override {
    platform::HostRegionLock = real_lock;
    DbTest::TearDown();
  }
};

TEST_P(LockCallsTest, MakesOnlyTheCallsTheLocksDemand) {
  GetParam().operation();
  EXPECT_EQ(lock_calls, GetParam().calls) << GetParam().why;
  EXPECT_EQ(db::LockedIndexCount, 0) << "an index lock outlived the operation";
  EXPECT_EQ(locks_beside_an_index_lock, 0);
}

// Both keys change: each index's change is one step, and the lock of the
// first is given up before the second's is taken (one index lock at a time).
TEST_F(LockCallsTest, AKeyChangeInTwoIndexesHoldsOneIndexLockAtATime) {
  platform::HostRegionLock = real_lock;
  ASSERT_GE(db::NdxCreate("bynote", "NOTE", false, false), 0);
  ASSERT_EQ(db::DbfGo(4), 0);
  lock_calls = 0;
  platform::HostRegionLock = CountingLock;
  PutName("bess");
  std::memcpy(db::DbfRecordBuffer() + 5, "zz", 2);
  EXPECT_EQ(db::DbfWrite(4), 0);
  EXPECT_EQ(lock_calls, 6);   // 2 for the new entries' step, 2 each where the old entries go
  EXPECT_EQ(locks_beside_an_index_lock, 0);
  EXPECT_EQ(db::LockedIndexCount, 0);
  for (const char* key : {"bess", "zz"}) {
    db::NdxSelect(db::NdxOfArea(key[0] == 'z' ? 0 : 1));
    EXPECT_EQ(db::DbfSeek(key), 0) << key;
    EXPECT_EQ(db::DbfRecNo(), 4) << key;
  }
  db::NdxSelect(db::NdxOfArea(1));
  EXPECT_EQ(db::DbfSeek("bert"), 3);   // the old entries are gone
}

// The record's write fails under the index lock kept from its new entry:
// the lock goes with the failure.
size_t record_length = 0;
ssize_t FailingRecordWrite(int fd, const void* buffer, size_t length, off_t offset) {
  if (length != record_length) return pwrite(fd, buffer, length, offset);   // index blocks and header
  errno = EIO;
  return -1;
}

TEST_F(LockCallsTest, AFailedWriteUnderTheKeptIndexLockGivesItUp) {
  PutName("bess");
  record_length = size_t(db::DbfRecordLength());
  platform::HostWriteAt = FailingRecordWrite;
  EXPECT_EQ(db::DbfWrite(4), -1);
  platform::HostWriteAt = pwrite;
  EXPECT_EQ(db::LastDbError, 703);
  EXPECT_EQ(db::LockedIndexCount, 0);
  EXPECT_EQ(lock_calls, 2);
}

INSTANTIATE_TEST_SUITE_P(Operations, LockCallsTest, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelm::test
