// Database engine internals shared by the data-file, field, work-area, lock
// and index code: the in-memory records, the engine globals and operations.
#ifndef KELM_DB_DB_INTERNAL_H_
#define KELM_DB_DB_INTERNAL_H_

#include <cstdint>
#include <initializer_list>

#include "db/db.h"
#include "platform/dos.h"

namespace kelm::db {

// ---- Limits and constants ----------------------------------------------------

inline constexpr uint32_t kLockBase = 1000000000;       // all lock regions lie at or above
// The guard byte of a file lease, just above every other lock (region_lock.cpp).
inline constexpr uint32_t kLeaseGuard = 2 * kLockBase;
inline constexpr uint16_t kExpressionBufferSize = 1000;
inline constexpr int kFileNameSize = 64;                 // stored names: 63 characters + NUL
// Output of CompleteFileName: 64 characters, ".", an extension of up to 4, NUL.
inline constexpr int kCompletedNameSize = 72;
inline constexpr uint32_t kPoolLimit = 65504;            // largest slot pool in bytes
inline constexpr int kFieldTextMax = 256;                // DbfFieldText keeps this many

// ---- Fields --------------------------------------------------------------------

// One field of an open data file, in descriptor order.
struct FieldDesc {
  char name[11];       // up to 10 upper-case characters, zero-padded
  char type;           // C, N, F, D, L or M
  int16_t width;
  int16_t decimals;    // 0 for type C
  int16_t offset;      // first byte in the record; the first field is at 1
};

// A field as handed to DbfCreate; same layout as FieldDesc.
struct FieldSpec {
  char name[11];       // NUL-terminated, at most 10 characters used
  char type;
  int16_t width;
  int16_t decimals;
  int16_t unused;
};
static_assert(sizeof(FieldDesc) == 18 && sizeof(FieldSpec) == 18);

// High 16 bits the work area, low 16 bits the field index from 0; -1 none.
using FieldRef = int32_t;
inline constexpr FieldRef kNoField = -1;

// ---- Slot pools ----------------------------------------------------------------

// Every slot begins with these two links; -1 is none. A free slot's down
// link names the next free slot.
struct SlotLinks {
  int16_t down;
  int16_t up;
};

// Header of a pool; the slots follow it in the same allocation. Slots are
// named by number because the pool moves when it grows.
struct alignas(8) SlotPool {
  int16_t first_free;   // the pool is full when this is not below capacity
  int16_t capacity;
  int16_t slot_size;    // as asked for; slots are laid out at slot_stride
  int16_t step;
  int32_t slot_stride;  // slot_size rounded up to 8 so that slots hold pointers
  int32_t reserved;
};

[[nodiscard]] int16_t SlotPoolCreate(SlotPool** pool, int16_t count, int16_t size, int16_t step);
[[nodiscard]] int16_t SlotTake(SlotPool** pool, int16_t below);      // slot number, or -1
int16_t SlotRelease(SlotPool** pool, int16_t slot);    // neighbour, -1, or -2 invalid
int16_t SlotLink(SlotPool** pool, int16_t a, int16_t b, bool above);
int16_t SlotUnlink(SlotPool** pool, int16_t slot);
// Slot s of the pool. REQUIRES: 0 <= s < capacity.
inline void* SlotAt(SlotPool* pool, int16_t s) {
  return reinterpret_cast<uint8_t*>(pool + 1) + int32_t(s) * pool->slot_stride;
}
[[nodiscard]] inline SlotLinks* LinksOf(SlotPool* pool, int16_t s) {
  return static_cast<SlotLinks*>(SlotAt(pool, s));
}

// ---- Work areas ------------------------------------------------------------------

enum LockState : uint16_t { kLockNone = 0, kLockWholeFile = 1, kLockAppend = 2 };

// One open data file; the slot number in AreaPool is the area's number.
struct WorkArea {
  SlotLinks links;               // open areas: down = next older, up = next newer
  char file_name[kFileNameSize]; // completed, upper case
  platform::DosHandle handle;
  int32_t locked_record;         // record whose lock is held, 0 none
  uint16_t lock_state;           // LockState
  int32_t current_record;        // 1..count positioned; 0 not positioned; -1 past the end
  uint16_t record_length;        // 1 + sum of widths, below 32768
  uint8_t* old_record;           // stored copy, record_length bytes (first half of one block)
  uint8_t* record;               // current record, record_length bytes + NUL
  uint16_t field_count;
  FieldDesc* fields;
  int16_t first_index;           // newest index of the area, -1 none
  int16_t controlling_index;     // -1 natural order
  uint8_t header[10];            // header bytes 0-9: version, date, count, header length
  uint8_t opened_date[3];        // header bytes 1-3 as the open read them
  bool in_use;                   // the slot holds an open area
  // Records the file held when this program last looked. Only packing and
  // range removal shrink a file, under the whole-file lock, so a record at or
  // below it is worth reading; a short read means the file was cut meanwhile.
  int32_t known_count;
  // The file's lease (DosLeaseTurn) when known_count was last taken from its
  // size, 0 none: RefreshCount trusts known_count while that lease lasts.
  uint32_t count_lease;
  // Its folder cannot lock: the file is read, never written.
  bool unshared;
  uint32_t reserved_end;          // bytes of the file set aside on the disk (DosReserve)
  // The record the buffer holds unwritten (DbfStoreRecord, DbfAppend), 0
  // none, and what of it is held back (PendingKind): written when the area
  // leaves it, reads the file or its indexes, or is closed, and at a lease
  // break as dbf_file.cpp says.
  int32_t pending_record;
  uint8_t pending_kind;
};

// Whether the area holds record n's lock, or the whole file's, which covers it.
inline bool HoldsRecordLock(const WorkArea& area, int32_t n) {
  return n > 0 && (area.lock_state == kLockWholeFile || area.locked_record == n);
}

// What an area's pending record holds back.
enum PendingKind : uint8_t {
  kPendingStore = 0,    // field stores into a record the file holds: the record and its keys
  kPendingAppend = 1,   // DBAPPEND: the record's number is taken, nothing of it is in the file
  kPendingKeys = 2,     // appended at a lease break: the record is in the file, its keys are not
};

// Fills the record buffer with blanks.
void BlankRecord(WorkArea& area);
// Blanks the record buffer and leaves the area past the end (record -1).
void RunPastEnd(WorkArea& area);

// Views of the header copy.
[[nodiscard]] int32_t HeaderCount(const WorkArea& area);
[[nodiscard]] int16_t HeaderLength(const WorkArea& area);

// ---- Engine globals ------------------------------------------------------------

extern SlotPool* AreaPool;
extern SlotPool* IndexPool;
extern SlotPool* BlockPool;
extern int16_t CurrentAreaNumber;   // -1 none
extern int16_t OpenAreaList;        // newest open area, -1 none
extern uint16_t LastDbError;
extern uint8_t* ExpressionBuffer;   // kExpressionBufferSize bytes
extern uint8_t* ExpressionBufferEnd;
extern bool EngineNeedsInit;        // set until DbEngineInit has run
// Calls from inside an engine operation out to the host that may wait for
// a key (an error shown, a lock wait and its notice) under way: a lease
// break served at such a key wait finds an operation under way, not a
// program at rest (SettlePendingAtBreak).
extern int CallsOutOfOperation;

// Work area n when it is open, else null.
[[nodiscard]] WorkArea* Area(int16_t n);
// The number of an open area, -1 for none.
[[nodiscard]] int16_t AreaNumberOf(const WorkArea& area);
[[nodiscard]] WorkArea* CurrentWorkArea();        // null when none
// The same for an operation that needs the area: null after error 706.
[[nodiscard]] WorkArea* RequireArea();
[[nodiscard]] WorkArea* RequireArea(int16_t n);
// The open areas from the newest: first, then next (-1 at the end).
[[nodiscard]] int16_t FirstOpenArea();
[[nodiscard]] int16_t NextOpenArea(int16_t area);
[[nodiscard]] int16_t FindOpenDbf(const char* name);   // area holding the file, -1 none

// ---- Utilities -----------------------------------------------------------------

// Shows "Error..." built from the catalogue message of code and the extra
// texts (a null text ends them); 733-735 end the program. Returns 1.
int16_t DbError(uint16_t code, std::initializer_list<const char*> texts = {});
// Zero-filled block; no memory ends the program with 733.
void* DbAlloc(uint32_t size);
// Zero-filled block of size (> 0) bytes, or null without a word: for a
// caller that can do with less.
void* DbTryAlloc(uint32_t size);
void DbFree(void* block);   // null is ignored

enum DbOpenMode { kOpenExisting = 0, kCreateNew = 1, kReplace = 2 };
// Handle, or -1 after error 700 (create modes) or 701 (open) was shown.
// A name longer than a stored name holds (63 characters) is refused by
// both, so nothing is created that could not be opened again. A file the
// host lets this program only read is opened for reading: writes to it
// then fail as writes to a read-only file do.
platform::DosHandle DbOpenFile(const char* name, int mode);
// Upper-case name with extension added when it has none.
// REQUIRES: out holds kCompletedNameSize bytes.
void CompleteFileName(char* out, const char* name, const char* extension);
[[nodiscard]] bool IsFileNameChar(int c);
using RecordCompare = int (*)(const void*, const void*);
// In-place quicksort of count records of size bytes (at most 104).
void SortRecords(void* base, uint16_t count, uint16_t size, RecordCompare compare);

// ---- Locks ---------------------------------------------------------------------

// What a lock wait is for, as the waiting notice names it.
struct LockSubject {
  const char* file_name;   // completed name of the data or index file
  int32_t record;          // > 0 a record of the data file, 0 the file (or its index)
  bool index;              // the index lock of an index file
};
// What a lock call did.
enum LockResult : int16_t {
  kLockHeld = 0,
  kLockFailed = -1,      // after error 719, or given up (below)
  kLockBusy = -2,        // held by another program, and not waiting
  kLockUnsupported = -3, // the file's file system cannot lock: nothing is held (see UnsharedFile)
};
// Waiting retries whenever the clock's second moves on (in a headless run
// after each pause); about a second in, the wait is shown, and Esc, the wait
// limit or (for the data-file locks) a request to end the run gives it up:
// kLockFailed, after error 719 unless the run is ending.
[[nodiscard]] LockResult LockRegion(platform::DosHandle handle, uint32_t offset, uint32_t length, bool wait,
                                   const LockSubject* subject = nullptr);
[[nodiscard]] int16_t UnlockRegion(platform::DosHandle handle, uint32_t offset, uint32_t length);
// After a lock call found that file_name's folder cannot lock: says once per
// run that the folder cannot be shared safely. Reading goes on there; every
// write is refused with error 719 (unless the run is single-user).
void UnsharedFile(const char* file_name);
// Called on every data or index file just opened, before it is used: waits
// until no lease holder that may be in the middle of a change holds its
// guard, then asks for a lease on it, unless the file is on a file system
// other machines may share or the run is single-user. 0, or -1 after error
// 719 when the wait was given up.
[[nodiscard]] int16_t JoinSharedFile(platform::DosHandle handle, const char* file_name);
// n > 0 record n, 0 the append lock, -1 the whole file.
[[nodiscard]] int16_t DbfLock(int32_t n, bool wait);
// what: -1 everything, 0 the append lock, > 0 the record lock.
[[nodiscard]] int16_t DbfUnlock(int32_t what);
// The area that holds the append lock and has added record n moves to it:
// n's lock taken without waiting, the append lock and the old record's
// given up. 0 on n with its lock; -2 n busy and -1 failed, holding neither.
[[nodiscard]] int16_t MoveToAppended(WorkArea& area, int32_t n);

// ---- Data files ----------------------------------------------------------------

[[nodiscard]] int16_t DbfCreate(const char* name, uint16_t field_count, const FieldSpec* specs, bool safety);
[[nodiscard]] int16_t DbfOpen(const char* name);           // area number, or -1
// As DbfOpen, but a header count that disagrees with the records the file
// holds is not corrected: for tools that look at a file and must leave it
// as it was.
[[nodiscard]] int16_t DbfOpenAsIs(const char* name);
[[nodiscard]] int16_t DbfClose();
[[nodiscard]] int16_t DbfGo(int32_t n);
[[nodiscard]] int16_t DbfWrite(int32_t n);
// The language's write after a field store, of the record the area stands
// on. Where nobody else can see the difference (leases on the data file and
// every index file of the area, no unique index, the record's lock held)
// the record is only marked pending and written once, when the area leaves
// it, reads the file or its indexes again, closes, blanks its buffer or
// gives the lease back; otherwise DbfWrite. 0 or DbfWrite's result.
[[nodiscard]] int16_t DbfStoreRecord();
// The language's DBAPPEND: a blank record added at the end, the area on it.
// Under the same conditions the record's number is only taken, and the
// record is appended (with its keys) once, as a pending record is written;
// otherwise DbfWrite(0). 0 or DbfWrite's result.
[[nodiscard]] int16_t DbfAppend();
// The language's DBSELECT of an open area: the area left writes its
// pending record first (a failure has shown why; the area is selected all
// the same), so that a record is kept back only while the application
// works in its area.
void DbfSelect(int16_t area);
// Writes the area's pending record, if any (with its keys; the area need
// not be the current one): false after an error was shown.
[[nodiscard]] bool WritePendingRecord(WorkArea& area);
// A lease break of the area's data file, served at point: does what the
// pending record needs before the lease goes back. False when the lease
// must stay until the program is at rest (only at kInOperation).
[[nodiscard]] bool SettlePendingAtBreak(WorkArea& area, platform::LeaseBreakPoint point);
[[nodiscard]] int16_t DbfDelete(int32_t n);
[[nodiscard]] int16_t DbfRecall(int32_t n);
[[nodiscard]] int16_t DbfDeleted();
[[nodiscard]] int32_t DbfRecCount();                       // from the file length; -1 no area
[[nodiscard]] int32_t DbfRecNo();
[[nodiscard]] uint8_t* DbfRecordBuffer();
[[nodiscard]] int32_t DbfRecordLength();
[[nodiscard]] int16_t DbfPack();
// Called with a lock just taken on the area's file, when no name reaches
// that file any more: opens the file now under its name in its stead.
// 1 followed, 0 nothing to follow (the file was removed), -1 error.
[[nodiscard]] int16_t FollowReplacedDataFile(WorkArea& area);
// When the area's file has no name any more, follows it (as above) and
// takes the record lock held again on the new file: true when followed.
[[nodiscard]] bool FollowIfReplaced(WorkArea& area);
[[nodiscard]] int16_t DbfRemoveRange(int32_t first, int32_t last);
[[nodiscard]] int16_t DbfSetCount(int16_t area, int32_t count);
// Record count of area from its file length (no checks; area must be open).
[[nodiscard]] int32_t AreaRecCount(const WorkArea& area);
// The same, remembered as the area's known count.
int32_t RefreshCount(WorkArea& area);
// Whether record n may be read: at or below the known count, or the count
// the file holds now.
[[nodiscard]] bool RecordMayExist(WorkArea& area, int32_t n);
// Reads length bytes at offset of the area's data file; bytes read or -1.
[[nodiscard]] int32_t DbfReadAt(const WorkArea& area, uint32_t offset, void* buffer, uint32_t length);
// Reads record n of the area into buffer without any lock; false on a short read.
[[nodiscard]] bool DbfReadRecord(const WorkArea& area, int32_t n, uint8_t* buffer);

// ---- Fields ----------------------------------------------------------------------

[[nodiscard]] FieldRef DbfFieldFind(const char* name);
[[nodiscard]] FieldRef DbfFieldByNumber(int16_t n);        // n from 1
[[nodiscard]] int16_t DbfFieldCount();
[[nodiscard]] const FieldDesc* DbfFieldName(FieldRef field);
[[nodiscard]] char DbfFieldType(FieldRef field);
[[nodiscard]] int16_t DbfFieldWidth(FieldRef field);
[[nodiscard]] int16_t DbfFieldDecimals(FieldRef field);
[[nodiscard]] uint8_t* DbfFieldPtr(FieldRef field);
[[nodiscard]] const char* DbfFieldText(FieldRef field);
[[nodiscard]] double DbfFieldNumber(FieldRef field);
[[nodiscard]] int16_t DbfFieldIsTrue(FieldRef field);
// What a store into the record buffer did.
enum FieldPutResult : int16_t {
  kFieldStored = 0,
  kFieldBadDate = -2,      // not a date of eight digits: the field is left blank
  kFieldTooWide = -3,      // the number did not fit: the field holds asterisks
  kFieldNoValue = -4,
  kFieldNotStorable = -5,  // no such field, or a type that takes no store
};
// value: text for C, D, L; a double for N, F.
[[nodiscard]] FieldPutResult DbfFieldPut(FieldRef field, const void* value);

// ---- Navigation ------------------------------------------------------------------

[[nodiscard]] int16_t DbfTop();
[[nodiscard]] int16_t DbfBottom();
[[nodiscard]] int16_t DbfSkip(int32_t n);
// value: text for character indexes, a double for numeric ones, a YYYYMMDD
// text for date indexes.
[[nodiscard]] int16_t DbfSeek(const void* value);

}  // namespace kelm::db

#endif  // KELM_DB_DB_INTERNAL_H_
