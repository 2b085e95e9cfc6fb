// Indexes under a long churn of appends, key replaces, deletes and recalls,
// a pack, more churn and a rebuild: after every phase each index passes the
// tree checker and, when Perl's XBase is at hand, is walked and searched by
// that independent reader with kelm's own results. KELM_CHURN_OPERATIONS
// sets the length of the first phase (the second is half of it); the
// default keeps the test to a few seconds.
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "ndx_fixture.h"

namespace kelm::test {
namespace {

constexpr const char* kPerl = "/usr/bin/perl";
const std::string kXbasePeer = std::string(KELM_SOURCE_DIR) + "/tests/peers/xbase.pl";

int32_t ChurnOperations() {
  const char* text = std::getenv("KELM_CHURN_OPERATIONS");
  int32_t operations = text == nullptr ? 0 : std::atoi(text);
  return operations > 0 ? operations : 12000;
}

// Why the Perl half cannot run, empty when it can.
std::string XbaseMissing() {
  if (!FileExists(kXbasePeer)) return "tests/peers/xbase.pl is missing";
  if (!FileExists(kPerl)) return "perl is missing";
  ProcessResult probe = RunProgram({kPerl, "-MXBase", "-e", "1"});
  return probe.status == 0 ? std::string() : "perl's XBase module is missing";
}

struct IndexUnderTest {
  const char* name;
  const char* expression;
  char kind;   // C, N or D: how XBase is given a key
};
constexpr IndexUnderTest kIndexes[] = {
    {"NAMES", "NAME", 'C'},
    {"AMOUNTS", "AMOUNT", 'N'},
    {"BORN", "BORN", 'D'},
    {"MIXED", "UPPER(NAME)+STR(AMOUNT,10,2)", 'C'},
};

class NdxChurnTest : public NdxTest {
 protected:
  // Names with many duplicates, amounts with some, dates over a century.
  std::string RandomName() { return "N" + std::to_string(rng() % 60); }
  double RandomAmount() { return double(rng() % 5000) / 4.0 - 200.0; }
  std::string RandomDate() {
    char text[9];
    std::snprintf(text, sizeof(text), "%04d%02d%02d", int(1930 + rng() % 90), int(1 + rng() % 12),
                  int(1 + rng() % 28));
    return text;
  }
  void PutFields() {
    std::string name = RandomName(), born = RandomDate();
    double amount = RandomAmount();
    EXPECT_EQ(db::DbfFieldPut(db::DbfFieldFind("NAME"), name.c_str()), 0);
    EXPECT_EQ(db::DbfFieldPut(db::DbfFieldFind("AMOUNT"), &amount), 0);
    EXPECT_EQ(db::DbfFieldPut(db::DbfFieldFind("BORN"), born.c_str()), 0);
  }

  void Churn(int32_t operations) {
    for (int32_t i = 0; i < operations; ++i) {
      int32_t count = db::DbfRecCount();
      uint32_t what = count < 50 ? 0 : rng() % 10;
      if (what < 4) {
        std::memset(db::DbfRecordBuffer(), ' ', size_t(db::DbfRecordLength()));
        PutFields();
        ASSERT_EQ(db::DbfWrite(0), 0) << "append " << i;
        continue;
      }
      int32_t r = 1 + int32_t(rng() % uint32_t(count));
      if (what < 7) {
        ASSERT_EQ(db::DbfGo(r), 0);
        PutFields();
        ASSERT_EQ(db::DbfWrite(r), 0) << "replace " << i;
      } else if (what < 9) {
        ASSERT_EQ(db::DbfDelete(r), 0) << "delete " << i;
      } else {
        ASSERT_EQ(db::DbfRecall(r), 0) << "recall " << i;
      }
    }
  }

  // Record numbers and key texts in kelm's index order, as XBase shows them.
  std::vector<std::string> KelmWalk(int16_t n) {
    std::vector<std::string> lines;
    if (db::NdxTop(n) != 0) return lines;
    do {
      lines.push_back(std::to_string(db::NdxCurrentRecord(n)));
    } while (db::NdxSkip(n, 1) == 1);
    return lines;
  }

