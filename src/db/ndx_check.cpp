// The tree checker: reads the index file itself, block by block, so that it
// judges what is on the disk rather than what the block cache holds.
#include "db/ndx_check.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "db/block_cache.h"
#include "db/ndx.h"
#include "keyexpr/keyexpr.h"
#include "platform/platform.h"

namespace kelm::db {
namespace {

// Judges an index by comparing two sets of keys: those computed from the records of the data file
// and those met in the leaves of the tree on disk. CheckIndexFile fills a Checker, has the header
// fields read and the record keys computed, and only then starts CheckTree, since the walk divides
// blocks by the header's sizes and looks keys up by record number. Visit descends recursively and
// hands leaf entries to CheckLeafEntry, which tallies entries per record; CheckRecords reads that
// tally after the walk. Faults gather in a list and reach the sink at the very end.
struct Checker {
  NdxFaultSink sink = nullptr;
  void* context = nullptr;
  NdxCheckResult* result = nullptr;
  platform::DosHandle handle = -1;
  uint8_t header[kNdxHeaderSize] = {};
  int32_t key_length = 0, per_block = 0, entry_size = 0;
  bool numeric = false, unique = false;
  // file_blocks counts whole blocks, the header's block 0 included, so a tree block number runs
  // from 1 to file_blocks - 1. next_free comes from the header and may disagree with it.
  int32_t root = 0, next_free = 0, file_blocks = 0;
  int32_t count = 0;
  std::vector<uint8_t> record_keys;   // key of record i at (i - 1) * key_length
  std::vector<uint32_t> entries;      // entries per record
  std::vector<uint8_t> visited;       // per block
  std::vector<uint8_t> index_keys;    // every leaf key in walk order

  // Held back rather than sent at once, because the faults of a whole walk may be thrown away when
  // a second walk under the other comparison finds none.
  std::vector<std::string> faults;

  // Formats must use %ld, since both values travel as long; a format that needs fewer values
  // ignores the rest. Text beyond 159 characters is cut off.
  void Fault(const char* format, long a = 0, long b = 0) {
    char text[160];
    std::snprintf(text, sizeof(text), format, a, b);
    faults.push_back(text);
  }

  // Walks the tree and the records from scratch; the faults found before
  // the first `kept` stay.
  void CheckTree(size_t kept) {
    faults.resize(kept);
    result->blocks = result->keys = result->depth = 0;
    index_keys.clear();
    // The size, count + 1, was set by ComputeRecordKeys and is kept; only the tallies go back to
    // zero, or a second walk would count each entry twice.
    entries.assign(entries.size(), 0);
    visited.assign(size_t(file_blocks) + 1, 0);
    Visit(root, 1, nullptr, nullptr);
    CheckRecords();
  }

