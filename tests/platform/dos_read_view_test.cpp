// Mapped reads of a local file without a lease: the bytes are those the
// host's read gives, after another program rewrote, grew or cut the file;
// a cut under the mapping is a short read, never a fault, while a SIGBUS
// that is not a mapped copy's still ends the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "platform/dos_test_util.h"

namespace kelm::test {
namespace {

using platform::DosHandle;

constexpr uint32_t kFileSize = 3 * 4096;

// Bytes of the file as first written: no zero byte, none alike for long.
std::string Pattern(uint32_t length) {
  std::string bytes(length, ' ');
  for (uint32_t i = 0; i < length; ++i) bytes[i] = char('A' + (i * 7 + i / 26) % 26);
  return bytes;
}

class DosReadView : public DosDrives {
 protected:
  void SetUp() override {
    DosDrives::SetUp();
    path = drive_c.File("DATA.DBF");
    WriteFile(path, Pattern(kFileSize));
    // The other program: it keeps the file open, so no lease could be had.
    other = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(platform::DosOpen("C:\\DATA.DBF", platform::DosAccess::kReadWrite, &handle), platform::kDosOk);
    platform::DosMapLocalReads(handle);
  }
  void TearDown() override {
    if (handle >= 0) platform::DosClose(handle);
    if (other >= 0) close(other);
    DosDrives::TearDown();
  }
  std::string Read(uint32_t offset, uint32_t length) { return DosReadBytes(handle, offset, length); }
  void OtherWrites(off_t offset, const std::string& bytes) {
    ASSERT_EQ(pwrite(other, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
  }
  bool Mapped() { return MappedHere(path); }
  std::string path;
  int other = -1;
  DosHandle handle = -1;
};

TEST_F(DosReadView, ReadsGiveAnotherProgramsRewritesAndAppends) {
  EXPECT_EQ(Read(100, 57), Pattern(kFileSize).substr(100, 57));
  EXPECT_TRUE(Mapped());
  OtherWrites(100, "REWRITTEN");
  EXPECT_EQ(Read(96, 16), Pattern(100).substr(96) + "REWRITTEN" + Pattern(kFileSize).substr(109, 3));
  // Appended within the span mapped, past it, and far past it: each is read
  // at once (from the host until the size is looked at again), and again
  // after many reads past the length seen, when the mapping has grown.
  const uint32_t ends[] = {kFileSize + 100, kFileSize * 2, kFileSize * 5};
  for (uint32_t end : ends) {
    const std::string tail = "TAIL" + std::to_string(end);
    OtherWrites(off_t(end), tail);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(Read(end, 16), tail) << end << " read " << i;
  }
  EXPECT_EQ(Read(100, 9), "REWRITTEN");
  platform::DosClose(handle);
  handle = -1;
  EXPECT_FALSE(Mapped());
}

struct CutCase {
  const char* name;
  uint32_t cut_to;       // the file's new length
  uint32_t offset, length;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class DosReadViewCut : public DosReadView, public ::testing::WithParamInterface<CutCase> {};

// The file is cut by the other program after this one mapped all of it: a
// read gives what is left of its bytes, as the host's read does, whether
// the bytes cut lie in a page wholly past the new end (a touch faults) or
// in the last page (they read as zeros through the mapping).
TEST_P(DosReadViewCut, AReadOfBytesCutAwayIsShort) {
  const CutCase c = GetParam();
  const std::string original = Pattern(kFileSize);
  ASSERT_EQ(Read(0, kFileSize), original);
  ASSERT_TRUE(Mapped());
  ASSERT_EQ(ftruncate(other, off_t(c.cut_to)), 0);
  const uint32_t kept = c.offset >= c.cut_to ? 0 : std::min(c.length, c.cut_to - c.offset);
  EXPECT_EQ(Read(c.offset, c.length), original.substr(c.offset, kept));
  EXPECT_EQ(Read(c.offset, c.length), original.substr(c.offset, kept)) << "read again";
  if (c.cut_to >= 57) {
    EXPECT_EQ(Read(0, 57), original.substr(0, 57));
  }
  // Grown again by the other program: the new bytes are read.
  OtherWrites(off_t(c.offset), "AGAIN");
  EXPECT_EQ(Read(c.offset, 5), "AGAIN");
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, DosReadViewCut,
    ::testing::Values(CutCase{"AtAPageAcrossTheEnd", 8192, 8100, 200}, CutCase{"AtAPagePastTheEnd", 8192, 9000, 57},
                      CutCase{"InAPageAcrossTheEnd", 5000, 4990, 20}, CutCase{"InAPagePastTheEnd", 5000, 5100, 57},
                      CutCase{"ToNothing", 0, 0, 57}, CutCase{"NotCutReadAcrossTheEnd", kFileSize, kFileSize - 8, 57}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr int kChildWentOn = 40;

// How a child that met a SIGBUS ended.
int ChildAfterSigbus(void (*meet)(const std::string& path), const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);   // a fault answered by making it again for ever ends here, as SIGALRM
    meet(path);
    _exit(kChildWentOn);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// Ended by the default action, or by the report of the sanitizer that had
// the signal before: status 1, or an abort where it is asked to abort.
void ExpectEndedByTheSignal(int status) {
  if (WIFSIGNALED(status)) {
#ifdef __SANITIZE_ADDRESS__
    if (WTERMSIG(status) == SIGABRT) return;
#endif
    EXPECT_EQ(WTERMSIG(status), SIGBUS);
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  }
}

TEST_F(DosReadView, ASigbusThatIsNotAMappedCopysEndsTheProcess) {
  ASSERT_FALSE(Read(0, 57).empty());   // the guard is in place
  ExpectEndedByTheSignal(ChildAfterSigbus([](const std::string&) { raise(SIGBUS); }, path));
  ExpectEndedByTheSignal(ChildAfterSigbus(
      [](const std::string& file) {
        // A mapping of the child's own file, touched outside any guarded copy.
        const std::string own = file + ".OWN";
        const int fd = open(own.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || ftruncate(fd, kFileSize) != 0) _exit(kChildWentOn + 1);
        auto* bytes = static_cast<volatile const char*>(mmap(nullptr, kFileSize, PROT_READ, MAP_SHARED, fd, 0));
        if (bytes == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(kChildWentOn + 1);
        (void)bytes[8192];
      },
      path));
  EXPECT_EQ(Read(0, 57), Pattern(57)) << "this process reads on";
}

}  // namespace
}  // namespace kelm::test
