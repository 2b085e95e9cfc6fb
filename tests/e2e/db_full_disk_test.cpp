// A full disk: drive C on a small file system of its own, an application
// appending with an index open until the disk takes no more. The failure
// reaches the application, every record it had written is there with its
// values, and the index stays sound (the tree checker passes it).
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "e2e/system_e2e.h"

namespace kelm::test {
namespace {

class DbFullDiskE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=160k") != 0) {
      GTEST_SKIP() << "a small file system cannot be mounted here (" << std::strerror(errno)
                   << "): the full-disk case needs that";
    }
    mounted = true;
  }
  void TearDown() override {
    if (mounted) umount(disk.path().c_str());
  }
  TempDir disk;   // drive C
  TempDir work;   // the image
  bool mounted = false;
};

TEST_F(DbFullDiskE2e, AppendsFailAtTheApplicationAndLoseNothing) {
  const std::string drive = "--drive=C:" + disk.path();
  const std::string source = App(
      "number a, ix, r, i, made, widths[2], decs[2]\nstring names[2], types[2]",
      "  let names[0] = \"NAME\"\n  and let types[0] = \"C\"\n  and let widths[0] = 10\n"
      "  and let names[1] = \"SEQ\"\n  and let types[1] = \"N\"\n  and let widths[1] = 8\n"
      "  and let made = DBCREATE(\"DATA\", 2, names, types, widths, decs)\n"
      "  and let a = DBUSE(\"DATA\")\n  and let ix = DBINDEX(\"NAMES\", \"NAME+STR(SEQ,8,0)\")\n"
      "  and repeat add\n  or let i = i",
      {"i", "DBRECCOUNT()"});
  std::string app = source + "rule add\n  let r = DBAPPEND()\n  and test r = 1\n  and let i = i + 1\n"
                             "  and let $NAME = \"N\" + STR(1000000 - i, 7, 0)\n  and let #SEQ = i\nend\n";
  std::string errors;
  std::string image = CompileKelm(work, app, &errors);
  ASSERT_FALSE(image.empty()) << errors;
  std::string keys;
  for (int i = 0; i < 40; ++i) keys += "<Enter>";
  KelmRun run = RunKelm(work, image, keys, {drive});
  ASSERT_EQ(run.status, 0) << run.err;
  // The application saw an append or a field write refused, with the
  // message of a failed write.
  EXPECT_NE(run.frames.find("Error writing to file"), std::string::npos);
  const std::string file = ReadFile(disk.File("DATA.DBF"));
  const size_t header = 97, length = 19;
  const size_t records = size_t(uint8_t(file[4])) | size_t(uint8_t(file[5])) << 8;
  EXPECT_EQ(Cell(run.screen, 1), std::to_string(records));
  ASSERT_GE(file.size(), header + records * length);
  // The records whose values were all written come first, each whole; after
  // them only records whose writes were refused (blank, or the name alone).
  size_t whole = 0;
  for (size_t r = 1; r <= records; ++r) {
    char values[32];
    std::snprintf(values, sizeof(values), " N%7d  %8d", int(1000000 - r), int(r));
    std::string stored = file.substr(header + (r - 1) * length, length);
    if (stored == values && whole == r - 1) whole = r;
    if (r > whole) {
      EXPECT_EQ(stored.substr(11), std::string(8, ' ')) << r;
    }
  }
  EXPECT_GT(whole, 100u);
  EXPECT_LE(records, whole + 2);
  ProcessResult check = RunProgram({KELMDB_BIN, "check", disk.File("NAMES.NDX"), disk.File("DATA.DBF")});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find(std::to_string(records) + " keys"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace kelm::test
