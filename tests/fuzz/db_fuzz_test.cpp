// Damaged data and index files: opening, reading every record and field,
// navigating, seeking, writing and checking must stay in bounds and end.
//
// The engine's answers are dropped ((void)): any of them may fail on such
// input, and what counts is that none reads or writes out of bounds,
// loops or crashes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/engine_recorder.h"
#include "db/ndx.h"
#include "db/ndx_check.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/reader_drivers.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/platform.h"
#include "support/field_spec.h"
#include "support/test_support.h"

namespace kelm::test {
namespace {

uint32_t Le32(const FuzzBytes& bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

constexpr int kPeople = 150;   // enough for an index tree of two levels

class DbFuzzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MapDriveC(drive_c_.path()), "");
    platform::SetClockDate(2026, 12, 22);
    RecordEngineReports(&reports_);
    (void)db::DbEngineInit(10, 10, 12, 1000);   // started once a process: later calls refuse
  }
  void TearDown() override {
    (void)db::DbfCloseAll();
    db::SetKeyCompareExact(true);
    RecordEngineReports(nullptr);
    platform::HostOptions defaults;
    std::string error;
    platform::ConfigureDos(defaults, &error);
  }
  std::string Host(const char* name) const { return drive_c_.File(name); }
  EngineRecord reports_;   // kept, not looked at: damaged files may report anything

  // PEOPLE.DBF: a field of every type, kPeople records, every seventh deleted,
  // with indexes over a character, a numeric, a date and a compound key.
  void MakePeople() {
    const db::FieldSpec fields[] = {Spec("NAME", 'C', 10), Spec("AMOUNT", 'N', 10, 2),
                                    Spec("BORN", 'D', 8), Spec("OK", 'L', 1),
                                    Spec("RATE", 'F', 8, 3)};
    ASSERT_EQ(db::DbfCreate("PEOPLE", 5, fields, false), 0);
    ASSERT_GE(db::DbfOpen("PEOPLE"), 0);
    for (int i = 1; i <= kPeople; ++i) {
      char name[16], born[16];
      std::snprintf(name, sizeof(name), "P%03d", (i * 37) % kPeople);
      std::snprintf(born, sizeof(born), "19%02d%02d%02d", 30 + i % 70, 1 + i % 12, 1 + i % 28);
      double amount = i * 12.5 - 300, rate = i / 7.0;
      std::memset(db::DbfRecordBuffer(), ' ', size_t(db::DbfRecordLength()));
      (void)db::DbfFieldPut(db::DbfFieldFind("NAME"), name);
      (void)db::DbfFieldPut(db::DbfFieldFind("AMOUNT"), &amount);
      (void)db::DbfFieldPut(db::DbfFieldFind("BORN"), born);
      (void)db::DbfFieldPut(db::DbfFieldFind("OK"), i % 2 ? "T" : "F");
      (void)db::DbfFieldPut(db::DbfFieldFind("RATE"), &rate);
      ASSERT_EQ(db::DbfWrite(0), 0);
      if (i % 7 == 0) {
        ASSERT_EQ(db::DbfDelete(i), 0);
      }
    }
    ASSERT_GE(db::NdxCreate("BYNAME", "NAME", false, false), 0);
    ASSERT_GE(db::NdxCreate("BYAMOUNT", "AMOUNT", false, false), 0);
    ASSERT_GE(db::NdxCreate("BYBORN", "BORN", false, false), 0);
    ASSERT_GE(db::NdxCreate("BYBOTH", "UPPER(NAME)+DTOS(BORN)", true, false), 0);
    ASSERT_EQ(db::DbfCloseAll(), 0);
    dbf_ = ReadBytes(Host("PEOPLE.DBF"));
    for (const char* name : {"BYNAME", "BYAMOUNT", "BYBORN", "BYBOTH"})
      ndx_.push_back(ReadBytes(Host((std::string(name) + ".NDX").c_str())));
  }

  TempDir drive_c_;
  FuzzBytes dbf_;
  std::vector<FuzzBytes> ndx_;
};

