// Engine utilities: the error report, file names, the record sort and slot pools.
#include <algorithm>
#include <cstring>
#include <random>

#include "db/db_internal.h"
#include "db_test_util.h"

namespace kelm::test {
namespace {

using DbErrorTest = DbTest;

TEST_F(DbErrorTest, BuildsMessagesByTheColonRule) {
  struct Case {
    uint16_t code;
    const char* texts[3];
    const char* shown;
  };
  // With A.DBF the message has 27 characters; a blank and these 60 would make 88, so they are left
  // out. B alone would still fit, yet it must not appear once a text has been dropped.
  const std::string long_text(60, 'x');
  const Case cases[] = {
      {701, {"C:\\X.DBF"}, "Error opening file C:\\X.DBF"},
      {705, {"C:\\X.DBF"}, "Error: File is not a database: C:\\X.DBF"},
      {728, {nullptr}, "Error: : '(' missing in expression"},
      {736, {"\"", "NAME", "\""}, "Error: Unknown field name : \" NAME \""},
      {999, {"alone"}, "Error alone"},
      // The text that would pass 79 characters is left out, and so is every later one.
      {703, {"A.DBF", long_text.c_str(), "B"}, "Error writing to file A.DBF"},
      {703, {"A.DBF", nullptr, "B"}, "Error writing to file A.DBF"},
  };
  for (const Case& c : cases) {
    EngineReports() = {};
    EXPECT_EQ(db::DbError(c.code, {c.texts[0], c.texts[1], c.texts[2]}), 1);
    EXPECT_EQ(db::LastDbError, c.code);
    ASSERT_EQ(EngineReports().reports.size(), 1u);
    EXPECT_EQ(EngineReports().reports[0].code, c.code);
    EXPECT_EQ(EngineReports().reports[0].message, c.shown) << c.code;
  }
}

TEST_F(DbErrorTest, MessageMayReachExactly79Characters) {
  // "Error opening file" is 18 characters; a blank and 60 more make 79.
  std::string text(60, 'y');
  db::DbError(701, {text.c_str()});
  EXPECT_EQ(LastMessage().size(), 79u);
  std::string one_more(61, 'y');
  // 18 characters, a blank and 61 more make 80. The text is dropped whole, not cut to fit, so only
  // the base message remains.
  db::DbError(701, {one_more.c_str()});
  EXPECT_EQ(LastMessage(), "Error opening file");
}

TEST_F(DbErrorTest, InternalErrorsAskTheHostToEndTheProgram) {
  for (uint16_t code : {733, 734, 735}) {
    // EXPECT_EXIT runs the call in a child process, so the test itself survives each exit and goes
    // on to the next code.
    EXPECT_EXIT(db::DbError(code), ::testing::ExitedWithCode(1), "engine ends the program with status 1") << code;
  }
}

TEST_F(DbErrorTest, AFailedFileOperationNamesTheHostFileAndReason) {
  EXPECT_EQ(db::DbfOpen("NOTHERE"), -1);
  ASSERT_EQ(EngineReports().reports.size(), 1u);
  // Refers into the recorder's list, so it must not be used once the next DbError has added a
  // report; the check after that goes through back().
  const EngineReport& report = EngineReports().reports[0];
  EXPECT_EQ(report.code, 701);
  EXPECT_EQ(report.message, "Error opening file NOTHERE.DBF");
  EXPECT_EQ(report.host_detail, Host("NOTHERE.DBF") + ": No such file or directory");
  // An error that is no file operation names none, even right after one.
  db::DbError(706);
  EXPECT_EQ(EngineReports().reports.back().host_detail, "");
}

TEST(PlainEngineHost, ShowsTheErrorOnStandardErrorAndEnds) {
  // Takes the recorder out, which leaves the engine's own host to report. Nothing puts it back
  // here, but DbTest installs its recorder again in every SetUp.
  db::SetEngineHost(nullptr);
  EXPECT_EXIT(db::DbError(735, {"[1]"}), ::testing::ExitedWithCode(1), "Error: Internal error \\[1\\]");
  void* block = db::DbAlloc(16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::count(static_cast<char*>(block), static_cast<char*>(block) + 16, 0), 16);
  db::DbFree(block);
}

TEST(CompleteFileName, AddsTheExtensionOnlyWhenThereIsNone) {
  struct Case {
    const char* name;
    const char* extension;
    const char* completed;
  };
  // The 70 letters are cut to 64 before the extension is added, so the result has 68 characters
  // and the buffer needs 69 bytes with the terminator.
  const std::string seventy(70, 'a');
  const std::string sixty_four_upper = std::string(64, 'A') + ".DBF";
  const Case cases[] = {
      {"sales", ".DBF", "SALES.DBF"},
      {"c:\\data.old\\sales", ".DBF", "C:\\DATA.OLD\\SALES.DBF"},
      {"sales.txt", ".DBF", "SALES.TXT"},
      {"c:/dir.x/sales", "DBF", "C:/DIR.X/SALES.DBF"},
      {"sales   ", ".NDX", "SALES.NDX"},
      {seventy.c_str(), ".DBF", sixty_four_upper.c_str()},
  };
  for (const Case& c : cases) {
    char out[db::kCompletedNameSize];
    db::CompleteFileName(out, c.name, c.extension);
    EXPECT_STREQ(out, c.completed) << c.name;
  }
}

// Tries codes 1 to 255 in rising order, so the expected text must stand in code order too. The
// colon and the slash are refused, though a path may hold them.
TEST(IsFileNameChar, AcceptsLettersDigitsPointBackslashUnderscore) {
  std::string accepted;
  for (int c = 1; c < 256; ++c) {
    if (db::IsFileNameChar(c)) accepted += char(c);
  }
  EXPECT_EQ(accepted, ".0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\\_abcdefghijklmnopqrstuvwxyz");
}

struct SortItem {
  uint16_t key;
  uint16_t tag;
};
// Both keys are widened to int first, so the difference stays within -65535 to 65535 and cannot
// overflow.
int CompareItems(const void* a, const void* b) {
  return int(static_cast<const SortItem*>(a)->key) - int(static_cast<const SortItem*>(b)->key);
}

TEST(SortRecords, SortsEveryShapeOfInput) {
  std::mt19937 random(7);
  for (int n : {0, 1, 2, 3, 4, 5, 7, 16, 100, 1000, 20000}) {
    for (int shape = 0; shape < 5; ++shape) {
      std::vector<SortItem> items(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        uint16_t key = shape == 0 ? uint16_t(random())
                     : shape == 1 ? uint16_t(i)                 // already sorted
                     : shape == 2 ? uint16_t(n - i)             // reversed
                     : shape == 3 ? uint16_t(random() % 3)      // many equal keys
                                  : uint16_t(i % 2 == 0 ? i : n - i);   // organ pipe
        items[size_t(i)] = {key, uint16_t(i)};
      }
      std::vector<SortItem> expected = items;
      db::SortRecords(items.data(), uint16_t(n), sizeof(SortItem), CompareItems);
      std::sort(expected.begin(), expected.end(),
                [](const SortItem& a, const SortItem& b) { return a.key < b.key; });
      // Compares keys only: std::sort does not promise the order of equal keys, so the tags may
      // differ between two correct results.
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(items[size_t(i)].key, expected[size_t(i)].key) << "n=" << n << " shape=" << shape;
      }
    }
  }
}

TEST(SortRecords, ExchangesRecordsWhole) {
  // Records of 104 bytes keep every byte with their key.
  struct Wide {
    uint8_t key;
    uint8_t body[103];
  };
  std::vector<Wide> items(50);
  for (size_t i = 0; i < items.size(); ++i) {
    // 37 and 50 share no factor, so the keys are 0 to 49 once each, beginning 0, 37, 24. After the
    // sort record i must therefore hold key i, and its last body byte shows that the whole record
    // moved.
    items[i].key = uint8_t((i * 37) % 50);
    std::memset(items[i].body, items[i].key, sizeof(items[i].body));
  }
  db::SortRecords(items.data(), uint16_t(items.size()), sizeof(Wide),
                  [](const void* a, const void* b) {
                    return int(*static_cast<const uint8_t*>(a)) - int(*static_cast<const uint8_t*>(b));
                  });
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].key, i);
    EXPECT_EQ(items[i].body[102], i);
  }
}

