// The block store behind the block pool: copies come back as stored, an
// index's copies are forgotten without touching another's, interior blocks
// outlast a stream of leaves, an index changed or rebuilt by another process
// is read afresh, never from the copies taken before (nor from the header
// kept under a lease), also after exactly 65,536 changes brought its change
// counter round, and so is one whose change failed part way, a block torn
// on the disk.
#include "db/block_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/system_e2e.h"
#include "ndx_fixture.h"
#include "platform/dos.h"

namespace kelm::test {
namespace {

std::vector<uint8_t> Image(uint32_t seed) {
  std::vector<uint8_t> image(db::kNdxBlockSize);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(seed * 31 + i * 7);
  return image;
}

bool Holds(db::NdxFile& index, int32_t number, uint32_t seed) {
  std::vector<uint8_t> got(db::kNdxBlockSize);
  return db::StoredBlockRead(index, number, got.data()) && got == Image(seed);
}

TEST(BlockStore, GivesBackWhatWasStoredAndForgetsOneIndexAlone) {
  db::NdxFile first{}, second{};
  for (int32_t number = 1; number <= 200; ++number) {
    db::StoreBlock(first, number, Image(uint32_t(number)).data(), number % 2 == 0);
    db::StoreBlock(second, number, Image(uint32_t(number) + 1000).data(), false);
  }
  db::StoreBlock(first, 7, Image(77).data(), false);   // a block written again
  for (int32_t number = 1; number <= 200; ++number) {
    uint32_t seed = number == 7 ? 77 : uint32_t(number);
    EXPECT_TRUE(Holds(first, number, seed)) << number;
    EXPECT_TRUE(Holds(second, number, uint32_t(number) + 1000)) << number;
  }
  EXPECT_FALSE(Holds(first, 201, 201));
  db::ForgetStoredBlocks(first);
  for (int32_t number = 1; number <= 200; ++number) {
    EXPECT_FALSE(Holds(first, number, uint32_t(number))) << number;
    EXPECT_TRUE(Holds(second, number, uint32_t(number) + 1000)) << number;
  }
  // Copies made after forgetting are the new ones only.
  db::StoreBlock(first, 3, Image(333).data(), false);
  EXPECT_TRUE(Holds(first, 3, 333));
  EXPECT_FALSE(Holds(first, 4, 4));
}

TEST(BlockStore, InteriorBlocksOutlastAStreamOfLeaves) {
  db::NdxFile index{};
  constexpr int32_t kInterior = 1000;
  for (int32_t number = 1; number <= kInterior; ++number) {
    db::StoreBlock(index, number, Image(uint32_t(number)).data(), false);
  }
  // Four times as many leaves as the store holds, as random seeks bring them.
  for (int32_t leaf = 0; leaf < 4 * db::kBlockStoreBlocks; ++leaf) {
    db::StoreBlock(index, kInterior + 1 + leaf, Image(uint32_t(leaf)).data(), true);
  }
  for (int32_t number = 1; number <= kInterior; ++number) {
    EXPECT_TRUE(Holds(index, number, uint32_t(number))) << number;
  }
  // The newest leaves are there too.
  EXPECT_TRUE(Holds(index, kInterior + 4 * db::kBlockStoreBlocks, uint32_t(4 * db::kBlockStoreBlocks - 1)));
}

// Another engine in a child process changes the index while this one keeps
// it open with every block copied: the next walk must see the child's tree.
class BlockStoreSharing : public NdxTest {
 protected:
  static constexpr int32_t kRecords = 3000;   // about a hundred leaves: far more than the pool
  static constexpr int32_t kAppended = 500;

  static std::string NewName(int32_t record) {
    return record > kRecords ? Numbered("A", record) : Numbered("Q", kRecords + 1 - record);
  }

  // Renames every record (reversing the order), then appends more records
  // that sort before them all; with rebuild the index is closed meanwhile
  // and rebuilt at the end.
  static bool ChangeEverything(bool rebuild) {
    int16_t area = db::DbfOpen("PEOPLE");
    if (area < 0) return false;
    int16_t index = rebuild ? -1 : db::NdxOpen("TEST");
    if (!rebuild && index < 0) return false;
    db::FieldRef name = db::DbfFieldFind("NAME");
    for (int32_t r = 1; r <= kRecords; ++r) {
      if (db::DbfGo(r) != 0 || db::DbfFieldPut(name, NewName(r).c_str()) != 0 || db::DbfWrite(r) != 0) return false;
    }
    for (int32_t r = kRecords + 1; r <= kRecords + kAppended; ++r) {
      std::memset(db::DbfRecordBuffer(), ' ', size_t(db::DbfRecordLength()));
      if (db::DbfFieldPut(name, NewName(r).c_str()) != 0 || db::DbfWrite(0) != 0) return false;
    }
    if (rebuild && ((index = db::NdxOpen("TEST")) < 0 || db::NdxRebuild(index) != 0)) return false;
    return db::DbfCloseAll() == 0;
  }

