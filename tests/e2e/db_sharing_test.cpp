// Several kelm processes sharing one data file with indexes open, as an
// office's programs do: writers that append, rewrite their new records and
// count in a shared record, beside a reader that walks in index order. No
// pattern of theirs may wait for ever, no acknowledged update may be lost,
// and the indexes stay whole.
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/db_internal.h"
#include "db/ndx.h"
#include "e2e/system_e2e.h"
#include "platform/platform.h"

namespace kelm::test {
namespace {

// WHO C 2, SEQ N 5, HITS N 6; record 1 is the shared counter. BYWHO holds
// many equal keys, BYSEQ is numeric.
const std::string kMakeShared = SharedCounterFile(
    "  and let r = DBINDEX(\"D:\\\\BYWHO\", \"WHO\")\n"
    "  and let r = DBINDEX(\"D:\\\\BYSEQ\", \"SEQ\")\n");

constexpr const char* kOpenShared =
    "  let a = DBUSE(\"D:\\\\SHARED\")\n"
    "  and let x1 = DBUSEINDEX(\"D:\\\\BYWHO\")\n"
    "  and let x2 = DBUSEINDEX(\"D:\\\\BYSEQ\")\n";

// Appends `count` records, each rewritten under the lock the append took,
// and counts each in record 1 (which every other writer's DBUSE and DBGOTO
// also stands on) with both indexes open.
std::string Writer(const std::string& who, int count) {
  return "main go\nnumber r, a, x1, x2, i\n"
         "rule go\n" + std::string(kOpenShared) + "  and repeat work\nend\n"
         "rule work\n"
         "  test i < " + std::to_string(count) + "\n"
         "  and let r = DBAPPEND()\n"
         "  and let $WHO = \"" + who + "\"\n"
         "  and let #SEQ = i\n"
         "  and let r = DBGOTO(1)\n"
         "  and let #HITS = #HITS + 1\n"
         "  and let i = i + 1\n"
         "end\n";
}

// Walks the whole file in WHO order `passes` times; shows the records seen
// and how many came out of order.
std::string Reader(int passes) {
  return "main go\nnumber r, a, x1, x2, done, seen, bad\nstring last\n"
         "rule go\n" + std::string(kOpenShared) + "  and let r = DBSETINDEX(x1)\n"
         "  and repeat pass\n  or display show\nend\n"
         "rule pass\n"
         "  test done < " + std::to_string(passes) + "\n"
         "  and let done = done + 1\n  and let last = \"\"\n"
         "  and test DBTOP()\n  and call walk\nend\n"
         "rule walk\n  repeat step\n  or test true\nend\n"
         "rule step\n"
         "  let seen = seen + 1\n  and call in_order\n  and let last = $WHO\n  and test DBNEXT()\nend\n"
         "rule in_order\n  test $WHO >= last\n  or let bad = bad + 1\nend\n"
         "screen show\n  picture\n    |          |\n    |          |\n  end\n"
         "  output seen at 0, 0 width 10\n  output bad at 0, 1 width 10\nend\n";
}

struct SharedFile {
  size_t records = 0;
  std::string first;                          // record 1
  std::vector<std::pair<std::string, int>> rest;   // WHO and SEQ of the others
  bool whole = true;                          // length, end byte and header count agree
};

SharedFile ReadShared(const std::string& path) {
  const std::string bytes = ReadFile(path);
  const size_t header_length = 32 * 4 + 1, record_length = 1 + 2 + 5 + 6;
  SharedFile file;
  if (bytes.size() < header_length + 1) return SharedFile{0, "", {}, false};
  file.records = (bytes.size() - header_length - 1) / record_length;
  const size_t count = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16;
  file.whole = bytes.size() == header_length + file.records * record_length + 1 && bytes.back() == '\x1A' &&
               count == file.records;
  for (size_t r = 0; r < file.records; ++r) {
    const std::string record = bytes.substr(header_length + r * record_length, record_length);
    if (r == 0) {
      file.first = record;
    } else {
      file.rest.emplace_back(record.substr(1, 2), std::stoi(record.substr(3, 5)));
    }
  }
  return file;
}

// `kelmdb check` of one index: its output, with the exit status first.
std::string CheckIndex(const TempDir& shared, const std::string& index) {
  ProcessResult check = RunProgram({KELMDB_BIN, "check", shared.File(index), shared.File("SHARED.DBF")});
  return std::to_string(check.status) + " " + check.out + check.err;
}

// Locks record n of a data file on D: (the folder shared) from this
// process, as another program would: the handle, or -1. ReleaseRecord
// gives it up.
platform::DosHandle HoldRecord(const TempDir& shared, const char* file, int32_t n) {
  platform::HostOptions host;
  host.drives.push_back({'D', shared.path()});
  std::string error;
  platform::DosHandle handle = -1;
  if (!platform::ConfigureDos(host, &error) ||
      platform::DosOpen(file, platform::DosAccess::kReadWrite, &handle) != platform::kDosOk) {
    return -1;
  }
  if (platform::DosLockRegion(handle, db::kLockBase + uint32_t(n), 1) == platform::kDosOk) return handle;
  platform::DosClose(handle);
  return -1;
}

void ReleaseRecord(platform::DosHandle handle) {
  platform::DosClose(handle);
  std::string error;
  platform::ConfigureDos(platform::HostOptions{}, &error);
}

struct SharingCase {
  int writers;
  int appends_each;
};

class DbSharingE2e : public ::testing::TestWithParam<SharingCase> {};

TEST_P(DbSharingE2e, IndexedWritersAndAReaderNeitherHangNorLoseUpdates) {
  const SharingCase c = GetParam();
  TempDir shared;
  const std::string drive = "--drive=D:" + shared.path();
  std::vector<std::unique_ptr<TempDir>> homes;
  for (int w = 0; w <= c.writers; ++w) homes.push_back(std::make_unique<TempDir>());
  ASSERT_EQ(CompileAndRun(*homes[0], kMakeShared, "", {drive}).status, 0);

  std::vector<std::string> images;
  for (int w = 0; w < c.writers; ++w) {
    std::string errors;
    images.push_back(CompileKelm(*homes[size_t(w)], Writer("P" + std::to_string(w), c.appends_each), &errors));
    ASSERT_FALSE(images.back().empty()) << errors;
  }
  std::string errors;
  const std::string reader_image = CompileKelm(*homes[size_t(c.writers)], Reader(3), &errors);
  ASSERT_FALSE(reader_image.empty()) << errors;

  // A hang is ended by the alarm of each run and shows as its status.
  std::vector<std::unique_ptr<BackgroundKelm>> runs;
  for (int w = 0; w < c.writers; ++w) {
    runs.push_back(std::make_unique<BackgroundKelm>(*homes[size_t(w)], images[size_t(w)], "", std::vector<std::string>{drive}));
  }
  BackgroundKelm reader(*homes[size_t(c.writers)], reader_image, "<Enter>", {drive});
  for (int w = 0; w < c.writers; ++w) {
    KelmRun run = runs[size_t(w)]->Finish();
    EXPECT_EQ(run.status, 0) << "writer " << w << " " << run.err << run.screen;
  }
  KelmRun read = reader.Finish();
  EXPECT_EQ(read.status, 0) << read.err << read.screen;
  EXPECT_EQ(Cell(read.screen, 1), "0") << "records out of index order";

  const SharedFile file = ReadShared(shared.File("SHARED.DBF"));
  const int total = c.writers * c.appends_each;
  ASSERT_TRUE(file.whole);
  ASSERT_EQ(file.records, size_t(1 + total));
  EXPECT_EQ(file.first, " --     " + std::string(6 - std::to_string(total).size(), ' ') + std::to_string(total))
      << "an update of the shared record was lost";
  std::set<std::pair<std::string, int>> seen(file.rest.begin(), file.rest.end());
  EXPECT_EQ(seen.size(), size_t(total)) << "a record was lost or written twice";
  for (const char* index : {"BYWHO.NDX", "BYSEQ.NDX"}) {
    const std::string check = CheckIndex(shared, index);
    EXPECT_EQ(check.substr(0, 2), "0 ") << index << ": " << check;
    EXPECT_NE(check.find(std::to_string(1 + total) + " keys"), std::string::npos) << index << ": " << check;
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, DbSharingE2e,
                         ::testing::Values(SharingCase{2, 30}, SharingCase{4, 20}, SharingCase{8, 12}),
                         [](const auto& info) { return std::to_string(info.param.writers) + "Writers"; });

// NAMES.DBF with NAME C 8 and BYNAME.NDX over NAME, made unique as a
// program that writes such indexes marks it (the language's DBINDEX makes
// none).
void MakeUniqueNames(const TempDir& shared, const TempDir& home) {
  ASSERT_EQ(CompileAndRun(home,
                          "main go\nnumber r, a, widths[1], decs[1]\nstring names[1], types[1]\n"
                          "rule go\n  let names[0] = \"NAME\"\n  and let types[0] = \"C\"\n  and let widths[0] = 8\n"
                          "  and let r = DBCREATE(\"D:\\\\NAMES\", 1, names, types, widths, decs)\n"
                          "  and let a = DBUSE(\"D:\\\\NAMES\")\n  and let r = DBINDEX(\"D:\\\\BYNAME\", \"NAME\")\nend\n",
                          "", {"--drive=D:" + shared.path()})
                .status,
            0);
  std::string index = ReadFile(shared.File("BYNAME.NDX"));
  ASSERT_GT(index.size(), size_t(db::kHdrUnique + 2));
  index[db::kHdrUnique + 1] = 1;
  WriteFile(shared.File("BYNAME.NDX"), index);
}

// Makes `attempts` records: each is appended blank (a key every program's
// new record has until it is named) and named K<i>, the name every writer
// tries in turn; a refused name gives way to the writer's own W<w><i>. A
// record written, blank or named K, is sought by its key at once and must
// be found. All start together, once told (GO). Shows the appends made, the
// K names taken, the refusals seen with error 714, any other failure and
// the records their seeks did not find.
std::string UniqueWriter(int w, int attempts) {
  return "main go\nnumber r, a, x, i, n, appended, named, refused, other, lost\nstring key\n"
         "rule go\n  let a = DBUSE(\"D:\\\\NAMES\")\n  and let x = DBUSEINDEX(\"D:\\\\BYNAME\")\n"
         "  and do COPYFILE(\"app.kelm\", \"READY\")\n  and repeat hold\n  or repeat attempt\n  or display show\nend\n"
         "rule hold\n  test not FILEEXISTS(\"GO\")\nend\n"
         "rule attempt\n  test i < " + std::to_string(attempts) + "\n  and let i = i + 1\n  and call add_one\nend\n"
         "rule add_one\n  test DBAPPEND()\n  and let appended = appended + 1\n  and let n = DBRECNO()\n"
         "  and let key = \"        \"\n  and call find_own\n  and call name_it\n  or call refusal\nend\n"
         "rule name_it\n  let key = \"K\" + STR(i, 4, 0)\n  and test DBREPLACE(\"NAME\", key)\n"
         "  and let named = named + 1\n  and call find_own\n"
         "  or call refusal\n  and let r = DBREPLACE(\"NAME\", \"W" + std::to_string(w) + "\" + STR(i, 4, 0))\nend\n"
         "rule find_own\n  test DBSEEK(key) = 1\n  and test DBRECNO() = n\n  and let r = DBGOTO(n)\n"
         "  or let lost = lost + 1\n  and let r = DBGOTO(n)\nend\n"
         "rule refusal\n  test ERRNUM() = 714\n  and let refused = refused + 1\n  or let other = other + 1\nend\n"
         "screen show\n  picture\n    |          |\n    |          |\n    |          |\n    |          |\n"
         "    |          |\n  end\n"
         "  output appended at 0, 0 width 10\n  output named at 0, 1 width 10\n"
         "  output refused at 0, 2 width 10\n  output other at 0, 3 width 10\n  output lost at 0, 4 width 10\nend\n";
}

// Programs that append, and change records to, keys a unique index holds
// at the same time: each key goes into the file once, with its entry, and
// every write the index refused was refused with 714 and left nothing.
TEST(DbSharingUnique, CollidingKeysAreEachWrittenOnceWithTheirEntries) {
  constexpr int kWriters = 4, kAttempts = 150;
  TempDir shared;
  const std::string drive = "--drive=D:" + shared.path();
  std::vector<std::unique_ptr<TempDir>> homes;
  for (int w = 0; w < kWriters; ++w) homes.push_back(std::make_unique<TempDir>());
  MakeUniqueNames(shared, *homes[0]);
  std::vector<std::string> images;
  for (int w = 0; w < kWriters; ++w) {
    std::string errors;
    images.push_back(CompileKelm(*homes[size_t(w)], UniqueWriter(w, kAttempts), &errors));
    ASSERT_FALSE(images.back().empty()) << errors;
  }
  // A key for each refusal's message (two an attempt at most) and the last screen.
  std::string keys;
  for (int k = 0; k <= 2 * kAttempts; ++k) keys += "<Enter>";
  std::vector<std::unique_ptr<BackgroundKelm>> runs;
  for (int w = 0; w < kWriters; ++w) {
    runs.push_back(std::make_unique<BackgroundKelm>(*homes[size_t(w)], images[size_t(w)], keys,
                                                    std::vector<std::string>{drive}));
  }
  for (int w = 0; w < kWriters; ++w) {
    const std::string ready = homes[size_t(w)]->File("READY");
    for (int tries = 0; tries < 12000 && !FileExists(ready); ++tries) platform::WaitRealTime(10);
    ASSERT_TRUE(FileExists(ready)) << "writer " << w << " did not get ready";
  }
  for (int w = 0; w < kWriters; ++w) WriteFile(homes[size_t(w)]->File("GO"), "");
  int appended = 0, named = 0;
  for (int w = 0; w < kWriters; ++w) {
    KelmRun run = runs[size_t(w)]->Finish();
    ASSERT_EQ(run.status, 0) << "writer " << w << " " << run.err << run.screen;
    EXPECT_EQ(Cell(run.screen, 3), "0") << "writer " << w << ": a write failed other than as refused";
    EXPECT_EQ(Cell(run.screen, 4), "0") << "writer " << w << ": a record written was not found by its key";
    appended += std::atoi(Cell(run.screen, 0).c_str());
    named += std::atoi(Cell(run.screen, 1).c_str());
  }
  EXPECT_LE(named, kAttempts);

  const std::string bytes = ReadFile(shared.File("NAMES.DBF"));
  const size_t header_length = 32 * 2 + 1, record_length = 1 + 8;
  ASSERT_GE(bytes.size(), header_length + 1);
  const size_t records = (bytes.size() - header_length - 1) / record_length;
  EXPECT_EQ(records, size_t(appended)) << "an append refused or made left another count";
  std::set<std::string> names;
  for (size_t r = 0; r < records; ++r) {
    const std::string name = bytes.substr(header_length + r * record_length + 1, 8);
    EXPECT_TRUE(names.insert(name).second) << "record " << r + 1 << " holds the key \"" << name << "\" twice";
  }
  EXPECT_EQ(names.count(std::string(8, ' ')), 0u) << "a record was left blank";
  ProcessResult check = RunProgram({KELMDB_BIN, "check", shared.File("BYNAME.NDX"), shared.File("NAMES.DBF")});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find(" " + std::to_string(records) + " keys"), std::string::npos) << check.out;
}

struct RaceCase {
  const char* name;
  const char* other_write;   // B's write of the blank key A's new record holds
};

class DbUniqueRace : public ::testing::TestWithParam<RaceCase> {};

// A appends a record (its key blank) to NAMES, which holds record 1 "X",
// and is held up after writing it: this test holds the lock of record 2,
// which A then waits for. B meanwhile writes the same key: it must be
// refused with 714 and write nothing, and A's record keeps its entry.
TEST_P(DbUniqueRace, AKeyBeingAddedIsRefusedToAnotherProgram) {
  TempDir shared, home_a, home_b;
  const std::string drive = "--drive=D:" + shared.path();
  MakeUniqueNames(shared, home_a);
  ASSERT_EQ(CompileAndRun(home_a,
                          "main go\nnumber r, a, x\nrule go\n  let a = DBUSE(\"D:\\\\NAMES\")\n"
                          "  and let x = DBUSEINDEX(\"D:\\\\BYNAME\")\n  and let r = DBAPPEND()\n"
                          "  and let r = DBREPLACE(\"NAME\", \"X\")\nend\n",
                          "", {drive})
                .status,
            0);
  const platform::DosHandle handle = HoldRecord(shared, "D:\\NAMES.DBF", 2);
  ASSERT_GE(handle, 0);

  constexpr const char* kShow =
      "screen show\n  picture\n    |          |\n    |          |\n  end\n"
      "  output p at 0, 0 width 10\n  output q at 0, 1 width 10\nend\n";
  std::string errors;
  const std::string appender = CompileKelm(
      home_a,
      "main go\nnumber r, a, x, p, q\nrule go\n  let a = DBUSE(\"D:\\\\NAMES\")\n"
      "  and let x = DBUSEINDEX(\"D:\\\\BYNAME\")\n  and let r = DBAPPEND()\n"
      "  and let p = DBSEEK(\"        \")\n  and let q = DBRECNO()\n  and display show\nend\n" + std::string(kShow),
      &errors);
  ASSERT_FALSE(appender.empty()) << errors;
  BackgroundKelm a(home_a, appender, "<Enter>", {drive});
  const size_t two_records = 32 * 2 + 1 + 2 * 9 + 1;
  for (int tries = 0; tries < 12000 && ReadFile(shared.File("NAMES.DBF")).size() < two_records; ++tries) {
    platform::WaitRealTime(10);
  }
  ASSERT_EQ(ReadFile(shared.File("NAMES.DBF")).size(), two_records) << "A did not write its record";
  const KelmRun run_b = CompileAndRun(home_b,
                                      "main go\nnumber r, a, x, p, q\nrule go\n  let a = DBUSE(\"D:\\\\NAMES\")\n"
                                      "  and let x = DBUSEINDEX(\"D:\\\\BYNAME\")\n" + std::string(GetParam().other_write) +
                                          "  and let q = ERRNUM()\n  and display show\nend\n" + std::string(kShow),
                                      "<Enter><Enter>", {drive});
  ReleaseRecord(handle);
  const KelmRun run_a = a.Finish();
  ASSERT_EQ(run_b.status, 0) << run_b.err << run_b.screen;
  ASSERT_EQ(run_a.status, 0) << run_a.err << run_a.screen;
  EXPECT_EQ(Cell(run_b.screen, 0), "0") << "the duplicate key was written";
  EXPECT_EQ(Cell(run_b.screen, 1), "714");
  EXPECT_EQ(Cell(run_a.screen, 0), "1");
  EXPECT_EQ(Cell(run_a.screen, 1), "2") << "the seek found another record than the one appended";
  const std::string bytes = ReadFile(shared.File("NAMES.DBF"));
  EXPECT_EQ(bytes.size() > 65 ? bytes.substr(65, bytes.size() - 66) : "", " X" + std::string(7 + 9, ' '));
  ProcessResult check = RunProgram({KELMDB_BIN, "check", shared.File("BYNAME.NDX"), shared.File("NAMES.DBF")});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find(" 2 keys"), std::string::npos) << check.out;
}

INSTANTIATE_TEST_SUITE_P(
    Writes, DbUniqueRace,
    ::testing::Values(RaceCase{"Append", "  and let p = DBAPPEND()\n"},
                      RaceCase{"Change", "  and let r = DBGOTO(1)\n  and let p = DBREPLACE(\"NAME\", \"        \")\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A and B C 1: two fields that two programs fill in on one record.
constexpr const char* kMakePair =
    "main go\nnumber r, a, widths[2], decs[2]\nstring names[2], types[2]\n"
    "rule go\n"
    "  let names[0] = \"A\"\n  and let types[0] = \"C\"\n  and let widths[0] = 1\n"
    "  and let names[1] = \"B\"\n  and let types[1] = \"C\"\n  and let widths[1] = 1\n"
    "  and let r = DBCREATE(\"D:\\\\PAIR\", 2, names, types, widths, decs)\n"
    "  and let a = DBUSE(\"D:\\\\PAIR\")\n  and let r = DBAPPEND()\n  and let r = DBAPPEND()\n"
    "end\n";

// Bytes of the records of PAIR.DBF.
std::string PairRecords(const TempDir& shared) {
  const std::string bytes = ReadFile(shared.File("PAIR.DBF"));
  return bytes.size() > 97 ? bytes.substr(97, bytes.size() - 98) : "";
}

TEST(DbSharingLocks, AnAppendedRecordStaysLockedUntilTheAreaMovesOn) {
  TempDir shared, home_a, home_b;
  const std::string drive = "--drive=D:" + shared.path();
  ASSERT_EQ(CompileAndRun(home_a, kMakePair, "", {drive}).status, 0);
  // A appends record 3, then fills in its field only once told to (the
  // file GO in its folder), and moves on. B fills in its own field of
  // record 3 meanwhile: its change must wait for A, not be written over.
  std::string errors;
  const std::string appender = CompileKelm(
      home_a,
      "main go\nnumber r, a\nrule go\n  let a = DBUSE(\"D:\\\\PAIR\")\n  and let r = DBGOTO(2)\n"
      "  and let r = DBAPPEND()\n  and repeat hold\n  or let $A = \"A\"\n  and let r = DBGOTO(2)\nend\n"
      "rule hold\n  test not FILEEXISTS(\"GO\")\nend\n",
      &errors);
  ASSERT_FALSE(appender.empty()) << errors;
  const std::string other = CompileKelm(
      home_b,
      "main go\nnumber r, a\nrule go\n  let a = DBUSE(\"D:\\\\PAIR\")\n  and let r = DBGOTO(3)\n"
      "  and let $B = \"B\"\nend\n",
      &errors);
  ASSERT_FALSE(other.empty()) << errors;

  BackgroundKelm a(home_a, appender, "", {drive});
  for (int tries = 0; tries < 6000 && PairRecords(shared).size() < 9; ++tries) platform::WaitRealTime(10);
  ASSERT_EQ(PairRecords(shared).size(), 9u) << "the append did not happen";
  BackgroundKelm b(home_b, other, "", {drive});
  platform::WaitRealTime(300);   // time for B to reach the record (only shows the fault sooner)
  WriteFile(home_a.File("GO"), "");
  KelmRun run_a = a.Finish();
  KelmRun run_b = b.Finish();
  EXPECT_EQ(run_a.status, 0) << run_a.err;
  EXPECT_EQ(run_b.status, 0) << run_b.err;
  EXPECT_EQ(PairRecords(shared), "       AB") << "an acknowledged update was written over";
}

// An index build holds the whole file only while it builds: the builder
// then stands on its record again, as before the build (with the record's
// contents, which a store then changes, not blanks), and another program
// may change another record meanwhile.
TEST(DbSharingLocks, AnIndexBuildGivesTheFileBackWhenItEnds) {
  TempDir shared, home_a, home_b;
  const std::string drive = "--drive=D:" + shared.path();
  ASSERT_EQ(CompileAndRun(home_a, kMakePair, "", {drive}).status, 0);
  ASSERT_EQ(CompileAndRun(home_a,
                          "main go\nnumber r, a\nrule go\n  let a = DBUSE(\"D:\\\\PAIR\")\n  and let r = DBGOTO(2)\n"
                          "  and let $A = \"X\"\n  and let $B = \"Y\"\nend\n",
                          "", {drive})
                .status,
            0);
  std::string errors;
  const std::string builder = CompileKelm(
      home_a,
      "main go\nnumber r, a, x\nrule go\n  let a = DBUSE(\"D:\\\\PAIR\")\n  and let r = DBGOTO(2)\n"
      "  and let x = DBINDEX(\"D:\\\\BYA\", \"A\")\n  and do COPYFILE(\"app.kelm\", \"READY\")\n"
      "  and repeat hold\n  or let $B = \"Z\"\n  and let r = DBGOTO(1)\nend\n"
      "rule hold\n  test not FILEEXISTS(\"GO\")\nend\n",
      &errors);
  ASSERT_FALSE(builder.empty()) << errors;
  BackgroundKelm a(home_a, builder, "", {drive});
  for (int tries = 0; tries < 12000 && !FileExists(home_a.File("READY")); ++tries) platform::WaitRealTime(10);
  ASSERT_TRUE(FileExists(home_a.File("READY"))) << "the builder did not get ready";
  const KelmRun run_b = CompileAndRun(
      home_b, "main go\nnumber r, a\nrule go\n  let a = DBUSE(\"D:\\\\PAIR\")\n  and let r = DBGOTO(1)\n"
              "  and let $A = \"B\"\nend\n",
      "", {drive, "--lock-wait=10"});
  WriteFile(home_a.File("GO"), "");
  const KelmRun run_a = a.Finish();
  EXPECT_EQ(run_b.status, 0) << run_b.err;
  EXPECT_EQ(run_a.status, 0) << run_a.err;
  EXPECT_EQ(PairRecords(shared), " B  XZ");
}

TEST(DbSharingLocks, AMoveInIndexOrderThatWaitedSeesTheOrderAfterTheWait) {
  TempDir shared, home_w, home_r;
  const std::string drive = "--drive=D:" + shared.path();
  ASSERT_EQ(CompileAndRun(home_w,
                          "main go\nnumber r, a, widths[1], decs[1]\nstring names[1], types[1]\n"
                          "rule go\n  let names[0] = \"K\"\n  and let types[0] = \"C\"\n  and let widths[0] = 1\n"
                          "  and let r = DBCREATE(\"D:\\\\KEYS\", 1, names, types, widths, decs)\n"
                          "  and let a = DBUSE(\"D:\\\\KEYS\")\n"
                          "  and let r = DBAPPEND()\n  and let $K = \"A\"\n  and let r = DBAPPEND()\n  and let $K = \"B\"\n"
                          "  and let r = DBAPPEND()\n  and let $K = \"C\"\n  and let r = DBINDEX(\"D:\\\\BYK\", \"K\")\nend\n",
                          "", {drive})
                .status,
            0);
  // W stands on B, says so (READY), and once told (GO) moves B before A.
  std::string errors;
  const std::string writer = CompileKelm(
      home_w,
      "main go\nnumber r, a, x\nrule go\n  let a = DBUSE(\"D:\\\\KEYS\")\n  and let x = DBUSEINDEX(\"D:\\\\BYK\")\n"
      "  and let r = DBGOTO(2)\n  and do COPYFILE(\"app.kelm\", \"READY\")\n  and repeat hold\n"
      "  or let $K = \"0\"\nend\n"
      "rule hold\n  test not FILEEXISTS(\"GO\")\nend\n",
      &errors);
  ASSERT_FALSE(writer.empty()) << errors;
  // R moves from A to the next record in K order, which W holds.
  const std::string reader = CompileKelm(
      home_r,
      "main go\nnumber r, a, x\nrule go\n  let a = DBUSE(\"D:\\\\KEYS\")\n  and let x = DBUSEINDEX(\"D:\\\\BYK\")\n"
      "  and let r = DBTOP()\n  and let r = DBNEXT()\n  and display show\nend\n"
      "screen show\n  picture\n    |          |\n  end\n  output $K at 0, 0 width 10\nend\n",
      &errors);
  ASSERT_FALSE(reader.empty()) << errors;

  BackgroundKelm w(home_w, writer, "", {drive});
  for (int tries = 0; tries < 6000 && !FileExists(home_w.File("READY")); ++tries) platform::WaitRealTime(10);
  ASSERT_TRUE(FileExists(home_w.File("READY")));
  BackgroundKelm r(home_r, reader, "<Enter>", {drive});
  platform::WaitRealTime(300);   // time for R to wait for B (only shows the fault sooner)
  WriteFile(home_w.File("GO"), "");
  KelmRun run_w = w.Finish();
  KelmRun run_r = r.Finish();
  EXPECT_EQ(run_w.status, 0) << run_w.err;
  EXPECT_EQ(run_r.status, 0) << run_r.err;
  EXPECT_EQ(Cell(run_r.screen, 0), "C") << "the move showed a record that had moved before its start";
}

// A program that stands on record 2 of PAIR.DBF, which this test holds
// locked, and then shows what the move gave and the error number.
constexpr const char* kGoToHeldRecord =
    "main go\nnumber r, a\nrule go\n  let a = DBUSE(\"D:\\\\PAIR\")\n  and let r = DBGOTO(2)\n"
    "  and display show\nend\n"
    "screen show\n  picture\n    |          |\n    |          |\n  end\n"
    "  output r at 0, 0 width 10\n  output ERRNUM() at 0, 1 width 10\nend\n";

struct WaitCase {
  const char* name;
  std::vector<std::string> options;
  const char* keys;   // typed during the wait, then for the error and the screen
  bool message_typed;  // a key is typed at the error message (else it takes one typed before)
};

class DbLockWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(DbLockWait, AWaitIsShownAndEndsAsARefusedLock) {
  const WaitCase c = GetParam();
  TempDir shared, home;
  std::vector<std::string> options = {"--drive=D:" + shared.path()};
  options.insert(options.end(), c.options.begin(), c.options.end());
  ASSERT_EQ(CompileAndRun(home, kMakePair, "", options).status, 0);

  // This process holds the lock of record 2, as another program would.
  const platform::DosHandle handle = HoldRecord(shared, "D:\\PAIR.DBF", 2);
  ASSERT_GE(handle, 0);
  KelmRun run = CompileAndRun(home, kGoToHeldRecord, c.keys, options);
  ReleaseRecord(handle);

  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> frames = DumpFrames(run.frames);
  ASSERT_GE(frames.size(), 2u) << run.frames;
  EXPECT_NE(ScreenRow(frames[0], 24).find("Waiting for record 2 of PAIR.DBF, in use by another program"),
            std::string::npos)
      << frames[0];
  if (c.message_typed) {
    EXPECT_NE(ScreenRow(frames[1], 24).find("locking a file"), std::string::npos) << frames[1];
  }
  EXPECT_EQ(Cell(run.screen, 0), "0");     // DBGOTO failed
  EXPECT_EQ(Cell(run.screen, 1), "719");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DbLockWait,
    ::testing::Values(WaitCase{"Esc", {}, "<Esc><Enter><Enter>", true},
                      WaitCase{"Limit", {"--lock-wait=3"}, "x<Enter>", false}),
    [](const auto& info) { return std::string(info.param.name); });

// SHARED.DBF with NAME C 8 and its index BYNAME; CTRL.DBF with DONE N 8
// and two records, through which a writer tells that it stopped.
constexpr const char* kMakeNamed =
    "main go\nnumber r, a, widths[1], decs[1]\nstring names[1], types[1]\n"
    "rule go\n"
    "  let names[0] = \"NAME\"\n  and let types[0] = \"C\"\n  and let widths[0] = 8\n"
    "  and let r = DBCREATE(\"D:\\\\SHARED\", 1, names, types, widths, decs)\n"
    "  and let a = DBUSE(\"D:\\\\SHARED\")\n  and let r = DBINDEX(\"D:\\\\BYNAME\", \"NAME\")\n"
    "  and let names[0] = \"DONE\"\n  and let types[0] = \"N\"\n"
    "  and let r = DBCREATE(\"D:\\\\CTRL\", 1, names, types, widths, decs)\n"
    "  and let a = DBUSE(\"D:\\\\CTRL\")\n  and let r = DBAPPEND()\n  and let r = DBAPPEND()\n"
    "end\n";

// Appends named records with the index open. After record `stop` it notes
// the number in CTRL record 1 and goes to CTRL record 2, which the test holds
// locked: it waits there, between two operations.
std::string NamedWriter(int stop) {
  return "main go\nnumber r, s, c, x, i\n"
         "rule go\n  let s = DBUSE(\"D:\\\\SHARED\")\n  and let x = DBUSEINDEX(\"D:\\\\BYNAME\")\n"
         "  and let c = DBUSE(\"D:\\\\CTRL\")\n  and let r = DBSELECT(s)\n  and repeat work\nend\n"
         "rule work\n  test i < 1000000\n  and let i = i + 1\n  and let r = DBAPPEND()\n"
         "  and let $NAME = \"K\" + STR(i, 6, 0)\n  and call maybe_stop\nend\n"
         "rule maybe_stop\n  test i <> " + std::to_string(stop) + "\n"
         "  or let r = DBSELECT(c)\n  and let #DONE = i\n  and let r = DBGOTO(2)\n  and let r = DBSELECT(s)\nend\n";
}

size_t NamedRecords(const TempDir& shared) {
  const size_t size = ReadFile(shared.File("SHARED.DBF")).size(), header = 32 * 2 + 1;
  return size > header ? (size - header - 1) / 9 : 0;
}

int ControlDone(const TempDir& shared) {
  const std::string bytes = ReadFile(shared.File("CTRL.DBF"));
  return bytes.size() >= 65 + 9 ? std::atoi(bytes.substr(66, 8).c_str()) : 0;
}

struct EndCase {
  const char* name;
  int signal_number;
};

class DbRunEnd : public ::testing::TestWithParam<EndCase> {};

// However a run ends, every record it appended is in its index and the
// index is sound. SIGTERM, SIGHUP and SIGINT come at random moments (the
// run ends at its next safe point); SIGKILL comes while the run waits for a
// lock between two operations, after which nothing may be lost either.
TEST_P(DbRunEnd, EveryAppendedRecordIsIndexedAfterTheEnd) {
  const EndCase c = GetParam();
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int run = 0; run < 3; ++run) {
    TempDir shared, home;
    const std::string drive = "--drive=D:" + shared.path();
    ASSERT_EQ(CompileAndRun(home, kMakeNamed, "", {drive}).status, 0);
    const int at = std::uniform_int_distribution<int>(20, 400)(random);
    const bool killed = c.signal_number == SIGKILL;
    std::string errors;
    const std::string image = CompileKelm(home, NamedWriter(killed ? at : -1), &errors);
    ASSERT_FALSE(image.empty()) << errors;

    const platform::DosHandle handle = HoldRecord(shared, "D:\\CTRL.DBF", 2);
    ASSERT_GE(handle, 0);

    BackgroundKelm writer(home, image, "", {drive});
    bool reached = false;
    for (int tries = 0; tries < 12000 && !reached; ++tries) {
      reached = killed ? ControlDone(shared) == at : NamedRecords(shared) >= size_t(at);
      if (!reached) platform::WaitRealTime(5);
    }
    ASSERT_TRUE(reached) << "the writer did not get to record " << at;
    kill(writer.pid(), c.signal_number);
    KelmRun ended = writer.Finish();
    ReleaseRecord(handle);
    EXPECT_EQ(ended.status, 128 + c.signal_number) << ended.err;

    const size_t records = NamedRecords(shared);
    if (killed) {
      EXPECT_EQ(records, size_t(at));
    }
    ProcessResult check = RunProgram({KELMDB_BIN, "check", shared.File("BYNAME.NDX"), shared.File("SHARED.DBF")});
    EXPECT_EQ(check.status, 0) << "run " << run << " at " << at << ": " << check.out << check.err;
    EXPECT_NE(check.out.find(" " + std::to_string(records) + " keys"), std::string::npos)
        << "run " << run << " at " << at << ": " << check.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, DbRunEnd,
                         ::testing::Values(EndCase{"Term", SIGTERM}, EndCase{"Hangup", SIGHUP},
                                           EndCase{"Interrupt", SIGINT}, EndCase{"Kill", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelm::test