// A slot with the two links and a payload.
struct TestSlot {
  db::SlotLinks links;
  int32_t payload;
};

class SlotPoolTest : public DbTest {
 protected:
  void TearDown() override {
    db::DbFree(pool);
    DbTest::TearDown();
  }
  // The chain from slot s following down links.
  std::vector<int16_t> Down(int16_t s) {
    std::vector<int16_t> chain;
    // The limit of 100 ends the walk when links form a ring, so a wrong link fails the comparison
    // instead of hanging the test.
    for (; s >= 0 && chain.size() < 100; s = db::LinksOf(pool, s)->down) chain.push_back(s);
    return chain;
  }
  db::SlotPool* pool = nullptr;
};

// The first 12 takes fill the pool and the next one adds the step of 5, giving 17. Bytes 4 to 523
// of each slot carry a value of its own, so the last byte shows whether growth kept the contents;
// the first four are left to the links.
TEST_F(SlotPoolTest, GrowsByItsStepAndKeepsTheSlots) {
  ASSERT_EQ(db::SlotPoolCreate(&pool, 12, 524, 5), 0);
  for (int i = 0; i < 12; ++i) {
    int16_t s = db::SlotTake(&pool, -1);
    ASSERT_EQ(s, i);
    std::memset(static_cast<uint8_t*>(db::SlotAt(pool, s)) + 4, 0x40 + i, 520);
  }
  EXPECT_EQ(pool->capacity, 12);
  EXPECT_EQ(db::SlotTake(&pool, -1), 12);
  EXPECT_EQ(pool->capacity, 17);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(static_cast<uint8_t*>(db::SlotAt(pool, int16_t(i)))[523], 0x40 + i);
  }
}