  // Numeric keys are doubles, copied out with memcpy because a key inside a block image need not
  // be aligned. Other keys follow the KeyCompareExact setting through KeyCompare, so the same two
  // keys may order differently in the two walks.
  int Compare(const uint8_t* a, const uint8_t* b) const {
    if (numeric) {
      double x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    return KeyCompare(a, b, size_t(key_length));
  }

  bool ReadHeaderFields() {
    key_length = convert::ReadLe16(header + kHdrKeyLength);
    per_block = convert::ReadLe16(header + kHdrKeysPerBlock);
    entry_size = convert::ReadLe16(header + kHdrEntrySize);
    numeric = convert::ReadLe16(header + kHdrKeyKind) != 0;
    unique = convert::ReadLe16(header + kHdrUnique) != 0;
    root = convert::ReadLeSigned32(header + kHdrRoot);
    next_free = convert::ReadLeSigned32(header + kHdrNextFree);
    bool usable = true;
    if (key_length < 1 || key_length > kNdxKeyMax) {
      Fault("header: key length %ld is not 1-100", key_length);
      usable = false;
    }
    // The key is padded to an even length and preceded by 8 bytes: a key length of 5 gives 5 + 1 +
    // 8 = 14. An entry size of 13 would be reported here, yet the walk could go on, as the key
    // still fits its entry.
    if (entry_size != key_length + key_length % 2 + 8) {
      Fault("header: entry size %ld does not fit key length %ld", entry_size, key_length);
      usable = usable && entry_size >= key_length + 8;
    }
    // The 4 bytes left over at the end hold the child number of the entry after the last key,
    // which Visit reads in a full interior block.
    if (per_block < 4 || per_block > 50 || 4 + per_block * entry_size > kNdxBlockSize - 4) {
      Fault("header: %ld keys per block cannot fit a block", per_block);
      usable = false;
    }
    // Fewer keys per block than the entry size allows is sound: other
    // programs write such files.
    if (next_free > file_blocks) Fault("header: next free block %ld beyond the file's %ld", next_free, file_blocks);
    // The walk starts at the root, so a bad one ends the check, while a next free block beyond the
    // file is only reported.
    if (root <= 0 || root >= file_blocks || root >= next_free) {
      Fault("header: root %ld is not a tree block", root);
      usable = false;
    }
    return usable;
  }

  // Reads every record's key; false when they cannot be computed.
  bool ComputeRecordKeys(int16_t area_number, const uint8_t* code, int16_t code_length) {
    // The area's record buffer and record number are borrowed for the loop and put back on success
    // and failure alike. old_record serves as the scratch copy, so what it held before is lost.
    WorkArea* area = Area(area_number);
    count = AreaRecCount(*area);
    record_keys.assign(size_t(count) * size_t(key_length), 0);
    // One element more than there are records, so that record numbers, which start at 1, index it
    // directly.
    entries.assign(size_t(count) + 1, 0);
    std::memcpy(area->old_record, area->record, area->record_length);
    const int32_t current = area->current_record;
    bool done = true;
    for (int32_t i = 1; i <= count && done; ++i) {
      const uint8_t* key = nullptr;
      area->current_record = i;   // RECNO() in the key sees this record
      if (DbfReadRecord(*area, i, area->record)) key = EvalKeyCode(code, code_length, key_length);
      if (key == nullptr) {
        Fault("record %ld: its key cannot be computed", i);
        done = false;
        break;
      }
      // Copied at once, because the next evaluation may reuse the memory that key points to.
      std::memcpy(&record_keys[size_t(i - 1) * size_t(key_length)], key, size_t(key_length));
    }
    std::memcpy(area->record, area->old_record, area->record_length);
    area->current_record = current;
    return done;
  }

  void CheckLeafEntry(int32_t block, const uint8_t* entry, const uint8_t* lower, const uint8_t* upper) {
    const uint8_t* key = entry + 8;
    int32_t record = EntryRecord(entry);
    // The last key gathered may come from an earlier leaf, so this checks order across block
    // borders as well as within a block. Equal keys pass.
    if (!index_keys.empty() && Compare(key, &index_keys[index_keys.size() - size_t(key_length)]) < 0) {
      Fault("block %ld: key of record %ld is out of order", block, record);
    }
    // Both bounds are inclusive: duplicates of a separator's key may stand on either side of it.
    if (upper != nullptr && Compare(key, upper) > 0) Fault("block %ld: key of record %ld above its separator", block, record);
    if (lower != nullptr && Compare(key, lower) < 0) Fault("block %ld: key of record %ld below its separator", block, record);
    index_keys.insert(index_keys.end(), key, key + key_length);
    ++result->keys;
    // Guards the two lookups by record number below. The key has already been added to index_keys,
    // so the order check of the next entry still sees it.
    if (record < 1 || record > count) {
      Fault("block %ld: record number %ld is not in the data file", block, record);
      return;
    }
    ++entries[size_t(record)];
    // Byte for byte, not through Compare: under the comparison that ignores case "Smith" and
    // "SMITH" are equal, but an entry holding one for a record holding the other is a fault.
    if (std::memcmp(key, &record_keys[size_t(record - 1) * size_t(key_length)], size_t(key_length)) != 0) {
      Fault("block %ld: key of record %ld differs from the record's key", block, record);
    }
  }

  // lower and upper are the separators around this subtree, null where there is none, as at the
  // root. They point into the image of a calling Visit, which stays alive until the recursion
  // returns.
  void Visit(int32_t block, int depth, const uint8_t* lower, const uint8_t* upper) {
    if (depth > kNdxMaxDepth) {
      Fault("block %ld: deeper than %ld levels", block, kNdxMaxDepth);
      return;
    }
    if (block <= 0 || block >= file_blocks) {
      Fault("block %ld: beyond the file", block);
      return;
    }
    // Stops a child number that leads back up the tree from sending the walk round in circles, and
    // keeps a shared subtree from being counted twice.
    if (visited[size_t(block)]) {
      Fault("block %ld: reached twice", block);
      return;
    }
    visited[size_t(block)] = 1;
    ++result->blocks;
    if (block >= next_free) Fault("block %ld: at or after the next free block", block);
    uint8_t image[kNdxBlockSize];
    if (NdxReadAt(handle, int64_t(block) * kNdxBlockSize, image, kNdxBlockSize) != kNdxBlockSize) {
      Fault("block %ld: cannot be read whole", block);
      return;
    }
    // Read as signed, so a stored 0xFFFF becomes -1 and is refused along with counts that are too
    // large.
    int32_t k = int16_t(convert::ReadLe16(image));
    if (k < 0 || k > per_block) {
      Fault("block %ld: key count %ld out of bounds", block, k);
      return;
    }
    const uint8_t* first = image + 4;
    // The first entry's child number decides the kind of the whole block: none means a leaf. It is
    // looked at even when the block holds no keys.
    if (EntryChild(first) <= 0) {
      // Leaves may stand at two depths: the bulk build passes a level's
      // single last entry up unchanged.
      if (depth > result->depth) result->depth = depth;
      if (k == 0 && block != root) Fault("block %ld: empty leaf below the root", block);
      for (int32_t i = 0; i < k; ++i) CheckLeafEntry(block, first + i * entry_size, lower, upper);
      return;
    }
    // k separators divide k + 1 children, so the last entry has a child but no key; hence the i <
    // k tests before its key would be used.
    for (int32_t i = 0; i <= k; ++i) {
      const uint8_t* entry = first + i * entry_size;
      if (EntryChild(entry) <= 0) {
        Fault("block %ld: interior entry %ld has no child", block, i);
        continue;
      }
      if (i > 0 && i < k && Compare(entry + 8, entry + 8 - entry_size) < 0) {
        Fault("block %ld: separator %ld out of order", block, i);
      }
      if (i < k && upper != nullptr && Compare(entry + 8, upper) > 0) {
        Fault("block %ld: separator %ld above its parent's", block, i);
      }
      if (i < k && lower != nullptr && Compare(entry + 8, lower) < 0) {
        Fault("block %ld: separator %ld below its parent's", block, i);
      }
      // Each child lies between the separators beside it, the outermost ones taking the parent's
      // bounds. With bounds C and T and separators F and M, the three children get C to F, F to M
      // and M to T.
      const uint8_t* below = i > 0 ? entry + 8 - entry_size : lower;
      const uint8_t* above = i < k ? entry + 8 : upper;
      Visit(EntryChild(entry), depth + 1, below, above);
    }
  }

  // A binary search, so it relies on the leaf keys being in order under the comparison now set.
  bool KeyIsIndexed(const uint8_t* key) const {
    size_t lo = 0, hi = index_keys.size() / size_t(key_length);
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      int sign = Compare(&index_keys[mid * size_t(key_length)], key);
      if (sign == 0) return true;
      if (sign < 0) lo = mid + 1; else hi = mid;
    }
    return false;
  }

