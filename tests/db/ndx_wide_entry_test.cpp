// Index files whose entry size is larger than their key needs: any size from
// the key length + 8 up to the largest that four entries leave room for is
// a header the engine opens, and keys are added, split into new blocks and
// walked in it with entries of that size.
#include "ndx_fixture.h"

namespace kelm::test {
namespace {

using NdxWideEntryTest = NdxTest;

std::string Name8(int32_t i) { return Numbered("K", i); }

// TEST.NDX over NAME (C8) with 4 keys a block of entry_size bytes, its root
// an empty leaf.
std::string EmptyIndex(uint16_t entry_size) {
  std::string file(1024, '\0');
  auto put16 = [&file](size_t at, uint16_t v) {
    file[at] = char(v & 0xFF);
    file[at + 1] = char(v >> 8);
  };
  file.replace(0, 4, Le32Bytes(1));
  file.replace(4, 4, Le32Bytes(2));
  put16(12, 8);
  put16(14, 4);
  put16(18, entry_size);
  file.replace(24, 4, "NAME");
  return file;
}

TEST_F(NdxWideEntryTest, KeysGoInSplitAndComeOutInOrder) {
  const int32_t count = 40;   // enough for three levels of four keys a block
  MakePeople(count, [](int32_t i) { return Name8((i * 17) % 41); });
  for (uint16_t entry_size : {16, 109, 110, 126}) {
    WriteFile(Host("TEST.NDX"), EmptyIndex(entry_size));
    const int16_t n = db::NdxOpen("TEST");
    ASSERT_GE(n, 0) << entry_size;
    AddKeys(n, 1, count);
    std::vector<int32_t> expected;
    for (int32_t k = 0; k <= 41; ++k) {
      for (int32_t r = 1; r <= count; ++r) {
        if ((r * 17) % 41 == k) expected.push_back(r);
      }
    }
    EXPECT_EQ(Walk(n), expected) << entry_size;
    for (int32_t r : {1, 20, count}) {
      const std::string key = KeyOf(n, r);
      EXPECT_EQ(db::NdxFindRecord(n, key.data(), r), db::kFindPair) << entry_size << " " << r;
    }
    ASSERT_EQ(db::NdxClose(n), 0);
  }
}

}  // namespace
}  // namespace kelm::test