  // Runs ChangeEverything in a child engine (RunInChildAfter); its exit
  // status. With leased, this engine holds its files under leases until
  // the child opens them.
  void RunChild(bool rebuild, bool leased, int* status) {
    *status = RunInChildAfter([rebuild] { return ChangeEverything(rebuild); }, [&] {
      platform::DosAllowLeases(leased);
      area = db::DbfOpen("PEOPLE");
      ASSERT_GE(area, 0);
      int16_t index = db::NdxOpen("TEST");
      ASSERT_GE(index, 0);
      // Under leases, the index is the one this engine's rebuild put in place:
      // a file it made, leased as a file it opened is.
      ASSERT_TRUE(!leased || db::NdxRebuild(index) == 0);
      // Walked twice: under a lease the second walk reads no header.
      for (int walk = 0; walk < 2; ++walk) {
        std::vector<int32_t> before = Walk(index);
        ASSERT_EQ(before.size(), size_t(kRecords));
        EXPECT_TRUE(std::is_sorted(before.begin(), before.end()));
      }
      EXPECT_TRUE(!leased || platform::DosLeaseHeld(db::Ndx(index)->handle)) << "no lease on the index";
      EXPECT_EQ(db::DbfUnlock(-1), 0);
      EXPECT_EQ(db::NdxUnlock(-1), 0);
    }, leased);   // the child's opens wait until this engine gives its leases back
    // A lease given back is asked for again at a lock call a second later:
    // the walk that follows then runs under a new lease.
    if (leased) platform::WaitRealTime(1100);
  }
};

TEST_F(BlockStoreSharing, AnIndexChangedOrRebuiltElsewhereIsReadAfresh) {
  for (auto [rebuild, leased] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(std::string(rebuild ? "rebuilt by the other process" : "changed in place by the other process") +
                 (leased ? ", this one holding leases until then" : ""));
    if (const std::string reason = leased ? NoLeaseReason(drive_c.path()) : ""; !reason.empty()) {
      std::printf("the cases under leases are left out: %s\n", reason.c_str());
      continue;
    }
    MakePeople(kRecords, [](int32_t i) { return Numbered("P", i); });
    ASSERT_GE(db::NdxCreate("TEST", "NAME", false, false), 0);
    ASSERT_EQ(db::DbfCloseAll(), 0);
    int status = -1;
    RunChild(rebuild, leased, &status);
    ASSERT_TRUE(ExitedWell(status)) << "the child's changes failed: " << status;

    int16_t index = db::NdxOfArea(0);
    std::vector<int32_t> expected;
    for (int32_t r = kRecords + 1; r <= kRecords + kAppended; ++r) expected.push_back(r);
    for (int32_t r = kRecords; r >= 1; --r) expected.push_back(r);
    EXPECT_EQ(Walk(index), expected);
    std::vector<int32_t> backwards = WalkBackwards(index);
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(backwards, expected);
    for (int32_t r : {1, 1500, kRecords, kRecords + 1, kRecords + kAppended}) {
      EXPECT_EQ(db::NdxSearch(index, NewName(r).c_str()), 0) << r;
      EXPECT_EQ(db::NdxCurrentRecord(index), r);
      EXPECT_NE(db::NdxSearch(index, Numbered("P", r).c_str()), 0) << r;
    }
    EXPECT_TRUE(!leased || platform::DosLeaseHeld(db::Ndx(index)->handle)) << "no lease taken again";
    EXPECT_EQ(Faults(), "");
    EXPECT_EQ(ShownMessages(), std::vector<std::string>{});
    ASSERT_EQ(db::DbfCloseAll(), 0);
    platform::DosAllowLeases(false);
  }
}

// Another process makes exactly 65,536 changes to the index, one per step,
// while this one keeps its blocks: the 16-bit change counter in the header
// is back where this process last saw it, and the tree is not.
class ChangeCounterComesRound : public NdxTest {
 protected:
  void TearDown() override {
    platform::HostFileSystemKind = kept_kind;
    NdxTest::TearDown();
  }
  static inline platform::HostFileSystemKindCall kept_kind = platform::HostFileSystemKind;

  static constexpr int32_t kRecords = 10;   // one leaf with room for more
  static constexpr int32_t kChanges = 65536;