// The header words and every field descriptor's type, offset, width and
// decimals.
std::vector<FieldHint> DbfHints(const FuzzBytes& file) {
  std::vector<FieldHint> hints = {{4, 4}, {4, 2}, {6, 2}, {8, 2}, {10, 2}, {0, 1}};
  for (size_t at = 32; at + 32 <= file.size() && file[at] != 0x0D; at += 32) {
    hints.push_back({at + 11, 1});
    hints.push_back({at + 12, 4});
    hints.push_back({at + 16, 1});
    hints.push_back({at + 17, 1});
  }
  return hints;
}

// The header counts and, in every block, the key count and the child and
// record numbers of the first entries.
std::vector<FieldHint> NdxHints(const FuzzBytes& file) {
  std::vector<FieldHint> hints;
  for (size_t at : {0, 4, 8, 12, 14, 16, 18, 20, 22}) hints.push_back({at, at < 12 ? 4 : 2});
  const size_t entry = size_t(file[18] | file[19] << 8);
  for (size_t block = 512; block + 512 <= file.size(); block += 512) {
    hints.push_back({block, 4});
    hints.push_back({block, 2});
    for (size_t i = 0; i < 3 && entry > 0; ++i) {
      hints.push_back({block + 4 + i * entry, 4});
      hints.push_back({block + 8 + i * entry, 4});
    }
  }
  return hints;
}

TEST_F(DbFuzzTest, DamagedDataFilesOpenOrAreRefused) {
  MakePeople();
  const std::vector<FieldHint> hints = DbfHints(dbf_);
  const int cases = FuzzIterations(6000);
  int opened = 0;
  for (int i = 0; i < cases; ++i) {
    std::mt19937 generator = CaseGenerator("dbf", i);
    FuzzBytes bytes = Mutate(dbf_, generator, hints);
    WriteBytes(Host("PEOPLE.DBF"), bytes);
    HangGuard guard("dbf", i, &bytes);
    if (db::DbfOpen("PEOPLE") >= 0) {
      ++opened;
      ExerciseDataFile(kPeople + 20, i % 3 == 0, i % 11 == 0);
    }
    (void)db::DbfCloseAll();
    if (HasFailure()) {
      ADD_FAILURE() << "case " << i << ": " << KeepFailingInput("dbf", i, bytes);
      break;
    }
  }
  EXPECT_GT(opened, cases / 10);
}

TEST_F(DbFuzzTest, EveryCutOfADataFileIsHandled) {
  MakePeople();
  for (size_t length : CutLengths(dbf_.size(), 2000)) {
    WriteBytes(Host("PEOPLE.DBF"), FuzzBytes(dbf_.begin(), dbf_.begin() + long(length)));
    HangGuard guard("dbf-cut", int(length));
    if (db::DbfOpen("PEOPLE") >= 0) ExerciseDataFile(kPeople + 20, true, true);
    (void)db::DbfCloseAll();
  }
}

// Opens the sound data file with a damaged index and uses the index for
// every operation that reads or changes its tree.
TEST_F(DbFuzzTest, DamagedIndexFilesOpenOrAreRefused) {
  MakePeople();
  const char* names[] = {"BYNAME", "BYAMOUNT", "BYBORN", "BYBOTH"};
  const int cases = FuzzIterations(6000);
  int opened = 0;
  for (int i = 0; i < cases; ++i) {
    const int which = i % 4;
    std::mt19937 generator = CaseGenerator("ndx", i);
    FuzzBytes bytes = Mutate(ndx_[which], generator, NdxHints(ndx_[which]));
    WriteBytes(Host("PEOPLE.DBF"), dbf_);
    const std::string file = std::string(names[which]) + ".NDX";
    WriteBytes(Host(file.c_str()), bytes);
    HangGuard guard("ndx", i, &bytes);
    ASSERT_GE(db::DbfOpen("PEOPLE"), 0);
    int16_t n = db::NdxOpen(names[which]);
    if (n >= 0) {
      ++opened;
      ExerciseIndex(n, kPeople + 20, i % 2 == 0, i % 13 == 0);
    }
    (void)db::DbfCloseAll();
    EXPECT_EQ(FreeSlots(db::BlockPool), db::BlockPool->capacity) << "block slots kept after closing";
    EXPECT_EQ(FreeSlots(db::IndexPool), db::IndexPool->capacity) << "index slots kept after closing";
    // The checker reads the file as the engine left it, block by block.
    ASSERT_GE(db::DbfOpen("PEOPLE"), 0);
    CheckIndex(file.c_str(), db::CurrentArea());
    (void)db::DbfCloseAll();
    if (HasFailure()) {
      ADD_FAILURE() << "case " << i << " (" << file << "): " << KeepFailingInput("ndx", i, bytes);
      break;
    }
  }
  EXPECT_GT(opened, cases / 10);
}

