// A data or index file replaced by a pack or a rebuild on another machine
// of a shared file system. A client that replaces a file one of its own
// programs still holds open keeps the old file under a hidden name (NFS
// names it .nfsXXXX), so the old file still has a name, and no link count
// tells the programs that hold it that it was replaced. Here the host is
// made to answer that every file system is a shared one, and the replacing
// process gives the old file such a name just before it renames the new
// one over it. The replacing process must still empty the old file, and the
// process holding it must follow the name to the new one.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ndx_fixture.h"
#include "platform/dos.h"

namespace kelm::test {
namespace {

const char* EverythingShared(int) { return "NFS"; }

// Set by the test: the file that gets a hidden second name at the first sync
// of a replacement, the moment before the new file takes the name.
std::string hide_at_sync;
std::string hidden_name;

int HidingSync(int fd) {
  if (!hide_at_sync.empty()) {
    if (link(hide_at_sync.c_str(), hidden_name.c_str()) != 0) return -1;
    hide_at_sync.clear();
  }
  return fsync(fd);
}

class ReplacedElsewhere : public NdxTest {
 protected:
  static constexpr int32_t kRecords = 30;

  void SetUp() override {
    NdxTest::SetUp();
    platform::HostFileSystemKind = EverythingShared;
    platform::HostSync = HidingSync;
  }
  void TearDown() override {
    NdxTest::TearDown();
    platform::HostFileSystemKind = kept_kind;
    platform::HostSync = fsync;
    hide_at_sync.clear();
  }

  // Runs `replace` in a child engine (RunInChildAfter) once this one has
  // done `before`; expects it to succeed.
  void RunReplacement(const std::function<bool()>& replace, const std::function<void()>& before) {
    const int status = RunInChildAfter(replace, before);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(ExitedWell(status)) << "the replacement failed: " << status;
  }

  std::string Name() {
    return std::string(reinterpret_cast<const char*>(db::DbfFieldPtr(db::DbfFieldFind("NAME"))), 8);
  }

  // The old file, under its hidden name, was emptied by the replacement.
  void ExpectHiddenOldFileEmptied() {
    struct stat st = {};
    ASSERT_EQ(stat(hidden_name.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
  }

  platform::HostFileSystemKindCall kept_kind = platform::HostFileSystemKind;
};

TEST_F(ReplacedElsewhere, AHeldDataFileFollowsItsPack) {
  MakePeople(kRecords, [](int32_t i) { return Numbered("P", i); });
  for (int32_t r = 3; r <= kRecords; r += 3) ASSERT_EQ(db::DbfDelete(r), 0);
  ASSERT_EQ(db::DbfCloseAll(), 0);
  platform::DosAllowLeases(false);
  hide_at_sync = Host("PEOPLE.DBF");
  hidden_name = Host(".nfs0001");
  RunReplacement([] { return db::DbfOpen("PEOPLE") >= 0 && db::DbfPack() == 0 && db::DbfCloseAll() == 0; },
                 [&] {
                   area = db::DbfOpen("PEOPLE");
                   ASSERT_GE(area, 0);
                   ASSERT_EQ(db::DbfGo(3), 0);
                   EXPECT_EQ(db::DbfUnlock(-1), 0);
                 });
  ExpectHiddenOldFileEmptied();
  // Record 3 of the packed file was record 4.
  ASSERT_EQ(db::DbfGo(3), 0);
  EXPECT_EQ(Name(), Numbered("P", 4));
  EXPECT_EQ(db::DbfRecCount(), kRecords - kRecords / 3);
  // A write lands in the packed file.
  ASSERT_EQ(db::DbfFieldPut(db::DbfFieldFind("NAME"), "CHANGED"), 0);
  ASSERT_EQ(db::DbfWrite(3), 0);
  ASSERT_EQ(db::DbfCloseAll(), 0);
  const size_t record_3 = 32 + 3 * 32 + 1 + 2 * 27;   // after the header of three fields; records of 27 bytes
  EXPECT_EQ(Bytes("PEOPLE.DBF").substr(record_3 + 1, 8), "CHANGED ");
}

TEST_F(ReplacedElsewhere, AHeldIndexFollowsItsRebuild) {
  MakePeople(kRecords, [](int32_t i) { return Numbered("P", i); });
  ASSERT_GE(db::NdxCreate("TEST", "NAME", false, false), 0);
  ASSERT_EQ(db::DbfCloseAll(), 0);
  platform::DosAllowLeases(false);
  hide_at_sync = Host("TEST.NDX");
  hidden_name = Host(".nfs0002");
  // The other machine renames every record, reversing the order, with the
  // index closed, and rebuilds it.
  auto rebuild = [] {
    if (db::DbfOpen("PEOPLE") < 0) return false;
    db::FieldRef name = db::DbfFieldFind("NAME");
    for (int32_t r = 1; r <= kRecords; ++r) {
      if (db::DbfGo(r) != 0 || db::DbfFieldPut(name, Numbered("Q", kRecords + 1 - r).c_str()) != 0 ||
          db::DbfWrite(r) != 0) {
        return false;
      }
    }
    int16_t index = db::NdxOpen("TEST");
    return index >= 0 && db::NdxRebuild(index) == 0 && db::DbfCloseAll() == 0;
  };
  int16_t index = -1;
  RunReplacement(rebuild, [&] { index = HoldIndexedPeople(size_t(kRecords)); });
  ASSERT_GE(index, 0);
  ExpectHiddenOldFileEmptied();
  std::vector<int32_t> reversed;
  for (int32_t r = kRecords; r >= 1; --r) reversed.push_back(r);
  EXPECT_EQ(Walk(index), reversed);
  EXPECT_EQ(Faults(), "");
}

}  // namespace
}  // namespace kelm::test
