// Files that outlive a kill: kelm processes building, rebuilding and packing
// are killed with SIGKILL at random moments over several runs; afterwards
// every record is in the data file exactly once, each index is the old one
// or the new one whole (the tree checker passes it), nothing is left beside
// them, and the next run opens them. Also a process that holds an index open
// while another replaces it by a rebuild follows it to the new file.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_recorder.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "db/ndx_check.h"
#include "e2e/system_e2e.h"
#include "platform/platform.h"
#include "support/field_spec.h"

namespace kelm::test {
namespace {

constexpr int kRecords = 30000;
constexpr int kPackRecords = 200000;
constexpr int kKills = 5;

// DATA.DBF: NAME C10, SEQ N8; record i holds SEQ i, a name with repeats,
// and every third one is marked deleted.
std::string DataFile(int records) {
  auto le = [](uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s.push_back(char(v >> (8 * i)));
    return s;
  };
  std::string header = std::string(1, '\x03') + "\x7e\x0c\x18" + le(uint32_t(records), 4) + le(97, 2) +
                       le(19, 2) + std::string(20, '\0');
  auto field = [](const char* name, char type, int width) {
    std::string d(32, '\0');
    std::memcpy(&d[0], name, std::strlen(name));
    d[11] = type;
    d[16] = char(width);
    return d;
  };
  std::string file = header + field("NAME", 'C', 10) + field("SEQ", 'N', 8) + "\x0D";
  char record[20];
  for (int i = 1; i <= records; ++i) {
    std::snprintf(record, sizeof(record), "%cN%08d %8d", i % 3 == 0 ? '*' : ' ', (i * 7919) % 5000, i);
    file.append(record, 19);
  }
  return file + "\x1A";
}

// The SEQ of every live (and of every deleted) record, in file order.
void Sequences(const std::string& file, std::vector<int>* live, std::vector<int>* deleted) {
  for (size_t at = 97; at + 19 <= file.size(); at += 19) {
    int seq = std::stoi(file.substr(at + 11, 8));
    (file[at] == '*' ? deleted : live)->push_back(seq);
  }
}

size_t Le32Count(const std::string& file) {
  return size_t(uint8_t(file[4])) | size_t(uint8_t(file[5])) << 8 | size_t(uint8_t(file[6])) << 16 |
         size_t(uint8_t(file[7])) << 24;
}

// Host files of the folder other than those named.
std::vector<std::string> OtherFiles(const TempDir& dir, std::vector<std::string> expected) {
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
  }
  return others;
}

// kelmdb check's verdict on an index of a data file, with the number of keys.
std::string Checked(const TempDir& dir, const char* index, const char* data_file = "DATA.DBF") {
  ProcessResult check = RunProgram({KELMDB_BIN, "check", dir.File(index), dir.File(data_file)});
  return "status " + std::to_string(check.status) + "\n" + check.out + check.err;
}

// Each kill in the middle of a record's key change leaves one stale entry
// of that record, so a record two kills met holds two ("record R: 3
// entries"). The verdict with such lines put as one kill's ("2 entries"),
// for OnlyInFlightFaults; *stale counts the stale entries of every record.
std::string OneEntryPerKill(const std::string& verdict, size_t* stale) {
  std::string single;
  for (size_t at = 0; at < verdict.size();) {
    const size_t end = std::min(verdict.find('\n', at), verdict.size());
    std::string line = verdict.substr(at, end - at);
    at = end + 1;
    const size_t entries = line.find(" entries");
    const size_t colon = line.rfind(": ", entries);
    if (line.rfind("record ", 0) == 0 && entries != std::string::npos && colon != std::string::npos) {
      const long held = std::atol(line.c_str() + colon + 2);
      if (held >= 2) {
        *stale += size_t(held - 1);
        line = line.substr(0, colon) + ": 2 entries";
      }
    }
    single += line + "\n";
  }
  return single;
}

class DbCrashE2e : public ::testing::Test {
 protected:
  std::string Drive() const { return "--drive=D:" + data.path(); }
  std::string Compile(const std::string& source) {
    std::string errors;
    std::string image = CompileKelm(work, source, &errors);
    EXPECT_FALSE(image.empty()) << errors;
    return image;
  }
  // Starts image and kills it after a random pause of up to most_us.
  void RunAndKill(const std::string& image, int64_t most_us) {
    BackgroundKelm run(work, image, "", {Drive()});
    std::this_thread::sleep_for(std::chrono::microseconds(int64_t(rng() % uint64_t(std::max<int64_t>(most_us, 1)))));
    kill(run.pid(), SIGKILL);
    run.Finish();
  }
  // Microseconds a whole run of image takes.
  int64_t Duration(const std::string& image) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunKelm(work, image, "", {Drive()}).status, 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  }
  // A run that opens the files again and seeks; the screen's first rows.
  std::string Reopen(bool with_index) {
    std::string lines = "  let a = DBUSE(\"D:\\\\DATA\")\n";
    if (with_index) lines += "  and let ix = DBUSEINDEX(\"D:\\\\NAMES\")\n  and let found = DBSEEK(\"N00000010\")\n";
    KelmRun run = CompileAndRun(work, App("number a, ix, found", lines, {"a", with_index ? "found" : "a",
                                                                              "DBRECCOUNT()"}),
                                "<Enter>", {Drive()});
    EXPECT_EQ(run.status, 0) << run.err;
    return Cell(run.screen, 0) + "," + Cell(run.screen, 1) + "," + Cell(run.screen, 2);
  }

