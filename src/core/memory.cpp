// Memory of the run-time: zero-filled checked allocations and the pool of
// small pieces that are released together at the end of the run.
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "platform/platform.h"

namespace kelm::core {

bool OutOfMemoryFlag = false;

namespace {

// Every checked block carries its size in front of it, so that the bytes in
// use are known and a request beyond the budget is refused as the heap would
// refuse it (OutOfMemoryFlag, null) long before the host runs out.
struct alignas(16) BlockHeader {
  uint64_t size;
};
uint64_t memory_budget = uint64_t(platform::kDefaultMemoryMb) << 20;
uint64_t memory_in_use = 0;

constexpr uint32_t kPoolSpace = 810;
constexpr uint16_t kZeroAllocation = 181;

struct PoolBlock {
  PoolBlock* next;
  uint32_t used;               // bytes handed out from the front of space
  alignas(16) uint8_t space[kPoolSpace];
};

// Pieces above kPoolSpace come from the heap; they are chained here so that
// PoolReset releases them with the blocks.
struct LargePiece {
  LargePiece* next;
  alignas(16) uint8_t data[];
};

PoolBlock static_block = {nullptr, 0, {}};
PoolBlock* last_block = &static_block;
LargePiece* large_pieces = nullptr;
// For each piece size, the block where the last search for that size ended:
// the blocks before it had no room for it then and have only filled since,
// so first fit may start there. Null: from the start of the chain.
PoolBlock* first_candidate[kPoolSpace + 1];

// A piece starts at the natural alignment of its size (the largest power of
// two, up to 16, that divides it): any record of that size is then aligned,
// while odd sizes such as 81-byte strings are packed densely.
uint32_t PieceAlignment(uint32_t size) {
  uint32_t align = size & (~size + 1);
  return align > 16 ? 16 : align;
}

}  // namespace

void* CheckedAlloc(uint32_t size) {
  if (size == 0) {
    ReportMessage(kZeroAllocation);
    ExitProgram(1);
  }
  const uint64_t charged = sizeof(BlockHeader) + uint64_t(size);
  void* block = memory_in_use + charged <= memory_budget ? calloc(charged, 1) : nullptr;
  if (block == nullptr) {
    OutOfMemoryFlag = true;
    return nullptr;
  }
  auto* header = static_cast<BlockHeader*>(block);
  header->size = charged;
  memory_in_use += charged;
  return header + 1;
}

void CheckedFree(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  memory_in_use -= header->size;
  free(header);
}

void SetMemoryBudget(uint64_t bytes) { memory_budget = bytes; }

void* PoolAlloc(uint32_t size) {
  if (size == 0) {
    ReportMessage(kZeroAllocation);
    return nullptr;
  }
  if (size > kPoolSpace) {
    auto* piece = static_cast<LargePiece*>(CheckedAlloc(sizeof(LargePiece) + size));
    if (piece == nullptr) return nullptr;
    piece->next = large_pieces;
    large_pieces = piece;
    return piece->data;
  }
  // First fit along the chain.
  const uint32_t align = PieceAlignment(size);
  PoolBlock* block = first_candidate[size] != nullptr ? first_candidate[size] : &static_block;
  for (; block != nullptr; block = block->next) {
    const uint32_t start = (block->used + align - 1) / align * align;
    if (start + size > kPoolSpace) continue;
    block->used = start + size;
    first_candidate[size] = block;
    return block->space + start;
  }
  block = static_cast<PoolBlock*>(CheckedAlloc(sizeof(PoolBlock)));
  if (block == nullptr) return nullptr;
  last_block->next = block;
  last_block = block;
  block->used = size;
  first_candidate[size] = block;
  return block->space;
}

void PoolReset() {
  PoolBlock* block = static_block.next;
  while (block != nullptr) {
    PoolBlock* next = block->next;
    CheckedFree(block);
    block = next;
  }
  while (large_pieces != nullptr) {
    LargePiece* next = large_pieces->next;
    CheckedFree(large_pieces);
    large_pieces = next;
  }
  static_block.next = nullptr;
  static_block.used = 0;
  memset(static_block.space, 0, sizeof(static_block.space));
  last_block = &static_block;
  memset(first_candidate, 0, sizeof(first_candidate));
}

void FreeAndForget(void** block) {
  CheckedFree(*block);
  *block = nullptr;
}

}  // namespace kelm::core
