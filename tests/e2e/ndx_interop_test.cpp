// Indexes shared with other programs: kelm's indexes walked and searched by
// Perl's XBase with the same results and passed by the independent checker;
// matches cross-checked against python3-dbf's in-memory index; an index
// written by xbase64 opened, sought, walked and kept sound under kelm's changes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "core/core_internal.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "db/ndx_check.h"
#include "gtest/gtest.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace kelm::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kPerl = "/usr/bin/perl";
constexpr int32_t kRecords = 3000;
constexpr int kSeeks = 400;
const std::string kPeers = std::string(KELM_SHARED_DIR) + "/peers";

// The peers' data-set generator (MINSTD) and their seek targets.
struct Minstd {
  uint64_t s;
  uint32_t R(uint32_t n) {
    s = s * 48271 % 2147483647;
    return uint32_t(s % n);
  }
};
constexpr const char* kSyllables[32] = {"ka",  "lo",  "mi",  "ne",  "ru",   "sa",  "te",  "vo",
                                        "bar", "del", "fin", "gor", "han",  "jes", "kil", "mor",
                                        "nat", "pel", "quin", "ros", "sten", "tor", "ul",  "vik",
                                        "wen", "xa",  "yor", "zed", "an",   "ber", "cor", "dan"};
constexpr double kJulian19200101 = 2422325;

// A value of the `RESULT ...` line: found=, checksum=.
std::string ResultValue(const std::string& out, const std::string& name) {
  size_t line = out.rfind("RESULT");
  size_t at = out.find(" " + name + "=", line);
  if (line == std::string::npos || at == std::string::npos) return "?";
  at += name.size() + 2;
  return out.substr(at, out.find_first_of(" \n", at) - at);
}