  TempDir data;   // drive D
  TempDir work;   // drive C and the images
  std::minstd_rand rng{uint32_t(getpid())};
};

TEST_F(DbCrashE2e, KilledBuildsAndRebuildsLeaveTheOldIndexOrTheNewWhole) {
  WriteFile(data.File("DATA.DBF"), DataFile(kRecords));
  // Builds the index once, then rebuilds it for ever.
  std::string image = Compile(
      "main go\nnumber a, ix, r\n"
      "rule go\n  let a = DBUSE(\"D:\\\\DATA\")\n  and let ix = DBINDEX(\"D:\\\\NAMES\", \"NAME+STR(SEQ,8,0)\")\n"
      "  and repeat again\nend\n"
      "rule again\n  let r = DBREINDEX(0)\nend\n");
  ASSERT_FALSE(image.empty());
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(kill);
    if (kill % 2 == 0) std::filesystem::remove(data.File("NAMES.NDX"));   // the first build killed too
    RunAndKill(image, 400000);
    // A kill between naming the new file and renaming it leaves its hidden
    // name (not a DOS name); the next rebuild removes it.
    std::vector<std::string> others = OtherFiles(data, {"DATA.DBF", "NAMES.NDX", "NAMES.NDX.kelm-new"});
    EXPECT_TRUE(others.empty()) << others.front();
    if (FileExists(data.File("NAMES.NDX"))) {
      std::string verdict = Checked(data, "NAMES.NDX");
      EXPECT_NE(verdict.find("status 0"), std::string::npos) << verdict;
      EXPECT_NE(verdict.find(std::to_string(kRecords) + " keys"), std::string::npos) << verdict;
    }
  }
  if (!FileExists(data.File("NAMES.NDX"))) RunAndKill(image, 800000);
  ASSERT_TRUE(FileExists(data.File("NAMES.NDX")));
  EXPECT_EQ(Reopen(true), "1,2," + std::to_string(kRecords));   // a partial match of the key
}

