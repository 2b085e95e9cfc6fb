// The sharing soak: eight kelm writers append, change key fields, delete
// and recall records of one data file with three indexes open (a character
// key with many equal keys, a unique numeric key, a date key), beside a
// reader walking in index order; one writer is killed with SIGKILL at a
// random moment and started again. Each writer logs every operation it
// completed in a data file of its own, so the check afterwards knows what
// must be there. Bounded for CI; KELM_SOAK_SECONDS=N runs for N seconds.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/engine_recorder.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "e2e/system_e2e.h"
#include "platform/platform.h"
#include "support/field_spec.h"

namespace kelm::test {
namespace {

constexpr int kWriters = 8;
constexpr int kBoundedOps = 40;          // operations of each writer in the bounded form
constexpr const char* kIndexes[] = {"BYNAME.NDX", "BYUID.NDX", "BYDAY.NDX"};

// SOAK.DBF: UID N 8, NAME C 4, DAY D 8, WHO C 2, NOTE C 4 (UID's last four
// digits, so that a record mixed from two writes shows).
constexpr size_t kSoakHeader = 32 * 6 + 1, kSoakRecord = 1 + 8 + 4 + 8 + 2 + 4;
// LOGg.DBF of a writer's generation g: OP C 1, UID N 8, NAME C 4, DAY D 8;
// OP is written last, so a log record without it was not completed.
constexpr size_t kLogHeader = 32 * 5 + 1, kLogRecord = 1 + 1 + 8 + 4 + 8;

// A writer: operation i appends while it has no record and for i mod 5 of
// 0 or 1, changes NAME and DAY of one of its records for 2, deletes one for
// 3, recalls one for 4; then logs it. Stops after `limit` operations or when
// its folder holds STOP.
std::string Writer(int w, int generation, int limit) {
  const std::string uid_base = std::to_string((w * 10 + generation) * 100000);
  const std::string who = "W" + std::to_string(w);
  return "main go\n"
         "number r, s, lg, x1, x2, x3, i, n, j, uid, day, okay\nnumber mine[60000]\nstring name\n"
         "rule go\n"
         "  let s = DBUSE(\"D:\\\\SOAK\")\n"
         "  and let x1 = DBUSEINDEX(\"D:\\\\BYNAME\")\n  and let x2 = DBUSEINDEX(\"D:\\\\BYUID\")\n"
         "  and let x3 = DBUSEINDEX(\"D:\\\\BYDAY\")\n"
         "  and let lg = DBUSE(\"C:\\\\LOG" + std::to_string(generation) + "\")\n"
         "  and repeat work\nend\n"
         "rule work\n"
         "  test i < " + std::to_string(limit) + "\n  and test not FILEEXISTS(\"STOP\")\n"
         "  and let i = i + 1\n  and let r = DBSELECT(s)\n  and let okay = 0\n"
         "  and call one_op\n  and call log_op\nend\n"
         "rule one_op\n"
         "  test n = 0 or MOD(i, 5) < 2\n  and call do_append\n"
         "  or test MOD(i, 5) = 2\n  and call do_replace\n"
         "  or test MOD(i, 5) = 3\n  and call do_mark\n"
         "  or test MOD(i, 5) = 4\n  and call do_mark\n"
         "  or test true\nend\n"
         "rule do_append\n"
         "  let uid = " + uid_base + " + i\n"
         "  and let name = \"N\" + STR(MOD(i * 7, 5), 1, 0)\n"
         "  and let day = MKDATE(2026, 1, 1) + MOD(i * 13, 400)\n"
         "  and test DBAPPEND()\n  and test DBREPLACE(\"UID\", uid)\n  and test DBREPLACE(\"NAME\", name)\n"
         "  and test DBREPLACE(\"DAY\", day)\n  and test DBREPLACE(\"WHO\", \"" + who + "\")\n"
         "  and test DBREPLACE(\"NOTE\", STR(MOD(uid, 10000), 4, 0))\n"
         "  and let mine[n] = DBRECNO()\n  and let n = n + 1\n  and let okay = 1\nend\n"
         "rule do_replace\n"
         "  let j = MOD(i * 3, n)\n  and test DBGOTO(mine[j])\n"
         "  and let name = \"N\" + STR(MOD(i, 5), 1, 0)\n"
         "  and let day = MKDATE(2026, 1, 1) + MOD(i * 29, 400)\n"
         "  and test DBREPLACE(\"NAME\", name)\n  and test DBREPLACE(\"DAY\", day)\n"
         "  and let uid = #UID\n  and let okay = 2\nend\n"
         "rule do_mark\n"
         "  let j = MOD(i * 11, n)\n  and test DBGOTO(mine[j])\n  and let uid = #UID\n"
         "  and test MOD(i, 5) = 3\n  and test DBDELETE()\n  and let okay = 3\n"
         "  or test MOD(i, 5) = 4\n  and test DBRECALL()\n  and let okay = 4\nend\n"
         "rule log_op\n"
         "  test okay = 0\n"
         "  or let r = DBSELECT(lg)\n  and test DBAPPEND()\n  and let r = DBREPLACE(\"UID\", uid)\n"
         "  and let r = DBREPLACE(\"NAME\", name)\n  and let r = DBREPLACE(\"DAY\", day)\n"
         "  and let r = DBREPLACE(\"OP\", STR(okay, 1, 0))\n"
         "  or test true\nend\n";
}

// Walks SOAK in NAME order until its folder holds STOP (at least `passes`
// times); shows the passes and the records seen out of order.
std::string Reader(int passes) {
  return "main go\nnumber r, s, x1, x2, x3, done, bad\nstring last\n"
         "rule go\n  let s = DBUSE(\"D:\\\\SOAK\")\n"
         "  and let x1 = DBUSEINDEX(\"D:\\\\BYNAME\")\n  and let x2 = DBUSEINDEX(\"D:\\\\BYUID\")\n"
         "  and let x3 = DBUSEINDEX(\"D:\\\\BYDAY\")\n  and let r = DBSETINDEX(x1)\n"
         "  and repeat pass\n  or display show\nend\n"
         "rule pass\n"
         "  test done < " + std::to_string(passes) + " or not FILEEXISTS(\"STOP\")\n"
         "  and let done = done + 1\n  and let last = \"\"\n  and let r = DBTOP()\n  and call walk\nend\n"
         "rule walk\n  repeat step\n  or test true\nend\n"
         "rule step\n  test DBRECNO() > 0\n  and call in_order\n  and let last = $NAME\n  and test DBNEXT()\nend\n"
         "rule in_order\n  test $NAME >= last\n  or let bad = bad + 1\nend\n"
         "screen show\n  picture\n    |          |\n    |          |\n  end\n"
         "  output done at 0, 0 width 10\n  output bad at 0, 1 width 10\nend\n";
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

struct Record {
  bool deleted = false;
  long uid = 0;
  std::string name, day, who, note;
};

struct Expected {
  std::string name, day;
  bool deleted = false;
};

// Creates SOAK.DBF and its indexes through the engine; the unique index
// takes the record number for a record whose UID is not yet filled in.
void MakeSoak(const TempDir& shared) {
  ASSERT_EQ(MapDriveC(shared.path()), "");
  FailOnEngineReports();
  (void)db::DbEngineInit(10, 10, 12, 1000);   // started once a process: later calls refuse
  const db::FieldSpec fields[] = {Spec("UID", 'N', 8), Spec("NAME", 'C', 4), Spec("DAY", 'D', 8),
                                  Spec("WHO", 'C', 2), Spec("NOTE", 'C', 4)};
  ASSERT_EQ(db::DbfCreate("SOAK", 5, fields, false), 0);
  ASSERT_GE(db::DbfOpen("SOAK"), 0);
  EXPECT_GE(db::NdxCreate("BYNAME", "NAME", false, false), 0);
  EXPECT_GE(db::NdxCreate("BYUID", "IIF(UID = 0, 0 - RECNO(), UID)", true, false), 0);
  EXPECT_GE(db::NdxCreate("BYDAY", "DAY", false, false), 0);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  db::SetEngineHost(nullptr);
  std::string error;
  platform::ConfigureDos(platform::HostOptions{}, &error);
}

void MakeLog(const TempDir& home, int generation) {
  ASSERT_EQ(MapDriveC(home.path()), "");
  const db::FieldSpec fields[] = {Spec("OP", 'C', 1), Spec("UID", 'N', 8), Spec("NAME", 'C', 4),
                                  Spec("DAY", 'D', 8)};
  ASSERT_EQ(db::DbfCreate(("LOG" + std::to_string(generation)).c_str(), 4, fields, false), 0);
  std::string error;
  platform::ConfigureDos(platform::HostOptions{}, &error);
}

// Records of a data file of fixed layout, whole only when its length, end
// byte and header count agree.
std::vector<std::string> Records(const std::string& path, size_t header, size_t length, bool* whole) {
  const std::string bytes = ReadFile(path);
  std::vector<std::string> records;
  if (bytes.size() < header + 1) {
    *whole = false;
    return records;
  }
  const size_t count = (bytes.size() - header - 1) / length;
  const size_t stored = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16;
  *whole = bytes.size() == header + count * length + 1 && bytes.back() == '\x1A' && stored == count;
  for (size_t r = 0; r < count; ++r) records.push_back(bytes.substr(header + r * length, length));
  return records;
}

std::string CheckIndex(const TempDir& shared, const char* index) {
  ProcessResult check = RunProgram({KELMDB_BIN, "check", shared.File(index), shared.File("SOAK.DBF")});
  return check.status == 0 ? "" : check.out + check.err;
}

// Rebuilds the indexes in this process, as `kelmdb` or DBREINDEX would after
// a crash.
void Reindex(const TempDir& shared) {
  ASSERT_EQ(MapDriveC(shared.path()), "");
  FailOnEngineReports();
  ASSERT_GE(db::DbfOpen("SOAK"), 0);
  for (const char* index : kIndexes) ASSERT_GE(db::NdxOpen(index), 0);
  EXPECT_EQ(db::NdxRebuild(-1), 0);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  db::SetEngineHost(nullptr);
  std::string error;
  platform::ConfigureDos(platform::HostOptions{}, &error);
}

// The lines of text, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The key of record n as Perl's XBase shows it for index i. A record the
// killed writer left half made may lack its UID (the key is then minus its
// number) or its date (kept as 1e100, after every date).
std::string PeerKey(const std::string& record, int32_t n, int i) {
  if (i == 0) return Trimmed(record.substr(9, 4));
  if (i == 2) return Trimmed(record.substr(13, 8)).empty() ? "1e+100" : record.substr(13, 8);
  char text[32];
  const long uid = std::atol(record.substr(1, 8).c_str());
  std::snprintf(text, sizeof text, "%.10g", uid == 0 ? -double(n) : double(uid));
  return text;
}

// Perl's XBase, a reader of its own, walks each index in the order kelm's
// engine does, with each record's own key, and finds every record of a few
// keys by seeking. Faults found; a skip when perl or its XBase is missing.
int PeerFaults(const TempDir& shared, const std::vector<std::string>& records) {
  const std::string perl = "/usr/bin/perl", script = std::string(KELM_SOURCE_DIR) + "/tests/peers/xbase.pl";
  if (!FileExists(perl) || RunProgram({perl, "-MXBase", "-e", "1"}).status != 0) {
    std::printf("soak: Perl's XBase is missing (scripts/install-deps.sh): its walks and seeks are left out\n");
    return 0;
  }
  int faults = 0;
  EXPECT_EQ(MapDriveC(shared.path()), "");
  FailOnEngineReports();
  EXPECT_GE(db::DbfOpen("SOAK"), 0);
  for (int i = 0; i < 3; ++i) {
    const int16_t n = db::NdxOpen(kIndexes[i]);
    EXPECT_GE(n, 0) << kIndexes[i];
    std::vector<int32_t> walk;
    if (db::NdxTop(n) == 0) {
      do {
        walk.push_back(db::NdxCurrentRecord(n));
      } while (db::NdxSkip(n, 1) == 1);
    }
    std::vector<std::string> argv = {perl, script, "walk", shared.File("SOAK.DBF"), shared.File(kIndexes[i])};
    if (i == 2) argv.push_back("--julian");
    ProcessResult walked = RunProgram(argv);
    std::vector<int32_t> peer;
    std::map<std::string, std::vector<int32_t>> by_key;
    for (const std::string& line : Lines(walked.out)) {
      const size_t tab = line.find('\t');
      const int32_t record = tab == std::string::npos ? 0 : std::atoi(line.c_str() + tab + 1);
      peer.push_back(record);
      if (record < 1 || size_t(record) > records.size() ||
          line.substr(0, tab) != PeerKey(records[size_t(record - 1)], record, i)) {
        ++faults;
        ADD_FAILURE() << kIndexes[i] << ": Perl's XBase shows '" << line << "'";
      }
      by_key[line.substr(0, tab)].push_back(record);
    }
    if (walked.status != 0 || peer != walk) {
      ++faults;
      ADD_FAILURE() << kIndexes[i] << ": Perl's XBase walks " << peer.size() << " entries, kelm " << walk.size()
                    << walked.err;
    }
    // A few keys, from the first, middle and last entries.
    for (size_t at : {size_t(0), by_key.size() / 2, by_key.size() - 1}) {
      if (by_key.empty()) break;
      auto key = std::next(by_key.begin(), long(at));
      std::vector<std::string> seek = {perl, script, "seek", shared.File("SOAK.DBF"), shared.File(kIndexes[i]),
                                       key->first};
      if (i == 2) seek.push_back("--julian");
      std::vector<int32_t> found;
      for (const std::string& line : Lines(RunProgram(seek).out)) found.push_back(std::atoi(line.c_str()));
      std::vector<int32_t> expected = key->second;
      std::sort(found.begin(), found.end());
      std::sort(expected.begin(), expected.end());
      if (found != expected) {
        ++faults;
        ADD_FAILURE() << kIndexes[i] << ": Perl's XBase seeks '" << key->first << "' and finds " << found.size()
                      << " of " << expected.size() << " records";
      }
    }
  }
  EXPECT_EQ(db::DbfCloseAll(), 0);
  db::SetEngineHost(nullptr);
  std::string error;
  platform::ConfigureDos(platform::HostOptions{}, &error);
  return faults;
}

TEST(DbSoakE2e, SharedWritersKilledAndRestartedLoseNothing) {
  const char* seconds_text = std::getenv("KELM_SOAK_SECONDS");
  const int seconds = seconds_text == nullptr ? 0 : std::atoi(seconds_text);
  const int limit = seconds > 0 ? 100000000 : kBoundedOps;
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  TempDir shared;
  const std::string drive = "--drive=D:" + shared.path();
  MakeSoak(shared);
  std::vector<std::unique_ptr<TempDir>> homes;   // writers 0-7, the reader, writer 0 again
  for (int h = 0; h < kWriters + 2; ++h) homes.push_back(std::make_unique<TempDir>());
  TempDir& restarted_home = *homes[kWriters + 1];
  for (int w = 0; w < kWriters; ++w) MakeLog(*homes[size_t(w)], 0);
  MakeLog(restarted_home, 1);

  std::vector<std::string> images;
  std::string errors;
  for (int w = 0; w < kWriters; ++w) {
    // Writer 0 works until it is killed, however slowly the test itself runs.
    images.push_back(CompileKelm(*homes[size_t(w)], Writer(w, 0, w == 0 ? 100000000 : limit), &errors));
    ASSERT_FALSE(images.back().empty()) << errors;
  }
  const std::string restarted_image = CompileKelm(restarted_home, Writer(0, 1, limit), &errors);
  ASSERT_FALSE(restarted_image.empty()) << errors;
  const std::string reader_image = CompileKelm(*homes[kWriters], Reader(2), &errors);
  ASSERT_FALSE(reader_image.empty()) << errors;

  const unsigned guard = unsigned(seconds) + 300;
  std::vector<std::unique_ptr<BackgroundKelm>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<BackgroundKelm>(*homes[size_t(w)], images[size_t(w)], "",
                                                       std::vector<std::string>{drive}, guard));
  }
  BackgroundKelm reader(*homes[kWriters], reader_image, "<Enter>", {drive}, guard);

