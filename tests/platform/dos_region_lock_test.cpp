// Region locks of a handle offered a lease, seen in the host's table of
// locks: an unlock gives up that region only, whatever call the host gets
// for it, and leaves the lease's guard held while the lease is.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "e2e/system_e2e.h"
#include "platform/dos_test_util.h"

namespace kelm::test {
namespace {

using platform::DosHandle;

constexpr uint32_t kGuard = 2000000000;
constexpr uint32_t kRecord5 = 1000000005, kRecord9 = 1000000009;

class DosRegionLocks : public DosDrives {
 protected:
  void SetUp() override {
    DosDrives::SetUp();
    if (const std::string reason = NoLeaseReason(drive_c.path()); !reason.empty()) GTEST_SKIP() << reason;
    path = drive_c.File("DATA.DBF");
    WriteFile(path, std::string(4096, 'a'));
    platform::DosAllowLeases(true);
    // Held open by another program at first: no lease until it closes.
    other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(platform::DosOpen("C:\\DATA.DBF", platform::DosAccess::kReadWrite, &handle), platform::kDosOk);
    ASSERT_FALSE(platform::DosOfferLease(handle, kGuard));
  }
  void TearDown() override {
    if (handle >= 0) platform::DosClose(handle);
    if (other >= 0) close(other);
    platform::DosAllowLeases(false);
    DosDrives::TearDown();
  }
  // The first offsets of the single-byte locks of the file in the host's
  // table (the lease shows as "lease").
  std::set<std::string> HostLocks() const {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    char device[64];
    std::snprintf(device, sizeof device, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::set<std::string> held;
    std::ifstream table("/proc/locks");   // read plainly: ReadFile would switch leases off
    for (std::string line; std::getline(table, line);) {
      const size_t at = line.find(device);
      if (at == std::string::npos) continue;
      if (line.find("LEASE") != std::string::npos) {
        held.insert("lease");
        continue;
      }
      std::istringstream range(line.substr(at + std::strlen(device)));
      std::string from, to;
      range >> from >> to;
      held.insert(from == to ? from : from + "-" + to);
    }
    return held;
  }
  std::string path;
  int other = -1;
  DosHandle handle = -1;
};

TEST_F(DosRegionLocks, AnUnlockWithoutTheLeaseGivesUpItsRegionOnly) {
  ASSERT_EQ(platform::DosLockRegion(handle, kRecord5, 1), platform::kDosOk);
  ASSERT_EQ(platform::DosLockRegion(handle, kRecord9, 1), platform::kDosOk);
  EXPECT_EQ(HostLocks(), (std::set<std::string>{"1000000005", "1000000009"}));
  ASSERT_EQ(platform::DosUnlockRegion(handle, kRecord5, 1), platform::kDosOk);
  EXPECT_EQ(HostLocks(), std::set<std::string>{"1000000009"});
  ASSERT_EQ(platform::DosUnlockRegion(handle, kRecord9, 1), platform::kDosOk);
  EXPECT_EQ(HostLocks(), std::set<std::string>{});
  ASSERT_EQ(platform::DosLockRegion(handle, kRecord5, 1), platform::kDosOk);
  EXPECT_EQ(HostLocks(), std::set<std::string>{"1000000005"}) << "locked again";
}

// A record lock taken from the host before the lease, given up under the
// lease taken since: the guard stays with the lease.
TEST_F(DosRegionLocks, TheLastRealLockGivenUpUnderTheLeaseLeavesTheGuard) {
  ASSERT_EQ(platform::DosLockRegion(handle, kRecord5, 1), platform::kDosOk);
  close(other);
  other = -1;
  // The lease is asked for again at a lock call, a second after the last try.
  for (int tries = 0; tries < 3000 && !platform::DosLeaseHeld(handle); ++tries) {
    platform::WaitRealTime(10);
    ASSERT_EQ(platform::DosLockRegion(handle, kRecord9, 1), platform::kDosOk);
    ASSERT_EQ(platform::DosUnlockRegion(handle, kRecord9, 1), platform::kDosOk);
  }
  ASSERT_TRUE(platform::DosLeaseHeld(handle));
  EXPECT_EQ(HostLocks(), (std::set<std::string>{"lease", "1000000005", "2000000000"}));
  ASSERT_EQ(platform::DosUnlockRegion(handle, kRecord5, 1), platform::kDosOk);
  EXPECT_EQ(HostLocks(), (std::set<std::string>{"lease", "2000000000"}));
}

}  // namespace
}  // namespace kelm::test
