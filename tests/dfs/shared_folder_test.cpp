// Several machines, one shared folder: kelm processes on two mounts of one
// GlusterFS volume append to one data file, keep its index and count their
// appends in a shared record. On a volume whose client caches are off every
// record and every count must be there exactly once and the index sound as
// seen from both mounts; the same work on the volume as GlusterFS makes it
// is measured and printed, so the documentation can say what breaks there.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dfs/shared_volume.h"
#include "support/test_support.h"

namespace kelm::test {
namespace {

constexpr int kWritersPerMount = 2;
constexpr int kAppendsEach = 30;

// WHO C 2, SEQ N 5, HITS N 6; record 1 is the shared counter.
std::string MakeShared(bool with_index) {
  return std::string(
             "main go\nnumber r, a, widths[3], decs[3]\nstring names[3], types[3]\n"
             "rule go\n"
             "  let names[0] = \"WHO\"\n  and let types[0] = \"C\"\n  and let widths[0] = 2\n"
             "  and let names[1] = \"SEQ\"\n  and let types[1] = \"N\"\n  and let widths[1] = 5\n"
             "  and let names[2] = \"HITS\"\n  and let types[2] = \"N\"\n  and let widths[2] = 6\n"
             "  and let r = DBCREATE(\"D:\\\\SHARED\", 3, names, types, widths, decs)\n"
             "  and let a = DBUSE(\"D:\\\\SHARED\")\n  and let r = DBAPPEND()\n"
             "  and let $WHO = \"--\"\n  and let #HITS = 0\n") +
         (with_index ? "  and let r = DBINDEX(\"D:\\\\BYWHO\", \"WHO+STR(SEQ,5)\")\n" : "") + "end\n";
}

// Appends its records, each counted in record 1 under that record's lock.
std::string Writer(const std::string& who, bool with_index) {
  return "main go\nnumber r, a, x, i\n"
         "rule go\n  let a = DBUSE(\"D:\\\\SHARED\")\n" +
         std::string(with_index ? "  and let x = DBUSEINDEX(\"D:\\\\BYWHO\")\n" : "") +
         "  and repeat work\nend\n"
         "rule work\n"
         "  test i < " + std::to_string(kAppendsEach) + "\n"
         "  and let r = DBAPPEND()\n"
         "  and let $WHO = \"" + who + "\"\n"
         "  and let #SEQ = i\n"
         "  and let r = DBGOTO(1)\n"
         "  and let #HITS = #HITS + 1\n"
         "  and let i = i + 1\n"
         "end\n";
}

struct Outcome {
  size_t records = 0;          // in the file, the counter included
  size_t header_count = 0;
  size_t missing = 0;          // appends acknowledged but not in the file
  size_t twice = 0;            // appends found more than once
  long hits = 0;               // the shared counter
};

Outcome Inspect(const std::string& data_path) {
  Outcome outcome;
  const std::string bytes = ReadFile(data_path);
  const size_t header_length = 32 * 4 + 1, record_length = 1 + 2 + 5 + 6;
  if (bytes.size() < header_length + record_length) return outcome;
  outcome.header_count = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16;
  outcome.records = (bytes.size() - header_length) / record_length;
  outcome.hits = std::atol(bytes.substr(header_length + 8, 6).c_str());
  std::map<std::string, std::set<int>> seen;
  for (size_t r = 1; r < outcome.records; ++r) {
    const std::string record = bytes.substr(header_length + r * record_length, record_length);
    if (!seen[record.substr(1, 2)].insert(std::atoi(record.substr(3, 5).c_str())).second) ++outcome.twice;
  }
  for (int m = 1; m <= 2; ++m)
    for (int w = 0; w < kWritersPerMount; ++w)
      outcome.missing += size_t(kAppendsEach) - seen[std::to_string(m) + std::to_string(w)].size();
  return outcome;
}

// Runs every writer at once, half of them on each mount; fails the test when
// one of them does not end normally.
Outcome RunWriters(const SharedVolume& volume, bool with_index) {
  TempDir maker;
  KelmRun made = CompileAndRun(maker, MakeShared(with_index), "", {"--drive=D:" + volume.Mount(1)});
  EXPECT_EQ(made.status, 0) << made.err;
  std::vector<std::unique_ptr<TempDir>> folders;
  std::vector<std::string> images, drives;
  for (int m = 1; m <= 2; ++m) {
    for (int w = 0; w < kWritersPerMount; ++w) {
      folders.push_back(std::make_unique<TempDir>());
      std::string errors;
      images.push_back(CompileKelm(*folders.back(), Writer(std::to_string(m) + std::to_string(w), with_index), &errors));
      EXPECT_FALSE(images.back().empty()) << errors;
      drives.push_back("--drive=D:" + volume.Mount(m));
    }
  }
  std::vector<KelmRun> runs(images.size());
  std::vector<std::thread> threads;
  for (size_t n = 0; n < images.size(); ++n)
    threads.emplace_back([&, n] { runs[n] = RunKelm(*folders[n], images[n], "", {drives[n]}); });
  for (std::thread& thread : threads) thread.join();
  for (const KelmRun& run : runs) EXPECT_EQ(run.status, 0) << run.err;
  return Inspect(volume.Mount(2) + "/SHARED.DBF");
}

void Print(const char* volume, const Outcome& outcome) {
  std::printf("SHARED-FOLDER volume=%s processes_per_mount=%d appends=%d records=%zu header=%zu "
              "missing=%zu twice=%zu counter=%ld lost_counts=%ld\n",
              volume, kWritersPerMount, 2 * kWritersPerMount * kAppendsEach, outcome.records,
              outcome.header_count, outcome.missing, outcome.twice, outcome.hits,
              long(2 * kWritersPerMount * kAppendsEach) - outcome.hits);
}

TEST(SharedFolder, ACoherentVolumeKeepsEveryRecordAndCountFromBothMounts) {
  SharedVolume volume("coherent");
  if (volume.skipped()) GTEST_SKIP() << volume.reason();
  ASSERT_TRUE(volume.up()) << volume.reason();
  const Outcome outcome = RunWriters(volume, true);
  Print("coherent", outcome);
  const size_t appends = 2 * kWritersPerMount * kAppendsEach;
  EXPECT_EQ(outcome.records, appends + 1);
  EXPECT_EQ(outcome.header_count, appends + 1);
  EXPECT_EQ(outcome.missing, 0u);
  EXPECT_EQ(outcome.twice, 0u);
  EXPECT_EQ(outcome.hits, long(appends));
  for (int m = 1; m <= 2; ++m) {
    ProcessResult check = RunProgram({KELMDB_BIN, "check", volume.Mount(m) + "/BYWHO.NDX",
                                      volume.Mount(m) + "/SHARED.DBF"});
    EXPECT_EQ(check.status, 0) << "mount " << m << ": " << check.out << check.err;
  }
}

// Not a check of kelm: what a volume with GlusterFS's default client caches
// does to correctly locked writers, printed for the documentation.
TEST(SharedFolder, TheDefaultVolumeIsMeasured) {
  SharedVolume volume("default");
  if (volume.skipped()) GTEST_SKIP() << volume.reason();
  ASSERT_TRUE(volume.up()) << volume.reason();
  Print("default", RunWriters(volume, false));
}

}  // namespace
}  // namespace kelm::test