  // Writer 0 is killed once it has logged a random number of operations.
  const int kill_after = std::uniform_int_distribution<int>(3, seconds > 0 ? 400 : kBoundedOps / 2)(random);
  bool whole = true;
  for (int tries = 0; tries < 60000; ++tries) {
    if (Records(homes[0]->File("LOG0.DBF"), kLogHeader, kLogRecord, &whole).size() >= size_t(kill_after)) break;
    platform::WaitRealTime(2);
  }
  kill(writers[0]->pid(), SIGKILL);
  KelmRun killed = writers[0]->Finish();
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  BackgroundKelm again(restarted_home, restarted_image, "", {drive}, guard);

  if (seconds > 0) {
    platform::WaitRealTime(uint32_t(seconds) * 1000);
    for (auto& home : homes) WriteFile(home->File("STOP"), "");
  }
  int processes = kWriters + 2;
  for (int w = 1; w < kWriters; ++w) {
    KelmRun run = writers[size_t(w)]->Finish();
    EXPECT_EQ(run.status, 0) << "writer " << w << ": " << run.err << run.screen;
  }
  KelmRun run = again.Finish();
  EXPECT_EQ(run.status, 0) << "restarted writer: " << run.err << run.screen;
  WriteFile(homes[kWriters]->File("STOP"), "");
  KelmRun read = reader.Finish();
  EXPECT_EQ(read.status, 0) << read.err << read.screen;
  EXPECT_EQ(Cell(read.screen, 1), "0") << "records out of index order";

