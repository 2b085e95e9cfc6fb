// Where kelm reads records from a mapping of the file: in a folder of this
// machine's own, but never on a volume other machines share, whose writes
// reach this machine's cached pages only through the file system's client.
// The volume keeps GlusterFS's own caching, under which the host would map
// the file (with the client caches off it refuses to).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/system_e2e.h"
#include "support/shared_volume.h"
#include "support/test_support.h"

namespace kelm::test {
namespace {

// Walks D:\SHARED.DBF three times, says so in READY and keeps the file
// open until GO is there.
constexpr const char* kReader =
    "main go\nnumber r, a, passes\n"
    "rule go\n  let a = DBUSE(\"D:\\\\SHARED\")\n  and repeat pass\n"
    "  or do COPYFILE(\"app.kvi\", \"READY\")\n  and repeat hold\n  or test true\nend\n"
    "rule pass\n  test passes < 3\n  and let passes = passes + 1\n  and call walk\nend\n"
    "rule walk\n  test DBTOP()\n  and repeat step\n  or test true\nend\n"
    "rule step\n  test DBNEXT()\nend\n"
    "rule hold\n  test not FILEEXISTS(\"GO\")\nend\n";

struct FolderCase {
  const char* name;
  bool shared_volume;
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class SharedFolderReads : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SharedFolderReads, RecordsAreReadFromAMappingOnlyInAFolderOfThisMachine) {
  const FolderCase c = GetParam();
  std::unique_ptr<SharedVolume> volume;
  TempDir local, home;
  std::string folder = local.path();
  if (c.shared_volume) {
    volume = std::make_unique<SharedVolume>("default");
    if (volume->skipped()) GTEST_SKIP() << volume->reason();
    ASSERT_TRUE(volume->up()) << volume->reason();
    folder = volume->Mount(1);
  }
  const std::string drive = "--drive=D:" + folder;
  ASSERT_EQ(CompileAndRun(home, SharedCounterFile("  and let r = DBAPPEND()\n"), "", {drive}).status, 0);
  std::string errors;
  const std::string reader = CompileKelm(home, kReader, &errors);
  ASSERT_FALSE(reader.empty()) << errors;

  BackgroundKelm run(home, reader, "", {drive});
  const bool ready = WaitForText(home.File("READY"), "");
  const std::string maps = ReadFile("/proc/" + std::to_string(run.pid()) + "/maps");
  WriteFile(home.File("GO"), "");
  const KelmRun ended = run.Finish();
  ASSERT_TRUE(ready) << "the reader did not walk the file";
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(maps.find(folder + "/SHARED.DBF") != std::string::npos, !c.shared_volume) << maps;
}

INSTANTIATE_TEST_SUITE_P(Folders, SharedFolderReads,
                         ::testing::Values(FolderCase{"Local", false}, FolderCase{"SharedVolume", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelm::test
