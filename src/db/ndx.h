// Index files: the NDX format, opening, the index lock, key comparison,
// tree navigation, key maintenance and the bulk build. Indexes are numbered
// by their slot in IndexPool, from 0.
#ifndef KELM_DB_NDX_H_
#define KELM_DB_NDX_H_

#include <cstddef>
#include <cstdint>

#include "db/db_internal.h"

namespace kelm::db {

// ---- Format --------------------------------------------------------------------
//
// An index file is a tree of 512-byte blocks; block n starts at byte
// n x 512. Numbers are little-endian. Block 0 is the header:
//   bytes 0-3    the root's block number
//   bytes 4-7    the next free block number: blocks in use, the header
//                counted; a block the tree takes gets this number
//   bytes 8-11   kept as they were read (zero in a new file)
//   bytes 12-13  the key length, 1-100
//   bytes 14-15  keys a block holds: 504 / entry size
//   bytes 16-17  the kind of key: 0 text, 1 number (a date key holds the
//                date's day number)
//   bytes 18-19  the entry size: the key length made even, + 8
//   bytes 20-21  the change counter, moved on by every change, so that a
//                program taking the index lock can tell whether the tree
//                changed since it last looked (with the rest of the header
//                and the file's change time, see NdxLock: the counter alone
//                comes round again after 65,536 changes)
//   bytes 22-23  nonzero for a unique index (one entry per key)
//   bytes 24-279 the key expression's text, NUL-ended unless it fills them
// The rest of the header block is never read.
//
// A tree block: its key count k (16-bit) and two zero bytes, then entries of
// the entry size: a child block number (32-bit), a record number (32-bit)
// and the key (key length bytes, and a pad byte when that is odd). Text keys
// are the expression's text at the key length; number and date keys are
// 8-byte doubles.
//
// What the tree keeps, and what the checker (ndx_check.cpp) proves:
//  - a block whose entry 0 has child number 0 is a leaf: k entries, one per
//    record, whose keys ascend from entry to entry (equal keys side by
//    side);
//  - any other block is interior: k keyed entries and, after them, one more
//    of which only the child number counts, so k + 1 children. The key of
//    entry i is a separator: every key under child i is at or below it, and
//    at or above separator i - 1 when there is one; the keys under the last,
//    child-only entry are at or above separator k - 1. A removal leaves the
//    separators alone, so one may stand above every key left under it
//    (NdxSearch then goes on into the next leaf);
//  - every block is reached once, and below the next free block number.
//
// Which list a BlockPool slot is on, and what its links mean there:
//  - free (SlotPool): down is the next free slot;
//  - the path of an index, from its current block (NdxFile::current_block,
//    the bottom) up to the root: down is the child below on the path (-1 at
//    the bottom), up the parent (-1 at the root); depth counts the path;
//  - the cache of an index, blocks the path has left, kept to be found again
//    (cache_newest to cache_oldest): down is the next newer, up the next
//    older; when the pool is full the oldest block of the index ReclaimRover
//    names is written if changed and given up first.

inline constexpr int kNdxBlockSize = 512;
inline constexpr int kNdxHeaderSize = 280;     // header bytes that are read and written
inline constexpr int kNdxKeyMax = 100;
// The largest entry size a header may give: at least the key length + 8,
// with room for four entries a block (HeaderIsSound). A file may give its
// entries more room than their key needs, so a buffer that takes an entry
// of the header's size is this large.
inline constexpr int kNdxEntryMax = (kNdxBlockSize - 8) / 4;
static_assert(kNdxEntryMax >= 4 + 4 + kNdxKeyMax + 1, "child, record, the longest key, pad");
inline constexpr int16_t kNdxSlotSize = 512;   // size of an IndexPool slot
inline constexpr int16_t kBlockSlotSize = 524; // size of a BlockPool slot
inline constexpr int16_t kNdxCacheLimit = 20;
// No sound tree is deeper: even a tree grown key by key with half-full
// blocks of the smallest fan-out holds more than 2^31 keys at this depth.
inline constexpr int kNdxMaxDepth = 48;

// Header offsets.
inline constexpr int kHdrRoot = 0;
inline constexpr int kHdrNextFree = 4;
inline constexpr int kHdrKeyLength = 12;
inline constexpr int kHdrKeysPerBlock = 14;
inline constexpr int kHdrKeyKind = 16;
inline constexpr int kHdrEntrySize = 18;
inline constexpr int kHdrCounter = 20;
inline constexpr int kHdrUnique = 22;
inline constexpr int kHdrExpression = 24;
inline constexpr int kHdrExpressionSize = 256;

// One open index: a slot of IndexPool.
struct NdxFile {
  SlotLinks links;                 // the area's indexes: down = next older, up = next newer
  char file_name[kFileNameSize];   // completed, upper case
  platform::DosHandle handle;      // -1 none
  int16_t locked;                  // nonzero while the index lock is held
  int16_t area;                    // owning work area
  uint8_t* key;                    // parsed key expression (DbAlloc), null none
  int16_t key_code_length;
  int16_t current_block;           // bottom of the path, -1 not positioned
  int16_t cache_oldest;            // cache list ends, -1 empty
  int16_t cache_newest;
  int16_t cached;                  // blocks in the cache list
  int16_t cache_limit;
  int16_t depth;                   // blocks on the path
  uint32_t store_epoch;            // tag of its copies in the block store, 0 none yet
  uint32_t header_lease;           // the file's lease (DosLeaseTurn) when the header was last read, 0 none
  char key_type;                   // C, N, F or D
  bool in_use;                     // the slot holds an open index
  uint16_t saved_counter;          // change counter as last read or written
  int32_t reserved_blocks;         // blocks of the file set aside on the disk (DosReserve)
  int32_t written_next_free;       // next free block number of the header on the disk: blocks
                                   // from it on were taken by the change under way
  int32_t leaves_passed;           // leaves the walk under way entered in walk_direction
  int8_t walk_direction;           // 1, -1; 0 after the index was positioned anew
  bool write_failed;               // a block of the change under way could not be written
  bool wrote_under_lock;           // the file was written since the index lock was taken
  int64_t seen_change_time;        // the file's change time (DosFileChangeTime) when this
                                   // program last asked for it under the lock; 0 none
  uint64_t looked_ms;              // the host's clock (HostMonotonicMs) at the last header read
  uint8_t header[kNdxHeaderSize];
};
static_assert(sizeof(NdxFile) <= size_t(kNdxSlotSize));

// One block image in BlockPool, shared by every index.
struct BlockBuffer {
  SlotLinks links;   // path: down = child, up = parent; cache: down = newer, up = older
  int16_t changed;
  int16_t position;
  int32_t block_number;
  uint8_t image[kNdxBlockSize];
};
static_assert(sizeof(BlockBuffer) == size_t(kBlockSlotSize));

// Index whose cached blocks are given up first when the pool is full; -1 none.
extern int16_t ReclaimRover;

// Index n when it is open, else null. The pointer is valid until the next
// index slot is taken.
[[nodiscard]] NdxFile* Ndx(int16_t n);
// Header fields of an open index.
[[nodiscard]] int16_t NdxKeyLength(const NdxFile& index);
[[nodiscard]] int16_t NdxKeysPerBlock(const NdxFile& index);
[[nodiscard]] int16_t NdxEntrySize(const NdxFile& index);
[[nodiscard]] bool NdxIsUnique(const NdxFile& index);
[[nodiscard]] bool NdxIsNumeric(const NdxFile& index);
[[nodiscard]] const char* NdxExpression(const NdxFile& index);   // the stored text: NUL-terminated only when shorter than kHdrExpressionSize

// Takes a slot for an index of the current area named completed_name, at
// the front of the area's list, with no file yet: its number, or -1.
[[nodiscard]] int16_t NewIndexSlot(const char* completed_name);
// Unlinks index n from its area, frees its key and releases the slot (the
// file is the caller's).
void DropIndexSlot(int16_t n);

// ---- Key comparison (switched together by DBEXACT) --------------------------------

// Sign of a against b over length bytes: exact bytes, or letters without case.
[[nodiscard]] int KeyCompare(const void* a, const void* b, size_t length);
// Whole NUL-terminated texts.
[[nodiscard]] int KeyStringCompare(const char* a, const char* b);
// At most n characters of NUL-terminated texts.
[[nodiscard]] int KeyPrefixCompare(const char* a, const char* b, size_t n);
void SetKeyCompareExact(bool exact);
[[nodiscard]] bool KeyCompareExact();
// Sign of the stored key against value: doubles for numeric indexes,
// KeyCompare over the key length for character ones.
[[nodiscard]] int NdxCompareKey(int16_t n, const void* stored, const void* value);

// ---- Opening, closing, locks ---------------------------------------------------------

// Opens name for the current area and makes it controlling: index number, -1.
[[nodiscard]] int16_t NdxOpen(const char* name);
// 0, or -1 after error 710.
[[nodiscard]] int16_t NdxClose(int16_t n);
// Index open in any area under the completed name, -1 none.
[[nodiscard]] int16_t FindOpenNdx(const char* name);
// 0 locked, -2 busy (not waiting), -1 error.
[[nodiscard]] int16_t NdxLock(int16_t n, bool wait);
// Writes the changed blocks and the header and gives the lock up; n, or -1
// for every index of the current area: 0 / -1.
[[nodiscard]] int16_t NdxUnlock(int16_t n);
// Writes the changed blocks and the header as NdxUnlock does, keeping the
// lock and the blocks: a step whose change must reach the file before the
// next thing it does: 0 / -1 (the change given up, as at NdxUnlock).
[[nodiscard]] int16_t NdxWriteChanges(int16_t n);
// NdxUnlock for every locked index of every area: the end of an index step.
[[nodiscard]] int16_t EndIndexWork();
// Indexes whose lock this program holds.
extern int16_t LockedIndexCount;
// Writes changed blocks and releases every block slot of the index: 0 / -1.
[[nodiscard]] int16_t NdxFlush(int16_t n);
// Key of the current record of the index's area (key length bytes, or a
// double) in ExpressionBuffer until the next evaluation; null on failure.
[[nodiscard]] const uint8_t* NdxEvalKey(int16_t n);
[[nodiscard]] char NdxKeyType(int16_t n);
// Evaluates a compiled key for the current records as an index key of
// key_length: date texts become day numbers (error 723), character keys are
// padded with blanks to key_length. Null on failure.
[[nodiscard]] const uint8_t* EvalKeyCode(const uint8_t* code, int16_t code_length, int32_t key_length);

// ---- Selection (work areas) ------------------------------------------------------------

// Deselects, then makes n controlling when it belongs to the current area.
void NdxSelect(int16_t n);
// Unlocks the controlling index of the current area; natural order.
[[nodiscard]] int16_t NdxDeselect();
[[nodiscard]] bool NdxBelongsToArea(int16_t n);
// Index number i (from 0, newest first) of the current area, -1 none.
[[nodiscard]] int16_t NdxOfArea(int16_t i);

// ---- Navigation -------------------------------------------------------------------------

// What a search found, and where it left the index.
enum NdxSearchResult : int16_t {
  kSearchFailed = -1,
  kSearchExact = 0,      // at the first key equal to the value
  kSearchPartial = 1,    // at the first text key that begins with the value
  kSearchAbsent = 2,     // at the next greater key
  kSearchAboveAll = 3,   // past the last key
};
// value: NUL-terminated text (character indexes) or a double (numeric and
// date indexes, dates as day numbers).
[[nodiscard]] NdxSearchResult NdxSearch(int16_t n, const void* value);
// 0, 3 empty index, -1 error.
[[nodiscard]] int16_t NdxTop(int16_t n);
[[nodiscard]] int16_t NdxBottom(int16_t n);
// Keys moved (sign of count), 0 for an empty index, -1 lock failure, -count other errors.
[[nodiscard]] int32_t NdxSkip(int16_t n, int32_t count);
// Entry at the current position (child, record number, key), null when there
// is none (not positioned, past the end).
[[nodiscard]] const uint8_t* NdxCurrentEntry(int16_t n);
// Record number of the current entry, 0 when there is none.
[[nodiscard]] int32_t NdxCurrentRecord(int16_t n);

// ---- Maintenance -------------------------------------------------------------------------

// Where a key and record pair stands.
enum NdxFindResult : int16_t {
  kFindFailed = -1,
  kFindPair = 0,            // on the pair
  kFindOtherRecords = 1,    // the key is there for other records only: after them
  kFindAbsent = 2,          // no such key: at the next greater key
  kFindAboveAll = 3,        // no such key: past the last key
  kFindOthersAtEnd = 4,     // as kFindOtherRecords, and they end the index
};
[[nodiscard]] NdxFindResult NdxFindRecord(int16_t n, const void* key, int32_t record);
// Sets disk space aside for the blocks a key change may add, so that a
// full disk refuses the change before anything of it is written: true, or
// false after error 703.
[[nodiscard]] bool NdxReserveForChange(int16_t n);
enum NdxAddResult : int16_t { kAddFailed = -1, kAdded = 0, kAddRefusedUnique = 1, kAddPresent = 2 };
[[nodiscard]] NdxAddResult NdxAddKey(int16_t n, const void* key, int32_t record);
enum NdxRemoveResult : int16_t { kRemoveFailed = -1, kRemoved = 0, kRemoveAbsent = 1 };
[[nodiscard]] NdxRemoveResult NdxRemoveKey(int16_t n, const void* key, int32_t record);

// ---- Creation and rebuild ---------------------------------------------------------------

// Creates and builds name over the current area, makes it controlling: index number, -1.
[[nodiscard]] int16_t NdxCreate(const char* name, const char* expression, bool unique, bool safety);
// n, or -1 for every index of the current area: 0, -1 when a rebuild failed.
[[nodiscard]] int16_t NdxRebuild(int16_t n);
// Memory the bulk build may use for sorting keys (default 64 MB).
void SetSortBudget(uint32_t bytes);
[[nodiscard]] uint32_t SortBudget();

}  // namespace kelm::db

#endif  // KELM_DB_NDX_H_
