// Damaged index files: bytes of a sound three-level index overwritten at
// random, then opened, walked, searched and changed. Every operation must
// end with a result or an engine error, never a crash, an endless loop or a
// read outside a block (the sanitizer runs of CI watch the last), so the
// results themselves are dropped ((void)).
#include <random>

#include "ndx_fixture.h"

namespace kelm::test {
namespace {

using NdxDamageTest = NdxTest;

TEST_F(NdxDamageTest, RandomDamageGivesResultsOrErrors) {
  const int32_t count = 1200;
  MakePeople(count, [](int32_t i) { return Numbered("D", (i * 7919) % 500); });
  ASSERT_GE(db::NdxCreate("TEST", "NAME", false, false), 0);
  ASSERT_EQ(db::NdxClose(db::FindOpenNdx("TEST")), 0);
  const std::string good = Bytes("TEST.NDX");
  const size_t blocks = good.size() / 512;
  std::mt19937 random(1797942962);
  int opened = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string file = good;
    int changes = 1 + int(random() % 6);
    for (int c = 0; c < changes; ++c) {
      size_t block = random() % 4 == 0 ? 0 : 1 + random() % (blocks - 1);
      size_t at = block * 512 + (random() % 3 == 0 ? random() % 16 : random() % 512);
      if (block == 0 && at >= 24) at %= 24;   // the header's numbers, not its expression
      file[at] = char(random() % 4 == 0 ? 0xFF : random());
    }
    if (random() % 10 == 0) file.resize(random() % file.size());
    WriteFile(Host("TEST.NDX"), file);
    int16_t n = db::NdxOpen("TEST");
    if (n < 0) continue;
    ++opened;
    (void)db::NdxTop(n);
    (void)db::NdxSkip(n, 5000);
    (void)db::NdxBottom(n);
    (void)db::NdxSkip(n, -5000);
    (void)db::NdxSearch(n, "D0000250");
    std::string key = KeyOf(n, 1 + int32_t(random() % count));
    int32_t record = 1 + int32_t(random() % count);
    (void)db::NdxRemoveKey(n, key.data(), record);
    (void)db::NdxAddKey(n, key.data(), record);
    (void)db::NdxFindRecord(n, key.data(), record);
    (void)db::NdxClose(n);
  }
  EXPECT_GT(opened, 1000);
}

}  // namespace
}  // namespace kelm::test