TEST_F(DbCrashE2e, KilledPacksLeaveEveryRecordOnce) {
  std::string image = Compile(
      "main go\nnumber a, ix, r\n"
      "rule go\n  let a = DBUSE(\"D:\\\\DATA\")\n  and let ix = DBUSEINDEX(\"D:\\\\NAMES\")\n"
      "  and let r = DBPACK()\nend\n");
  std::string build = Compile(
      "main go\nnumber a, ix\n"
      "rule go\n  let a = DBUSE(\"D:\\\\DATA\")\n  and let ix = DBINDEX(\"D:\\\\NAMES\", \"NAME\")\nend\n");
  ASSERT_FALSE(image.empty());
  ASSERT_FALSE(build.empty());
  const std::string before = DataFile(kPackRecords);
  size_t last_count = 0;
  std::vector<int> live, deleted;
  Sequences(before, &live, &deleted);
  // Kills land anywhere in a run as long as a whole one.
  WriteFile(data.File("DATA.DBF"), before);
  ASSERT_EQ(RunKelm(work, build, "", {Drive()}).status, 0);
  const int64_t whole_run = Duration(image);
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(kill);
    WriteFile(data.File("DATA.DBF"), before);
    ASSERT_EQ(RunKelm(work, build, "", {Drive()}).status, 0);
    RunAndKill(image, whole_run);
    std::string after = ReadFile(data.File("DATA.DBF"));
    std::vector<int> now_live, now_deleted;
    Sequences(after, &now_live, &now_deleted);
    // As before, or packed: every live record once, in order.
    EXPECT_EQ(now_live, live);
    EXPECT_TRUE(now_deleted.empty() || now_deleted == deleted) << now_deleted.size();
    EXPECT_EQ(after.size(), 97 + 19 * (now_live.size() + now_deleted.size()) + 1);
    EXPECT_EQ(Le32Count(after), now_live.size() + now_deleted.size());
    last_count = now_live.size() + now_deleted.size();
    std::vector<std::string> others = OtherFiles(data, {"DATA.DBF", "NAMES.NDX", "DATA.DBF.kelm-new",
                                                        "NAMES.NDX.kelm-new"});
    EXPECT_TRUE(others.empty()) << others.front();
    // The index is the old one or the new, for the file as it is now; a
    // kill after the pack and before the rebuild leaves the old index over
    // the packed file, which the checker reports and a reindex mends.
    std::string verdict = Checked(data, "NAMES.NDX");
    if (now_deleted.empty() && verdict.find("status 0") == std::string::npos) {
      EXPECT_EQ(RunKelm(work, build, "", {Drive()}).status, 0);
      verdict = Checked(data, "NAMES.NDX");
    }
    EXPECT_NE(verdict.find("status 0"), std::string::npos) << verdict;
  }
  EXPECT_EQ(Reopen(false), "1,1," + std::to_string(last_count));
}

