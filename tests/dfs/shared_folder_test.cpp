// Several machines, one shared folder: kelm processes on two mounts of one
// GlusterFS volume append to one data file, keep its index and count their
// appends in a shared record. On a volume whose client caches are off every
// record and every count must be there exactly once and the index sound as
// seen from both mounts; the same work on the volume as GlusterFS makes it
// is measured and printed, so the documentation can say what breaks there.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/shared_volume.h"
#include "db/db_internal.h"
#include "e2e/system_e2e.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace kelm::test {
namespace {

constexpr int kWritersPerMount = 2;
constexpr int kAppendsEach = 30;

// WHO C 2, SEQ N 5, HITS N 6; record 1 is the shared counter. CTRL.DBF
// has two records: a writer that is to be killed notes in the first how far
// it got and then stands on the second, which the test holds locked.
std::string MakeShared(bool with_index) {
  return SharedCounterFile(
      std::string(with_index ? "  and let r = DBINDEX(\"D:\\\\BYWHO\", \"WHO+STR(SEQ,5)\")\n" : "") +
      "  and let names[0] = \"DONE\"\n  and let types[0] = \"N\"\n  and let widths[0] = 5\n"
      "  and let r = DBCREATE(\"D:\\\\CTRL\", 1, names, types, widths, decs)\n"
      "  and let a = DBUSE(\"D:\\\\CTRL\")\n  and let r = DBAPPEND()\n  and let r = DBAPPEND()\n");
}

// Appends its records, each counted in record 1 under that record's lock.
// With a `stop`, after that many appends it notes so in CTRL and waits on
// CTRL's second record, between two operations, to be killed there.
std::string Writer(const std::string& who, bool with_index, int stop = -1) {
  return "main go\nnumber r, a, c, x, i\n"
         "rule go\n  let c = DBUSE(\"D:\\\\CTRL\")\n  and let a = DBUSE(\"D:\\\\SHARED\")\n" +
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
         "  and call maybe_stop\n"
         "end\n"
         "rule maybe_stop\n  test i <> " + std::to_string(stop) + "\n"
         "  or let r = DBSELECT(c)\n  and let #DONE = i\n  and let r = DBGOTO(2)\nend\n";
}

// Walks the file in index order three times; shows how many records came
// out of order.
std::string Reader() {
  return "main go\nnumber r, a, x, done, bad\nstring last\n"
         "rule go\n  let a = DBUSE(\"D:\\\\SHARED\")\n  and let x = DBUSEINDEX(\"D:\\\\BYWHO\")\n"
         "  and repeat pass\n  or display show\nend\n"
         "rule pass\n  test done < 3\n  and let done = done + 1\n  and let last = \"\"\n"
         "  and test DBTOP()\n  and call walk\nend\n"
         "rule walk\n  repeat step\n  or test true\nend\n"
         "rule step\n  call in_order\n  and let last = $WHO + STR(#SEQ, 5, 0)\n  and test DBNEXT()\nend\n"
         "rule in_order\n  test $WHO + STR(#SEQ, 5, 0) >= last\n  or let bad = bad + 1\nend\n"
         "screen show\n  picture\n    |          |\n    |          |\n  end\n"
         "  output bad at 0, 1 width 10\nend\n";
}

struct Outcome {
  size_t records = 0;          // in the file, the counter included
  size_t header_count = 0;
  size_t missing = 0;          // appends of writers that were not killed, not in the file
  size_t twice = 0;            // appends found more than once
  size_t blank = 0;            // appended records whose first store never came (a kill)
  size_t killed_appends = 0;   // records of the killed writer
  long hits = 0;               // the shared counter
  std::string out_of_order = "-";   // records the reader met out of key order
};

// What the writers left. Writer 10, when it was killed, may have left any
// number of its records, each once, and one blank record.
Outcome Inspect(const std::string& data_path, bool killed) {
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
    if (record.substr(1, 2) == "  ") {
      ++outcome.blank;
    } else if (!seen[record.substr(1, 2)].insert(std::atoi(record.substr(3, 5).c_str())).second) {
      ++outcome.twice;
    }
  }
  std::vector<std::string> complete = {killed ? "K0" : "10"};
  for (int m = 1; m <= 2; ++m)
    for (int w = m == 1 ? 1 : 0; w < kWritersPerMount; ++w) complete.push_back(std::to_string(m) + std::to_string(w));
  for (const std::string& who : complete) outcome.missing += size_t(kAppendsEach) - seen[who].size();
  if (killed) outcome.killed_appends = seen["10"].size();
  return outcome;
}

