// The size of a data file on a shared volume, as one machine sees it right
// after another machine appended: the client of the first mount still has
// the old size in its cache (mounted as GlusterFS does by default, keeping
// sizes for a second), and the engine must not take it from there. An
// append would land on the other machine's record; a record the other
// machine added could not be reached.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "db/db.h"
#include "db/db_internal.h"
#include "platform/platform.h"
#include "support/field_spec.h"
#include "support/shared_volume.h"
#include "support/test_support.h"

namespace kelm::test {
namespace {

constexpr uint32_t kHeaderLength = 32 + 32 + 1;   // one field
constexpr uint32_t kRecordLength = 1 + 2;

// Appends record `n` (" zz") to S.DBF through the second mount, as another
// machine's program does: the record and the end byte, then the count.
void AppendElsewhere(const SharedVolume& volume, uint32_t n) {
  const int fd = open((volume.Mount(2) + "/S.DBF").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const char record[] = " zz\x1A";
  ASSERT_EQ(pwrite(fd, record, 4, kHeaderLength + (n - 1) * kRecordLength), 4);
  const uint8_t count[4] = {uint8_t(n), 0, 0, 0};
  ASSERT_EQ(pwrite(fd, count, 4, 4), 4);
  close(fd);
}

struct AfterCase {
  const char* name;
  bool append;   // this machine appends next; else it goes to the new record
};

void PrintTo(const AfterCase& after, std::ostream* out) { *out << after.name; }

class SharedSizeTest : public ::testing::TestWithParam<AfterCase> {};

TEST_P(SharedSizeTest, AnotherMachinesAppendIsSeenAtOnce) {
  SharedVolume volume("sizes");
  if (volume.skipped()) GTEST_SKIP() << volume.reason();
  ASSERT_TRUE(volume.up()) << volume.reason();
  ASSERT_EQ(MapDriveC(volume.Mount(1)), "");
  (void)db::DbEngineInit(10, 10, 12, 1000);   // started once a process: later calls refuse
  const db::FieldSpec field = Spec("A", 'C', 2);
  ASSERT_EQ(db::DbfCreate("S", 1, &field, false), 0);
  ASSERT_GE(db::DbfOpen("S"), 0);
  std::memcpy(db::DbfRecordBuffer(), " me", kRecordLength);
  ASSERT_EQ(db::DbfWrite(0), 0);
  ASSERT_EQ(db::DbfRecCount(), 1);   // the size this mount's client keeps now
  AppendElsewhere(volume, 2);
  if (GetParam().append) {
    std::memcpy(db::DbfRecordBuffer(), " me", kRecordLength);
    EXPECT_EQ(db::DbfWrite(0), 0);
    EXPECT_EQ(db::DbfRecNo(), 3);
  } else {
    EXPECT_EQ(db::DbfGo(2), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(db::DbfRecordBuffer()), kRecordLength), " zz");
  }
  EXPECT_EQ(db::DbfCloseAll(), 0);
  const std::string bytes = ReadFile(volume.Mount(2) + "/S.DBF");
  const std::string records = bytes.substr(kHeaderLength);
  EXPECT_EQ(records, GetParam().append ? " me zz me\x1A" : " me zz\x1A");
  std::string error;
  platform::ConfigureDos(platform::HostOptions{}, &error);
}

INSTANTIATE_TEST_SUITE_P(Next, SharedSizeTest,
                         ::testing::Values(AfterCase{"Append", true}, AfterCase{"GoToTheNewRecord", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelm::test