TEST_F(DbCrashE2e, KillsDuringIndexChangesLeaveEveryTreeSound) {
  // KEYS.DBF (NAME C60, SEQ N8) with long keys, so that blocks hold 5 to 7
  // entries and changes split blocks up to new roots all the time.
  constexpr const char* kIndexes[] = {"BYNAME.NDX", "BYMIX.NDX", "BYSEQ.NDX"};
  KelmRun made = CompileAndRun(
      work,
      "main go\nnumber a, x, widths[2], decs[2]\nstring names[2], types[2]\n"
      "rule go\n  let names[0] = \"NAME\"\n  and let types[0] = \"C\"\n  and let widths[0] = 60\n"
      "  and let names[1] = \"SEQ\"\n  and let types[1] = \"N\"\n  and let widths[1] = 8\n"
      "  and let x = DBCREATE(\"D:\\\\KEYS\", 2, names, types, widths, decs)\n"
      "  and let a = DBUSE(\"D:\\\\KEYS\")\n  and let x = DBINDEX(\"D:\\\\BYNAME\", \"NAME\")\n"
      "  and let x = DBINDEX(\"D:\\\\BYMIX\", \"SUBSTR(NAME, 4, 4) + NAME\")\n"
      "  and let x = DBINDEX(\"D:\\\\BYSEQ\", \"SEQ\")\nend\n",
      "", {Drive()});
  ASSERT_EQ(made.status, 0) << made.err << made.screen;
  // Appends and renames records for ever: each write moves keys in all three indexes.
  const std::string image = Compile(
      "main go\nnumber a, x1, x2, x3, i, n, r\n"
      "rule go\n  let a = DBUSE(\"D:\\\\KEYS\")\n  and let x1 = DBUSEINDEX(\"D:\\\\BYNAME\")\n"
      "  and let x2 = DBUSEINDEX(\"D:\\\\BYMIX\")\n  and let x3 = DBUSEINDEX(\"D:\\\\BYSEQ\")\n"
      "  and let n = DBRECCOUNT()\n  and let i = n * 7\n  and repeat work\nend\n"
      "rule work\n  let i = i + 1\n  and call one\n  or test true\nend\n"
      "rule one\n"
      "  test n < 30 or MOD(i, 3) = 0\n  and test DBAPPEND()\n  and let n = n + 1\n"
      "  and let #SEQ = MOD(i * 7919, 1000)\n  and let $NAME = \"K\" + STR(MOD(i * 104729, 100000), 6, 0)\n"
      "  or test DBGOTO(MOD(i * 31, n) + 1)\n  and let $NAME = \"R\" + STR(MOD(i * 15485863, 100000), 6, 0)\n"
      "  and let #SEQ = MOD(i * 13, 1000)\nend\n");
  ASSERT_FALSE(image.empty());
  constexpr int kRuns = 12;
  std::set<std::string> left;   // records the kills left with a stale or missing entry
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    RunAndKill(image, 250000);
    std::set<std::string> named;
    for (const char* index : kIndexes) {
      std::string other;
      const std::string verdict = Checked(data, index, "KEYS.DBF");
      size_t stale = 0;
      EXPECT_TRUE(OnlyInFlightFaults(OneEntryPerKill(verdict, &stale), &named, &other))
          << index << ":\n" << other << verdict;
      EXPECT_LE(stale, size_t(run + 1)) << index << ": more stale entries than kills\n" << verdict;
    }
    // Each kill leaves at most the one record it was writing.
    for (const std::string& record : named) left.insert(record);
    EXPECT_LE(left.size(), size_t(run + 1)) << "records left: " << left.size();
  }
  // Readers pass the stale entries: the walk stays in key order and meets
  // every record that has its entry once.
  const std::string walker = Compile(
      "main go\nnumber a, x, r, seen, bad\nstring last\n"
      "rule go\n  let a = DBUSE(\"D:\\\\KEYS\")\n  and let x = DBUSEINDEX(\"D:\\\\BYNAME\")\n"
      "  and let r = DBTOP()\n  and repeat step\n  or display show\nend\n"
      "rule step\n  test DBRECNO() > 0\n  and let seen = seen + 1\n  and call in_order\n"
      "  and let last = $NAME\n  and test DBNEXT()\nend\n"
      "rule in_order\n  test $NAME >= last\n  or let bad = bad + 1\nend\n"
      "screen show\n  picture\n    |          |\n    |          |\n    |          |\n  end\n"
      "  output seen at 0, 0 width 10\n  output bad at 0, 1 width 10\n  output DBRECCOUNT() at 0, 2 width 10\nend\n");
  ASSERT_FALSE(walker.empty());
  KelmRun walk = RunKelm(work, walker, "<Enter>", {Drive()});
  ASSERT_EQ(walk.status, 0) << walk.err << walk.screen;
  EXPECT_EQ(Cell(walk.screen, 1), "0") << "records out of key order";
  const long seen = std::atol(Cell(walk.screen, 0).c_str()), count = std::atol(Cell(walk.screen, 2).c_str());
  EXPECT_LE(seen, count);
  EXPECT_GE(seen + long(left.size()), count);
  std::printf("index kills: %d runs, %ld records, %zu left with a stale or missing entry\n", kRuns, count,
              left.size());
}