// Holds the lock of CTRL's second record through mount 2, as another
// machine's program would.
platform::DosHandle HoldControlRecord(const SharedVolume& volume) {
  platform::HostOptions host;
  host.drives.push_back({'D', volume.Mount(2)});
  std::string error;
  EXPECT_TRUE(platform::ConfigureDos(host, &error)) << error;
  platform::DosHandle handle = -1;
  EXPECT_EQ(platform::DosOpen("D:\\CTRL.DBF", platform::DosAccess::kReadWrite, &handle), platform::kDosOk);
  EXPECT_EQ(platform::DosLockRegion(handle, db::kLockBase + 2, 1), platform::kDosOk);
  return handle;
}

void ReleaseControlRecord(platform::DosHandle handle) {
  platform::DosUnlockRegion(handle, db::kLockBase + 2, 1);
  platform::DosClose(handle);
  std::string error;
  platform::ConfigureDos(platform::HostOptions{}, &error);
}

// Waits until `writer` has noted `stop` appends in CTRL, then kills it.
void KillBetweenOperations(const SharedVolume& volume, BackgroundKelm* writer, int stop) {
  const std::string control = volume.Mount(2) + "/CTRL.DBF";
  bool reached = false;
  for (int tries = 0; tries < 6000 && !reached; ++tries) {
    const std::string bytes = ReadFile(control);
    reached = bytes.size() >= 65 + 2 * 6 && std::atoi(bytes.substr(66, 5).c_str()) == stop;
    if (!reached) platform::WaitRealTime(10);
  }
  EXPECT_TRUE(reached) << "the writer to be killed did not get to append " << stop;
  kill(writer->pid(), SIGKILL);
  writer->Finish();
}

// Runs every writer at once, half of them on each mount, with a reader
// walking in index order on the second mount when the index is open. With
// `kill_one`, writer 10 is killed with -9 at a random moment and a writer of
// its own name with "K" for "1" does its work again. Fails the test when a
// run that was not killed does not end normally.
Outcome RunWriters(const SharedVolume& volume, bool with_index, bool kill_one) {
  TempDir maker;
  KelmRun made = CompileAndRun(maker, MakeShared(with_index), "", {"--drive=D:" + volume.Mount(1)});
  EXPECT_EQ(made.status, 0) << made.err;
  struct Process {
    std::unique_ptr<TempDir> home = std::make_unique<TempDir>();
    std::string image, drive;
    std::unique_ptr<BackgroundKelm> run;
  };
  auto prepare = [](Process* process, const std::string& source, const std::string& mount) {
    std::string errors;
    process->image = CompileKelm(*process->home, source, &errors);
    EXPECT_FALSE(process->image.empty()) << errors;
    process->drive = "--drive=D:" + mount;
  };
  std::vector<Process> writers(2 * kWritersPerMount);
  for (int m = 1; m <= 2; ++m)
    for (int w = 0; w < kWritersPerMount; ++w)
      prepare(&writers[size_t((m - 1) * kWritersPerMount + w)],
              Writer(std::to_string(m) + std::to_string(w), with_index), volume.Mount(m));
  Process reader, again;
  if (with_index) prepare(&reader, Reader(), volume.Mount(2));
  if (kill_one) prepare(&again, Writer("K0", with_index), volume.Mount(1));

  std::mt19937 random(std::random_device{}());
  const int stop = std::uniform_int_distribution<int>(1, kAppendsEach - 1)(random);
  if (kill_one) prepare(&writers[0], Writer("10", with_index, stop), volume.Mount(1));
  platform::DosHandle control = -1;
  if (kill_one) control = HoldControlRecord(volume);
  for (Process& writer : writers)
    writer.run = std::make_unique<BackgroundKelm>(*writer.home, writer.image, "",
                                                  std::vector<std::string>{writer.drive});
  if (with_index)
    reader.run = std::make_unique<BackgroundKelm>(*reader.home, reader.image, "<Enter>",
                                                  std::vector<std::string>{reader.drive});
  if (kill_one) {
    // Writer 10 stops between two operations on a lock this process holds
    // through the other mount, and is killed there.
    KillBetweenOperations(volume, writers[0].run.get(), stop);
    again.run = std::make_unique<BackgroundKelm>(*again.home, again.image, "",
                                                 std::vector<std::string>{again.drive});
    KelmRun redone = again.run->Finish();
    EXPECT_EQ(redone.status, 0) << redone.err;
  }
  if (control >= 0) ReleaseControlRecord(control);
  for (size_t n = kill_one ? 1 : 0; n < writers.size(); ++n) {
    KelmRun run = writers[n].run->Finish();
    EXPECT_EQ(run.status, 0) << run.err;
  }
  std::string out_of_order = "-";
  if (with_index) {
    KelmRun read = reader.run->Finish();
    EXPECT_EQ(read.status, 0) << read.err;
    // Shown, not checked: a walk beside writers reads each record under its
    // lock, but a record may take a new key between the index step that
    // found it and that lock; the engine steps again a few times and then
    // goes on, which on a slow shared volume can show one out of place.
    out_of_order = Cell(read.screen, 1);
  }
  Outcome outcome = Inspect(volume.Mount(2) + "/SHARED.DBF", kill_one);
  outcome.out_of_order = out_of_order;
  return outcome;
}

