// Several kelm processes on one data file: appends serialise on the append
// lock, a held record lock makes the others wait, and afterwards no record
// is lost or torn and the header count matches the file.
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/db_internal.h"
#include "e2e/system_e2e.h"
#include "platform/platform.h"

namespace kelm::test {
namespace {

constexpr int kWorkers = 3;
constexpr int kAppendsEach = 150;

// WHO C 2, SEQ N 5, HITS N 6: record 1 is the shared counter.
const std::string kMakeShared = SharedCounterFile();

// Appends its records and counts each append in record 1, under its lock.
std::string Worker(const std::string& who) {
  return "main go\nnumber r, a, i\n"
         "rule go\n  let a = DBUSE(\"D:\\\\SHARED\")\n  and repeat work\nend\n"
         "rule work\n"
         "  test i < " + std::to_string(kAppendsEach) + "\n"
         "  and let r = DBAPPEND()\n"
         "  and let $WHO = \"" + who + "\"\n"       // rewrites the new record under its lock
         "  and let #SEQ = i\n"
         "  and let r = DBGOTO(1)\n"                // waits while another process holds record 1
         "  and let #HITS = #HITS + 1\n"
         "  and let i = i + 1\n"
         "end\n";
}

class DbConcurrencyE2e : public ::testing::Test {
 protected:
  std::string DriveD() const { return "--drive=D:" + shared.path(); }
  void MakeShared() {
    KelmRun made = CompileAndRun(workers[0], kMakeShared, "", {DriveD()});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  TempDir shared;               // drive D of every process
  TempDir workers[kWorkers];    // each process's own folder (drive C)
};

TEST_F(DbConcurrencyE2e, ParallelAppendsAndUpdatesLoseNothing) {
  MakeShared();
  std::vector<std::string> images;
  for (int w = 0; w < kWorkers; ++w) {
    std::string errors;
    images.push_back(CompileKelm(workers[w], Worker("P" + std::to_string(w + 1)), &errors));
    ASSERT_FALSE(images.back().empty()) << errors;
  }
  std::vector<KelmRun> runs(kWorkers);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] { runs[size_t(w)] = RunKelm(workers[w], images[size_t(w)], "", {DriveD()}); });
  }
  for (std::thread& t : threads) t.join();
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_EQ(runs[size_t(w)].status, 0) << runs[size_t(w)].err;
  }

  const std::string bytes = ReadFile(shared.File("SHARED.DBF"));
  const size_t header_length = 32 * 4 + 1, record_length = 1 + 2 + 5 + 6;
  const size_t records = 1 + kWorkers * kAppendsEach;
  ASSERT_EQ(bytes.size(), header_length + records * record_length + 1);
  EXPECT_EQ(bytes.back(), '\x1A');
  EXPECT_EQ(uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8, records);
  EXPECT_EQ(bytes.substr(header_length, record_length), " --     " + std::string("   ") + std::to_string(kWorkers * kAppendsEach));
  std::map<std::string, std::set<int>> seen;
  for (size_t r = 1; r < records; ++r) {
    std::string record = bytes.substr(header_length + r * record_length, record_length);
    ASSERT_EQ(record[0], ' ') << r;
    std::string who = record.substr(1, 2);
    int seq = std::stoi(record.substr(3, 5));
    EXPECT_TRUE(seen[who].insert(seq).second) << who << " " << seq << " twice";
  }
  ASSERT_EQ(seen.size(), size_t(kWorkers));
  for (auto& [who, seqs] : seen) {
    EXPECT_EQ(seqs.size(), size_t(kAppendsEach)) << who;
    EXPECT_EQ(*seqs.rbegin(), kAppendsEach - 1) << who;
  }
}

TEST_F(DbConcurrencyE2e, AHeldRecordLockMakesTheReaderWait) {
  MakeShared();
  std::string errors;
  const std::string image = CompileKelm(
      workers[1],
      "main go\nnumber r, a\nrule go\n  let a = DBUSE(\"D:\\\\SHARED\")\n  and let r = DBGOTO(1)\n"
      "  and display show\nend\n"
      "screen show\n  picture\n    |          |\n  end\n  output $WHO at 0, 0 width 10\nend\n",
      &errors);
  ASSERT_FALSE(image.empty()) << errors;

  // This process holds the lock of record 1, as another program would.
  platform::HostOptions options;
  options.drives.push_back({'D', shared.path()});
  std::string error;
  ASSERT_TRUE(platform::ConfigureDos(options, &error)) << error;
  platform::DosHandle handle = -1;
  ASSERT_EQ(platform::DosOpen("D:\\SHARED.DBF", platform::DosAccess::kReadWrite, &handle), platform::kDosOk);
  ASSERT_EQ(platform::DosLockRegion(handle, db::kLockBase + 1, 1), platform::kDosOk);

  std::atomic<bool> finished{false};
  KelmRun run;
  std::thread reader([&] {
    run = RunKelm(workers[1], image, "<Enter>", {DriveD()});
    finished = true;
  });
  platform::WaitRealTime(800);
  EXPECT_FALSE(finished) << "the read did not wait for the lock";
  platform::DosUnlockRegion(handle, db::kLockBase + 1, 1);
  reader.join();
  platform::DosClose(handle);
  platform::ConfigureDos(platform::HostOptions{}, &error);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Cell(run.screen, 0), "--");
}

}  // namespace
}  // namespace kelm::test