class NdxInteropE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    ProcessResult made = RunProgram({kPerl, kPeers + "/perl/peer_xbase.pl", "create", "--dbf", "PEER.DBF",
                                     "--n", std::to_string(kRecords)}, dir->path());
    ASSERT_EQ(made.status, 0) << made.err;
    StartEngine();
    int16_t area = db::DbfOpen("PEER");
    ASSERT_GE(area, 0);
    for (auto [name, expression] : {std::pair{"NAME", "UPPER(NAME)"}, {"AMT", "AMOUNT"}, {"BORN", "BORN"}}) {
      int16_t n = db::NdxCreate(name, expression, false, false);
      ASSERT_GE(n, 0) << expression;
      walks[name] = Walk(n);
      ASSERT_EQ(db::NdxClose(n), 0);
    }
    db::DbfCloseAll();
    StopEngine();
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static void StartEngine() {
    ASSERT_EQ(MapDriveC(dir->path()), "");
    core::MessageSinkForTests = [](const char* text, uint8_t) { ADD_FAILURE() << text; };
    db::DbEngineInit(10, 10, 12, 1000);
  }
  static void StopEngine() {
    core::MessageSinkForTests = nullptr;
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

  // Seeks the peers' targets of kind (char, num, date) in index n: found and checksum.
  static std::pair<int, uint32_t> EngineSeeks(int16_t n, const std::string& kind) {
    Minstd g{4242};
    int found = 0;
    uint32_t checksum = 0;
    for (int i = 0; i < kSeeks; ++i) {
      int16_t result;
      if (kind == "char") {
        std::string name;
        for (uint32_t k = 2 + g.R(3); k > 0; --k) name += kSyllables[g.R(32)];
        for (char& c : name) c = char(std::toupper(uint8_t(c)));
        result = db::NdxSearch(n, name.c_str());
      } else {
        double value = kind == "num" ? double(int64_t(g.R(200000000)) - 20000000) / 100.0
                                     : kJulian19200101 + g.R(33000);
        result = db::NdxSearch(n, &value);
      }
      if (result == 0) {
        ++found;
        checksum = checksum * 31 + uint32_t(db::NdxCurrentRecord(n));
      }
    }
    return {found, checksum};
  }

  static ProcessResult Peer(const std::vector<std::string>& argv) {
    ProcessResult result = RunProgram(argv, dir->path());
    EXPECT_EQ(result.status, 0) << argv[1] << ": " << result.out << result.err;
    return result;
  }
  static std::string NdxCheck(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {kPython, kPeers + "/tools/ndxcheck.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessResult result = RunProgram(argv, dir->path());
    return result.out + result.err;
  }

  static TempDir* dir;
  static std::map<std::string, std::vector<int32_t>> walks;
};

TempDir* NdxInteropE2e::dir = nullptr;
std::map<std::string, std::vector<int32_t>> NdxInteropE2e::walks;

TEST_F(NdxInteropE2e, IndependentCheckerPassesKelmsIndexes) {
  for (auto [index, field] : {std::pair{"NAME.NDX", "NAME"}, {"AMT.NDX", "AMOUNT"}, {"BORN.NDX", "BORN"}}) {
    std::vector<std::string> arguments = {index, "PEER.DBF", "--expr-field", field};
    if (std::string(field) == "NAME") arguments.push_back("--upper");
    std::string report = NdxCheck(arguments);
    EXPECT_NE(report.find("NDXCHECK ok=1"), std::string::npos) << report;
    EXPECT_NE(report.find("entries=" + std::to_string(kRecords)), std::string::npos) << report;
  }
}

TEST_F(NdxInteropE2e, PerlXBaseWalksAndSeeksAsKelmDoes) {
  for (const char* index : {"NAME", "AMT", "BORN"}) {
    std::string dump = dir->File(std::string(index) + ".walk");
    Peer({kPerl, kPeers + "/perl/peer_xbase.pl", "walk", "--dbf", "PEER.DBF", "--ndx",
          std::string(index) + ".NDX", "--dump", dump});
    std::vector<int32_t> perl;
    std::string text = ReadFile(dump);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      perl.push_back(std::stoi(text.substr(at, end - at)));
      at = end + 1;
    }
    EXPECT_EQ(perl, walks[index]) << index;
  }
  StartEngine();
  ASSERT_GE(db::DbfOpen("PEER"), 0);
  for (auto [index, kind] : {std::pair{"NAME", "char"}, {"AMT", "num"}, {"BORN", "date"}}) {
    int16_t n = db::NdxOpen(index);
    ASSERT_GE(n, 0);
    auto [found, checksum] = EngineSeeks(n, kind);
    std::vector<std::string> argv = {kPerl, kPeers + "/perl/peer_xbase.pl", "seek", "--dbf", "PEER.DBF",
                                     "--ndx", std::string(index) + ".NDX", "--kind", kind,
                                     "--count", std::to_string(kSeeks)};
    if (std::string(kind) == "date") argv.push_back("--julian");
    ProcessResult perl = Peer(argv);
    EXPECT_EQ(ResultValue(perl.out, "found"), std::to_string(found)) << kind << perl.out;
    EXPECT_EQ(ResultValue(perl.out, "checksum"), std::to_string(checksum)) << kind << perl.out;
    // Random amounts seldom hit 3,000 records; names and dates do.
    if (std::string(kind) != "num") {
      EXPECT_GT(found, 0) << kind;
    }
    // python3-dbf's in-memory index agrees on which targets match.
    if (std::string(kind) != "date") {
      ProcessResult python = Peer({kPython, kPeers + "/python/peer_dbf.py", "seek", "--dbf", "PEER.DBF",
                                   "--kind", kind, "--count", std::to_string(kSeeks)});
      EXPECT_EQ(ResultValue(python.out, "found"), std::to_string(found)) << kind << python.out;
    }
  }
  db::DbfCloseAll();
  StopEngine();
}

TEST_F(NdxInteropE2e, XBase64IndexOpensAndStaysSoundUnderKelmsChanges) {
  std::string binary = dir->File("peer_xbase64");
  ProcessResult built = RunProgram({"/usr/bin/g++", "-O2", "-std=c++17", "-o", binary,
                                    kPeers + "/xbase64/peer_xbase64.cpp", "-lxbase64"});
  if (built.status != 0) GTEST_SKIP() << "xbase64 peer not built: " << built.err.substr(0, 200);
  WriteFile(dir->File("XB.DBF"), ReadFile(dir->File("PEER.DBF")));
  Peer({binary, "index", "--dbf", "XB.DBF", "--ndx", "XBAMT.NDX", "--expr", "AMOUNT", "--unique"});
  std::string first = NdxCheck({"XBAMT.NDX", "XB.DBF", "--expr-field", "AMOUNT"});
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
  db::DbfCloseAll();
  StopEngine();
  std::string after = NdxCheck({"XBAMT.NDX", "XB.DBF", "--expr-field", "AMOUNT"});
  EXPECT_NE(after.find("NDXCHECK ok=1"), std::string::npos) << after;
}

}  // namespace
}  // namespace kelm::test