  // The first `added` changes add keys of their own, the rest add and
  // remove one more key by turns.
  static bool MakeChanges(int32_t added) {
    if (db::DbfOpen("PEOPLE") < 0) return false;
    int16_t index = db::NdxOpen("TEST");
    if (index < 0) return false;
    bool present = false;
    for (int32_t i = 0; i < kChanges; ++i) {
      bool done;
      if (i < added) {
        done = db::NdxAddKey(index, Numbered("N", i).c_str(), 1) == db::kAdded;
      } else if (!present) {
        done = db::NdxAddKey(index, "E0000000", 2) == db::kAdded;
        present = true;
      } else {
        done = db::NdxRemoveKey(index, "E0000000", 2) == db::kRemoved;
        present = false;
      }
      if (!done || db::NdxUnlock(index) != 0) return false;
    }
    return db::DbfCloseAll() == 0;
  }
};

TEST_F(ChangeCounterComesRound, TheCachedBlocksAreDroppedAllTheSame) {
  struct Case {
    const char* what;
    int32_t added;
    bool time_held;   // the file's change time set back to this process's last look
    bool shared;      // the host answers that the file system is one machines share
  };
  // With the time held back, as where all the changes fall within one tick of
  // the host's file clock, only the header (its next free block) tells. On
  // a shared file system the time is asked for after a pause of a second
  // (changes there cannot come so fast), which this process then makes.
  for (const Case& c : {Case{"in place", 1, false, false}, Case{"with splits, within one tick", 40, true, false},
                        Case{"in place, shared", 1, false, true}}) {
    SCOPED_TRACE(c.what);
    platform::HostFileSystemKind = c.shared ? [](int) { return "NFS"; } : kept_kind;
    MakePeople(kRecords, [](int32_t i) { return Numbered("P", i); });
    ASSERT_GE(db::NdxCreate("TEST", "NAME", false, false), 0);
    ASSERT_EQ(db::DbfCloseAll(), 0);
    platform::DosAllowLeases(false);   // the child's opens must not wait on this process
    int16_t index = -1;
    uint16_t counter = 0;
    struct stat looked = {};   // the file as this process last looked at it
    const int status = RunInChildAfter([&c] { return MakeChanges(c.added); }, [&] {
      index = HoldIndexedPeople(size_t(kRecords));
      counter = Le16(Bytes("TEST.NDX"), db::kHdrCounter);
      ASSERT_EQ(stat(Host("TEST.NDX").c_str(), &looked), 0);
    });
    ASSERT_GE(index, 0);
    ASSERT_TRUE(ExitedWell(status)) << "the child's changes failed: " << status;
    ASSERT_EQ(Le16(Bytes("TEST.NDX"), db::kHdrCounter), counter) << "the counter did not come round";
    if (c.time_held) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, looked.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, Host("TEST.NDX").c_str(), times, 0), 0);
    }
    if (c.shared) platform::WaitRealTime(1000);
    const std::vector<int32_t> walked = Walk(index);
    EXPECT_EQ(walked.size(), size_t(kRecords + c.added + (kChanges - c.added) % 2));
    // As an index opened afresh reads it.
    ASSERT_GE(db::DbfOpen("PEOPLE"), 0);
    const int16_t fresh = db::NdxOpen("TEST");
    ASSERT_GE(fresh, 0);
    EXPECT_EQ(walked, Walk(fresh));
    ASSERT_EQ(db::DbfCloseAll(), 0);
    platform::HostFileSystemKind = kept_kind;
  }
}

// Writes the host still makes; below zero, every one. The write that fails
// leaves half its bytes on the disk when torn is set.
int writes_left = -1;
bool torn = false;

ssize_t FailingWrite(int fd, const void* buffer, size_t length, off_t offset) {
  if (writes_left == 0) {
    if (torn && pwrite(fd, buffer, length / 2, offset) < 0) return -1;
    errno = ENOSPC;
    return -1;
  }
  if (writes_left > 0) --writes_left;
  return pwrite(fd, buffer, length, offset);
}

class BlockStoreFailedWrite : public NdxTest {
 protected:
  void TearDown() override {
    platform::HostWriteAt = pwrite;
    writes_left = -1;
    NdxTest::TearDown();
  }
};

TEST_F(BlockStoreFailedWrite, AChangeCutShortIsReadBackAsTheFileHoldsIt) {
  constexpr int32_t kRecords = 400;
  MakePeople(kRecords, [](int32_t i) { return Numbered("N", (i * 37) % kRecords); });
  for (bool torn_write : {false, true}) {
    for (int allowed = 0; allowed < 4; ++allowed) {
      SCOPED_TRACE(std::string(torn_write ? "torn" : "failed") + " after " + std::to_string(allowed) + " writes");
      // Long keys, nine to a block: a removal can empty a leaf.
      int16_t n = db::NdxCreate("TEST", "NAME+NAME+NAME+NAME+NAME+NAME", false, false);
      ASSERT_GE(n, 0);
      ASSERT_EQ(Walk(n).size(), size_t(kRecords));   // every block copied
      for (int32_t r = 1; r <= kRecords; r += 7) {
        std::string key = KeyOf(n, r);
        platform::HostWriteAt = FailingWrite;
        writes_left = allowed;
        torn = torn_write;
        // Either may fail once the writes allowed run out: that is the fault made.
        (void)db::NdxRemoveKey(n, key.data(), r);
        (void)db::NdxUnlock(n);
        platform::HostWriteAt = pwrite;
        writes_left = -1;
      }
      std::vector<int32_t> in_memory = Walk(n), backwards = WalkBackwards(n);
      ASSERT_EQ(db::NdxClose(n), 0);
      n = db::NdxOpen("TEST");
      ASSERT_GE(n, 0);
      EXPECT_EQ(in_memory, Walk(n));
      EXPECT_EQ(backwards, WalkBackwards(n));
      ASSERT_EQ(db::NdxClose(n), 0);
    }
  }
}

}  // namespace
}  // namespace kelm::test