  // The text XBase is given to seek the key of record r in index i.
  std::string SeekText(const IndexUnderTest& index, int32_t r) {
    EXPECT_EQ(db::DbfGo(r), 0);
    if (index.kind == 'D') return db::DbfFieldText(db::DbfFieldFind("BORN"));
    if (index.kind == 'N') {
      char text[32];
      std::snprintf(text, sizeof(text), "%.10g", db::DbfFieldNumber(db::DbfFieldFind("AMOUNT")));
      return text;
    }
    const uint8_t* key = db::NdxEvalKey(db::FindOpenNdx((std::string(index.name) + ".NDX").c_str()));
    std::string text(reinterpret_cast<const char*>(key));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  // Records whose key equals that of record r, in kelm's index order.
  std::vector<std::string> KelmSeek(int16_t n, int32_t r) {
    EXPECT_EQ(db::DbfGo(r), 0);
    std::string key = KeyOf(n, r);
    std::vector<std::string> records;
    if (db::NdxSearch(n, key.data()) != 0) return records;
    do {
      const uint8_t* entry = db::NdxCurrentEntry(n);
      if (entry == nullptr || db::NdxCompareKey(n, entry + 8, key.data()) != 0) break;
      records.push_back(std::to_string(db::NdxCurrentRecord(n)));
    } while (db::NdxSkip(n, 1) == 1);
    return records;
  }

  static std::vector<std::string> XbaseLines(const ProcessResult& run, bool records_only) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < run.out.size()) {
      size_t end = run.out.find('\n', at);
      if (end == std::string::npos) end = run.out.size();
      std::string line = run.out.substr(at, end - at);
      if (records_only) line = line.substr(line.rfind('\t') + 1);
      lines.push_back(line);
      at = end + 1;
    }
    return lines;
  }

  void CheckEveryIndex(const char* phase) {
    SCOPED_TRACE(phase);
    EXPECT_EQ(db::NdxUnlock(-1), 0);
    for (const IndexUnderTest& index : kIndexes) {
      std::string file = std::string(index.name) + ".NDX";
      std::string faults = Faults(file.c_str());
      EXPECT_EQ(faults, "") << file;
      EXPECT_EQ(checked.keys, db::DbfRecCount()) << file;
    }
    if (!xbase_missing.empty()) return;
    for (const IndexUnderTest& index : kIndexes) {
      std::string file = std::string(index.name) + ".NDX";
      int16_t n = db::FindOpenNdx(file.c_str());
      std::vector<std::string> julian;
      if (index.kind == 'D') julian.push_back("--julian");
      std::vector<std::string> walk = {kPerl, kXbasePeer, "walk", "PEOPLE.DBF", file};
      walk.insert(walk.end(), julian.begin(), julian.end());
      ProcessResult walked = RunProgram(walk, drive_c.path());
      ASSERT_EQ(walked.status, 0) << walked.err;
      EXPECT_EQ(XbaseLines(walked, true), KelmWalk(n)) << file;
      int32_t count = db::DbfRecCount();
      for (int seek = 0; seek < 12; ++seek) {
        int32_t r = 1 + int32_t(rng() % uint32_t(count));
        std::string text = SeekText(index, r);
        std::vector<std::string> argv = {kPerl, kXbasePeer, "seek", "PEOPLE.DBF", file, text};
        argv.insert(argv.end(), julian.begin(), julian.end());
        ProcessResult sought = RunProgram(argv, drive_c.path());
        ASSERT_EQ(sought.status, 0) << sought.err;
        EXPECT_EQ(XbaseLines(sought, false), KelmSeek(n, r)) << file << " seeking " << text;
      }
    }
  }

  std::minstd_rand rng{20261224};
  std::string xbase_missing = XbaseMissing();
};

TEST_F(NdxChurnTest, IndexesStaySoundThroughChurnPackAndRebuild) {
  const int32_t operations = ChurnOperations();
  MakePeople(0, [](int32_t) { return std::string(); });
  for (const IndexUnderTest& index : kIndexes) ASSERT_GE(db::NdxCreate(index.name, index.expression, false, false), 0);
  Churn(operations);
  CheckEveryIndex("after the first churn");
  ASSERT_EQ(db::DbfPack(), 0);
  CheckEveryIndex("after the pack");
  Churn(operations / 2);
  CheckEveryIndex("after the second churn");
  ASSERT_EQ(db::NdxRebuild(-1), 0);
  CheckEveryIndex("after the rebuild");
  if (!xbase_missing.empty()) GTEST_SKIP() << "the checker passed every phase; XBase half skipped: " << xbase_missing;
}

}  // namespace
}  // namespace kelm::test