  void CheckRecords() {
    for (int32_t i = 1; i <= count; ++i) {
      uint32_t n = entries[size_t(i)];
      if (n > 1) Fault("record %ld: %ld entries", i, long(n));
      const uint8_t* key = &record_keys[size_t(i - 1) * size_t(key_length)];
      // A unique index holds one entry per key. If records 3 and 7 share a key and only 3 is
      // entered, record 7 passes because its key is found; a key found nowhere is a fault in
      // either kind of index.
      if (n == 0 && !(unique && KeyIsIndexed(key))) Fault("record %ld: no entry", i);
    }
  }
};

}  // namespace

// True means the check ran, not that the index is sound: that is told by result->faults. On false
// the sink has not been called.
bool CheckIndexFile(const char* index_name, int16_t area, NdxFaultSink sink, void* context,
                    NdxCheckResult* result) {
  *result = {};
  if (RequireArea(area) == nullptr) return false;
  Checker checker;
  checker.sink = sink;
  checker.context = context;
  checker.result = result;
  checker.handle = DbOpenFile(index_name, kOpenExisting);
  if (checker.handle < 0) return false;
  uint32_t size = 0;
  platform::DosFileSize(checker.handle, &size);
  // A partial block at the end of the file is not counted, so a child number pointing to it is
  // reported as beyond the file.
  checker.file_blocks = int32_t(size / kNdxBlockSize);
  bool usable = NdxReadAt(checker.handle, 0, checker.header, kNdxHeaderSize) == kNdxHeaderSize;
  if (!usable) checker.Fault("header: cannot be read whole");
  usable = usable && checker.ReadHeaderFields();
  uint8_t* code = nullptr;
  int16_t code_length = -1;
  if (usable) {
    char expression[kHdrExpressionSize + 1] = {};
    std::memcpy(expression, checker.header + kHdrExpression, kHdrExpressionSize);
    // The parser is given no area, so the data file's area is selected while it runs and the
    // earlier one is selected again afterwards.
    int16_t before = SelectArea(area);
    code_length = keyexpr::ParseKeyExpression(expression, &code);
    SelectArea(before);
    if (code_length < 0) checker.Fault("header: the key expression does not compile");
    usable = code_length >= 0;
  }
  if (usable) {
    WorkArea* data = Area(area);
    std::memcpy(data->old_record, data->record, data->record_length);
    // A blank record is enough here, as only the type and length of the key are wanted. Both
    // describe the latest evaluation, so they are asked for before another one runs.
    std::memset(data->record, ' ', data->record_length);
    bool evaluated = keyexpr::EvaluateKeyExpression(code, code_length) != nullptr;
    std::memcpy(data->record, data->old_record, data->record_length);
    uint8_t type = keyexpr::KeyResultType();
    // A character key must have exactly the header's length. Other types except logical need a
    // numeric index with 8-byte keys; dates count among these because EvalKeyCode turns them into
    // doubles.
    bool fits = evaluated && (type == 'C' ? (!checker.numeric && keyexpr::KeyResultLength() == checker.key_length)
                                          : (type != 'L' && checker.numeric && checker.key_length == 8));
    if (!fits) checker.Fault("header: key kind or length differs from the expression's");
    usable = fits && checker.ComputeRecordKeys(area, code, code_length);
  }
  if (usable) {
    // Marks where the header's faults end. They do not depend on the comparison, so they survive
    // both walks, and only faults beyond this mark call for a second one.
    size_t header_faults = checker.faults.size();
    checker.CheckTree(header_faults);
    if (checker.faults.size() > header_faults && !checker.numeric) {
      // An index built under the other comparison (DBEXACT) is ordered that
      // way; it is sound when it passes under that one.
      std::vector<std::string> exact = std::move(checker.faults);
      NdxCheckResult counts = *result;
      // The setting is global to the program, so it must be flipped back straight after the walk.
      // Record keys are not computed again, as their bytes do not depend on it.
      SetKeyCompareExact(!KeyCompareExact());
      checker.faults.assign(exact.begin(), exact.begin() + long(header_faults));
      checker.CheckTree(header_faults);
      SetKeyCompareExact(!KeyCompareExact());
      // When neither comparison gives a sound tree, the faults and counts of the first walk, made
      // under the setting in force, are the ones reported.
      if (checker.faults.size() > header_faults) {
        checker.faults = std::move(exact);
        *result = counts;
      }
    }
  }
  DbFree(code);
  platform::DosClose(checker.handle);
  result->faults = int32_t(checker.faults.size());
  // The text belongs to the list and goes away with it, so a sink that wants to keep a line must
  // copy it.
  for (const std::string& fault : checker.faults) sink(fault.c_str(), context);
  return true;
}

}  // namespace kelm::db