  // What the logs acknowledge, in order, per UID.
  std::map<long, Expected> expected;
  std::map<long, int> log_of;   // UID -> 0 a writer that ran to its end, 1 the killed run
  long operations = 0;
  auto replay = [&](const std::string& path, int killed_log) {
    bool log_whole = true;
    std::vector<std::string> log = Records(path, kLogHeader, kLogRecord, &log_whole);
    for (const std::string& entry : log) {
      const char op = entry[1];
      if (op == ' ') continue;   // not completed
      ++operations;
      const long uid = std::atol(entry.substr(2, 8).c_str());
      Expected& state = expected[uid];
      log_of[uid] = killed_log;
      if (op == '1' || op == '2') {
        state.name = Trimmed(entry.substr(10, 4));
        state.day = entry.substr(14, 8);
      }
      if (op == '3') state.deleted = true;
      if (op == '4') state.deleted = false;
    }
  };
  replay(homes[0]->File("LOG0.DBF"), 1);
  for (int w = 1; w < kWriters; ++w) replay(homes[size_t(w)]->File("LOG0.DBF"), 0);
  replay(restarted_home.File("LOG1.DBF"), 0);

  std::vector<std::string> records = Records(shared.File("SOAK.DBF"), kSoakHeader, kSoakRecord, &whole);
  EXPECT_TRUE(whole) << "the header count or the end of SOAK.DBF is wrong";
  int faults = 0, residue = 0;
  std::map<long, Record> found;
  for (size_t r = 0; r < records.size(); ++r) {
    const std::string& bytes = records[r];
    Record record{bytes[0] == '*', std::atol(bytes.substr(1, 8).c_str()), Trimmed(bytes.substr(9, 4)),
                  bytes.substr(13, 8), bytes.substr(21, 2), bytes.substr(23, 4)};
    const long writer = record.uid / 1000000;
    char note[8];
    std::snprintf(note, sizeof note, "%4ld", record.uid % 10000);
    const bool sound = record.uid > 0 && record.who == "W" + std::to_string(writer) && record.note == note &&
                       record.name.size() == 2 && record.name[0] == 'N' && record.day.substr(0, 2) == "20";
    if (!sound || !expected.count(record.uid)) {
      // Only the killed run may leave one record it had not finished.
      if (++residue > 1) {
        ++faults;
        ADD_FAILURE() << "record " << r + 1 << " torn or not acknowledged: '" << bytes << "'";
      }
      continue;
    }
    if (!found.emplace(record.uid, record).second) {
      ++faults;
      ADD_FAILURE() << "UID " << record.uid << " twice";
    }
  }
  int mismatches = 0;
  for (const auto& [uid, state] : expected) {
    auto at = found.find(uid);
    if (at == found.end()) {
      ++faults;
      ADD_FAILURE() << "acknowledged UID " << uid << " is missing";
      continue;
    }
    const Record& record = at->second;
    if (record.name == state.name && record.day == state.day && record.deleted == state.deleted) continue;
    // The killed run's last operation may have changed a record unlogged.
    if (log_of[uid] == 1 && ++mismatches == 1) continue;
    ++faults;
    ADD_FAILURE() << "UID " << uid << " is '" << record.name << " " << record.day << " " << record.deleted
                  << "', acknowledged '" << state.name << " " << state.day << " " << state.deleted << "'";
  }

