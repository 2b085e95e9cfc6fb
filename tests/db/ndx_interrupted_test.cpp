// Index changes cut short after every one of their writes, as a process
// killed at that moment leaves them: the file must hold a sound tree with
// the keys from before the change or from after it, never a half split or a
// lost entry. Long keys give small blocks, so splits reach up to new roots.
#include <unistd.h>

#include <cerrno>
#include <random>

#include "ndx_fixture.h"

namespace kelm::test {
namespace {

// Writes the host may still make; below zero, any number.
int writes_left = -1;
int writes_made = 0;

ssize_t StoppingWrite(int fd, const void* buffer, size_t length, off_t offset) {
  if (writes_left == 0) {
    errno = ENOSPC;
    return -1;
  }
  if (writes_left > 0) --writes_left;
  ++writes_made;
  return pwrite(fd, buffer, length, offset);
}

class NdxInterruptedTest : public NdxTest {
 protected:
  void SetUp() override {
    NdxTest::SetUp();
    platform::HostWriteAt = StoppingWrite;
  }
  void TearDown() override {
    platform::HostWriteAt = pwrite;
    writes_left = -1;
    NdxTest::TearDown();
  }

  // Faults of the tree itself: every one but the records it lacks, which
  // the keys added by hand leave until their turn.
  std::string TreeFaults() {
    std::string faults;
    db::NdxCheckResult result;
    bool usable = db::CheckIndexFile("TEST.NDX", area, [](const char* fault, void* context) {
      std::string text = fault;
      if (text.find(": no entry") == std::string::npos) *static_cast<std::string*>(context) += text + "\n";
    }, &faults, &result);
    return usable ? faults : "unusable\n";
  }

  // Adds (or removes) the key of record r and writes the change, the host
  // making at most `allowed` writes (-1: all); the writes the change made.
  int Change(int32_t r, bool add, int allowed) {
    int16_t n = db::NdxOpen("TEST");
    EXPECT_GE(n, 0);
    std::string key = KeyOf(n, r);
    writes_made = 0;
    writes_left = allowed;
    int16_t done = add ? int16_t(db::NdxAddKey(n, key.data(), r))
                       : int16_t(db::NdxRemoveKey(n, key.data(), r));
    EXPECT_EQ(done, 0) << "record " << r;
    (void)db::NdxUnlock(n);   // writes what the change left: fails once the writes allowed run out
    writes_left = -1;
    EXPECT_EQ(db::NdxClose(n), 0);
    return writes_made;
  }