TEST_F(DbFuzzTest, EveryCutOfAnIndexFileIsHandled) {
  MakePeople();
  for (size_t length : CutLengths(ndx_[3].size(), 2000)) {
    WriteBytes(Host("PEOPLE.DBF"), dbf_);
    WriteBytes(Host("BYBOTH.NDX"), FuzzBytes(ndx_[3].begin(), ndx_[3].begin() + long(length)));
    HangGuard guard("ndx-cut", int(length));
    ASSERT_GE(db::DbfOpen("PEOPLE"), 0);
    int16_t n = db::NdxOpen("BYBOTH");
    if (n >= 0) ExerciseIndex(n, kPeople + 20, true, false);
    (void)db::DbfCloseAll();
    ASSERT_GE(db::DbfOpen("PEOPLE"), 0);
    CheckIndex("BYBOTH.NDX", db::CurrentArea());
    (void)db::DbfCloseAll();
  }
}

// One damage to a header: bytes written at an offset.
struct HeaderDamage {
  const char* what;
  size_t at;
  std::vector<uint8_t> bytes;
};

FuzzBytes Damaged(FuzzBytes file, const HeaderDamage& damage) {
  if (file.size() < damage.at + damage.bytes.size()) file.resize(damage.at + damage.bytes.size());
  std::copy(damage.bytes.begin(), damage.bytes.end(), file.begin() + long(damage.at));
  return file;
}

// The damages a header field is most likely to carry, one at a time: each
// file opens and works or is refused, and gives back every slot.
TEST_F(DbFuzzTest, EachIndexHeaderDamageIsHandled) {
  MakePeople();
  const std::vector<uint8_t> no_end(256, 'A');
  std::string long_text;
  while (long_text.size() < 250) long_text += "NAME+";
  long_text += "NAME";
  const std::vector<HeaderDamage> damages = {
      {"root 0", 0, {0, 0, 0, 0}},
      {"root negative", 0, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"root beyond the file", 0, {0x00, 0x01, 0x00, 0x00}},
      {"next free 0", 4, {0, 0, 0, 0}},
      {"next free negative", 4, {0xF6, 0xFF, 0xFF, 0xFF}},
      {"next free large", 4, {0x00, 0x00, 0x00, 0x01}},
      {"key length 0", 12, {0, 0}},
      {"key length 101", 12, {101, 0}},
      {"key length negative", 12, {0xFF, 0xFF}},
      {"keys per block 0", 14, {0, 0}},
      {"keys per block 1", 14, {1, 0}},
      {"keys per block beyond a block", 14, {0xFF, 0x00}},
      {"keys per block negative", 14, {0x00, 0x80}},
      {"numeric kind over a text key", 16, {1, 0}},
      {"entry size 0", 18, {0, 0}},
      {"entry size below key and links", 18, {10, 0}},
      {"entry size beyond a block", 18, {0x01, 0x02}},
      {"expression empty", 24, {0}},
      {"expression without its end", 24, no_end},
      {"expression of another field", 24, {'Z', 'Z', 0}},
      {"expression too long", 24, std::vector<uint8_t>(long_text.begin(), long_text.end())},
      {"expression that does not parse", 24, {'U', 'P', 'P', 'E', 'R', '(', 0}},
      {"root block key count huge", 4608, {0xFF, 0x7F, 0x00, 0x00}},
      {"root block key count negative", 4608, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"child pointing at the root", 4608 + 4, {9, 0, 0, 0}},
      {"child pointing at the header", 4608 + 4, {0, 0, 0, 0}},
      {"child beyond the file", 4608 + 4, {0xFF, 0xFF, 0, 0}},
      {"file of the header only", 512, {}},
  };
  for (const HeaderDamage& damage : damages) {
    SCOPED_TRACE(damage.what);
    FuzzBytes bytes = Damaged(ndx_[3], damage);
    if (damage.bytes.empty()) bytes.resize(damage.at);
    WriteBytes(Host("PEOPLE.DBF"), dbf_);
    WriteBytes(Host("BYBOTH.NDX"), bytes);
    HangGuard guard(damage.what, 0, &bytes);
    ASSERT_GE(db::DbfOpen("PEOPLE"), 0);
    int16_t n = db::NdxOpen("BYBOTH");
    if (n >= 0) ExerciseIndex(n, kPeople + 20, true, false);
    (void)db::DbfCloseAll();
    EXPECT_EQ(FreeSlots(db::BlockPool), db::BlockPool->capacity);
    EXPECT_EQ(FreeSlots(db::IndexPool), db::IndexPool->capacity);
    ASSERT_GE(db::DbfOpen("PEOPLE"), 0);
    CheckIndex("BYBOTH.NDX", db::CurrentArea());
    (void)db::DbfCloseAll();
  }
}

