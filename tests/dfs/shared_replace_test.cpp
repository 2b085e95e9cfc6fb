// A data file and its index held open through one mount of a shared
// volume while a program on the other mount packs the file, which replaces
// both with new files: the holder must follow the names to the new files
// at once, also where the mount keeps what it was told of a file for a
// second ("sizes").
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/db.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "platform/platform.h"
#include "support/field_spec.h"
#include "support/shared_volume.h"
#include "support/test_support.h"

namespace kelm::test {
namespace {

constexpr int kRecords = 30;

std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof(text), "N%07d", i);
  return text;
}

std::string NameHere() {
  return std::string(reinterpret_cast<const char*>(db::DbfFieldPtr(db::DbfFieldFind("NAME"))), 8);
}

class SharedReplaceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SharedReplaceTest, AHolderFollowsAPackMadeThroughTheOtherMount) {
  SharedVolume volume(GetParam());
  if (volume.skipped()) GTEST_SKIP() << volume.reason();
  ASSERT_TRUE(volume.up()) << volume.reason();
  ASSERT_EQ(MapDriveC(volume.Mount(1)), "");
  (void)db::DbEngineInit(10, 10, 12, 1000);   // started once a process: later calls refuse
  const db::FieldSpec field = Spec("NAME", 'C', 8);
  ASSERT_EQ(db::DbfCreate("DATA", 1, &field, false), 0);
  ASSERT_GE(db::DbfOpen("DATA"), 0);
  for (int i = 1; i <= kRecords; ++i) {
    std::memset(db::DbfRecordBuffer(), ' ', size_t(db::DbfRecordLength()));
    ASSERT_EQ(db::DbfFieldPut(db::DbfFieldFind("NAME"), Name(i).c_str()), 0);
    ASSERT_EQ(db::DbfWrite(0), 0);
  }
  ASSERT_GE(db::NdxCreate("NAMES", "NAME", false, false), 0);
  for (int i = 3; i <= kRecords; i += 3) ASSERT_EQ(db::DbfDelete(i), 0);
  ASSERT_EQ(db::DbfSeek(Name(6).c_str()), 0);
  ASSERT_EQ(db::DbfUnlock(-1), 0);

  TempDir work;
  KelmRun pack = CompileAndRun(work,
                               "main go\nnumber a, x, r\nrule go\n  let a = DBUSE(\"D:\\\\DATA\")\n"
                               "  and let x = DBUSEINDEX(\"D:\\\\NAMES\")\n  and let r = DBPACK()\nend\n",
                               "", {"--drive=D:" + volume.Mount(2)});
  ASSERT_EQ(pack.status, 0) << pack.err;

  // Records 3, 6, 9, ... are gone: record 3 is the fourth name, and the
  // index, rebuilt, finds the seventh at record 5.
  ASSERT_EQ(db::DbfGo(3), 0);
  EXPECT_EQ(NameHere(), Name(4));
  EXPECT_EQ(db::DbfRecCount(), kRecords - kRecords / 3);
  EXPECT_EQ(db::DbfSeek(Name(7).c_str()), 0);
  EXPECT_EQ(db::DbfRecNo(), 5);
  EXPECT_NE(db::DbfSeek(Name(6).c_str()), 0);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  std::string error;
  platform::ConfigureDos(platform::HostOptions{}, &error);
}

INSTANTIATE_TEST_SUITE_P(Mounts, SharedReplaceTest, ::testing::Values("coherent", "sizes"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace kelm::test
