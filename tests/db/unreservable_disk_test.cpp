// A full disk on a host that cannot set space aside, as many network and
// FUSE file systems cannot: writes that need more of the disk than it has
// left fail (a write that crosses the end of the room writes what fits),
// and the space set aside for an index change has to be written. However
// full the disk becomes, appends with an index open either happen whole or
// leave nothing: every record counted has its key, and no append the
// application was told had failed left a record behind.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "ndx_fixture.h"
#include "platform/dos.h"

namespace kelm::test {
namespace {

constexpr off_t kDiskBlock = 4096;
off_t free_blocks = 0;   // disk blocks not yet given to a file

off_t BlocksUpTo(off_t end) { return (end + kDiskBlock - 1) / kDiskBlock; }

// The disk gives a file its blocks as its writes first reach them.
ssize_t FullDiskWrite(int fd, const void* buffer, size_t length, off_t offset) {
  struct stat st = {};
  if (fstat(fd, &st) != 0) return -1;
  const off_t held = BlocksUpTo(st.st_size);
  const off_t room = (held + free_blocks) * kDiskBlock;
  if (offset >= room) {
    errno = ENOSPC;
    return -1;
  }
  const ssize_t put = pwrite(fd, buffer, size_t(std::min<off_t>(off_t(length), room - offset)), offset);
  if (put > 0) free_blocks -= std::max<off_t>(0, BlocksUpTo(offset + put) - held);
  return put;
}

int NoReservation(int, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}

class UnreservableDisk : public NdxTest {
 protected:
  void TearDown() override {
    UseTheRealDisk();
    NdxTest::TearDown();
  }
  static void UseTheRealDisk() {
    platform::HostWriteAt = pwrite;
    platform::HostReserve = kept_reserve;
  }
  static inline platform::HostReserveCall kept_reserve = platform::HostReserve;
};

TEST_F(UnreservableDisk, AppendsAreWholeOrNothing) {
  struct Case {
    bool indexed;
    off_t disk;   // free blocks once the files are made
  };
  // With the index, disks that fill at different moments of the data file's
  // and the index's growth. Without, a disk that ends where record 3,181 of
  // 27 bytes does, after a header of 129 (21 blocks): its end byte finds no
  // room.
  for (Case c : {Case{true, 22}, {true, 25}, {true, 27}, {true, 30}, {true, 33}, {true, 36}, {false, 20}}) {
    SCOPED_TRACE(std::string(c.indexed ? "with" : "without") + " an index, a disk of " + std::to_string(c.disk) +
                 " free blocks");
    MakePeople(0, [](int32_t i) { return Numbered("N", i); });
    ASSERT_TRUE(!c.indexed || db::NdxCreate("TEST", "NAME", false, false) >= 0);
    free_blocks = c.disk;
    platform::HostWriteAt = FullDiskWrite;
    platform::HostReserve = NoReservation;
    int32_t appended = 0;
    int16_t refused = 0;
    while (refused == 0 && appended < 20000) {
      std::memset(db::DbfRecordBuffer(), ' ', size_t(db::DbfRecordLength()));
      ASSERT_EQ(db::DbfFieldPut(db::DbfFieldFind("NAME"), Numbered("N", appended + 1).c_str()), 0);
      refused = db::DbfWrite(0);
      if (refused == 0) ++appended;
    }
    ASSERT_EQ(db::NdxUnlock(-1), 0);
    UseTheRealDisk();
    EXPECT_NE(refused, 0) << "the disk never filled";
    EXPECT_GT(appended, 0);
    EXPECT_EQ(db::DbfRecCount(), appended);
    EXPECT_EQ(Le32(Bytes("PEOPLE.DBF"), 4), uint32_t(appended));
    if (c.indexed) {
      EXPECT_EQ(Faults(), "");
    } else {
      EXPECT_EQ(appended, 3181);
    }
    ASSERT_EQ(db::DbfCloseAll(), 0);
    EngineReports() = {};
  }
}

}  // namespace
}  // namespace kelm::test