  // A kill in the middle of an operation may leave its one record with a
  // stale entry beside its own, or an appended one without its entry yet;
  // the trees themselves stay sound (the reader's walk passed the stale
  // entries in order). A rebuild drops what was left.
  bool repaired = false;
  std::set<std::string> records_named;
  for (const char* index : kIndexes) {
    const std::string check = CheckIndex(shared, index);
    if (check.empty()) continue;
    std::string other;
    if (!OnlyInFlightFaults(check, &records_named, &other)) {
      ++faults;
      ADD_FAILURE() << index << ": " << other << check;
    }
    repaired = true;
  }
  if (records_named.size() > 1) {
    ++faults;
    ADD_FAILURE() << records_named.size() << " records left with stale or missing entries by one kill";
  }
  if (repaired) Reindex(shared);
  for (const char* index : kIndexes) {
    const std::string check = CheckIndex(shared, index);
    if (!check.empty()) {
      ++faults;
      ADD_FAILURE() << index << " after the rebuild: " << check;
    }
  }
  faults += PeerFaults(shared, records);
  std::printf("soak: %ld operations, %d processes, 1 kill, %zu records%s, faults found: %d\n", operations,
              processes, records.size(), repaired ? ", interrupted operation repaired by a rebuild" : "",
              faults);
}

}  // namespace
}  // namespace kelm::test
