// Variables: element counts and numbers of arrays, the one storage block
// of all variables, string cells and the scratch cells.
#include <cstring>

#include "core/core.h"
#include "core/core_internal.h"

namespace kelm::core {

VarDesc* VariableTable = nullptr;
uint16_t VariableCount = 0;
double ScratchNumber = 0;
// Shared by all callers: StringElement hands out this one cell when the pool has no room, so
// elements that failed that way overwrite each other's text.
char ScratchString[kStringSize] = {};

namespace {

constexpr uint16_t kOutOfMemory = 188;
void* storage_block = nullptr;

// Counts in 64 bits so that the product does not wrap. A zero dim2 or dim3 is left out of it, but
// a zero dim1 makes the count 0.
uint64_t ElementCount64(const VarDesc& var) {
  uint64_t count = var.dim1;
  if (var.dim2 != 0) count *= var.dim2;
  if (var.dim3 != 0) count *= var.dim3;
  return count;
}

}  // namespace

uint32_t ElementCount(const VarDesc& var) { return uint32_t(ElementCount64(var)); }

// Subscripts start at 0 and the first varies fastest: with dim1 3 and dim2 4, i 2 and j 1 give 2 +
// 1 * 3 = 5. Subscripts beyond the array's dimensions are ignored, and on false *element is left
// untouched.
bool ElementNumber(const VarDesc& var, uint16_t i, uint16_t j, uint16_t k, uint32_t* element) {
  const int dimensions = (var.dim1 != 0) + (var.dim2 != 0) + (var.dim3 != 0);
  if (i >= var.dim1) return false;
  if (dimensions >= 2 && j >= var.dim2) return false;   // a dim2 of 0 here never passes
  if (dimensions == 3 && k >= var.dim3) return false;
  if (dimensions < 2) j = 0;
  if (dimensions < 3) k = 0;
  *element = uint32_t(i) + uint32_t(j) * var.dim1 + uint32_t(k) * var.dim1 * var.dim2;
  return true;
}

double* NumberElement(VarDesc& var, uint32_t e) { return static_cast<double*>(var.storage) + e; }

// A cell is taken from the pool when its element is first used. After a failure the slot keeps
// ScratchString, so the message comes once per element.
char* StringElement(VarDesc& var, uint32_t e) {
  char*& slot = static_cast<char**>(var.storage)[e];
  if (slot == nullptr) {
    slot = static_cast<char*>(PoolAlloc(kStringSize));
    if (slot == nullptr) {
      ReportMessage(kOutOfMemory);
      slot = ScratchString;
    }
  }
  return slot;
}

// Cuts the text at kStringMax bytes, so the cell needs one more for the zero. The memmove allows
// src to lie inside the cell.
void StoreString(char* cell, const char* src) {
  const size_t n = strnlen(src, kStringMax);
  memmove(cell, src, n);
  cell[n] = 0;
}

uint64_t StorageSize(const VarDesc& var) {
  switch (var.type) {
    case kVarString: return kStringSize;
    case kVarNumber: return sizeof(double);
    case kVarNumberArray: return ElementCount64(var) * sizeof(double);
    case kVarStringArray: return ElementCount64(var) * sizeof(char*);
    default: return 0;
  }
}

namespace {
// Rounds up to whole alignment units: at an alignment of 16, 20 bytes take 32.
uint64_t AlignedSize(const VarDesc& var) {
  return (StorageSize(var) + kStorageAlign - 1) / kStorageAlign * kStorageAlign;
}
}  // namespace

bool AllocateVariableStorage() {
  uint64_t total = 0;
  for (uint16_t v = 0; v < VariableCount; ++v) total += AlignedSize(VariableTable[v]);
  if (total == 0) return true;
  // The loader keeps each array below 4 GB; the sum may still be beyond reach.
  if (total < UINT32_MAX) storage_block = CheckedAlloc(uint32_t(total));
  if (storage_block == nullptr) {
    OutOfMemoryFlag = false;
    ReportMessage(kOutOfMemory);
    return false;
  }
  // This pass must use the same AlignedSize as the sum above, or the variables would outgrow the
  // block.
  auto* position = static_cast<uint8_t*>(storage_block);
  for (uint16_t v = 0; v < VariableCount; ++v) {
    VarDesc& var = VariableTable[v];
    const uint64_t size = AlignedSize(var);
    if (size == 0) continue;
    var.storage = position;
    position += size;
  }
  BindShapedLines();
  return true;
}

void ReleaseVariableStorage() {
  if (VariableTable != nullptr)
    for (uint16_t v = 0; v < VariableCount; ++v) VariableTable[v].storage = nullptr;
  FreeAndForget(&storage_block);
  BindShapedLines();
}

}  // namespace kelm::core
