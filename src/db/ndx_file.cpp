// Index files: the open indexes, key comparison, opening and closing, the
// index lock with its change counter, and key evaluation.
#include <cstdint>
#include <cstring>

#include "db/ndx.h"

namespace kelm::db {

int16_t ReclaimRover = -1;

NdxFile* Ndx(int16_t n) { return nullptr; }
int16_t NdxKeyLength(const NdxFile& index) { return 0; }
int16_t NdxKeysPerBlock(const NdxFile& index) { return 0; }
int16_t NdxEntrySize(const NdxFile& index) { return 0; }
bool NdxIsUnique(const NdxFile& index) { return false; }
bool NdxIsNumeric(const NdxFile& index) { return false; }
const char* NdxExpression(const NdxFile& index) { return ""; }
namespace {

bool key_compare_exact = true;

uint8_t Folded(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c - 'A' + 'a') : c; }

int SignOf(int difference) { return difference < 0 ? -1 : (difference > 0 ? 1 : 0); }

// Compares at most n bytes, stopping after a NUL when texts is set.
int CompareBytes(const uint8_t* a, const uint8_t* b, size_t n, bool texts) {
  if (key_compare_exact && !texts) return SignOf(std::memcmp(a, b, n));
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = a[i], y = b[i];
    if (!key_compare_exact) {
      x = Folded(x);
      y = Folded(y);
    }
    if (x != y) return x < y ? -1 : 1;
    if (texts && x == 0) return 0;
  }
  return 0;
}

}  // namespace

int KeyCompare(const void* a, const void* b, size_t length) {
  return CompareBytes(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), length, false);
}
int KeyStringCompare(const char* a, const char* b) {
  return CompareBytes(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b),
                      SIZE_MAX, true);
}
int KeyPrefixCompare(const char* a, const char* b, size_t n) {
  return CompareBytes(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), n,
                      true);
}
void SetKeyCompareExact(bool exact) { key_compare_exact = exact; }
bool KeyCompareExact() { return key_compare_exact; }
int NdxCompareKey(int16_t n, const void* stored, const void* value) { return 0; }
int16_t NdxOpen(const char* name) { return -1; }
int16_t NdxClose(int16_t n) { return -1; }
int16_t FindOpenNdx(const char* name) { return -1; }
int16_t NdxLock(int16_t n, bool wait) { return -1; }
int16_t NdxUnlock(int16_t n) { return 0; }
int16_t NdxFlush(int16_t n) { return 0; }
const uint8_t* NdxEvalKey(int16_t n) { return nullptr; }
char NdxKeyType(int16_t n) { return 0; }
void NdxSelect(int16_t n) {}
int16_t NdxDeselect() { return 0; }
bool NdxBelongsToArea(int16_t n) { return false; }
int16_t NdxOfArea(int16_t i) { return -1; }
int16_t NdxSearch(int16_t n, const void* value) { return -1; }
int16_t NdxTop(int16_t n) { return -1; }
int16_t NdxBottom(int16_t n) { return -1; }
int32_t NdxSkip(int16_t n, int32_t count) { return -1; }
const uint8_t* NdxCurrentEntry(int16_t n) { return nullptr; }
int32_t NdxCurrentRecord(int16_t n) { return 0; }
int16_t NdxFindRecord(int16_t n, const void* key, int32_t record) { return -1; }
int16_t NdxAddKey(int16_t n, const void* key, int32_t record) { return -1; }
int16_t NdxRemoveKey(int16_t n, const void* key, int32_t record) { return -1; }
int16_t NdxCreate(const char* name, const char* expression, bool unique, bool safety) { return -1; }
int16_t NdxRebuild(int16_t n) { return -1; }
void SetSortBudget(uint32_t bytes) {}
uint32_t SortBudget() { return 0; }

}  // namespace kelm::db
