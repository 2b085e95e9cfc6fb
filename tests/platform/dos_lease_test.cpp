// Reads of a leased file: whatever serves them (the host or the mapping
// kept under the lease), they give the file's bytes as they now are, after
// this program's own writes, growth and shortening, and after another
// program changed the file at a lease break.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "e2e/system_e2e.h"
#include "platform/dos_test_util.h"

namespace kelm::test {
namespace {

using platform::DosHandle;

constexpr uint32_t kGuard = 2000000000;

class DosLeaseRead : public DosDrives {
 protected:
  void SetUp() override {
    DosDrives::SetUp();
    if (const std::string reason = NoLeaseReason(drive_c.path()); !reason.empty()) GTEST_SKIP() << reason;
    WriteFile(drive_c.File("DATA.DBF"), std::string(4096, 'a'));
    platform::DosAllowLeases(true);
    ASSERT_EQ(platform::DosOpen("C:\\DATA.DBF", platform::DosAccess::kReadWrite, &handle), platform::kDosOk);
    ASSERT_TRUE(platform::DosOfferLease(handle, kGuard));
  }
  void TearDown() override {
    if (handle >= 0) platform::DosClose(handle);
    platform::DosAllowLeases(false);
  }
  std::string Read(uint32_t offset, uint32_t length) { return DosReadBytes(handle, offset, length); }
  void Write(uint32_t offset, const std::string& bytes) {
    uint32_t done = 0;
    ASSERT_EQ(platform::DosWriteAt(handle, offset, bytes.data(), uint32_t(bytes.size()), &done), platform::kDosOk);
    ASSERT_EQ(done, bytes.size());
  }
  bool Mapped() { return MappedHere(drive_c.File("DATA.DBF")); }
  DosHandle handle = -1;
};

// Every read after each step of this program's own: the rewritten record,
// the records appended until the file is twice as long as when it was
// mapped (read often enough to be mapped again), a read across the end, and the file cut short.
TEST_F(DosLeaseRead, ReadsGiveThisProgramsOwnWrites) {
  EXPECT_EQ(Read(100, 8), "aaaaaaaa");
  EXPECT_TRUE(Mapped());
  Write(100, "RECORD-2");
  EXPECT_EQ(Read(96, 16), "aaaaRECORD-2aaaa");
  for (uint32_t record = 0; record < 40; ++record) {
    const std::string bytes = "NEW" + std::to_string(1000 + record);
    Write(4096 + record * 100, bytes);
    EXPECT_EQ(Read(4096 + record * 100, 7), bytes) << record;
    EXPECT_EQ(Read(4096, 7), "NEW1000") << record;
  }
  EXPECT_EQ(Read(4096 + 39 * 100, 100), "NEW1039");   // up to the end only
  EXPECT_EQ(Read(100, 8), "RECORD-2");
  ASSERT_EQ(platform::DosSetSize(handle, 104), platform::kDosOk);
  EXPECT_EQ(Read(96, 16), "aaaaRECO");
  EXPECT_EQ(Read(4096, 7), "");
  Write(200, "END");   // grown again, with zeros in between
  EXPECT_EQ(Read(100, 8), std::string("RECO\0\0\0\0", 8));
  EXPECT_EQ(Read(200, 3), "END");
  EXPECT_TRUE(platform::DosLeaseHeld(handle));
  EXPECT_TRUE(Mapped());
  platform::DosClose(handle);
  handle = -1;
  EXPECT_FALSE(Mapped());
}

// Another process opens the file (which breaks the lease), changes a
// record and grows the file; once the break is served, this program reads
// the other's bytes.
TEST_F(DosLeaseRead, AReadAfterALeaseBreakSeesAnotherProgramsChange) {
  EXPECT_EQ(Read(100, 8), "aaaaaaaa");
  ASSERT_TRUE(Mapped());
  const std::string path = drive_c.File("DATA.DBF");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDWR);   // waits for the lease to go back
    const bool written = fd >= 0 && pwrite(fd, "OTHER-ONE", 9, 100) == 9 && pwrite(fd, "TAIL", 4, 8000) == 4;
    _exit(written ? 0 : 3);
  }
  int status = -1;
  pid_t waited;
  while ((waited = waitpid(child, &status, WNOHANG)) == 0 || (waited < 0 && errno == EINTR)) {
    platform::ServeLeaseBreaksIfSignalled();
    platform::WaitRealTime(1);
  }
  ASSERT_EQ(waited, child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(platform::DosLeaseHeld(handle));
  EXPECT_FALSE(Mapped());
  EXPECT_EQ(Read(96, 16), "aaaaOTHER-ONEaaa");
  EXPECT_EQ(Read(8000, 10), "TAIL");
}

}  // namespace
}  // namespace kelm::test