TEST_F(DbFuzzTest, EachDataHeaderDamageIsHandled) {
  MakePeople();
  // The first descriptor is at 32, the second at 64; the header ends at 192.
  const std::vector<HeaderDamage> damages = {
      {"count 0", 4, {0, 0, 0, 0}},
      {"count negative", 4, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"header length 0", 8, {0, 0}},
      {"header length 32", 8, {32, 0}},
      {"header length beyond the file", 8, {0xFF, 0x7F}},
      {"header length negative", 8, {0x00, 0x80}},
      {"header length inside a descriptor", 8, {40, 0}},
      {"record length 0", 10, {0, 0}},
      {"record length 1", 10, {1, 0}},
      {"record length below the fields", 10, {10, 0}},
      {"record length above the fields", 10, {0x00, 0x10}},
      {"record length negative", 10, {0xFF, 0xFF}},
      {"name without its end", 32, {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'}},
      {"name empty", 32, {0}},
      {"type unknown", 32 + 11, {'X'}},
      {"type memo", 32 + 11, {'M'}},
      {"type numeric over text", 32 + 11, {'N'}},
      {"width 0", 32 + 16, {0}},
      {"width 255", 32 + 16, {255}},
      {"decimals above the width", 64 + 17, {200}},
      {"descriptor end missing", 192, {' '}},
      {"descriptor end early", 64, {0x0D}},
      {"two fields of one name", 64, {'N', 'A', 'M', 'E', 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const HeaderDamage& damage : damages) {
    SCOPED_TRACE(damage.what);
    FuzzBytes bytes = Damaged(dbf_, damage);
    WriteBytes(Host("PEOPLE.DBF"), bytes);
    HangGuard guard(damage.what, 0, &bytes);
    if (db::DbfOpen("PEOPLE") >= 0) {
      ExerciseDataFile(kPeople + 20, true, true);
      // Indexes over a damaged data file are built and kept up to date.
      int16_t n = db::NdxCreate("FRESH", "UPPER(NAME)+DTOS(BORN)", false, false);
      if (n >= 0) ExerciseIndex(n, kPeople + 20, true, true);
    }
    (void)db::DbfCloseAll();
    EXPECT_EQ(FreeSlots(db::AreaPool), db::AreaPool->capacity);
    EXPECT_EQ(FreeSlots(db::BlockPool), db::BlockPool->capacity);
  }
}

// Faults found by fuzzing, each on the index over UPPER(NAME)+DTOS(BORN)
// with the damage written out.
class DamagedIndexTest : public DbFuzzTest {
 protected:
  // Opens BYBOTH.NDX after the damage (read-only when asked), runs `work`
  // on it, closes everything and gives the block slots that were not given
  // back. A damage that the open refuses must give 711.
  template <typename Work>
  int KeptBlockSlots(const std::vector<std::pair<size_t, uint8_t>>& damage, Work work, bool opens = true,
                     bool read_only = false) {
    MakePeople();
    FuzzBytes bytes = ndx_[3];
    for (auto [at, value] : damage) bytes[at] = value;
    WriteBytes(Host("BYBOTH.NDX"), bytes);
    if (read_only) std::filesystem::permissions(Host("BYBOTH.NDX"), std::filesystem::perms::owner_read);
    EXPECT_GE(db::DbfOpen("PEOPLE"), 0);
    db::LastDbError = 0;
    int16_t n = db::NdxOpen("BYBOTH");
    EXPECT_EQ(n >= 0, opens);
    if (!opens) {
      EXPECT_EQ(db::LastDbError, 711);
    }
    if (n >= 0) work(n);
    (void)db::DbfCloseAll();
    std::filesystem::permissions(Host("BYBOTH.NDX"), std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write);
    return db::BlockPool->capacity - FreeSlots(db::BlockPool);
  }
};

// Block 9 is the root; its last child (the pointer behind its 7 keys) is
// made block 3, which the root names already, and the file is read-only.
// Changing and appending records then writes blocks: the writes fail (703,
// and 710 on closing), and the changed blocks must still give back their
// slots, or a program that meets this often ends with "out of memory" (734).
TEST_F(DamagedIndexTest, FailedBlockWriteGivesBackBlockSlots) {
  EXPECT_EQ(KeptBlockSlots({{4608 + 4 + 7 * 26, 3}},
                           [](int16_t n) { ExerciseIndex(n, kPeople + 20, true, false); }, true, true),
            0);
  // A negative next-free word, which would put new blocks before the file,
  // is refused at open.
  EXPECT_EQ(KeptBlockSlots({{7, 0xFF}, {4608 + 4 + 7 * 26, 3}},
                           [](int16_t n) { ExerciseIndex(n, kPeople + 20, true, false); }, false),
            0);
}

// The next-free word at the largest block number, 2147483647, far beyond
// the file: refused at open (a split would take that block and move the
// word on by a signed overflow).
TEST_F(DamagedIndexTest, NextFreeAtTheLargestNumberIsRefused) {
  EXPECT_EQ(KeptBlockSlots({{4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0x7F}},
                           [](int16_t n) { ExerciseIndex(n, kPeople + 20, true, false); }, false),
            0);
}

// kelmdb check on a damaged index or data file: faults are reported with
// status 1, unusable files with 2, never a crash.
TEST_F(DbFuzzTest, CheckProgramReportsDamage) {
  MakePeople();
  const int cases = FuzzIterations(120);
  for (int i = 0; i < cases; ++i) {
    std::mt19937 generator = CaseGenerator("kelmdb", i);
    const bool damage_index = i % 3 != 0;
    FuzzBytes bytes = damage_index ? Mutate(ndx_[3], generator, NdxHints(ndx_[3]))
                                   : Mutate(dbf_, generator, DbfHints(dbf_));
    WriteBytes(Host("PEOPLE.DBF"), damage_index ? dbf_ : bytes);
    WriteBytes(Host("BYBOTH.NDX"), damage_index ? bytes : ndx_[3]);
    BoundedRun run = RunBounded({KELMDB_BIN, "check", "BYBOTH.NDX", "PEOPLE.DBF"}, drive_c_.path(), 20);
    bool clean = !run.timed_out && !run.signalled && !HasCrashReport(run.err) && run.status >= 0 &&
                 run.status <= 2;
    if (!clean) {
      ADD_FAILURE() << "case " << i << ": status " << run.status << "\n" << run.err.substr(0, 2000)
                    << "\n" << (damage_index ? "index " : "data ") << KeepFailingInput("kelmdb", i, bytes);
      break;
    }
  }
}

// An application that reaches the files through the database built-ins:
// structure into arrays, walks, seeks, field texts and numbers, sums over
// ranges, changes, an append, a deletion and a reindex.
constexpr const char* kDatabaseApp = R"(main go
number area, n, ok, i, count, x
string s
string names[20]
string types[20]
number widths[20]
number decs[20]
rule go
    let area = DBUSE("PEOPLE.DBF")
    and let n = DBUSEINDEX("BYBOTH.NDX")
    and let count = DBSTRUCT(names, types, widths, decs)
    and let ok = DBTOP()
    and let i = 0
    and call walk
    and let ok = DBBOTTOM()
    and let ok = DBPREV()
    and let n = DBSEEK("P07")
    and let s = DBFIELDSTR("NAME") + DBFIELDSTR("BORN") + DBFIELDSTR("OK") + $NAME
    and let x = DBFIELDVAL("AMOUNT") + #AMOUNT + DBSUM("AMOUNT", 1, 200) + DBAVERAGE("RATE", 1, 200)
    and let x = DBMAX("AMOUNT", 1, 200) + DBCOUNT("OK", 1, 200) + DBRECCOUNT() + DBFIELDCOUNT()
    and let ok = DBGOTO(3)
    and let ok = DBREPLACE("NAME", "ZZ NEW")
    and let ok = DBREPLACE("AMOUNT", 12.5)
    and let ok = DBAPPEND()
    and let ok = DBREPLACE("BORN", "20260229")
    and let ok = DBDELETE()
    and let ok = DBREINDEX(1)
    and let ok = DBCLOSEALL()
    and display done
end
rule walk
    repeat step
    or test 1
end
rule step
    test i < 200
    and let i = i + 1
    and let s = $NAME + DBFIELDSTR("BORN")
    and let x = #AMOUNT + DBFIELDVAL("RATE")
    and test DBNEXT()
end
screen done
    picture
        |done                                                                  |
    end
    output s at 5, 0 width 60
end
)";

// The database built-ins on damaged files in a whole headless run: every
// error message waits for a key, so the script is a row of Enters.
TEST_F(DbFuzzTest, ApplicationsRunOnDamagedFiles) {
  MakePeople();
  std::string errors;
  ASSERT_NE(CompileKelm(drive_c_, kDatabaseApp, &errors), "") << errors;
  std::string keys;
  for (int k = 0; k < 40; ++k) keys += "<Enter>";
  WriteFile(Host("keys"), keys);
  // On the sound files the application goes all the way.
  BoundedRun sound = RunBounded({KELM_BIN, "--keys=keys", "--screen=screen", "app.kvi"}, drive_c_.path(), 20);
  EXPECT_EQ(sound.status, 0) << sound.err;
  EXPECT_EQ(ScreenRow(ReadFile(Host("screen")), 0).substr(0, 4), "done");
  const int cases = FuzzIterations(150);
  for (int i = 0; i < cases; ++i) {
    std::mt19937 generator = CaseGenerator("db-app", i);
    const bool damage_index = i % 2 != 0;
    FuzzBytes bytes = damage_index ? Mutate(ndx_[3], generator, NdxHints(ndx_[3]))
                                   : Mutate(dbf_, generator, DbfHints(dbf_));
    // A header count far beyond the records makes the run grow the file to
    // match it (the size correction on opening): gigabytes, not a test.
    if (!damage_index && bytes.size() >= 8 && Le32(bytes, 4) > uint32_t(4 * kPeople))
      std::copy(dbf_.begin() + 4, dbf_.begin() + 8, bytes.begin() + 4);
    WriteBytes(Host("PEOPLE.DBF"), damage_index ? dbf_ : bytes);
    WriteBytes(Host("BYBOTH.NDX"), damage_index ? bytes : ndx_[3]);
    BoundedRun run = RunBounded({KELM_BIN, "--keys=keys", "--screen=screen", "app.kvi"}, drive_c_.path(), 20);
    bool clean = !run.timed_out && !run.signalled && !HasCrashReport(run.err) &&
                 (run.status == 0 || run.status == 1 || run.status == 3);
    if (!clean) {
      ADD_FAILURE() << "case " << i << ": status " << run.status << (run.timed_out ? " (hang)" : "")
                    << "\n" << run.err.substr(0, 2000) << "\n" << (damage_index ? "index " : "data ")
                    << KeepFailingInput("db-app", i, bytes);
      break;
    }
  }
}

// A data file whose header count (bytes 4-7) says 33,554,582 records while
// it holds 150: opening through the engine makes a file as long as its count
// says (5,894 bytes would become 1,275,074,310), but a check must leave its
// files as they were and end.
TEST_F(DbFuzzTest, CheckLeavesADataFileWithALargeCountAsItWas) {
  MakePeople();
  FuzzBytes bytes = dbf_;
  bytes[4] = 0x96;
  bytes[5] = 0x00;
  bytes[6] = 0x00;
  bytes[7] = 0x02;
  WriteBytes(Host("PEOPLE.DBF"), bytes);
  WriteBytes(Host("BYBOTH.NDX"), ndx_[3]);
  BoundedRun run = RunBounded({KELMDB_BIN, "check", "BYBOTH.NDX", "PEOPLE.DBF"}, drive_c_.path(), 20);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(std::filesystem::file_size(Host("PEOPLE.DBF")), bytes.size());
}

}  // namespace
}  // namespace kelm::test
