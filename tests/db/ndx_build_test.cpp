// The bulk build: the layout of the files it writes (byte for byte over 0, K
// and K + 1 records), its errors, runs spilled to a temporary file.
#include <algorithm>
#include <filesystem>
#include <random>

#include "convert/convert.h"

#include "ndx_fixture.h"

namespace kelm::test {
namespace {

using namespace std::string_literals;

using NdxBuildTest = NdxTest;

std::string Name8(int32_t i) { return Numbered("K", i); }   // 8 characters: K = 31 per block

// A leaf entry is a child block, which is 0 in a leaf, then the record number and the key: 16
// bytes for a key of 8. After the 4-byte key count a block of 512 has room for 31 of them.
std::string LeafEntry(int32_t record) { return Le32Bytes(0) + Le32Bytes(uint32_t(record)) + Name8(record); }

TEST_F(NdxBuildTest, EmptyDataFileGivesOneEmptyLeaf) {
  MakePeople(0, Name8);
  int16_t n = db::NdxCreate("TEST", "NAME", false, false);
  ASSERT_GE(n, 0);
  ASSERT_EQ(db::NdxUnlock(n), 0);
  std::string file = Bytes("TEST.NDX");
  ASSERT_EQ(file.size(), 1024u);
  // The words are the root block (1), the next unused block (2) and a zero; then the key length 8,
  // 31 keys a block, 16 bytes an entry and the change counter. The s suffix keeps the zero bytes
  // inside the literal, which would otherwise end it.
  std::string header = std::string() + Le32Bytes(1) + Le32Bytes(2) + Le32Bytes(0) + "\x08\0\x1f\0\0\0\x10\0\x01\0\0\0"s + "NAME";
  EXPECT_EQ(file.substr(0, header.size()), header);
  EXPECT_EQ(file.substr(header.size(), 512 - header.size()), std::string(512 - header.size(), '\0'));
  EXPECT_EQ(BlockOf(file, 1), std::string(512, '\0'));
  // On an empty index both ends answer 3, and a skip moves by 0.
  EXPECT_EQ(db::NdxTop(n), 3);
  EXPECT_EQ(db::NdxBottom(n), 3);
  EXPECT_EQ(db::NdxSkip(n, 1), 0);
  EXPECT_EQ(Faults(), "");
}

TEST_F(NdxBuildTest, ExactlyOneFullLeaf) {
  MakePeople(31, Name8);
  ASSERT_GE(db::NdxCreate("TEST", "NAME", false, false), 0);
  EXPECT_EQ(Faults(), "");
  std::string file = Bytes("TEST.NDX");
  ASSERT_EQ(file.size(), 1024u);
  // A single leaf is its own root, so the root is block 1 and block 2 is the next unused one.
  EXPECT_EQ(HeaderWord32(file, 0), 1);
  EXPECT_EQ(HeaderWord32(file, 4), 2);
  std::string leaf = "\x1f\0\0\0"s;
  for (int32_t r = 1; r <= 31; ++r) leaf += LeafEntry(r);
  // The count and 31 entries take 4 + 31 * 16 = 500 bytes; the last 12 stay zero.
  EXPECT_EQ(BlockOf(file, 1), leaf + std::string(512 - leaf.size(), '\0'));
}

TEST_F(NdxBuildTest, OneKeyMoreGivesTwoLeavesAndARoot) {
  MakePeople(32, Name8);
  ASSERT_GE(db::NdxCreate("TEST", "NAME", false, false), 0);
  EXPECT_EQ(Faults(), "");
  std::string file = Bytes("TEST.NDX");
  // Four blocks: the header, two leaves and the root, which is written last as block 3.
  ASSERT_EQ(file.size(), 2048u);
  EXPECT_EQ(HeaderWord32(file, 0), 3);
  EXPECT_EQ(HeaderWord32(file, 4), 4);
  std::string first;
  for (int32_t r = 1; r <= 31; ++r) first += LeafEntry(r);
  EXPECT_EQ(BlockOf(file, 1), "\x1f\0\0\0"s + first + std::string(508 - first.size(), '\0'));
  // The leaf image is reused: past its one entry it still holds the first leaf's.
  EXPECT_EQ(BlockOf(file, 2), "\x01\0\0\0"s + LeafEntry(32) + first.substr(16) + std::string(508 - first.size(), '\0'));
  // The root counts one key for two children, as a block with n keys points to n + 1 blocks. Each
  // entry has the child block, record 0 and the last key of that child; the second key stands in
  // the block although the count leaves it out.
  std::string root = "\x01\0\0\0"s + Le32Bytes(1) + Le32Bytes(0) + Name8(31) + Le32Bytes(2) + Le32Bytes(0) + Name8(32);
  EXPECT_EQ(BlockOf(file, 3), root + std::string(512 - root.size(), '\0'));
}

TEST_F(NdxBuildTest, DeepTreesWalkInKeyOrder) {
  // Reversed names with repeats: three levels of 31 keys a block.
  const int32_t count = 2000;
  // Integer division gives the same name to up to three neighbouring records, and names fall as
  // record numbers rise. 2000 keys at 31 a leaf need 65 leaves, too many for one root, hence the
  // third level.
  MakePeople(count, [](int32_t i) { return Numbered("N", (count - i) / 3); });
  int16_t n = db::NdxCreate("TEST", "NAME", false, false);
  ASSERT_GE(n, 0);
  EXPECT_EQ(Faults(), "");
  EXPECT_EQ(checked.keys, count);
  EXPECT_EQ(checked.depth, 3);
  std::vector<int32_t> walk = Walk(n);
  ASSERT_EQ(walk.size(), size_t(count));
  std::vector<int32_t> back = WalkBackwards(n);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, walk);
  // Record numbers fall along the walk, except among equal keys, where they may rise by up to 2:
  // records 1998, 1999 and 2000 share a name. The order within such a group is left open.
  for (size_t i = 1; i < walk.size(); ++i) EXPECT_GE(walk[i - 1], walk[i] - 2) << i;
}

TEST_F(NdxBuildTest, RunsSpilledToATemporaryFileGiveTheSameFile) {
  const int32_t count = 3000;
  // A fixed seed gives the same shuffle on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<int32_t> values(count);
  for (int32_t i = 0; i < count; ++i) values[size_t(i)] = i;
  std::shuffle(values.begin(), values.end(), random);
  // Records count from 1 and the vector from 0. All values are distinct, and quarters are exact in
  // a double, so there is one correct order and both builds must write the same entries.
  MakePeople(count, [&](int32_t i) { return Numbered("R", values[size_t(i - 1)]); },
             [&](int32_t i) { return double(values[size_t(i - 1)]) / 4; });
  for (const char* expression : {"NAME", "AMOUNT"}) {
    ASSERT_GE(db::NdxCreate("TEST", expression, false, false), 0) << expression;
    ASSERT_EQ(db::NdxUnlock(-1), 0);
    std::string in_memory = Bytes("TEST.NDX");
    db::SetSortBudget(4000);   // a few hundred records a run
    ASSERT_GE(db::NdxCreate("TEST", expression, false, false), 0) << expression;
    db::SetSortBudget(64u << 20);
    EXPECT_EQ(Faults(), "") << expression;
    std::string spilled = Bytes("TEST.NDX");
    // Only the change counter may differ.
    EXPECT_EQ(spilled.substr(0, 20), in_memory.substr(0, 20)) << expression;
    EXPECT_EQ(spilled.substr(22), in_memory.substr(22)) << expression;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(drive_c.path())) {
      left.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, hence the sort. Two names in the list mean that the
    // temporary file is gone after the build.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"PEOPLE.DBF", "TEST.NDX"}));
  }
}

TEST_F(NdxBuildTest, KeysThatNameTheRecordNumberSeeTheirRecord) {
  // Enough records for several read chunks and, with a small budget, runs.
  const int32_t count = 9000;
  // Names fall as record numbers rise, so a key built from the wrong record number or the wrong
  // record would disturb the order checked below.
  MakePeople(count, [](int32_t i) { return Numbered("S", count - i); });
  for (uint32_t budget : {64u << 20, 4000u}) {
    db::SetSortBudget(budget);
    // STR pads the number to seven places, so text order agrees with record order. The IIF
    // expression reads the number inside a condition, with 4500 halfway through the file.
    for (const char* expression : {"RECNO()", "STR(RECNO(),7,0)+NAME", "IIF(RECNO()>4500,NAME,'A'+NAME)"}) {
      SCOPED_TRACE(std::string(expression) + " budget " + std::to_string(budget));
      int16_t n = db::NdxCreate("TEST", expression, false, false);
      ASSERT_GE(n, 0);
      EXPECT_EQ(Faults(), "");
      std::vector<int32_t> walk = Walk(n);
      ASSERT_EQ(walk.size(), size_t(count));
      // The IIF keys do not follow record order, so for them the tree checker and the length of
      // the walk have to do.
      if (std::string(expression) != "IIF(RECNO()>4500,NAME,'A'+NAME)") {
        for (int32_t i = 0; i < count; ++i) ASSERT_EQ(walk[size_t(i)], i + 1);
      }
      double seventh = 7;
      if (std::string(expression) == "RECNO()") {
        EXPECT_EQ(db::NdxSearch(n, &seventh), 0);
        EXPECT_EQ(db::NdxCurrentRecord(n), 7);
      }
    }
  }
}

TEST_F(NdxBuildTest, MergedRunsKeepRepeatedKeysTogether) {
  const int32_t count = 2500;
  // 31 and 40 have no common factor, so all 40 names occur, each 62 or 63 times; the 25 amounts
  // occur 100 times each. Equal keys are thus spread over many runs and have to meet again in the
  // merge.
  MakePeople(count, [](int32_t i) { return Numbered("M", (i * 31) % 40); },
             [](int32_t i) { return double((i * 17) % 25); });
  db::SetSortBudget(3000);   // about a hundred records a run
  for (const char* expression : {"NAME", "AMOUNT"}) {
    int16_t n = db::NdxCreate("TEST", expression, false, false);
    ASSERT_GE(n, 0) << expression;
    EXPECT_EQ(Faults(), "") << expression;
    EXPECT_EQ(checked.keys, count) << expression;
  }
}

TEST_F(NdxBuildTest, TooManyRecordsForTheBudget) {
  MakePeople(200, Name8);
  db::SetSortBudget(100);   // 8 records a run: at most 64
  // 200 records are well past the 64 this budget allows, so the build gives up with 709.
  EXPECT_EQ(db::NdxCreate("TEST", "NAME", false, false), -1);
  EXPECT_EQ(db::LastDbError, 709);
  EXPECT_NE(LastMessage().find("(Too make records)"), std::string::npos);
}

TEST_F(NdxBuildTest, BuildErrors) {
  // Record 3 repeats the key of record 1, which matters just to the unique build.
  MakePeople(3, [](int32_t i) { return i == 3 ? Name8(1) : Name8(i); });
  struct Case {
    const char* expression;
    bool unique;
    uint16_t error;
  } cases[] = {
      {"NAME", true, 714},
      {"NAME = NAME", false, 717},
      {"NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME", false, 717},
      {"NAME+", false, 731},
  };
  // A comparison gives a truth value, which cannot be a key, and thirteen names of 8 make 104
  // characters, too long for one; both give 717. The unfinished "NAME+" fails earlier, as an
  // expression.
  for (const Case& c : cases) {
    db::LastDbError = 0;
    EXPECT_EQ(db::NdxCreate("TEST", c.expression, c.unique, false), -1) << c.expression;
    EXPECT_EQ(db::LastDbError, c.error) << c.expression;
    // A failed build must not leave its index open.
    EXPECT_EQ(db::FindOpenNdx("TEST"), -1) << c.expression;
  }
  ASSERT_GE(db::NdxCreate("TEST", "NAME", false, false), 0);
  // With safety on, the index built just before is in the way, and the refusal has the same error
  // as for a data file.
  EXPECT_EQ(db::NdxCreate("TEST", "NAME", false, true), -1);
  EXPECT_EQ(db::LastDbError, 700);
}

TEST_F(NdxBuildTest, NumericAndDateKeys) {
  // Amounts fall from 97.5 in record 1 to 0 in record 40, so the index runs against record order.
  // Dates are the 15th of month i % 12 + 1 in 2001, with record 5 left blank.
  MakePeople(40, Name8, [](int32_t i) { return 100.0 - i * 2.5; },
             [](int32_t i) { return i == 5 ? std::string("        ") : "2001" + Numbered("", i % 12 + 1).substr(5) + "15"; });
  int16_t amount = db::NdxCreate("TEST", "AMOUNT", false, false);
  ASSERT_GE(amount, 0);
  EXPECT_EQ(db::NdxKeyType(amount), 'N');
  EXPECT_EQ(Faults(), "");
  std::vector<int32_t> walk = Walk(amount);
  ASSERT_EQ(walk.size(), 40u);
  EXPECT_EQ(walk.front(), 40);
  EXPECT_EQ(walk.back(), 1);
  double wanted = 50;   // record 20
  EXPECT_EQ(db::NdxSearch(amount, &wanted), 0);
  EXPECT_EQ(db::NdxCurrentRecord(amount), 20);
  int16_t born = db::NdxCreate("BORN", "BORN", false, false);
  ASSERT_GE(born, 0);
  EXPECT_EQ(db::NdxKeyType(born), 'D');
  EXPECT_EQ(Faults("BORN.NDX"), "");
  walk = Walk(born);
  ASSERT_EQ(walk.size(), 40u);
  EXPECT_EQ(walk.back(), 5);   // the blank date after every real one
  double day = 0;
  // Date keys are held as day numbers in a double, so the date sought has to be converted first.
  convert::DateTextToJulian("20010315", &day);
  EXPECT_EQ(db::NdxSearch(born, &day), 0);
  // Records 2, 14, 26 and 38 all fall in March, so the test checks the month of the record found
  // and not which of them it is.
  EXPECT_EQ((db::NdxCurrentRecord(born) % 12) + 1, 3);
}

}  // namespace
}  // namespace kelm::test
