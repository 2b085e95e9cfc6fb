// Checked allocation and the pool of small pieces.
#include <cstring>

#include "core/core_fixture.h"
#include "platform/platform.h"

namespace kelm::test {
namespace {

using MemoryTest = CoreTest;

// The range is half open: a piece that begins exactly at start + size belongs to something else.
bool Inside(const void* piece, const uint8_t* start, size_t size) {
  auto* p = static_cast<const uint8_t*>(piece);
  return p >= start && p < start + size;
}

TEST_F(MemoryTest, TenStringsFillTheFirstBlockAndTheEleventhStartsAnother) {
  // Ten pieces of 81 bytes take exactly 810, the size of a block, and they lie back to back
  // without padding.
  auto* first = static_cast<uint8_t*>(core::PoolAlloc(81));
  for (int n = 1; n < 10; ++n) EXPECT_EQ(core::PoolAlloc(81), first + 81 * n);
  EXPECT_FALSE(Inside(core::PoolAlloc(81), first, 810));
}

TEST_F(MemoryTest, LargeRequestBypassesThePool) {
  auto* first = static_cast<uint8_t*>(core::PoolAlloc(1));
  // 811 is one byte more than a block can hold, so no pool block could ever serve it.
  void* large = core::PoolAlloc(811);
  ASSERT_NE(large, nullptr);
  EXPECT_FALSE(Inside(large, first, 810));
  EXPECT_EQ(core::PoolAlloc(1), first + 1);   // the first block was not touched
}

TEST_F(MemoryTest, FirstFitGoesBackToAnEarlierBlockWithRoom) {
  // 700 bytes leave 110 free. The piece of 200 needs a new block, yet the later 100 still fits
  // into the first, at offset 700.
  auto* first = static_cast<uint8_t*>(core::PoolAlloc(700));
  void* second = core::PoolAlloc(200);
  EXPECT_FALSE(Inside(second, first, 810));
  EXPECT_EQ(core::PoolAlloc(100), first + 700);
}

TEST_F(MemoryTest, PiecesComeZeroFilledAlsoAfterReset) {
  // Everything is dirtied first, so memory that is handed out again after the reset without
  // clearing would show up as 0xFF.
  for (int n = 0; n < 30; ++n) memset(core::PoolAlloc(100), 0xFF, 100);
  memset(core::PoolAlloc(2000), 0xFF, 2000);
  core::PoolReset();
  for (int n = 0; n < 30; ++n) {
    auto* piece = static_cast<uint8_t*>(core::PoolAlloc(100));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(piece[i], 0) << "piece " << n;
  }
}

TEST_F(MemoryTest, PiecesForRecordsWithPointersAreAligned) {
  // An 81-byte piece leaves the free position at an odd offset; the next record has to skip ahead,
  // for example to 88 from an aligned start.
  core::PoolAlloc(81);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(core::PoolAlloc(40)) % 8, 0u);
  core::PoolAlloc(3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(core::PoolAlloc(104)) % 8, 0u);
}

TEST_F(MemoryTest, ZeroBytePieceReportsAndGivesNull) {
  EXPECT_EQ(core::PoolAlloc(0), nullptr);
  EXPECT_EQ(Shown(), (std::vector<ShownMessage>{{"Zero memory allocation request!", 0x4F}}));
}

TEST_F(MemoryTest, ZeroByteAllocationEndsTheRunWithStatusOne) {
  // The call runs in a child process, because a zero-byte CheckedAlloc ends the program where
  // PoolAlloc only reports.
  EXPECT_EXIT(core::CheckedAlloc(0), ::testing::ExitedWithCode(1), "");
}

TEST_F(MemoryTest, FreeAndForgetClearsThePointer) {
  void* block = core::CheckedAlloc(16);
  core::FreeAndForget(&block);
  EXPECT_EQ(block, nullptr);
  core::FreeAndForget(&block);   // a null pointer is left alone
}

TEST_F(MemoryTest, BudgetRefusesWhatItCannotHoldAndTakesBackWhatIsFreed) {
  core::SetMemoryBudget(1 << 20);
  // Two blocks of 600 KB need 1200 KB and the budget is 1024 KB, so only one can exist at a time.
  void* first = core::CheckedAlloc(600 * 1024);
  ASSERT_NE(first, nullptr);
  // Cleared so that the check below sees only what the refused request sets.
  core::OutOfMemoryFlag = false;
  EXPECT_EQ(core::CheckedAlloc(600 * 1024), nullptr);
  EXPECT_TRUE(core::OutOfMemoryFlag);
  core::OutOfMemoryFlag = false;
  core::CheckedFree(first);
  void* again = core::CheckedAlloc(600 * 1024);
  EXPECT_NE(again, nullptr) << "a freed block returns to the budget";
  core::CheckedFree(again);
  // The budget is global and outlives this test, so the default has to be put back for the tests
  // that follow.
  core::SetMemoryBudget(uint64_t(platform::kDefaultMemoryMb) << 20);
}

TEST_F(MemoryTest, PoolStopsGrowingAtTheBudgetAndResetGivesItBack) {
  core::SetMemoryBudget(64 * 1024);
  int pieces = 0;
  while (core::PoolAlloc(81) != nullptr) ASSERT_LT(++pieces, 64 * 1024 / 81) << "the pool outgrew the budget";
  // 65536 / 81 gives at most 809 pieces. At least half of that must be reached, which leaves room
  // for overhead without accepting a pool that gives up early.
  EXPECT_GT(pieces, 64 * 1024 / 81 / 2);
  EXPECT_EQ(core::PoolAlloc(2000), nullptr) << "large pieces count too";
  core::OutOfMemoryFlag = false;
  // The same 2000 bytes that were just refused must fit once the reset has returned the pool's
  // memory to the budget.
  core::PoolReset();
  EXPECT_NE(core::PoolAlloc(2000), nullptr);
  core::PoolReset();
  core::SetMemoryBudget(uint64_t(platform::kDefaultMemoryMb) << 20);
}

}  // namespace
}  // namespace kelm::test
