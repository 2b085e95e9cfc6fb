// Indexes shared with other programs: kelm's indexes walked and searched by
// Perl's XBase with the same results and passed by an independent checker;
// keys and matches cross-checked against the records as python3-dbf reads
// them; an index written by xbase64 opened, sought, walked and kept sound
// under kelm's changes. The helpers are in tests/peers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "support/engine_recorder.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "db/ndx_check.h"
#include "gtest/gtest.h"
#include "platform/platform.h"
#include "support/peer_data.h"
#include "support/test_support.h"

namespace kelm::test {
namespace {

// Compares kelm's index files with what independent programs make of them, and kelm's handling of
// an index written elsewhere. The fixture writes PEER.DBF once, builds three indexes on it and
// keeps the record order kelm walks in each; the tests set those files, orders and seeks against
// the reports of the helper programs. The engine is state of the whole process, so StartEngine and
// StopEngine enclose its use, with the files closed before StopEngine. Tests that alter data or an
// index write files of their own, because the suite shares the fixture's files.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kPerl = "/usr/bin/perl";
constexpr int32_t kRecords = 3000;
constexpr int kSeeks = 400;
const std::string kPeers = std::string(KELM_SOURCE_DIR) + "/tests/peers";

// The lines of text, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // Empty lines are kept, but a final line end adds none: "a\n\nb\n" gives "a", "" and "b".
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The value of "name" in one JSON line of dbfpeer.py, quotes removed (the
// data set's texts hold no quotes or escapes).
std::string JsonValue(const std::string& line, const std::string& name) {
  size_t at = line.find("\"" + name + "\": ");
  if (at == std::string::npos) return "?";
  // Steps over the name, its two quotes, the colon and the space: for AMOUNT the value starts 6 +
  // 4 = 10 characters after the match.
  at += name.size() + 4;
  if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
  return line.substr(at, line.find_first_of(",}", at) - at);
}

// A record as python3-dbf reads it, in the form the index keys take.
struct PeerRecord {
  std::string upper_name;   // UPPER(NAME), trailing blanks trimmed
  double amount;
  std::string born;         // YYYYMMDD
};

// A seek target of the data set: the key text the peers are given and the
// value kelm searches for.
struct Target {
  std::string text;   // upper-case name, amount as in the field, YYYYMMDD
  double number;      // amount or day number
};

// Each call starts from the same seed, so a kind yields the same targets every time. The text and
// number of a target come from a single draw, so the peers and kelm look for the same key.
std::vector<Target> Targets(const std::string& kind) {
  Minstd g{kPeerSeekSeed};
  std::vector<Target> targets;
  for (int i = 0; i < kSeeks; ++i) {
    if (kind == "char") {
      std::string name = DrawPeerName(g);
      for (char& c : name) c = char(std::toupper(uint8_t(c)));
      targets.push_back({name, 0});
    } else if (kind == "num") {
      std::string amount = PeerAmountText(int64_t(g.R(200000000)) - 20000000);
      // Record amounts go through std::stod too, so equal decimals become equal doubles and
      // Matches can compare them with ==.
      targets.push_back({amount, std::stod(amount)});
    } else {
      uint32_t day = g.R(33000);
      targets.push_back({PeerDateText(day), kJulian19200101 + day});
    }
  }
  return targets;
}

// Skips the test when a peer program is missing.
#define REQUIRE_TOOL(path)                                                      \
  if (!FileExists(path)) GTEST_SKIP() << (path) << " is not installed (scripts/install-deps.sh)"

class NdxInteropE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    WriteFile(dir->File("PEER.DBF"), PeerDataFile(kRecords));
    StartEngine();
    int16_t area = db::DbfOpen("PEER");
    ASSERT_GE(area, 0);
    for (auto [name, expression] : {std::pair{"NAME", "UPPER(NAME)"}, {"AMT", "AMOUNT"}, {"BORN", "BORN"}}) {
      int16_t n = db::NdxCreate(name, expression, false, false);
      ASSERT_GE(n, 0) << expression;
      walks[name] = Walk(n);
      ASSERT_EQ(db::NdxClose(n), 0);
    }
    EXPECT_EQ(db::DbfCloseAll(), 0);
    StopEngine();
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static void StartEngine() {
    ASSERT_EQ(MapDriveC(dir->path()), "");
    FailOnEngineReports();
    (void)db::DbEngineInit(10, 10, 12, 1000);   // started once a process: later calls refuse
  }
  static void StopEngine() {
    db::SetEngineHost(nullptr);
    std::string error;
    platform::ConfigureDos(platform::HostOptions{}, &error);
  }
  static std::vector<int32_t> Walk(int16_t n) {
    std::vector<int32_t> records;
    if (db::NdxTop(n) != 0) return records;
    do {
      records.push_back(db::NdxCurrentRecord(n));
    } while (db::NdxSkip(n, 1) == 1);
    return records;
  }

  // The record kelm's index n finds for target, 0 when none.
  static int32_t EngineSeek(int16_t n, const std::string& kind, const Target& target) {
    // Character keys are passed as text, numeric and date keys as a double. Zero can stand for
    // none because record numbers start at 1.
    int16_t result = kind == "char" ? db::NdxSearch(n, target.text.c_str()) : db::NdxSearch(n, &target.number);
    return result == 0 ? db::NdxCurrentRecord(n) : 0;
  }

  // The records python3-dbf reads from PEER.DBF, record r at r - 1.
  static std::vector<PeerRecord> PythonRecords() {
    std::vector<PeerRecord> records;
    for (const std::string& line : Lines(Peer({kPython, kPeers + "/dbfpeer.py", "read", "PEER.DBF"}).out)) {
      PeerRecord record{JsonValue(line, "NAME"), std::stod(JsonValue(line, "AMOUNT")), JsonValue(line, "BORN")};
      for (char& c : record.upper_name) c = char(std::toupper(uint8_t(c)));
      // Turns a date such as 1980-02-29 into 19800229, the form used in Target's text.
      record.born.erase(std::remove(record.born.begin(), record.born.end(), '-'), record.born.end());
      records.push_back(record);
    }
    return records;
  }
  // The records whose key of kind equals target, ascending.
  static std::vector<int32_t> Matches(const std::vector<PeerRecord>& records, const std::string& kind,
                                      const Target& target) {
    // Scans every record without an index, so the expected result does not depend on the index
    // code under test.
    std::vector<int32_t> matches;
    for (size_t i = 0; i < records.size(); ++i) {
      const PeerRecord& r = records[i];
      if (kind == "char" ? r.upper_name == target.text
                         : kind == "num" ? r.amount == target.number : r.born == target.text) {
        matches.push_back(int32_t(i + 1));
      }
    }
    return matches;
  }

  static ProcessResult Peer(const std::vector<std::string>& argv) {
    // Runs in the suite's directory, so bare file names work. A failing program fails the test,
    // yet its output is still returned; argv needs a second element for the message.
    ProcessResult result = RunProgram(argv, dir->path());
    EXPECT_EQ(result.status, 0) << argv[1] << ": " << result.out << result.err;
    return result;
  }
  static std::string NdxCheck(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {kPython, kPeers + "/ndxcheck.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The exit status is not tested here because a report of faults can be the expected outcome;
    // callers look for ok=1 or ok=0 in the text.
    ProcessResult result = RunProgram(argv, dir->path());
    return result.out + result.err;
  }

  static TempDir* dir;
  static std::map<std::string, std::vector<int32_t>> walks;
};

TempDir* NdxInteropE2e::dir = nullptr;
std::map<std::string, std::vector<int32_t>> NdxInteropE2e::walks;

TEST_F(NdxInteropE2e, IndependentCheckerPassesKelmsIndexes) {
  REQUIRE_TOOL(kPython);
  for (auto [index, field] : {std::pair{"NAME.NDX", "NAME"}, {"AMT.NDX", "AMOUNT"}, {"BORN.NDX", "BORN"}}) {
    std::vector<std::string> arguments = {index, "PEER.DBF", "--field", field};
    if (std::string(field) == "NAME") arguments.push_back("--upper");
    std::string report = NdxCheck(arguments);
    // The space after the count keeps 3000 from matching a longer number such as 30001.
    EXPECT_NE(report.find("NDXCHECK ok=1 entries=" + std::to_string(kRecords) + " "), std::string::npos)
        << report;
  }
}

TEST_F(NdxInteropE2e, CheckerFindsAFaultInADamagedIndex) {
  REQUIRE_TOOL(kPython);
  // The first and last keys of the first leaf of the name index swapped:
  // still a readable tree, no longer in order, so the checker must say so.
  std::string bytes = ReadFile(dir->File("NAME.NDX"));
  // Reads a 16-bit little-endian number; the casts keep bytes of 0x80 and above from turning
  // negative.
  auto word = [&](size_t at) { return size_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
  const size_t key_length = word(12), entry_size = word(18), keys = word(512);
  ASSERT_GT(keys, 2u);
  // The first key follows the page's 4-byte count and 8 bytes of its entry. With 10 keys in
  // 28-byte entries, first is 524 and second is 524 + 9 * 28 = 776.
  const size_t first = 512 + 4 + 8, second = first + (keys - 1) * entry_size;
  std::string key = bytes.substr(first, key_length);
  // Swapping equal keys would change nothing and leave the checker no fault to find.
  ASSERT_NE(key, bytes.substr(second, key_length));
  bytes.replace(first, key_length, bytes.substr(second, key_length));
  bytes.replace(second, key_length, key);
  WriteFile(dir->File("SWAPPED.NDX"), bytes);
  std::string report = NdxCheck({"SWAPPED.NDX", "PEER.DBF", "--field", "NAME", "--upper"});
  EXPECT_NE(report.find("NDXCHECK ok=0"), std::string::npos) << report;
  EXPECT_NE(report.find("out of order"), std::string::npos) << report;
}

TEST_F(NdxInteropE2e, PerlXBaseWalksAndSeeksAsKelmDoes) {
  REQUIRE_TOOL(kPerl);
  REQUIRE_TOOL(kPython);
  const std::vector<PeerRecord> records = PythonRecords();
  ASSERT_EQ(records.size(), size_t(kRecords));
  for (const char* index : {"NAME", "AMT", "BORN"}) {
    std::vector<std::string> argv = {kPerl, kPeers + "/xbase.pl", "walk", "PEER.DBF", std::string(index) + ".NDX"};
    if (std::string(index) == "BORN") argv.push_back("--julian");
    std::vector<int32_t> perl;
    int wrong_keys = 0;
    for (const std::string& line : Lines(Peer(argv).out)) {
      size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << line;
      std::string key = line.substr(0, tab);
      int32_t record = std::stoi(line.substr(tab + 1));
      perl.push_back(record);
      ASSERT_TRUE(record >= 1 && record <= kRecords) << line;
      const PeerRecord& r = records[size_t(record - 1)];
      bool same = std::string(index) == "NAME"  ? key == r.upper_name
                  : std::string(index) == "AMT" ? std::stod(key) == r.amount
                                                : key == r.born;
      if (!same && ++wrong_keys < 5) ADD_FAILURE() << index << ": " << line;
    }
    EXPECT_EQ(wrong_keys, 0) << index;
    EXPECT_EQ(perl, walks[index]) << index;
  }

  StartEngine();
  ASSERT_GE(db::DbfOpen("PEER"), 0);
  for (auto [index, kind] : {std::pair{"NAME", "char"}, {"AMT", "num"}, {"BORN", "date"}}) {
    int16_t n = db::NdxOpen(index);
    ASSERT_GE(n, 0);
    int hits = 0, misses = 0;
    for (const Target& target : Targets(kind)) {
      int32_t found = EngineSeek(n, kind, target);
      std::vector<int32_t> expected = Matches(records, kind, target);
      if (expected.empty()) {
        EXPECT_EQ(found, 0) << kind << " " << target.text;
      } else {
        EXPECT_NE(std::find(expected.begin(), expected.end(), found), expected.end()) << kind << " " << target.text;
      }
      // Perl's XBase seeks a few of the hits and misses: it finds every
      // record of the key, no other.
      if ((expected.empty() ? misses++ : hits++) >= 3) continue;
      std::vector<std::string> argv = {kPerl, kPeers + "/xbase.pl", "seek", "PEER.DBF",
                                       std::string(index) + ".NDX", target.text};
      if (std::string(kind) == "date") argv.push_back("--julian");
      std::vector<int32_t> perl;
      for (const std::string& line : Lines(Peer(argv).out)) perl.push_back(std::stoi(line));
      std::sort(perl.begin(), perl.end());
      EXPECT_EQ(perl, expected) << kind << " " << target.text;
    }
    // Random amounts seldom hit 3,000 records; names and dates do.
    if (std::string(kind) != "num") {
      EXPECT_GT(hits, 0) << kind;
    }
  }
  EXPECT_EQ(db::DbfCloseAll(), 0);
  StopEngine();
}

TEST_F(NdxInteropE2e, XBase64IndexOpensAndStaysSoundUnderKelmsChanges) {
  REQUIRE_TOOL("/usr/bin/g++");
  REQUIRE_TOOL(kPython);
  std::string binary = dir->File("xbase64_index");
  ProcessResult built = RunProgram({"/usr/bin/g++", "-O2", "-std=c++17", "-o", binary,
                                    kPeers + "/xbase64_index.cpp", "-lxbase64"});
  if (built.status != 0) GTEST_SKIP() << "xbase64 (libxbase64-dev) not usable: " << built.err.substr(0, 200);
  WriteFile(dir->File("XB.DBF"), ReadFile(dir->File("PEER.DBF")));
  Peer({binary, "XB.DBF", "XBAMT.NDX", "AMOUNT", "--unique"});
  std::string first = NdxCheck({"XBAMT.NDX", "XB.DBF", "--field", "AMOUNT"});
  if (first.find("NDXCHECK ok=1") == std::string::npos) GTEST_SKIP() << "xbase64 wrote an unsound tree:\n" << first;

  StartEngine();
  int16_t area = db::DbfOpen("XB");
  ASSERT_GE(area, 0);
  int16_t n = db::NdxOpen("XBAMT");
  ASSERT_GE(n, 0);
  EXPECT_EQ(db::NdxKeyType(n), 'N');
  db::FieldRef amount = db::DbfFieldFind("AMOUNT");
  std::vector<std::pair<double, int32_t>> expected;
  for (int32_t r = 1; r <= kRecords; ++r) {
    ASSERT_EQ(db::DbfGo(r), 0);
    expected.push_back({db::DbfFieldNumber(amount), r});
  }
  std::sort(expected.begin(), expected.end());
  std::vector<int32_t> walk = Walk(n), sorted;
  for (auto& [value, record] : expected) sorted.push_back(record);
  EXPECT_EQ(walk, sorted);
  for (int32_t r = 1; r <= kRecords; r += 97) {
    ASSERT_EQ(db::DbfGo(r), 0);
    double value = db::DbfFieldNumber(amount);
    EXPECT_EQ(db::NdxSearch(n, &value), 0) << r;
    EXPECT_EQ(db::NdxCurrentRecord(n), r);
  }
  // kelm's appends and changes, through the work area.
  for (int32_t i = 0; i < 300; ++i) {
    ASSERT_EQ(db::DbfGo(1 + i * 7), 0);
    double value = 0.5 + i * 1000.0;
    ASSERT_EQ(db::DbfFieldPut(amount, &value), 0);
    ASSERT_EQ(db::DbfWrite(i % 2 == 0 ? 0 : db::DbfRecNo()), 0) << i;
  }
  ASSERT_EQ(db::NdxUnlock(-1), 0);
  std::string faults;
  db::NdxCheckResult result;
  ASSERT_TRUE(db::CheckIndexFile("XBAMT.NDX", area, [](const char* fault, void* context) {
    *static_cast<std::string*>(context) += std::string(fault) + "\n";
  }, &faults, &result));
  EXPECT_EQ(faults.substr(0, 600), "");
  EXPECT_EQ(result.keys, kRecords + 150);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  StopEngine();
  std::string after = NdxCheck({"XBAMT.NDX", "XB.DBF", "--field", "AMOUNT"});
  EXPECT_NE(after.find("NDXCHECK ok=1"), std::string::npos) << after;
}

}  // namespace
}  // namespace kelm::test