void Print(const char* volume, const Outcome& outcome, int kills, int faults) {
  std::printf("SHARED-FOLDER volume=%s mounts=2 processes_per_mount=%d appends=%d kills=%d "
              "records=%zu header=%zu missing=%zu twice=%zu blank=%zu counter=%ld reader_out_of_order=%s "
              "faults=%d\n",
              volume, kWritersPerMount + (kills > 0 ? 1 : 0), 2 * kWritersPerMount * kAppendsEach, kills,
              outcome.records, outcome.header_count, outcome.missing, outcome.twice, outcome.blank,
              outcome.hits, outcome.out_of_order.c_str(), faults);
}

TEST(SharedFolder, ACoherentVolumeKeepsEveryRecordCountAndKeyFromBothMounts) {
  SharedVolume volume("coherent");
  if (volume.skipped()) GTEST_SKIP() << volume.reason();
  ASSERT_TRUE(volume.up()) << volume.reason();
  const Outcome outcome = RunWriters(volume, true, true);
  const long complete = 2 * kWritersPerMount * kAppendsEach;   // the killed writer's work done again
  int faults = 0;
  auto expect = [&faults](bool sound, const std::string& what) {
    EXPECT_TRUE(sound) << what;
    faults += sound ? 0 : 1;
  };
  expect(outcome.records == outcome.header_count, "the header count is not the file's");
  expect(outcome.records == size_t(1 + complete) + outcome.killed_appends + outcome.blank,
         "records that no writer made");
  expect(outcome.missing == 0, "acknowledged appends lost");
  expect(outcome.twice == 0, "appends written twice");
  expect(outcome.blank <= 1, "more than the one record a kill can leave blank");
  const long killed = long(outcome.killed_appends);
  expect(outcome.hits >= complete + killed - 1 && outcome.hits <= complete + killed,
         "counts lost: " + std::to_string(outcome.hits));
  for (int m = 1; m <= 2; ++m) {
    ProcessResult check = RunProgram({KELMDB_BIN, "check", volume.Mount(m) + "/BYWHO.NDX",
                                      volume.Mount(m) + "/SHARED.DBF"});
    expect(check.status == 0, "mount " + std::to_string(m) + ": " + check.out + check.err);
  }
  Print("coherent", outcome, 1, faults);
}

// A lease says nothing about another machine's opens: on the volume no
// lease is taken, the log says why, and every lock goes to the server.
TEST(SharedFolder, NoLeaseIsTakenOnTheVolume) {
  SharedVolume volume("coherent");
  if (volume.skipped()) GTEST_SKIP() << volume.reason();
  ASSERT_TRUE(volume.up()) << volume.reason();
  TempDir home;
  const std::string drive = "--drive=D:" + volume.Mount(1);
  ASSERT_EQ(CompileAndRun(home, MakeShared(true), "", {drive}).status, 0);
  const KelmRun run = CompileAndRun(home, Writer("11", true), "", {drive, "--log=" + home.File("run.log")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string log = ReadFile(home.File("run.log"));
  for (const char* file : {"SHARED.DBF", "BYWHO.NDX"}) {
    EXPECT_NE(log.find(std::string(file) + " is on a shared file system (FUSE)"), std::string::npos) << file << log;
  }
  EXPECT_EQ(log.find("lease: taken"), std::string::npos) << log;
}

// Not a check of kelm: what a volume with GlusterFS's default client caches
// does to correctly locked writers, printed for the documentation.
TEST(SharedFolder, TheDefaultVolumeIsMeasured) {
  SharedVolume volume("default");
  if (volume.skipped()) GTEST_SKIP() << volume.reason();
  ASSERT_TRUE(volume.up()) << volume.reason();
  const Outcome outcome = RunWriters(volume, false, false);
  Print("default", outcome, 0, int(outcome.missing + outcome.twice) + (outcome.records != outcome.header_count));
}

}  // namespace
}  // namespace kelm::test
