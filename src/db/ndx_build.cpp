// Building an index from its data file: keys read sequentially, sorted in
// runs that spill to a temporary file when they exceed the memory budget,
// merged, and written bottom-up so that every block is written once.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "convert/ascii.h"
#include "convert/convert.h"
#include "db/block_cache.h"
#include "db/block_store.h"
#include "db/ndx.h"
#include "keyexpr/keyexpr.h"
#include "platform/platform.h"

namespace kelm::db {
namespace {

constexpr int32_t kMaxRuns = 600;
constexpr int kMaxLevels = 32;
constexpr uint32_t kReadChunkBytes = 1u << 16;
constexpr int32_t kWriteBufferBlocks = 64;

uint32_t sort_budget = 64u << 20;

// A sorted run: records [next, end) loaded in the sort buffer, the rest in
// the temporary file from file_offset (-1 when nothing is left there).
struct SortRun {
  uint8_t* next;
  uint8_t* end;
  int64_t file_offset;
};

struct SortKey {
  uint64_t prefix;     // orders like the key's first bytes (or the number)
  uint32_t position;   // of the record in the sort buffer
};

struct Build {
  int16_t n = -1;
  NdxFile* index = nullptr;
  WorkArea* area = nullptr;
  bool numeric = false;
  bool unique = false;
  int32_t key_length = 0;
  int32_t record_size = 0;   // key + record number
  int32_t entry_size = 0;
  int32_t per_block = 0;
  int32_t count = 0;         // records of the data file
  uint8_t* buffer = nullptr; // sort buffer
  SortKey* order = nullptr;  // sort permutation of one run
  int32_t per_run = 0;       // r
  platform::DosHandle out = -1;    // the new index file, under no name yet
  platform::DosHandle temp = -1;   // spilled runs, under no name
  SortRun* runs = nullptr;
  int32_t run_count = 0;
  int64_t run_bytes = 0;
  int64_t merge_bytes = 0;   // merge buffer per run
  int32_t last_taken = -1;
};

// Total order of doubles (and of the record numbers behind equal ones), so
// that the sort is well defined even for NaN keys.
uint64_t NumberOrder(const uint8_t* key) {
  double value;
  std::memcpy(&value, key, sizeof(value));
  if (value == 0) value = 0;   // -0 sorts as 0
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return (bits >> 63) != 0 ? ~bits : bits | (uint64_t(1) << 63);
}

// Merge order: keys only.
int MergeCompare(const Build& build, const uint8_t* a, const uint8_t* b) {
  if (build.numeric) {
    uint64_t x = NumberOrder(a), y = NumberOrder(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return KeyCompare(a, b, size_t(build.key_length));
}

uint8_t* SortRecord(const Build& build, int32_t i) { return build.buffer + int64_t(i) * build.record_size; }

// The first eight bytes of a character key, folded as KeyCompare folds
// them, as a number that orders like the bytes.
uint64_t KeyPrefix(const Build& build, const uint8_t* key) {
  uint8_t bytes[8] = {};
  std::memcpy(bytes, key, size_t(std::min<int32_t>(8, build.key_length)));
  uint64_t prefix = 0;
  for (uint8_t b : bytes) {
    if (!KeyCompareExact()) b = convert::LowerAscii(b);
    prefix = prefix << 8 | b;
  }
  return prefix;
}

// Sorts the first m records of the sort buffer in place: character keys
// by the whole sort record (so equal keys by the bytes of their record
// numbers), numbers by value and equal numbers by record. The sort runs on
// compact (prefix, position) pairs; only equal prefixes look at the records.
void SortBuffer(Build& build, int32_t m) {
  for (int32_t i = 0; i < m; ++i) {
    const uint8_t* record = SortRecord(build, i);
    build.order[i] = {build.numeric ? NumberOrder(record) : KeyPrefix(build, record), uint32_t(i)};
  }
  std::sort(build.order, build.order + m, [&build](const SortKey& x, const SortKey& y) {
    if (x.prefix != y.prefix) return x.prefix < y.prefix;
    if (build.numeric) return x.position < y.position;   // records come in record order
    return KeyCompare(SortRecord(build, int32_t(x.position)), SortRecord(build, int32_t(y.position)),
                      size_t(build.record_size)) < 0;
  });
  // Follow the cycles of the permutation with one record in hand.
  uint8_t held[kNdxKeyMax + 4];
  for (int32_t start = 0; start < m; ++start) {
    if (build.order[start].position == uint32_t(start)) continue;
    std::memcpy(held, SortRecord(build, start), size_t(build.record_size));
    int32_t at = start;
    for (;;) {
      int32_t from = int32_t(build.order[at].position);
      build.order[at].position = uint32_t(at);
      if (from == start) {
        std::memcpy(SortRecord(build, at), held, size_t(build.record_size));
        break;
      }
      std::memcpy(SortRecord(build, at), SortRecord(build, from), size_t(build.record_size));
      at = from;
    }
  }
}

// The spill file lies beside the index under no name, so it goes with the
// process whatever ends it.
bool MakeTempFile(Build& build) {
  if (platform::DosCreateUnnamed(build.index->file_name, &build.temp) == platform::kDosOk) return true;
  build.temp = -1;
  DbError(700, {"(temp file)"});
  return false;
}

bool WriteRun(Build& build, int32_t m) {
  SortBuffer(build, m);
  if (build.temp < 0 && !MakeTempFile(build)) return false;
  uint32_t length = uint32_t(m) * uint32_t(build.record_size);
  uint32_t done = 0;
  if (platform::DosWrite(build.temp, build.buffer, length, &done) != platform::kDosOk || done != length) {
    DbError(703, {"(temp file)"});
    return false;
  }
  ++build.run_count;
  return true;
}

void RemoveRun(Build& build, int32_t j) {
  if (build.run_count == 0) return;
  build.runs[j] = build.runs[build.run_count - 1];
  --build.run_count;
}

// Loads the next part of run j from the temporary file into its slice.
void Refill(Build& build, int32_t j) {
  SortRun& run = build.runs[j];
  if (run.file_offset < 0) {
    RemoveRun(build, j);
    return;
  }
  int64_t number = run.file_offset / build.run_bytes;
  uint8_t* region = build.buffer + number * build.merge_bytes;
  int64_t run_end = (number + 1) * build.run_bytes;
  int64_t want = std::min(build.merge_bytes, run_end - run.file_offset);
  int32_t got = NdxReadAt(build.temp, run.file_offset, region, uint32_t(std::max<int64_t>(want, 0)));
  if (got < build.record_size) {
    RemoveRun(build, j);
    return;
  }
  got -= got % build.record_size;
  run.file_offset += got;
  if (got < build.merge_bytes || run.file_offset >= run_end) run.file_offset = -1;
  run.next = region;
  run.end = region + got;
}

// The next sort record in key order, null at the end.
const uint8_t* TakeNext(Build& build) {
  if (build.last_taken >= 0 && build.last_taken < build.run_count &&
      build.runs[build.last_taken].next >= build.runs[build.last_taken].end) {
    Refill(build, build.last_taken);
  }
  if (build.run_count == 0) return nullptr;
  int32_t best = 0;
  for (int32_t j = 1; j < build.run_count; ++j) {
    int sign = MergeCompare(build, build.runs[j].next, build.runs[best].next);
    if (sign < 0 || (sign == 0 && build.numeric)) best = j;
  }
  const uint8_t* record = build.runs[best].next;
  build.runs[best].next += build.record_size;
  build.last_taken = best;
  return record;
}

// Reads every record, evaluates its key and fills the runs.
bool BuildRuns(Build& build) {
  int32_t length = build.area->record_length;
  int32_t per_read = std::max<int32_t>(2, int32_t(kReadChunkBytes / uint32_t(length)));
  auto* chunk = static_cast<uint8_t*>(DbAlloc(uint32_t(per_read) * uint32_t(length)));
  if (chunk == nullptr) return false;
  int32_t filled = 0;
  bool sound = true;
  int64_t offset = HeaderLength(*build.area);
  const int32_t current = build.area->current_record;
  for (int32_t i = 1; i <= build.count && sound; i += per_read) {
    int32_t want = std::min(per_read, build.count - i + 1);
    int32_t got = DbfReadAt(*build.area, uint32_t(offset), chunk, uint32_t(want * length));
    offset += int64_t(want) * length;
    int32_t whole = got < 0 ? 0 : got / length;
    for (int32_t j = 0; j < want && sound; ++j) {
      int32_t record = i + j;
      if (j >= whole) {
        char number[12];
        std::snprintf(number, sizeof(number), "%d", int(record));
        DbError(702, {build.area->file_name, "Record: ", number});
        sound = false;
        break;
      }
      std::memcpy(build.area->record, chunk + int64_t(j) * length, size_t(length));
      build.area->current_record = record;   // RECNO() in the key sees this record
      const uint8_t* key = NdxEvalKey(build.n);
      if (key == nullptr) {
        sound = false;
        break;
      }
      uint8_t* slot = SortRecord(build, filled++);
      std::memcpy(slot, key, size_t(build.key_length));
      convert::WriteLe32(slot + build.key_length, uint32_t(record));
      if (filled == build.per_run && record != build.count) {
        if (!WriteRun(build, filled)) sound = false;
        filled = 0;
      }
    }
  }
  DbFree(chunk);
  build.area->current_record = current;
  if (!sound) return false;
  if (build.temp >= 0) {
    if (filled > 0 && !WriteRun(build, filled)) return false;
    if (build.run_count > kMaxRuns || build.run_count > build.per_run) DbError(735, {"[1]"});
    build.run_bytes = int64_t(build.per_run) * build.record_size;
    build.merge_bytes = int64_t(build.per_run / build.run_count) * build.record_size;
    for (int32_t j = 0; j < build.run_count; ++j) {
      build.runs[j].file_offset = j * build.run_bytes;
    }
    // Refilling may drop runs from the end; load from the last backwards.
    for (int32_t j = build.run_count - 1; j >= 0; --j) Refill(build, j);
    return true;
  }
  SortBuffer(build, filled);
  build.runs[0] = {build.buffer, build.buffer + int64_t(filled) * build.record_size, -1};
  build.run_count = filled > 0 ? 1 : 0;
  return true;
}

// Writes the tree bottom-up in one pass, blocks numbered in writing order.
struct TreeWriter {
  Build& build;
  uint8_t levels[kMaxLevels][kNdxBlockSize];
  int32_t counter[kMaxLevels];
  int top = 0;
  int32_t next_block = 1;
  int32_t last_written = 0;
  uint8_t out[kWriteBufferBlocks * kNdxBlockSize];
  int32_t pending = 0;
  bool failed = false;

  explicit TreeWriter(Build& b) : build(b) {
    std::memset(levels[0], 0, kNdxBlockSize);
    counter[0] = 0;
  }

  uint8_t* Slot(int level, int32_t i) { return levels[level] + 4 + i * build.entry_size; }

  bool Flush() {
    if (pending == 0 || failed) return !failed;
    int64_t offset = int64_t(next_block - pending) * kNdxBlockSize;
    if (!NdxWriteAt(build.out, offset, out, uint32_t(pending * kNdxBlockSize))) {
      DbError(703, {build.index->file_name});
      failed = true;
    }
    pending = 0;
    return !failed;
  }

  int32_t WriteBlock(int level, int32_t keys) {
    convert::WriteLe16(levels[level], uint16_t(keys));
    std::memcpy(out + pending * kNdxBlockSize, levels[level], kNdxBlockSize);
    last_written = next_block++;
    if (++pending == kWriteBufferBlocks) Flush();
    return last_written;
  }

  void Push(int level, uint8_t* entry) {
    if (level >= kMaxLevels) {
      DbError(735, {"(tree)"});
      failed = true;
      return;
    }
    if (level > top) {
      std::memset(levels[level], 0, kNdxBlockSize);
      counter[level] = -1;
      top = level;
    }
    convert::WriteLe32(entry + 4, 0);
    int32_t c = ++counter[level];
    if (c < build.per_block) {
      std::memcpy(Slot(level, c), entry, size_t(build.entry_size));
      return;
    }
    convert::WriteLe32(Slot(level, build.per_block), uint32_t(EntryChild(entry)));
    convert::WriteLe32(entry, uint32_t(WriteBlock(level, build.per_block)));
    counter[level] = -1;
    Push(level + 1, entry);
  }

  // The number of records placed, or -1.
  int32_t Run() {
    int32_t placed = 0;
    uint8_t entry[kNdxEntryMax + 1] = {};
    uint8_t previous[kNdxKeyMax];
    int32_t& leaf = counter[0];
    while (const uint8_t* record = TakeNext(build)) {
      if (build.unique && placed > 0 && KeyCompare(previous, record, size_t(build.key_length)) == 0) {
        DbError(714, {build.index->file_name});
        return -1;
      }
      std::memcpy(previous, record, size_t(build.key_length));
      uint8_t* slot = Slot(0, leaf);
      convert::WriteLe32(slot, 0);
      convert::WriteLe32(slot + 4, uint32_t(convert::ReadLeSigned32(record + build.key_length)));
      std::memcpy(slot + 8, record, size_t(build.key_length));
      ++placed;
      if (++leaf == build.per_block) {
        std::memcpy(entry, slot, size_t(build.entry_size));
        convert::WriteLe32(entry, uint32_t(WriteBlock(0, leaf)));
        leaf = 0;
        Push(1, entry);
      }
      if (failed) return -1;
    }
    if (leaf > 0 || top == 0) {
      std::memcpy(entry, Slot(0, std::max(leaf - 1, int32_t(0))), size_t(build.entry_size));
      convert::WriteLe32(entry, uint32_t(WriteBlock(0, leaf)));
      Push(1, entry);
    }
    for (int level = 1; !failed; ++level) {
      if (counter[level] > 0) {
        int32_t block = WriteBlock(level, counter[level]);
        convert::WriteLe32(Slot(level, counter[level]), uint32_t(block));
      }
      if (level == top) break;
      if (counter[level] >= 0) {
        std::memcpy(entry, Slot(level, counter[level]), size_t(build.entry_size));
        Push(level + 1, entry);
      }
    }
    if (!Flush()) return -1;
    convert::WriteLe32(build.index->header + kHdrRoot, uint32_t(last_written));
    convert::WriteLe32(build.index->header + kHdrNextFree, uint32_t(next_block));
    return placed;
  }
};

// Key parameters from a blank record; false after an error.
bool SetKeyParameters(Build& build) {
  NdxFile* index = build.index;
  std::memset(build.area->record, ' ', build.area->record_length);
  if (keyexpr::EvaluateKeyExpression(index->key, index->key_code_length) == nullptr) return false;
  uint8_t type = keyexpr::KeyResultType();
  int32_t length = 0;
  if (type == 'D' || type == 'N' || type == 'F') length = 8;
  if (type == 'C') length = keyexpr::KeyResultLength();
  if (length <= 0 || length > kNdxKeyMax) {
    DbError(717);
    return false;
  }
  index->key_type = char(type);
  build.numeric = type != 'C';
  build.key_length = length;
  build.entry_size = length + length % 2 + 8;
  build.per_block = 504 / build.entry_size;
  build.record_size = length + 4;
  build.unique = NdxIsUnique(*index);
  convert::WriteLe16(index->header + kHdrKeyLength, uint16_t(length));
  convert::WriteLe16(index->header + kHdrKeyKind, build.numeric ? 1 : 0);
  convert::WriteLe16(index->header + kHdrEntrySize, uint16_t(build.entry_size));
  convert::WriteLe16(index->header + kHdrKeysPerBlock, uint16_t(build.per_block));
  convert::WriteLe16(index->header + kHdrCounter, uint16_t(index->saved_counter + 1));
  return true;
}

// A sort buffer for the records, within the budget; false after error 709.
bool SizeSortBuffer(Build& build) {
  int64_t per_record = build.record_size + int64_t(sizeof(SortKey));
  int64_t most = std::max<int64_t>(int64_t(sort_budget) / per_record, 1);
  int64_t records = std::min<int64_t>(std::max(build.count, int32_t(1)), most);
  if (int64_t(build.count) > records * std::min<int64_t>(records, kMaxRuns)) {
    DbError(709, {"(Too make records)"});
    return false;
  }
  build.per_run = int32_t(records);
  build.buffer = static_cast<uint8_t*>(DbTryAlloc(uint32_t(records * build.record_size)));
  build.order = static_cast<SortKey*>(DbTryAlloc(uint32_t(records * sizeof(SortKey))));
  if (build.buffer == nullptr || build.order == nullptr) {
    DbError(709, {"(not enough memory)"});
    return false;
  }
  return true;
}

void FreeSortBuffer(Build& build) {
  DbFree(build.buffer);
  DbFree(build.order);
  build.buffer = nullptr;
  build.order = nullptr;
}

void RemoveTempFile(Build& build) {
  if (build.temp >= 0) platform::DosDiscardUnnamed(build.temp);
  build.temp = -1;
}

// Puts the new file in the place of the index under its lock: the new file
// is locked before it gets the name, so a program that follows the name
// (NdxLock) waits until this operation ends; the old file, which others
// may still hold open, stays whole. False after error 700.
bool InstallNewFile(Build& build) {
  NdxFile* index = build.index;
  const bool no_other_name = index->handle >= 0 && platform::DosFileNoOtherName(index->handle);
  if (LockRegion(build.out, kLockBase, 1, false) != 0 ||
      platform::DosNameFile(build.out, index->file_name) != platform::kDosOk) {
    platform::DosDiscardUnnamed(build.out);
    DbError(700, {index->file_name});
    return false;
  }
  if (index->handle >= 0) {
    // Emptied, the old file tells those who still hold it that it was
    // replaced, at the header read that follows every lock (NdxLock).
    if (no_other_name) platform::DosSetSize(index->handle, 0);
    if (index->locked) (void)UnlockRegion(index->handle, kLockBase, 1);   // closed next: the lock goes with it
    platform::DosClose(index->handle);
  }
  index->handle = build.out;
  index->reserved_blocks = 0;
  if (!index->locked) ++LockedIndexCount;
  index->locked = 1;
  index->wrote_under_lock = true;
  // Like every file this program opens, the new one is offered a lease: it
  // is this program's alone until another opens it by its name.
  (void)JoinSharedFile(build.out, index->file_name);
  return true;
}

int16_t BuildAndInstall(int16_t n, SortRun* runs) {
  Build build;
  build.n = n;
  build.index = Ndx(n);
  build.area = Area(build.index->area);
  build.runs = runs;
  build.count = AreaRecCount(*build.area);
  NdxFile* index = build.index;
  DbFree(index->key);
  index->key = nullptr;
  char expression[kHdrExpressionSize + 1] = {};
  std::memcpy(expression, NdxExpression(*index), kHdrExpressionSize);
  uint8_t* key = nullptr;
  int16_t code_length = keyexpr::ParseKeyExpression(expression, &key);
  if (code_length < 0) return -1;
  index = build.index = Ndx(n);
  index->key = key;
  index->key_code_length = code_length;
  if (!SetKeyParameters(build) || !SizeSortBuffer(build)) {
    FreeSortBuffer(build);
    return -1;
  }
  // The tree and the header go to a new file that replaces the index only
  // when whole: a crash at any point leaves the old index or the new one.
  bool built = BuildRuns(build);
  int32_t placed = -1;
  if (built && platform::DosCreateUnnamed(index->file_name, &build.out) != platform::kDosOk) {
    build.out = -1;
    DbError(700, {index->file_name});
  } else if (built) {
    placed = TreeWriter(build).Run();
  }
  FreeSortBuffer(build);
  RemoveTempFile(build);
  if (placed >= 0) {
    uint8_t block[kNdxBlockSize] = {};
    std::memcpy(block, index->header, kNdxHeaderSize);
    if (!NdxWriteAt(build.out, 0, block, kNdxBlockSize)) {
      DbError(703, {index->file_name});
      placed = -1;
    }
  }
  if (placed < 0) {
    if (build.out >= 0) platform::DosDiscardUnnamed(build.out);
    return -1;
  }
  if (!InstallNewFile(build)) return -1;
  ForgetStoredBlocks(*index);
  index->saved_counter = convert::ReadLe16(index->header + kHdrCounter);
  index->written_next_free = convert::ReadLeSigned32(index->header + kHdrNextFree);
  if (placed != build.count && !build.unique) DbError(735, {"(not all reindexed)"});
  return 0;
}

// A rebuild that fails leaves the index's file as it was, and so its header
// as read: the header of the tree not put in place is never written.
int16_t RebuildOne(int16_t n, SortRun* runs) {
  uint8_t header[kNdxHeaderSize];
  std::memcpy(header, Ndx(n)->header, kNdxHeaderSize);
  int16_t result = BuildAndInstall(n, runs);
  if (result != 0) std::memcpy(Ndx(n)->header, header, kNdxHeaderSize);
  return result;
}

}  // namespace

void SetSortBudget(uint32_t bytes) { sort_budget = bytes; }
uint32_t SortBudget() { return sort_budget; }

int16_t NdxRebuild(int16_t n) {
  int16_t remembered = CurrentAreaNumber;
  for (int16_t a = FirstOpenArea(); a >= 0; a = NextOpenArea(a)) {
    for (int16_t i = Area(a)->first_index; Ndx(i) != nullptr; i = Ndx(i)->links.down) {
      if (NdxFlush(i) != 0) return -1;
    }
  }
  if (n >= 0) {
    if (Ndx(n) == nullptr) return -1;
    SelectArea(Ndx(n)->area);
  }
  WorkArea* area = RequireArea();
  if (area == nullptr) return -1;
  // A record kept back is written first, with its keys: the build reads the
  // file, and its buffer is blanked below.
  if (!WritePendingRecord(*area)) {
    SelectArea(remembered);
    return -1;
  }
  // The whole file is held for the rebuild alone, unless the caller already
  // holds it (a pack): then the area goes back to the record it stood on,
  // with its lock and its contents, and the others may go on.
  const bool caller_holds_file = area->lock_state == kLockWholeFile;
  const int32_t stood_on = area->current_record;
  if (DbfLock(-1, true) != 0) {
    SelectArea(remembered);
    return -1;
  }
  auto* runs = static_cast<SortRun*>(DbAlloc(uint32_t(sizeof(SortRun) * kMaxRuns)));
  int16_t result = 0;
  for (int16_t i = n >= 0 ? n : area->first_index; Ndx(i) != nullptr; i = Ndx(i)->links.down) {
    // An index being created has no file yet: its lock is the new file's.
    if (Ndx(i)->handle >= 0 && NdxLock(i, true) != 0) {
      result = -1;
      break;
    }
    if (RebuildOne(i, runs) != 0) result = -1;
    if (NdxUnlock(i) != 0) result = -1;
    if (n >= 0) break;
  }
  area = CurrentWorkArea();
  std::memset(area->record, ' ', area->record_length);
  if (!caller_holds_file) {
    if (DbfUnlock(-1) != 0) result = -1;
    if (stood_on > 0 && DbfGo(stood_on) == -1) result = -1;
  }
  SelectArea(remembered);
  DbFree(runs);
  return result;
}

int16_t NdxCreate(const char* name, const char* expression, bool unique, bool safety) {
  char completed[kCompletedNameSize];
  CompleteFileName(completed, name, ".NDX");
  int16_t open = FindOpenNdx(completed);
  if (open >= 0) {
    if (safety) {
      DbError(700, {completed});
      return -1;
    }
    if (NdxClose(open) != 0) return -1;
  }
  if (CurrentWorkArea() == nullptr) {
    DbError(700, {completed});
    return -1;
  }
  // A record kept back is written before the new index reads the file.
  if (!WritePendingRecord(*CurrentWorkArea())) return -1;
  int16_t n = NewIndexSlot(completed);
  if (n < 0) return -1;
  NdxFile* index = Ndx(n);
  convert::WriteLe16(index->header + kHdrUnique, unique ? 0x0100 : 0);
  size_t length = strnlen(expression, kHdrExpressionSize);
  std::memcpy(index->header + kHdrExpression, expression, length);
  index->key_type = 'C';
  index->handle = -1;   // the build makes the file
  uint16_t attributes = 0;
  if (std::strlen(completed) >= size_t(kFileNameSize) ||
      (safety && platform::DosGetAttributes(completed, &attributes) == platform::kDosOk)) {
    DbError(700, {completed});
    DropIndexSlot(n);
    return -1;
  }
  if (NdxRebuild(n) == 0) {
    NdxSelect(n);
    return n;
  }
  if (Ndx(n)->handle < 0) {
    DropIndexSlot(n);
  } else {
    (void)NdxClose(n);   // the failed build is the outcome
  }
  return -1;
}

}  // namespace kelm::db