  std::vector<int32_t> WalkOnDisk() {
    int16_t n = db::NdxOpen("TEST");
    std::vector<int32_t> walk = Walk(n);
    EXPECT_EQ(db::NdxClose(n), 0);
    return walk;
  }
};

TEST_F(NdxInterruptedTest, EveryPrefixOfAChangesWritesIsASoundTree) {
  const int32_t count = 90;
  auto name = [](int32_t i) { return Numbered("N", (i * 37) % 50); };
  MakePeople(0, name);
  ASSERT_GE(db::NdxCreate("TEST", "NAME+NAME+NAME+NAME+NAME+NAME", false, false), 0);   // 9 keys a block
  ASSERT_EQ(db::NdxClose(db::FindOpenNdx("TEST")), 0);
  for (int32_t i = 1; i <= count; ++i) AppendPerson(i, name);
  std::vector<int32_t> order(count);
  for (int32_t i = 0; i < count; ++i) order[size_t(i)] = i + 1;
  std::mt19937 random(5);
  std::shuffle(order.begin(), order.end(), random);
  std::vector<std::pair<int32_t, bool>> changes;
  for (int32_t r : order) changes.push_back({r, true});
  std::shuffle(order.begin(), order.end(), random);
  for (int32_t r : order) changes.push_back({r, false});

  int most_writes = 0;
  for (const auto& [record, add] : changes) {
    SCOPED_TRACE((add ? "adding record " : "removing record ") + std::to_string(record));
    const std::string before = Bytes("TEST.NDX");
    const std::vector<int32_t> walk_before = WalkOnDisk();
    const int writes = Change(record, add, -1);
    const std::string after = Bytes("TEST.NDX");
    const std::vector<int32_t> walk_after = WalkOnDisk();
    ASSERT_EQ(TreeFaults(), "");
    ASSERT_EQ(walk_after.size(), walk_before.size() + (add ? 1 : size_t(-1)));
    most_writes = std::max(most_writes, writes);
    for (int allowed = 0; allowed < writes; ++allowed) {
      SCOPED_TRACE("cut after " + std::to_string(allowed) + " of " + std::to_string(writes) + " writes");
      WriteFile(Host("TEST.NDX"), before);
      Change(record, add, allowed);
      EXPECT_EQ(TreeFaults(), "");
      const std::vector<int32_t> walk = WalkOnDisk();
      EXPECT_TRUE(walk == walk_before || walk == walk_after);
    }
    WriteFile(Host("TEST.NDX"), after);
  }
  // Some change split blocks up to a new root: two halves, the header, a parent.
  EXPECT_GE(most_writes, 4);
}

TEST_F(NdxInterruptedTest, AKeyChangeCutShortLeavesTheRecordAnEntryInEachIndex) {
  const int32_t count = 60;
  MakePeople(count, [](int32_t i) { return Numbered("N", i); });
  ASSERT_GE(db::NdxCreate("TEST", "NAME", false, false), 0);
  ASSERT_GE(db::NdxCreate("LONG", "NAME+NAME+NAME+NAME+NAME+NAME", false, false), 0);
  ASSERT_EQ(db::DbfCloseAll(), 0);
  const std::string data = Bytes("PEOPLE.DBF"), names = Bytes("TEST.NDX"), longs = Bytes("LONG.NDX");
  // Record r gets the name M...r; the host makes `allowed` writes (-1: all)
  // until the files are closed: the writes made.
  auto rename = [&](int32_t r, int allowed) {
    WriteFile(Host("PEOPLE.DBF"), data);
    WriteFile(Host("TEST.NDX"), names);
    WriteFile(Host("LONG.NDX"), longs);
    area = db::DbfOpen("PEOPLE");
    EXPECT_GE(db::NdxOpen("TEST"), 0);
    EXPECT_GE(db::NdxOpen("LONG"), 0);
    EXPECT_EQ(db::DbfGo(r), 0);
    EXPECT_EQ(db::DbfFieldPut(db::DbfFieldFind("NAME"), Numbered("M", r).c_str()), 0);
    writes_made = 0;
    writes_left = allowed;
    // Both fail once the writes allowed run out: that is the cut.
    (void)db::DbfWrite(r);
    (void)db::DbfCloseAll();
    writes_left = -1;
    return writes_made;
  };
  for (int32_t r : {1, 30, 60}) {
    const int writes = rename(r, -1);
    ASSERT_GE(writes, 5);   // each index twice, the record
    for (int allowed = 0; allowed < writes; ++allowed) {
      SCOPED_TRACE("record " + std::to_string(r) + " cut after " + std::to_string(allowed) + " of " +
                   std::to_string(writes) + " writes");
      rename(r, allowed);
      area = db::DbfOpen("PEOPLE");
      // At worst a stale entry of the record beside its own.
      const std::string stale = "key of record " + std::to_string(r) + " differs from the record's key";
      const std::string twice = "record " + std::to_string(r) + ": 2 entries";
      for (const char* index : {"TEST.NDX", "LONG.NDX"}) {
        std::string faults;
        db::NdxCheckResult result;
        ASSERT_TRUE(db::CheckIndexFile(index, area, [](const char* fault, void* context) {
          *static_cast<std::string*>(context) += std::string(fault) + "\n";
        }, &faults, &result));
        EXPECT_EQ(result.keys, faults.empty() ? count : count + 1) << index << "\n" << faults;
        for (size_t at = 0; at < faults.size();) {
          const size_t end = faults.find('\n', at);
          const std::string fault = faults.substr(at, end - at);
          EXPECT_TRUE(fault.find(stale) != std::string::npos || fault == twice) << index << ": " << fault;
          at = end + 1;
        }
      }
      EXPECT_EQ(db::DbfCloseAll(), 0);
    }
  }
}

int FailingSync(int) {
  errno = EIO;
  return -1;
}

TEST_F(NdxInterruptedTest, ARebuildThatCannotPutItsFileInPlaceLeavesTheOldIndex) {
  MakePeople(100, [](int32_t i) { return Numbered("N", (i * 7) % 40); });
  int16_t n = db::NdxCreate("TEST", "NAME", false, false);
  ASSERT_GE(n, 0);
  ASSERT_EQ(db::DbfUnlock(-1), 0);
  const std::string before = Bytes("TEST.NDX");
  // The new file's data cannot be synced, so it never takes the name.
  platform::HostSync = FailingSync;
  EXPECT_EQ(db::NdxRebuild(n), -1);
  platform::HostSync = fsync;
  EXPECT_EQ(db::DbfUnlock(-1), 0);
  EXPECT_TRUE(Bytes("TEST.NDX") == before) << "the old index was written to";
  EXPECT_EQ(Walk(n).size(), 100u);
  EXPECT_EQ(TreeFaults(), "");
}

}  // namespace
}  // namespace kelm::test
