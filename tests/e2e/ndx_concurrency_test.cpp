// Two kelm processes append to and change one data file and its index at
// once, each giving up the index lock after every change; afterwards the
// index holds exactly one entry per record, with the record's current key.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_recorder.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "e2e/system_e2e.h"
#include "platform/platform.h"

namespace kelm::test {
namespace {

constexpr int kWorkers = 2;
constexpr int kChangesEach = 1500;
constexpr int kFirstRecords = 3000;

// Appends a record and renames one of the first records per step; selecting
// the index again unlocks it, so the other process takes it over and this
// one finds the change counter moved at its next lock.
std::string Worker(int w) {
  std::string who = std::string(1, char('A' + w));
  return "main go\nnumber r, a, ix, i\n"
         "rule go\n  let a = DBUSE(\"D:\\\\SHARED\")\n  and let ix = DBUSEINDEX(\"D:\\\\BYNAME\")\n"
         "  and repeat work\n  or let r = DBCLOSEALL()\nend\n"
         "rule work\n"
         "  test i < " + std::to_string(kChangesEach) + "\n"
         "  and let i = i + 1\n"
         "  and let r = DBAPPEND()\n"
         "  and let $NAME = \"N" + who + "\" + STR(i, 4, 0)\n"
         "  and let r = DBGOTO(" + std::to_string(w + 1) + " + 2 * i)\n"
         "  and let $NAME = \"R" + who + "\" + STR(i, 4, 0)\n"
         "  and let r = DBSETINDEX(ix)\n"
         "end\n";
}

TEST(NdxConcurrencyE2e, TwoProcessesKeepOneEntryPerRecord) {
  TempDir shared;
  TempDir workers[kWorkers];
  {
    platform::HostOptions options;
    options.drives.push_back({'C', shared.path()});
    std::string error;
    ASSERT_TRUE(platform::ConfigureDos(options, &error)) << error;
    FailOnEngineReports();
    (void)db::DbEngineInit(10, 10, 12, 1000);   // started once a process: later calls refuse
    db::FieldSpec name{};
    std::memcpy(name.name, "NAME", 4);
    name.type = 'C';
    name.width = 10;
    ASSERT_EQ(db::DbfCreate("SHARED", 1, &name, false), 0);
    ASSERT_GE(db::DbfOpen("SHARED"), 0);
    db::FieldRef field = db::DbfFieldFind("NAME");
    for (int i = 1; i <= kFirstRecords; ++i) {
      std::memset(db::DbfRecordBuffer(), ' ', size_t(db::DbfRecordLength()));
      std::string text = "F" + std::to_string(1000 + (i * 37) % kFirstRecords);
      EXPECT_EQ(db::DbfFieldPut(field, text.c_str()), 0);
      ASSERT_EQ(db::DbfWrite(0), 0);
    }
    ASSERT_GE(db::NdxCreate("BYNAME", "NAME", false, false), 0);
    EXPECT_EQ(db::DbfCloseAll(), 0);
    db::SetEngineHost(nullptr);
    platform::ConfigureDos(platform::HostOptions{}, &error);
  }
  std::string drive = "--drive=D:" + shared.path();
  std::vector<std::string> images;
  for (int w = 0; w < kWorkers; ++w) {
    std::string errors;
    images.push_back(CompileKelm(workers[w], Worker(w), &errors));
    ASSERT_FALSE(images.back().empty()) << errors;
  }
  std::vector<KelmRun> runs(kWorkers);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] { runs[size_t(w)] = RunKelm(workers[w], images[size_t(w)], "", {drive}); });
  }
  for (std::thread& t : threads) t.join();
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_EQ(runs[size_t(w)].status, 0) << runs[size_t(w)].err << runs[size_t(w)].screen;
  }
  ProcessResult check = RunProgram({KELMDB_BIN, "check", shared.File("BYNAME.NDX"), shared.File("SHARED.DBF")});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find(std::to_string(kFirstRecords + kWorkers * kChangesEach) + " keys"), std::string::npos)
      << check.out;
}

}  // namespace
}  // namespace kelm::test