TEST_F(DbCrashE2e, AnIndexHeldOpenFollowsItsRebuildByAnotherProgram) {
  WriteFile(data.File("DATA.DBF"), DataFile(200));
  // This process holds DATA and NAMES open on drive D as another user would.
  platform::HostOptions options;
  options.drives.push_back({'D', data.path()});
  std::string error;
  ASSERT_TRUE(platform::ConfigureDos(options, &error)) << error;
  FailOnEngineReports();
  (void)db::DbEngineInit(10, 10, 12, 1000);   // started once a process: later calls refuse
  ASSERT_GE(db::DbfOpen("D:DATA"), 0);
  int16_t n = db::NdxCreate("D:NAMES", "NAME", false, false);
  ASSERT_GE(n, 0);
  ASSERT_EQ(db::DbfSeek("N00002919"), 0);   // record 1
  EXPECT_EQ(db::DbfUnlock(-1), 0);
  // Another program appends with the index open and rebuilds it.
  KelmRun other = CompileAndRun(
      work,
      "main go\nnumber a, ix, r, i\n"
      "rule go\n  let a = DBUSE(\"D:\\\\DATA\")\n  and let ix = DBUSEINDEX(\"D:\\\\NAMES\")\n"
      "  and repeat add\n  or let r = DBREINDEX(0)\n  and let r = DBCLOSEALL()\nend\n"
      "rule add\n  test i < 50\n  and let i = i + 1\n  and let r = DBAPPEND()\n"
      "  and let $NAME = \"Z\" + STR(i, 3, 0)\nend\n",
      "", {Drive()});
  ASSERT_EQ(other.status, 0) << other.err;
  // This process's appends reach the new file; its old one has no name.
  ASSERT_EQ(db::DbfSeek("Z  7"), 0);
  for (int i = 1; i <= 30; ++i) {
    std::memset(db::DbfRecordBuffer(), ' ', size_t(db::DbfRecordLength()));
    std::string name = "Y" + std::to_string(i);
    EXPECT_EQ(db::DbfFieldPut(db::DbfFieldFind("NAME"), name.c_str()), 0);
    ASSERT_EQ(db::DbfWrite(0), 0);
  }
  ASSERT_EQ(db::DbfSeek("Y7"), 0);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  db::SetEngineHost(nullptr);
  platform::ConfigureDos(platform::HostOptions{}, &error);
  std::string verdict = Checked(data, "NAMES.NDX");
  EXPECT_NE(verdict.find("status 0"), std::string::npos) << verdict;
  EXPECT_NE(verdict.find("280 keys"), std::string::npos) << verdict;
}

TEST_F(DbCrashE2e, AnOpenDataFileFollowsItsPackByAnotherProgram) {
  WriteFile(data.File("DATA.DBF"), DataFile(30));   // records 3, 6, ... deleted
  platform::HostOptions options;
  options.drives.push_back({'D', data.path()});
  std::string error;
  ASSERT_TRUE(platform::ConfigureDos(options, &error)) << error;
  FailOnEngineReports();
  (void)db::DbEngineInit(10, 10, 12, 1000);   // started once a process: later calls refuse
  ASSERT_GE(db::DbfOpen("D:DATA"), 0);
  ASSERT_EQ(db::DbfGo(3), 0);
  EXPECT_EQ(db::DbfUnlock(-1), 0);
  KelmRun other = CompileAndRun(work, "main go\nnumber a, r\nrule go\n  let a = DBUSE(\"D:\\\\DATA\")\n"
                                      "  and let r = DBPACK()\nend\n", "", {Drive()});
  ASSERT_EQ(other.status, 0) << other.err;
  // Reads, writes and appends reach the packed file, in its numbering.
  ASSERT_EQ(db::DbfGo(3), 0);
  EXPECT_EQ(db::DbfFieldNumber(db::DbfFieldFind("SEQ")), 4);
  EXPECT_EQ(db::DbfFieldPut(db::DbfFieldFind("NAME"), "CHANGED"), 0);
  ASSERT_EQ(db::DbfWrite(3), 0);
  std::memset(db::DbfRecordBuffer(), ' ', size_t(db::DbfRecordLength()));
  EXPECT_EQ(db::DbfFieldPut(db::DbfFieldFind("NAME"), "ADDED"), 0);
  ASSERT_EQ(db::DbfWrite(0), 0);
  EXPECT_EQ(db::DbfRecCount(), 21);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  db::SetEngineHost(nullptr);
  platform::ConfigureDos(platform::HostOptions{}, &error);
  std::string file = ReadFile(data.File("DATA.DBF"));
  ASSERT_EQ(file.size(), 97u + 21 * 19 + 1);
  EXPECT_EQ(file.substr(97 + 2 * 19, 11), " CHANGED   ");
  EXPECT_EQ(file.substr(97 + 20 * 19, 11), " ADDED     ");
  EXPECT_EQ(Le32Count(file), 21u);
}

}  // namespace
}  // namespace kelm::test
