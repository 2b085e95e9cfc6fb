// File leases seen from outside: a kelm process alone on its files makes no
// lock calls; another program opening them finds every lock and update of
// the holder where it would have been without the lease, also when the
// holder was stopped past the kernel's lease-break time.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e/system_e2e.h"
#include "platform/platform.h"

namespace kelm::test {
namespace {

// D:\SHARED.DBF (WHO C 2, SEQ N 5, HITS N 6; record 1 the counter) with
// the index BYSEQ.
const std::string kMakeShared = SharedCounterFile("  and let r = DBINDEX(\"D:\\\\BYSEQ\", \"SEQ\")\n");

// Appends `count` records with the index open and counts each in record 1.
std::string Writer(const std::string& who, int count) {
  return "main go\nnumber r, a, x, i\n"
         "rule go\n  let a = DBUSE(\"D:\\\\SHARED\")\n  and let x = DBUSEINDEX(\"D:\\\\BYSEQ\")\n"
         "  and repeat work\nend\n"
         "rule work\n"
         "  test i < " + std::to_string(count) + "\n"
         "  and let r = DBAPPEND()\n  and let $WHO = \"" + who + "\"\n  and let #SEQ = i\n"
         "  and let r = DBGOTO(1)\n  and let #HITS = #HITS + 1\n  and let i = i + 1\nend\n";
}

// The host lock calls the log of a run says it made on the file `name`
// (the count written when the file is closed), -1 when it says none.
long LockCalls(const std::string& log, const std::string& name) {
  long calls = -1;
  const std::string mark = "/" + name + ": ";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const size_t line = log.rfind('\n', at) + 1;
    if (log.compare(line + 23, 6, "lock: ") != 0) continue;
    calls = std::atol(log.c_str() + at + mark.size());
  }
  return calls;
}

struct Counted {
  size_t records;         // beside record 1
  size_t distinct;        // of WHO and SEQ
  long hits;              // record 1's count
  long first_seq;         // record 1's SEQ
  bool whole;             // length, end byte and header count agree
};

Counted Count(const TempDir& shared) {
  const std::string bytes = ReadFile(shared.File("SHARED.DBF"));
  const size_t header = 32 * 4 + 1, length = 1 + 2 + 5 + 6;
  if (bytes.size() < header + length + 1) return Counted{0, 0, -1, -1, false};
  const size_t records = (bytes.size() - header - 1) / length;
  const size_t stored = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16;
  std::set<std::string> seen;
  for (size_t r = 1; r < records; ++r) seen.insert(bytes.substr(header + r * length + 1, 7));
  return Counted{records - 1, seen.size(), std::atol(bytes.substr(header + 8, 6).c_str()),
                 std::atol(bytes.substr(header + 3, 5).c_str()),
                 bytes.size() == header + records * length + 1 && bytes.back() == '\x1A' && stored == records};
}

// `kelmdb check` of BYSEQ.NDX: the exit status, then what it said.
std::string CheckIndex(const TempDir& shared) {
  ProcessResult check = RunProgram({KELMDB_BIN, "check", shared.File("BYSEQ.NDX"), shared.File("SHARED.DBF")});
  return std::to_string(check.status) + " " + check.out + check.err;
}

struct AloneCase {
  const char* name;
  bool held_open_elsewhere;   // this test holds the data file open meanwhile
};

class DbLeaseLockCalls : public ::testing::TestWithParam<AloneCase> {};

// 200 records appended and counted: alone, the process makes one lock call
// per file (its lease's guard); beside another open of the data file, the
// data file's locks are real again, several per operation.
TEST_P(DbLeaseLockCalls, AProcessAloneOnItsFilesMakesNoLockCalls) {
  TempDir shared, home;
  if (const std::string reason = NoLeaseReason(shared.path()); !reason.empty()) GTEST_SKIP() << reason;
  const std::string drive = "--drive=D:" + shared.path();
  ASSERT_EQ(CompileAndRun(home, kMakeShared, "", {drive}).status, 0);
  int other = -1;
  if (GetParam().held_open_elsewhere) other = open(shared.File("SHARED.DBF").c_str(), O_RDONLY);
  const KelmRun run = CompileAndRun(home, Writer("P1", 200), "", {drive, "--log=" + home.File("run.log")});
  if (other >= 0) close(other);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string log = ReadFile(home.File("run.log"));
  const long data = LockCalls(log, "SHARED.DBF"), index = LockCalls(log, "BYSEQ.NDX");
  if (GetParam().held_open_elsewhere) {
    EXPECT_GE(data, 400) << log;
    EXPECT_EQ(log.find("lease: taken on " + shared.File("SHARED.DBF")), std::string::npos) << log;
  } else {
    EXPECT_GE(data, 0) << log;
    EXPECT_LE(data, 1) << log;
  }
  EXPECT_GE(index, 0) << log;
  EXPECT_LE(index, 1) << log;   // nobody else opened the index
  const Counted counted = Count(shared);
  EXPECT_TRUE(counted.whole);
  EXPECT_EQ(counted.records, 200u);
  EXPECT_EQ(counted.hits, 200);
}

INSTANTIATE_TEST_SUITE_P(Opens, DbLeaseLockCalls,
                         ::testing::Values(AloneCase{"Alone", false}, AloneCase{"HeldOpenElsewhere", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The holder counts 20 times standing on record 1, says READY, and holds
// on there; a second program opening the file must then wait for record 1
// (whose lock the holder kept in memory). Once the holder counts once more
// and moves on, the second program sees all 21 counts (and says so in
// D:SAW, which the holder waits for); then both count 20 more.
TEST(DbLeaseBreak, ASecondProcessOpeningTheFileFindsTheLocksAndEveryUpdate) {
  TempDir shared, home_h, home_o;
  if (const std::string reason = NoLeaseReason(shared.path()); !reason.empty()) GTEST_SKIP() << reason;
  const std::string drive = "--drive=D:" + shared.path();
  ASSERT_EQ(CompileAndRun(home_h, kMakeShared, "", {drive}).status, 0);
  constexpr const char* kCount = "rule count\n  test i < 20\n  and let r = DBGOTO(1)\n  and let #HITS = #HITS + 1\n"
                                 "  and let r = DBGOTO(2)\n  and let i = i + 1\nend\n";
  std::string errors;
  const std::string holder = CompileKelm(
      home_h,
      "main go\nnumber r, a, i\nrule go\n  let a = DBUSE(\"D:\\\\SHARED\")\n  and let r = DBAPPEND()\n"
      "  and let r = DBGOTO(1)\n  and repeat first\n  or let #HITS = #HITS + 1\n"
      "  and do COPYFILE(\"app.kelm\", \"READY\")\n  and repeat hold\n"
      "  or let #HITS = #HITS + 1\n  and let r = DBGOTO(2)\n  and repeat seen\n  or let i = 0\n"
      "  and repeat count\nend\n"
      "rule first\n  test i < 19\n  and let #HITS = #HITS + 1\n  and let i = i + 1\nend\n"
      "rule hold\n  test not FILEEXISTS(\"GO\")\nend\n"
      "rule seen\n  test not FILEEXISTS(\"D:\\\\SAW\")\nend\n" + std::string(kCount),
      &errors);
  ASSERT_FALSE(holder.empty()) << errors;
  const std::string opener = CompileKelm(
      home_o,
      "main go\nnumber r, a, i, first\nrule go\n  let a = DBUSE(\"D:\\\\SHARED\")\n  and let r = DBGOTO(1)\n"
      "  and let first = #HITS\n  and do COPYFILE(\"app.kelm\", \"D:\\\\SAW\")\n  and repeat count\n"
      "  or let r = DBGOTO(1)\n  and let #SEQ = first\nend\n" + std::string(kCount),
      &errors);
  ASSERT_FALSE(opener.empty()) << errors;

  BackgroundKelm h(home_h, holder, "", {drive, "--log=" + home_h.File("run.log")});
  ASSERT_TRUE(WaitForText(home_h.File("READY"), "main")) << "the holder did not get ready";
  ASSERT_NE(ReadFile(home_h.File("run.log")).find("lease: taken on " + shared.File("SHARED.DBF")), std::string::npos)
      << "the holder took no lease";
  BackgroundKelm o(home_o, opener, "", {drive, "--log=" + home_o.File("run.log")});
  ASSERT_TRUE(WaitForText(home_o.File("run.log"), "Waiting for record 1 of SHARED.DBF"))
      << "the opener did not wait for the record the holder stands on";
  WriteFile(home_h.File("GO"), "");
  const KelmRun run_h = h.Finish(), run_o = o.Finish();
  ASSERT_EQ(run_h.status, 0) << run_h.err;
  ASSERT_EQ(run_o.status, 0) << run_o.err;
  const std::string log_h = ReadFile(home_h.File("run.log"));
  EXPECT_NE(log_h.find("lease: given back on " + shared.File("SHARED.DBF") + " (another program opens the file)"),
            std::string::npos)
      << log_h;
  const Counted counted = Count(shared);
  EXPECT_TRUE(counted.whole);
  EXPECT_EQ(counted.records, 1u);
  EXPECT_EQ(counted.first_seq, 21) << "the opener missed an update of the holder";
  EXPECT_EQ(counted.hits, 61) << "a count was lost";
}

// Occurrences of `text` in the file at path.
size_t Occurrences(const std::string& path, const std::string& text) {
  const std::string bytes = FileExists(path) ? ReadFile(path) : "";
  size_t seen = 0;
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++seen;
  return seen;
}

// Appends ten records of WHO w, SEQ 0-9 (a rule for the programs below).
constexpr const char* kAddTen = "rule add\n  test i < 10\n  and let r = DBAPPEND()\n  and let $WHO = w\n"
                                "  and let #SEQ = i\n  and let i = i + 1\nend\n";

// The holder appends ten records alone (under its lease, its count kept in
// memory), then moves between records 2 and 3 until told to go on. The
// opener, started meanwhile, stores the count it sees in record 1's SEQ,
// appends ten and ends; once the holder has its lease back (a new one, after
// the opener's appends), it appends ten more and stores its count in HITS.
// Each must have seen the other's records: none overwritten, counts right.
TEST(DbLeaseBreak, AProgramOpeningTheFileMidRunSeesAndIsSeenByTheHolderAppends) {
  TempDir shared, home_h, home_o;
  if (const std::string reason = NoLeaseReason(shared.path()); !reason.empty()) GTEST_SKIP() << reason;
  const std::string drive = "--drive=D:" + shared.path();
  ASSERT_EQ(CompileAndRun(home_h, SharedCounterFile(), "", {drive}).status, 0);
  std::string errors;
  const std::string holder = CompileKelm(
      home_h,
      "main go\nnumber r, a, i\nstring w\nrule go\n  let a = DBUSE(\"D:\\\\SHARED\")\n  and let w = \"H1\"\n"
      "  and repeat add\n  or do COPYFILE(\"app.kelm\", \"READY\")\n  and repeat hold\n"
      "  or let i = 0\n  and let w = \"H2\"\n  and repeat add\n"
      "  or let r = DBGOTO(1)\n  and let #HITS = DBRECCOUNT()\nend\n"
      "rule hold\n  test not FILEEXISTS(\"D:\\\\GO\")\n  and let r = DBGOTO(2)\n  and let r = DBGOTO(3)\nend\n" +
          std::string(kAddTen),
      &errors);
  ASSERT_FALSE(holder.empty()) << errors;
  const std::string opener = CompileKelm(
      home_o,
      "main go\nnumber r, a, i\nstring w\nrule go\n  let a = DBUSE(\"D:\\\\SHARED\")\n  and let r = DBGOTO(1)\n"
      "  and let #SEQ = DBRECCOUNT()\n  and let w = \"O1\"\n  and repeat add\nend\n" + std::string(kAddTen),
      &errors);
  ASSERT_FALSE(opener.empty()) << errors;

  const std::string log = home_h.File("run.log"), taken = "lease: taken on " + shared.File("SHARED.DBF");
  BackgroundKelm h(home_h, holder, "", {drive, "--log=" + log});
  ASSERT_TRUE(WaitForText(home_h.File("READY"), "main")) << "the holder did not get ready";
  ASSERT_EQ(Occurrences(log, taken), 1u) << "the holder took no lease";
  const KelmRun run_o = RunKelm(home_o, opener, "", {drive});
  ASSERT_EQ(run_o.status, 0) << run_o.err;
  // The holder asks for its lease again at its lock calls, once a second.
  bool again = false;
  for (int tries = 0; tries < 12000 && !again; ++tries) {
    again = Occurrences(log, taken) >= 2;
    if (!again) platform::WaitRealTime(10);
  }
  EXPECT_TRUE(again) << "the holder did not take its lease again once alone";
  WriteFile(shared.File("GO"), "");
  const KelmRun run_h = h.Finish();
  ASSERT_EQ(run_h.status, 0) << run_h.err;

  const Counted counted = Count(shared);
  EXPECT_TRUE(counted.whole);
  EXPECT_EQ(counted.records, 30u);
  EXPECT_EQ(counted.distinct, 30u) << "a record was written over";
  EXPECT_EQ(counted.first_seq, 11) << "the opener missed the holder's appends";
  EXPECT_EQ(counted.hits, 31) << "the holder missed the opener's appends";
  const std::string bytes = ReadFile(shared.File("SHARED.DBF"));
  const size_t header = 32 * 4 + 1, length = 1 + 2 + 5 + 6;
  for (size_t r = 1; r <= counted.records && bytes.size() >= header + (r + 1) * length; ++r) {
    const char* who = r <= 10 ? "H1" : r <= 20 ? "O1" : "H2";
    EXPECT_EQ(bytes.substr(header + r * length + 1, 2), who) << "record " << r + 1;
  }
}

struct PendingCase {
  const char* name;
  const char* after_store;    // lines run after the store into record 2
  const char* records;        // K of the records, deletion flag first
};

class DbLeasePendingStore : public ::testing::TestWithParam<PendingCase> {};

// Under the lease a store into record 2 is written once the area leaves the
// record (or reads it again, blanks its buffer, closes, ends the run): in
// every one of these ways it reaches the file.
TEST_P(DbLeasePendingStore, AStoreKeptBackReachesTheFile) {
  TempDir home;
  if (const std::string reason = NoLeaseReason(home.path()); !reason.empty()) GTEST_SKIP() << reason;
  ASSERT_EQ(CompileAndRun(home,
                          "main go\nnumber r, a, widths[1], decs[1]\nstring names[1], types[1]\n"
                          "rule go\n  let names[0] = \"K\"\n  and let types[0] = \"C\"\n  and let widths[0] = 1\n"
                          "  and let r = DBCREATE(\"KEYS\", 1, names, types, widths, decs)\n"
                          "  and let a = DBUSE(\"KEYS\")\n  and let r = DBAPPEND()\n  and let $K = \"A\"\n"
                          "  and let r = DBAPPEND()\n  and let $K = \"B\"\n  and let r = DBAPPEND()\n"
                          "  and let $K = \"C\"\nend\n",
                          "", {})
                .status,
            0);
  const KelmRun run = CompileAndRun(home,
                                    "main go\nnumber r, a\nrule go\n  let a = DBUSE(\"KEYS\")\n"
                                    "  and let r = DBGOTO(2)\n  and let $K = \"X\"\n" +
                                        std::string(GetParam().after_store) + "end\n",
                                    "", {"--log=" + home.File("run.log")});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_NE(ReadFile(home.File("run.log")).find("lease: taken on " + home.File("KEYS.DBF")), std::string::npos);
  const std::string bytes = ReadFile(home.File("KEYS.DBF"));
  ASSERT_GT(bytes.size(), 65u);
  EXPECT_EQ(bytes.substr(65, bytes.size() - 66), GetParam().records);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DbLeasePendingStore,
    ::testing::Values(PendingCase{"EndOfRun", "", " A X C"},
                      PendingCase{"MoveOn", "  and let r = DBGOTO(3)\n", " A X C"},
                      PendingCase{"ReadAgainThenStore",
                                  "  and let r = DBGOTO(2)\n  and test $K = \"X\"\n  and let $K = \"Y\"\n", " A Y C"},
                      PendingCase{"Append", "  and let r = DBAPPEND()\n  and let $K = \"D\"\n", " A X C D"},
                      PendingCase{"Close", "  and let r = DBCLOSE()\n", " A X C"},
                      PendingCase{"Delete", "  and let r = DBDELETE()\n", " A*X C"},
                      PendingCase{"Top", "  and let r = DBTOP()\n  and let $K = \"T\"\n", " T X C"},
                      PendingCase{"Pack", "  and let r = DBDELETE()\n  and let r = DBGOTO(1)\n  and let $K = \"Q\"\n"
                                          "  and let r = DBPACK()\n", " Q C"}),
    [](const auto& info) { return std::string(info.param.name); });

// The holder is stopped in the middle of its work, past the lease-break
// time, so that the kernel lets a second writer in while the holder still
// believes it holds its locks: the second writer must wait (for the guard)
// until the holder runs again, and no record or count may be lost or torn.
TEST(DbLeaseBreak, AHolderStoppedPastTheBreakTimeLosesAndTearsNothing) {
  const LeaseBreakTime break_time(1);
  if (!break_time.set()) GTEST_SKIP() << "/proc/sys/fs/lease-break-time cannot be set here (not root?)";
  TempDir shared, home_h, home_o;
  if (const std::string reason = NoLeaseReason(shared.path()); !reason.empty()) GTEST_SKIP() << reason;
  const std::string drive = "--drive=D:" + shared.path();
  ASSERT_EQ(CompileAndRun(home_h, kMakeShared, "", {drive}).status, 0);
  // The holder's work lasts long enough (a second or more) to be stopped
  // in the middle of it; the second writer's is short, as its lock waits
  // beside the holder are slow.
  constexpr int kHolder = 40000, kSecond = 20;
  std::string errors;
  const std::string first = CompileKelm(home_h, Writer("H1", kHolder), &errors);
  ASSERT_FALSE(first.empty()) << errors;
  const std::string second = CompileKelm(home_o, Writer("O2", kSecond), &errors);
  ASSERT_FALSE(second.empty()) << errors;

  BackgroundKelm h(home_h, first, "", {drive, "--log=" + home_h.File("run.log")});
  ASSERT_TRUE(WaitForText(home_h.File("run.log"), "lease: taken on " + shared.File("BYSEQ.NDX")));
  ASSERT_EQ(kill(h.pid(), SIGSTOP), 0);
  for (int tries = 0; tries < 6000 && ProcessState(h.pid()) != 'T'; ++tries) platform::WaitRealTime(10);
  ASSERT_EQ(ProcessState(h.pid()), 'T') << "the holder ended before it could be stopped";
  BackgroundKelm o(home_o, second, "", {drive, "--log=" + home_o.File("run.log")});
  // Past the break time the kernel lets the second writer open the file;
  // the holder's guard must then hold it.
  const bool held = WaitForText(home_o.File("run.log"), "Waiting for SHARED.DBF");
  kill(h.pid(), SIGCONT);
  ASSERT_TRUE(held) << "the second writer was not held back by the stopped holder";
  const KelmRun run_h = h.Finish(), run_o = o.Finish();
  ASSERT_EQ(run_h.status, 0) << run_h.err;
  ASSERT_EQ(run_o.status, 0) << run_o.err;
  const Counted counted = Count(shared);
  EXPECT_TRUE(counted.whole) << "the file was torn";
  EXPECT_EQ(counted.records, size_t(kHolder + kSecond));
  EXPECT_EQ(counted.distinct, size_t(kHolder + kSecond)) << "a record was lost or written twice";
  EXPECT_EQ(counted.hits, kHolder + kSecond) << "a count was lost";
  const std::string check = CheckIndex(shared);
  EXPECT_EQ(check.substr(0, 2), "0 ") << check;
}

}  // namespace
}  // namespace kelm::test
