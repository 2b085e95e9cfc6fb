// Index files whose interior blocks name one child many times: a file of a
// few blocks that reads as a tree of billions of leaves. Every walk the
// engine makes over such a file (a search going on into the next leaf, the
// entries of a key, stale entries passed over, a walk a program makes key by
// key) must end with error 711 after no more steps than a sound tree of the
// file's blocks could give.
#include "ndx_fixture.h"

namespace kelm::test {
namespace {

using NdxSharedChildTest = NdxTest;

constexpr int kLevels = 6;          // 31^6 paths from the root to the leaf
constexpr int kEntrySize = 16;      // child, record, 8-byte key
constexpr int kKeysPerBlock = 31;

// TEST.NDX over NAME (C8): blocks 1 to kLevels are interior, each with 30
// separators `separator` and all 31 children naming the next block; block
// kLevels + 1 is a leaf of the keys given, for records 1, 2, ...
std::string SharedChildIndex(const std::string& separator, const std::vector<std::string>& leaf_keys) {
  auto put16 = [](std::string& bytes, size_t at, uint16_t v) {
    bytes[at] = char(v & 0xFF);
    bytes[at + 1] = char(v >> 8);
  };
  const int32_t blocks = kLevels + 2;
  std::string file(size_t(blocks) * 512, '\0');
  file.replace(0, 4, Le32Bytes(1));
  file.replace(4, 4, Le32Bytes(uint32_t(blocks)));
  put16(file, 12, 8);
  put16(file, 14, kKeysPerBlock);
  put16(file, 18, kEntrySize);
  file.replace(24, 4, "NAME");
  for (int32_t b = 1; b <= kLevels; ++b) {
    const size_t at = size_t(b) * 512;
    put16(file, at, kKeysPerBlock - 1);
    for (int e = 0; e < kKeysPerBlock; ++e) {
      const size_t entry = at + 4 + size_t(e) * kEntrySize;
      file.replace(entry, 4, Le32Bytes(uint32_t(b + 1)));
      if (e < kKeysPerBlock - 1) file.replace(entry + 8, 8, separator);
    }
  }
  const size_t leaf = size_t(kLevels + 1) * 512;
  put16(file, leaf, uint16_t(leaf_keys.size()));
  for (size_t e = 0; e < leaf_keys.size(); ++e) {
    const size_t entry = leaf + 4 + e * kEntrySize;
    file.replace(entry + 4, 4, Le32Bytes(uint32_t(e + 1)));
    file.replace(entry + 8, 8, leaf_keys[e]);
  }
  return file;
}

class SharedChild : public NdxSharedChildTest {
 protected:
  // PEOPLE of two records named "A", and TEST.NDX as SharedChildIndex makes
  // it, opened as the area's controlling index.
  int16_t Open(const std::string& separator, const std::vector<std::string>& leaf_keys) {
    MakePeople(2, [](int32_t) { return std::string("A"); });
    WriteFile(Host("TEST.NDX"), SharedChildIndex(separator, leaf_keys));
    const int16_t n = db::NdxOpen("TEST");
    EXPECT_GE(n, 0);
    db::LastDbError = 0;
    return n;
  }
};

TEST_F(SharedChild, SearchAboveTheLeafKeysEnds) {
  // Separators above the value send the search to child 0 at every level;
  // the leaf's keys are below it, so the search goes on into the next leaf.
  const int16_t n = Open("ZZZZZZZZ", {"A       ", "A       "});
  EXPECT_EQ(db::NdxSearch(n, "B"), db::kSearchFailed);
  EXPECT_EQ(db::LastDbError, 711);
}

TEST_F(SharedChild, WalksKeyByKeyEnd) {
  const int16_t n = Open("ZZZZZZZZ", {"A       ", "A       "});
  // A sound tree of these 8 blocks holds at most 7 x 31 entries.
  for (int32_t dir : {1, -1}) {
    ASSERT_EQ(dir > 0 ? db::NdxTop(n) : db::NdxBottom(n), 0);
    int steps = 0;
    while (db::NdxSkip(n, dir) == dir && steps < 100000) ++steps;
    EXPECT_LT(steps, 100000) << dir;
    EXPECT_EQ(db::LastDbError, 711) << dir;
    db::LastDbError = 0;
  }
  // A program's walk in the area's order, and one skip of many keys.
  int steps = 0;
  if (db::DbfTop() == 0) {
    while (db::DbfSkip(1) == 0 && steps < 100000) ++steps;
  }
  EXPECT_LT(steps, 100000);
  EXPECT_EQ(db::LastDbError, 711);
  db::LastDbError = 0;
  ASSERT_EQ(db::NdxTop(n), 0);
  EXPECT_LT(db::NdxSkip(n, 1000000), 0);
  EXPECT_EQ(db::LastDbError, 711);
}

TEST_F(SharedChild, EntriesOfOneKeyEnd) {
  // Every path ends at the same two entries of key "A": finding, adding and
  // removing the pair of a record that has none walks them all.
  const int16_t n = Open("A       ", {"A       ", "A       "});
  EXPECT_EQ(db::NdxFindRecord(n, "A       ", 9), db::kFindFailed);
  EXPECT_EQ(db::NdxAddKey(n, "A       ", 9), db::kAddFailed);
  EXPECT_EQ(db::NdxRemoveKey(n, "A       ", 9), db::kRemoveFailed);
  EXPECT_EQ(db::LastDbError, 711);
}

TEST_F(SharedChild, StaleEntriesArePassedToAnEnd) {
  // The records are named "A", every entry says "Q": each is stale, and
  // the area steps past them all, from the top, the bottom and a seek.
  const int16_t n = Open("ZZZZZZZZ", {"Q       ", "Q       "});
  ASSERT_GE(n, 0);
  EXPECT_EQ(db::DbfTop(), -1);
  EXPECT_EQ(db::LastDbError, 711);
  db::LastDbError = 0;
  EXPECT_EQ(db::DbfBottom(), -1);
  EXPECT_EQ(db::LastDbError, 711);
  db::LastDbError = 0;
  EXPECT_EQ(db::DbfSeek("Q"), -1);
  EXPECT_EQ(db::LastDbError, 711);
}

}  // namespace
}  // namespace kelm::test