TEST_F(SlotPoolTest, TakenSlotsAreZeroedAndReleasedOnesReused) {
  ASSERT_EQ(db::SlotPoolCreate(&pool, 3, sizeof(TestSlot), 1), 0);
  int16_t a = db::SlotTake(&pool, -1);
  static_cast<TestSlot*>(db::SlotAt(pool, a))->payload = 99;
  EXPECT_EQ(db::SlotRelease(&pool, a), -1);
  EXPECT_EQ(db::SlotTake(&pool, -1), a);
  EXPECT_EQ(static_cast<TestSlot*>(db::SlotAt(pool, a))->payload, 0);
}

TEST_F(SlotPoolTest, LinksBelowAboveAndUnlinks) {
  ASSERT_EQ(db::SlotPoolCreate(&pool, 4, sizeof(TestSlot), 1), 0);
  int16_t a = db::SlotTake(&pool, -1);
  int16_t b = db::SlotTake(&pool, a);      // b hangs below a
  int16_t c = db::SlotTake(&pool, a);      // c between a and b
  EXPECT_EQ(Down(a), (std::vector<int16_t>{a, c, b}));
  EXPECT_EQ(db::LinksOf(pool, b)->up, c);
  int16_t d = db::SlotTake(&pool, -1);
  db::SlotLink(&pool, a, d, true);         // d takes a's place, a below it
  EXPECT_EQ(Down(d), (std::vector<int16_t>{d, a, c, b}));
  EXPECT_EQ(db::LinksOf(pool, d)->up, -1);
  EXPECT_EQ(db::SlotUnlink(&pool, c), a);  // the up neighbour comes back
  EXPECT_EQ(Down(d), (std::vector<int16_t>{d, a, b}));
  EXPECT_EQ(db::SlotRelease(&pool, d), a); // no up neighbour: the down one
  EXPECT_EQ(db::LinksOf(pool, a)->up, -1);
  EXPECT_EQ(db::SlotLink(&pool, a, a, false), a);
}

TEST_F(SlotPoolTest, AnOversizedPoolEndsTheProgram) {
  ASSERT_EQ(db::SlotPoolCreate(&pool, 124, 524, 5), 0);   // 64984 bytes
  for (int i = 0; i < 124; ++i) ASSERT_GE(db::SlotTake(&pool, -1), 0);
  // Growing by 5 would make 129 slots, 67596 bytes for the slots alone and past 64 KB. The call
  // runs in a child process, so the pool here keeps its 124 slots for the checks that follow.
  EXPECT_EXIT((void)db::SlotTake(&pool, -1), ::testing::ExitedWithCode(1), "");
  db::SlotPool* big = nullptr;
  EXPECT_EXIT((void)db::SlotPoolCreate(&big, 200, 524, 5), ::testing::ExitedWithCode(1), "");
  // Slots are numbered 0 to 123, so 124 is the first number outside the pool.
  EXPECT_EXIT(db::SlotRelease(&pool, 124), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace kelm::test
