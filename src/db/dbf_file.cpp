// Data files: create, open, close, record read and write, delete, recall,
// pack, range removal and the record count.
//
// The data file, as this code writes it and reads it back (numbers
// little-endian):
//   header    byte 0      03h, or 83h when a field is of type M
//             bytes 1-3   day of the last change: year - 1900, month, day
//             bytes 4-7   the record count
//             bytes 8-9   the header length, which is where record 1 starts
//             bytes 10-11 the record length, written at creation only: the
//                         descriptors decide it (ReadDescriptors)
//             bytes 12-31 not used here; kelmdb keeps a code-page mark in 29
//   fields    a 32-byte descriptor each, from byte 32, ended by 0Dh:
//             bytes 0-10  the name, upper case, NUL-filled
//             byte 11     the type: C, N, F, D, L or M
//             byte 16     the width; a C field takes bytes 16-17 as one
//                         16-bit width and has no decimals
//             byte 17     the decimals
//   records   record n (from 1) at header length + (n - 1) x record length:
//             a flag byte (blank, or '*' when deleted), then the fields'
//             texts side by side in descriptor order, with no separator
//   end       the byte 1Ah after the last record
// A record is 1 + the fields' widths bytes, below 32,768. The count in the
// header can lag the records the file holds (a program killed between the
// two writes of an append): opening takes the records from the file's
// length and puts the count right (DbfOpenAsIs only reads).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "convert/ascii.h"
#include "convert/little_endian.h"
#include "db/area_indexes.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "platform/log.h"
#include "platform/platform.h"

namespace kelm::db {
namespace {

constexpr uint8_t kDescriptorEnd = 0x0D;
constexpr uint8_t kFileEnd = 0x1A;
constexpr int32_t kRecordLengthLimit = 32768;
constexpr int kMaxCreateHeader = 32767;

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Today as the three header date bytes.
void TodayBytes(uint8_t* date) {
  platform::DateTime now = platform::LocalNow();
  date[0] = uint8_t(now.year - 1900);
  date[1] = uint8_t(now.month);
  date[2] = uint8_t(now.day);
}

// Bytes read at offset, or -1; the handle's position is not used.
int32_t ReadAt(platform::DosHandle handle, uint32_t offset, void* buffer, uint32_t length) {
  uint32_t done = 0;
  return platform::DosReadAt(handle, offset, buffer, length, &done) == platform::kDosOk ? int32_t(done) : -1;
}

// Bytes written at offset.
uint32_t WriteCount(platform::DosHandle handle, uint32_t offset, const void* buffer, uint32_t length) {
  uint32_t done = 0;
  platform::DosWriteAt(handle, offset, buffer, length, &done);
  return done;
}

int32_t ReadAt(const WorkArea& area, uint32_t offset, void* buffer, uint32_t length) {
  return ReadAt(area.handle, offset, buffer, length);
}
uint32_t WriteCount(const WorkArea& area, uint32_t offset, const void* buffer, uint32_t length) {
  return WriteCount(area.handle, offset, buffer, length);
}
// True when all length bytes were written.
bool WriteAt(const WorkArea& area, uint32_t offset, const void* buffer, uint32_t length) {
  return WriteCount(area, offset, buffer, length) == length;
}

uint32_t RecordOffset(const WorkArea& area, int32_t n) {
  return uint32_t(HeaderLength(area)) + uint32_t(n - 1) * area.record_length;
}

void NumberText(int32_t n, char* text) { std::snprintf(text, 12, "%d", int(n)); }

// Fills descriptor d from spec; returns the field's share of the record length.
uint32_t BuildDescriptor(const FieldSpec& spec, uint8_t* d, bool* has_memo) {
  std::memcpy(d, spec.name, 11);
  char type = convert::UpperAscii(spec.type);
  if (type == 'C') {
    // The whole 16-bit width counts for a character field, so a width below
    // 1 becomes 1 as a whole (setting only the low byte could make a huge width).
    convert::WriteLe16(d + 16, spec.width < 1 ? 1u : uint16_t(spec.width));
  } else {
    d[16] = spec.width < 1 ? 1 : uint8_t(spec.width);
    d[17] = uint8_t(spec.decimals);
  }
  for (int i = 0; i < 10; ++i) d[i] = convert::UpperAscii(d[i]);
  for (int i = 0; i < 10; ++i) {
    if (!IsNameChar(char(d[i]))) {
      std::memset(d + i, 0, size_t(10 - i));
      break;
    }
  }
  d[10] = 0;
  if (type != 'D' && type != 'L' && type != 'N' && type != 'M' && type != 'F') {
    if (type != 'C') convert::WriteLe16(d + 16, d[16]);
    type = 'C';
  }
  d[11] = uint8_t(type);
  switch (type) {
    case 'L': d[16] = 1; break;
    case 'D': d[16] = 8; break;
    case 'M':
      d[16] = 10;
      *has_memo = true;
      break;
    case 'N':
    case 'F':
      if (d[16] >= 20) d[16] = 19;
      if (d[16] == 0) d[16] = 1;
      if (d[16] <= 2) {
        d[17] = 0;
      } else if (d[17] >= d[16] - 1) {
        d[17] = uint8_t(d[16] - 2);
      }
      break;
    default: break;
  }
  return type == 'C' ? convert::ReadLe16(d + 16) : d[16];
}

// Undoes a partly done open: the file, what was built, the slot.
void AbandonOpen(int16_t slot) {
  WorkArea* area = static_cast<WorkArea*>(SlotAt(AreaPool, slot));
  if (area->handle >= 0) platform::DosClose(area->handle);
  DbFree(area->fields);
  DbFree(area->old_record);
  area->fields = nullptr;
  area->old_record = area->record = nullptr;
  SlotRelease(&AreaPool, slot);
}

// Reads the descriptors of a header of header_length bytes into the area.
// 0, or the error code to report (705, 707).
uint16_t ReadDescriptors(WorkArea& area, const uint8_t* header, int32_t header_length) {
  int32_t end = 32;
  while (end < header_length && header[end] != kDescriptorEnd) end += 32;
  if (end >= header_length) return 705;   // no end of the descriptors inside the header
  area.field_count = uint16_t(end / 32 - 1);
  area.fields = static_cast<FieldDesc*>(DbAlloc(uint32_t(area.field_count) * sizeof(FieldDesc)));
  int32_t record_length = 1;
  for (uint16_t i = 0; i < area.field_count; ++i) {
    const uint8_t* d = header + 32 + 32 * i;
    FieldDesc& field = area.fields[i];
    std::memcpy(field.name, d, 11);
    field.name[10] = 0;
    field.type = char(d[11]);
    int32_t width = field.type == 'C' ? convert::ReadLe16(d + 16) : d[16];
    field.decimals = field.type == 'C' ? 0 : d[17];
    field.offset = int16_t(record_length);
    record_length += width;
    if (record_length >= kRecordLengthLimit) return 707;
    field.width = int16_t(width);
  }
  // The record length is the one the descriptors give. The stored length
  // (bytes 10-11) is written at creation and never read: files of other
  // versions keep other values there, and it is left as it stands.
  area.record_length = uint16_t(record_length);
  return 0;
}

}  // namespace

void BlankRecord(WorkArea& area) {
  // Its stores go to the file before the buffer does; a failed write has shown 703.
  (void)WritePendingRecord(area);
  std::memset(area.record, ' ', area.record_length);
}

void RunPastEnd(WorkArea& area) {
  BlankRecord(area);
  area.current_record = -1;
}

int32_t HeaderCount(const WorkArea& area) { return int32_t(convert::ReadLe32(area.header + 4)); }
int16_t HeaderLength(const WorkArea& area) { return int16_t(convert::ReadLe16(area.header + 8)); }

namespace {

uint32_t FileSize(const WorkArea& area) {
  uint32_t size = 0;
  if (platform::DosFileSize(area.handle, &size) != platform::kDosOk) DbError(735);
  return size;
}

int32_t CountOfSize(const WorkArea& area, uint32_t size) {
  uint32_t header_length = uint32_t(HeaderLength(area));
  // Records of one byte (no fields) would count the end byte as a record.
  uint32_t end_byte = area.record_length == 1 ? 1 : 0;
  if (size <= header_length + end_byte) return 0;
  uint32_t count = (size - header_length - end_byte) / area.record_length;
  return count > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(count);
}

}  // namespace

int32_t AreaRecCount(const WorkArea& area) { return CountOfSize(area, FileSize(area)); }

int32_t RefreshCount(WorkArea& area) {
  // Under the same lease as when the size was last taken, nobody else has
  // had the file open since (an opener waits for the lease's guard until the
  // lease is given back, see dos_lease.cpp), so only this program changed
  // its size, and every change it makes keeps known_count exact or forgets
  // the lease (count_lease 0). The lease is read before the size: one taken
  // after it says nothing of the appends before it.
  uint32_t lease = platform::DosLeaseTurn(area.handle);
  if (lease != 0 && lease == area.count_lease) return area.known_count;
  uint32_t size = FileSize(area);
  // Shorter than its header, the file was emptied by a pack elsewhere that
  // put a new one in its place (RewriteKeeping).
  if (size < uint32_t(HeaderLength(area)) && FollowIfReplaced(area)) {
    lease = platform::DosLeaseTurn(area.handle);
    size = FileSize(area);
  }
  area.count_lease = lease;
  return area.known_count = CountOfSize(area, size);
}

bool RecordMayExist(WorkArea& area, int32_t n) {
  return n >= 1 && (n <= area.known_count || n <= RefreshCount(area));
}

int32_t DbfReadAt(const WorkArea& area, uint32_t offset, void* buffer, uint32_t length) {
  return ReadAt(area, offset, buffer, length);
}

bool DbfReadRecord(const WorkArea& area, int32_t n, uint8_t* buffer) {
  return ReadAt(area, RecordOffset(area, n), buffer, area.record_length) ==
         int32_t(area.record_length);
}

int16_t DbfCreate(const char* name, uint16_t field_count, const FieldSpec* specs, bool safety) {
  if (EngineNeedsInit) (void)DbEngineInit(10, 10, 12, kExpressionBufferSize);   // refuses only a second start
  int32_t bytes = 32 * int32_t(field_count) + 34;
  if (bytes > kMaxCreateHeader) {
    DbError(700, {"Too Many Fields", name});
    return -1;
  }
  char file_name[kCompletedNameSize];
  CompleteFileName(file_name, name, ".DBF");
  int16_t open_area = FindOpenDbf(file_name);
  if (open_area >= 0) {
    if (safety) {
      DbError(700, {file_name});
      return -1;
    }
    SelectArea(open_area);
    if (DbfClose() != 0) return -1;
  }
  auto* header = static_cast<uint8_t*>(DbAlloc(uint32_t(bytes)));
  bool has_memo = false;
  uint32_t record_length = 1;
  for (uint16_t i = 0; i < field_count; ++i) {
    record_length += BuildDescriptor(specs[i], header + 32 + 32 * i, &has_memo);
  }
  // A record of 32768 bytes or more could never be opened again.
  if (record_length >= uint32_t(kRecordLengthLimit)) {
    DbFree(header);
    DbError(707, {file_name});
    return -1;
  }
  header[bytes - 2] = kDescriptorEnd;
  header[bytes - 1] = kFileEnd;
  platform::DosHandle handle = DbOpenFile(file_name, safety ? kCreateNew : kReplace);
  if (handle < 0) {
    DbFree(header);
    return -1;
  }
  header[0] = has_memo ? 0x83 : 0x03;
  TodayBytes(header + 1);
  convert::WriteLe32(header + 4, 0);
  convert::WriteLe16(header + 8, uint32_t(bytes - 1));
  convert::WriteLe16(header + 10, record_length);
  bool written = WriteCount(handle, 0, header, uint32_t(bytes)) == uint32_t(bytes);
  DbFree(header);
  platform::DosClose(handle);
  if (!written) {
    DbError(703, {file_name});
    return -1;
  }
  return 0;
}

namespace {

// The header count of a file just opened, which disagreed with its records,
// read again under the append lock and put right (OpenDataFile). False
// after the error shown.
bool CorrectCount(WorkArea& area) {
  const LockResult held = LockRegion(area.handle, kLockBase, 1, true);
  if (held == kLockUnsupported) {
    // A folder that cannot lock: nothing is written there, the count neither.
    area.unshared = true;
    UnsharedFile(area.file_name);
    return true;
  }
  if (held != kLockHeld) return false;
  uint8_t stored[4];
  const bool read = ReadAt(area, 4, stored, 4) == 4;
  if (read) {
    area.known_count = AreaRecCount(area);
    uint8_t count[4];
    convert::WriteLe32(count, uint32_t(area.known_count));
    // A file open only for reading keeps the count it holds.
    if (std::memcmp(stored, count, 4) != 0 && WriteAt(area, 4, count, 4)) std::memcpy(stored, count, 4);
    std::memcpy(area.header + 4, stored, 4);
  }
  (void)UnlockRegion(area.handle, kLockBase, 1);   // shows 720 if it fails; the file is open
  if (!read) DbError(705, {area.file_name});
  return read;
}

// DbfOpen; without correct_size the file's length is left as it is and the
// records are those it holds.
int16_t OpenDataFile(const char* name, bool correct_size) {
  if (EngineNeedsInit) (void)DbEngineInit(10, 10, 12, kExpressionBufferSize);   // refuses only a second start
  char file_name[kCompletedNameSize];
  CompleteFileName(file_name, name, ".DBF");
  int16_t open_area = FindOpenDbf(file_name);
  if (open_area >= 0) return open_area;

  int16_t slot = SlotTake(&AreaPool, -1);
  if (slot < 0) return -1;
  auto* area = static_cast<WorkArea*>(SlotAt(AreaPool, slot));
  std::memcpy(area->file_name, file_name, kFileNameSize - 1);
  area->file_name[kFileNameSize - 1] = 0;
  area->handle = DbOpenFile(file_name, kOpenExisting);
  if (area->handle < 0) {
    AbandonOpen(slot);
    return -1;
  }
  area->unshared = false;
  auto fail = [&](uint16_t code) {
    char shown[kFileNameSize];
    std::memcpy(shown, area->file_name, kFileNameSize);
    AbandonOpen(slot);
    if (code == 707) {
      DbError(707);
    } else {
      DbError(code, {shown});
    }
    return int16_t(-1);
  };
  if (ReadAt(*area, 0, area->header, 10) != 10 || HeaderLength(*area) < 0 ||
      HeaderCount(*area) < 0) {
    return fail(705);
  }
  int32_t header_length = HeaderLength(*area);
  auto* header = static_cast<uint8_t*>(DbAlloc(uint32_t(header_length)));
  uint16_t problem = ReadAt(*area, 0, header, uint32_t(header_length)) == header_length
                         ? ReadDescriptors(*area, header, header_length)
                         : 705;
  DbFree(header);
  if (problem != 0) return fail(problem);
  std::memcpy(area->opened_date, area->header + 1, 3);

  area->first_index = -1;
  area->controlling_index = -1;
  area->reserved_end = 0;
  area->current_record = 0;
  area->locked_record = 0;
  area->lock_state = kLockNone;
  area->pending_record = 0;
  area->pending_kind = kPendingStore;
  area->old_record = static_cast<uint8_t*>(DbAlloc(2u * area->record_length + 1));
  std::memset(area->old_record, ' ', 2u * area->record_length);
  area->record = area->old_record + area->record_length;

  // The records are those the file holds: a header count that disagrees
  // (a crash between a record's write and the count's, another program's
  // short write) neither cuts records off nor invents zero-filled ones, and
  // bytes past the last whole record are left alone. The header was read
  // without a lock: a file's fields never change (a pack puts a new file in
  // its place), and a count that agrees with the records needs nothing. One
  // that disagrees, also one read while another program's append moves it
  // on, is read again under the append lock, so that no append is between
  // its record and its count, and corrected; a file open only for reading
  // keeps its count.
  area->count_lease = 0;
  area->known_count = AreaRecCount(*area);
  if (correct_size && area->known_count != HeaderCount(*area) && !CorrectCount(*area)) {
    AbandonOpen(slot);   // CorrectCount has shown why
    return -1;
  }
  area->in_use = true;
  if (OpenAreaList >= 0) SlotLink(&AreaPool, OpenAreaList, slot, true);
  OpenAreaList = slot;
  CurrentAreaNumber = slot;
  return slot;
}

}  // namespace

int16_t DbfOpen(const char* name) { return OpenDataFile(name, true); }
int16_t DbfOpenAsIs(const char* name) { return OpenDataFile(name, false); }

int16_t DbfClose() {
  WorkArea* area = RequireArea();
  if (area == nullptr) return -1;
  int16_t result = WritePendingRecord(*area) ? 0 : -1;
  if (CloseAreaIndexes(*area) != 0) result = -1;
  DbFree(area->fields);
  DbFree(area->old_record);
  area->fields = nullptr;
  area->old_record = area->record = nullptr;
  area->field_count = 0;
  area->record_length = 0;
  // The date of the last change is written only under the append lock, and
  // only by an area that changed the file on a later day than the file's
  // date when it was opened: for any other, the lock is not taken.
  const bool dated = std::memcmp(area->header + 1, area->opened_date, 3) > 0;
  const bool locked = dated && !area->unshared && DbfLock(0, true) == 0;
  uint8_t stored[3];
  if (!locked) {
    // Nothing to write, or it cannot be written.
  } else if (ReadAt(*area, 1, stored, 3) != 3) {
    DbError(702, {area->file_name});
    result = -1;
  } else if (std::memcmp(area->header + 1, stored, 3) > 0 &&
             !WriteAt(*area, 1, area->header + 1, 3)) {
    DbError(703, {area->file_name});
    result = -1;
  }
  if (DbfUnlock(-1) != 0) result = -1;
  platform::DosHandle handle = area->handle;
  char file_name[kFileNameSize];
  std::memcpy(file_name, area->file_name, sizeof(file_name));
  int16_t slot = CurrentAreaNumber;
  int16_t neighbour = SlotRelease(&AreaPool, slot);
  area = static_cast<WorkArea*>(SlotAt(AreaPool, slot));
  area->in_use = false;
  if (OpenAreaList == slot) OpenAreaList = neighbour;
  CurrentAreaNumber = OpenAreaList;
  // A write the host took but could not complete shows here on some file
  // systems (NFS): the last of this file's writes may be lost.
  if (platform::DosClose(handle) != platform::kDosOk) {
    DbError(704, {file_name});
    result = -1;
  }
  return result;
}

int16_t DbfCloseAll() {
  // A close that fails still gives the area up, so this ends.
  int16_t result = 0;
  while (CurrentWorkArea() != nullptr) {
    if (DbfClose() != 0) result = -1;
  }
  return result;
}

int16_t DbfGo(int32_t n) {
  WorkArea* area = RequireArea();
  if (area == nullptr) return -1;
  if (!WritePendingRecord(*area)) return -1;   // before the buffer is read again or left
  // A record whose lock this program holds cannot have been removed.
  if (n < 1 || (area->locked_record != n && !RecordMayExist(*area, n))) {
    BlankRecord(*area);
    return 1;
  }
  int32_t before = area->current_record;
  area->current_record = n;
  // A lock given up (Esc, the wait limit) leaves the area where it was: a
  // write that followed must not land on a record whose lock it lacks.
  if (DbfLock(n, true) != 0) {
    area->current_record = before;
    return -1;
  }
  if (!DbfReadRecord(*area, n, area->record)) {
    if (FollowIfReplaced(*area)) return DbfGo(n);
    // A read that came back short says the file is not as last counted,
    // even under a lease: one that a program ignoring the locks cut while
    // this one was stopped past the break time. The size is asked again.
    area->count_lease = 0;
    if (n > RefreshCount(*area)) {   // cut by another program since the count was known
      area->current_record = before;
      BlankRecord(*area);
      return 1;
    }
    DbError(702);
    return -1;
  }
  return 0;
}

namespace {

// Nothing may be written where it cannot be locked: true after error 719
// when the area's folder cannot lock, as its first lock call may find.
bool RefusedUnshared(const WorkArea& area) {
  if (!area.unshared) return false;
  DbError(719, {area.file_name});
  return true;
}

// A write is refused before any of it is done when the disk could not take
// all of it: the record (and the end byte after an appended one) and the
// blocks its keys may add to each index. So a full disk never leaves a
// record without its keys or an index with blocks that were never written.
// Where the host cannot set space aside, an index makes its room by writing
// it, but a data file cannot (its size is its record count): there the
// record's own write may fail, before any key is added, and leaves no
// record (see DbfWrite). False after error 703.
bool ReserveForWrite(WorkArea& area, int32_t n, bool append) {
  constexpr uint32_t kAhead = 1u << 16;
  uint64_t end = uint64_t(RecordOffset(area, n)) + area.record_length + 1;
  if (append && end > area.reserved_end) {
    uint32_t ahead = uint32_t(std::min<uint64_t>(end + kAhead, UINT32_MAX));
    const platform::DosError reserved = platform::DosReserve(area.handle, ahead);
    if (reserved != platform::kDosOk && reserved != platform::kDosInvalidFunction) {
      DbError(703, {area.file_name});
      return false;
    }
    area.reserved_end = ahead;
  }
  for (int16_t i = area.first_index; Ndx(i) != nullptr; i = Ndx(i)->links.down) {
    if (!NdxReserveForChange(i)) return false;
  }
  return true;
}

// What a record write holds that a failure of it gives up.
enum class HeldOverWrite { kNothing, kAppendLock, kIndexLock };

// Writes record n from the buffer; an appended one goes out with the end
// byte after it in one write, and then the count. A record cut short is not
// counted: the count is the whole records the size holds. One that went out
// whole is the file's, for every program counts it from the size, also when
// the end byte after it did not (a full disk): the append goes on, and the
// next one puts the end byte back. A failure gives up what `held` says
// before it is shown. False after 703.
bool PutRecord(WorkArea& area, int32_t n, bool append, HeldOverWrite held) {
  char number[12];
  NumberText(n, number);
  auto fail = [&](std::initializer_list<const char*> texts) {
    // The failure is the outcome: the index lock kept over the write
    // (UpdateIndexKeys) goes, and the append lock (DbfWrite).
    if (held == HeldOverWrite::kIndexLock) (void)EndIndexWork();
    if (held != HeldOverWrite::kNothing && area.lock_state == kLockAppend) (void)DbfUnlock(0);
    DbError(703, texts);
    return false;
  };
  // An append that fails part way may leave the size unlike the count: the
  // count is trusted again only once it is n.
  const uint32_t count_lease = area.count_lease;
  if (append) area.count_lease = 0;
  // The byte after the record buffer is its NUL, lent for the moment.
  uint32_t length = area.record_length + (append ? 1u : 0u);
  area.record[area.record_length] = kFileEnd;
  uint32_t written = WriteCount(area, RecordOffset(area, n), area.record, length);
  area.record[area.record_length] = 0;
  if (written < area.record_length) return fail({area.file_name, "Record Number:", number});
  if (!append) return true;
  uint8_t count[4];
  convert::WriteLe32(count, uint32_t(n));
  if (!WriteAt(area, 4, count, 4)) return fail({area.file_name, "count update"});
  convert::WriteLe32(area.header + 4, uint32_t(n));
  area.known_count = n;
  area.count_lease = count_lease;
  return true;
}

}  // namespace

int16_t DbfWrite(int32_t n) {
  WorkArea* area = RequireArea();
  if (area == nullptr) return -1;
  // Checked against the count the file holds now: a write past the end of a
  // file cut by a program that takes no locks would leave a hole in it.
  if (RefusedUnshared(*area)) return -1;
  // A pending record is written by this write when it is this one, in the
  // file, and no index reads its old copy from the file; else first, as each
  // store would have been.
  if (area->pending_record == n && area->pending_kind == kPendingStore && area->first_index < 0) {
    area->pending_record = 0;
  } else if (!WritePendingRecord(*area)) {
    return -1;
  }
  bool append = n < 1 || n > RefreshCount(*area);
  // A lock held from before the count above has kept any pack away since;
  // one taken now may be on a file a pack elsewhere replaced meanwhile.
  const bool lock_was_held = HoldsRecordLock(*area, n);
  if (append) {
    if (DbfLock(0, true) != 0) return -1;
    n = RefreshCount(*area) + 1;
    if (area->lock_state == kLockNone) return DbfWrite(0);   // the file was replaced: lock the new one
  } else if (area->first_index >= 0) {
    if (DbfLock(n, true) != 0 || RefusedUnshared(*area)) return -1;
    if (!lock_was_held && FollowIfReplaced(*area)) return DbfWrite(n);
    if (!DbfReadRecord(*area, n, area->old_record)) {
      DbError(702);
      return -1;
    }
    if (std::memcmp(area->old_record, area->record, area->record_length) == 0) return 0;
  }
  // The keys are those of record n (a key may use RECNO()).
  const int32_t before = area->current_record;
  area->current_record = n;
  // A unique index refuses a key another record holds, which its check
  // before the write and its key's add after it must see alike: every write
  // that may add a key to a unique index holds the append lock from the
  // check until its unique keys are in, so no other program adds one in
  // between. An append holds it anyway; a change of a record takes it
  // holding only that record's lock (already taken above, and no index
  // lock), and waits under it only for index locks, one at a time, as an
  // append does (the lock order in region_lock.cpp): no wait closes a cycle.
  const bool unique_indexes = AddsUniqueKey(*area, append);
  if (!append && unique_indexes && DbfLock(0, true) != 0) {
    area->current_record = before;
    return -1;
  }
  auto give_up = [&](int16_t result) {   // the failure is the outcome
    if (append || unique_indexes) (void)DbfUnlock(0);
    return result;
  };
  int16_t unique = CheckUniqueKeys(*area, n);
  if (unique != 0) {
    area->current_record = before;
    return give_up(unique);
  }
  if (!append && (DbfLock(n, true) != 0 || RefusedUnshared(*area))) {
    area->current_record = before;
    return give_up(-1);
  }
  if (!append && !lock_was_held && area->first_index < 0 && FollowIfReplaced(*area)) return DbfWrite(n);
  if (!ReserveForWrite(*area, n, append)) return give_up(-1);
  if (!append && UpdateIndexKeys(*area, n, KeyMove::kAddNew) != 0) return give_up(-1);
  if (!PutRecord(*area, n, append, append ? HeldOverWrite::kAppendLock : HeldOverWrite::kIndexLock)) return -1;
  // An appended record's unique keys go in under the append lock, after
  // the record, as its other keys do after it is stood on.
  if (append && unique_indexes && UpdateIndexKeys(*area, n, KeyMove::kAppended, KeyIndexes::kUnique) != 0) {
    return give_up(-1);
  }
  if (append) {
    // The area now stands on the new record and holds its lock, as after a
    // write: another program's change to it waits until the area moves on.
    // Nobody can hold the lock of a record that did not exist, so it is taken
    // under the append lock without waiting; should it be busy all the same,
    // the append lock goes first and the record is read again once it is
    // this program's (the lock order in region_lock.cpp).
    int16_t held = MoveToAppended(*area, n);
    if (held == -2 && DbfGo(n) != 0) return -1;
    if (held == -1) return -1;
  }
  const int16_t moved = UpdateIndexKeys(*area, n, append ? KeyMove::kAppended : KeyMove::kRemoveOld,
                                        append ? KeyIndexes::kNotUnique : KeyIndexes::kAll);
  if (!append && unique_indexes && DbfUnlock(0) != 0) return -1;
  if (moved != 0) return -1;
  TodayBytes(area->header + 1);
  return 0;
}

// One write per record. Where no other program has the data file or any
// index file of an area open (a lease on each, dos_lease.cpp) and no index
// of the area is unique, a field store changes the record buffer only and
// DBAPPEND only takes the next record's number (and that record's lock, in
// memory): the record, with its keys moved or added in the usual order
// (DbfWrite), is written once, when the area leaves the record, reads its
// file or an index again, changes its indexes or closes. A unique index
// would refuse a duplicate key at the write, and that refusal belongs to the
// store that made it, so with one open every store writes at once.
//
// Nobody can see the difference while the leases last. What needs care is
// the lease break, which is served wherever the program next makes a lock
// call or a read, perhaps in the middle of an index step of another area,
// where a whole indexed write (the block pool, an index walk under way, the
// lock order) cannot run. So what the break does depends on where it is
// served (SettlePendingAtBreak):
//   - at rest (between rule lines, at a key wait that no engine operation
//     is under (CallsOutOfOperation), before a program starts) the pending
//     record is written as above, and the lease then goes back;
//   - a record the file holds, with indexes, is left unwritten: its lock
//     goes real with the others, so another program that wants the record
//     waits until this area leaves it, when it is written with its keys.
//     Until then the file shows it as before the stores, with its keys, a
//     state the locks also give while a program stands on a record it has
//     not yet changed. (Without an index the record is written at once, one
//     write and no index step, as ever.)
//   - a record DBAPPEND has not yet added keeps the lease while the program
//     is inside an operation (the break is served again at the next lock
//     call or read and at the next rest); the others' opens wait meanwhile,
//     as for any holder that is busy, and past the kernel's lease-break time
//     at the guard byte.
//   - in a wait (for a lock, an open) the lease must go now, since the
//     program waited for may be the very opener held back: the record is
//     added to the file with its end byte and the count, under the lease
//     still held, and its keys are added when the area leaves it. That is
//     what an append always shows between its record and its keys (the
//     record counted, its lock held, no entry yet), and no lock is held for
//     real that the normal protocol would not hold (the append lock is never
//     kept across a wait; only the record's lock is, as after any append).
// A program killed meanwhile loses the stores to the one pending record of
// each area, and a record DBAPPEND had not yet written never existed; one
// killed after an append at a break in a wait leaves that record without
// its keys, as a kill inside an append can (kelmdb check names it, a rebuild
// mends it). The later write can fail as any write does (a full disk: 703,
// shown by the operation that wrote it, which then fails): the file then
// holds the record as it was, and an append that could not be made leaves
// the area past the end, its number unused and the count as it was.
namespace {

bool DeferralAllowed(const WorkArea& area) {
  if (area.unshared || !platform::DosLeaseHeld(area.handle)) return false;
  for (int16_t i = area.first_index; Ndx(i) != nullptr; i = Ndx(i)->links.down) {
    const NdxFile& index = *Ndx(i);
    if (NdxIsUnique(index) || index.handle < 0 || !platform::DosLeaseHeld(index.handle)) return false;
  }
  return true;
}

// An append that was given up: the area leaves the number it had taken.
void AbandonAppend(WorkArea& area, int32_t n) {
  if (area.locked_record == n) {
    (void)UnlockRegion(area.handle, kLockBase + uint32_t(n), 1);   // shows 720 if it fails
    area.locked_record = 0;
  }
  std::memset(area.record, ' ', area.record_length);
  area.current_record = -1;
}

// The record DBAPPEND deferred, appended with its keys, as DbfWrite(0)
// does. The area is the current one.
bool FinishAppend(WorkArea& area, int32_t n) {
  // Under the lease held since the number was taken nobody else appended.
  if (RefreshCount(area) + 1 != n) {
    platform::LogEvent("lock", "%s: record %ld deferred, the file now counts %ld", area.file_name, long(n),
                       long(area.known_count));
  }
  if (DbfWrite(0) == 0) return true;
  if (area.known_count < n) AbandonAppend(area, n);
  return false;
}

// The keys of a record appended at a lease break, after the record (with
// the stores since) in the file: the order an append always keeps. The
// area is the current one, standing on the record.
bool AddAppendedKeys(WorkArea& area, int32_t n) {
  const int32_t before = area.current_record;
  area.current_record = n;   // a key may use RECNO()
  const bool done = ReserveForWrite(area, n, false) && PutRecord(area, n, false, HeldOverWrite::kNothing) &&
                    UpdateIndexKeys(area, n, KeyMove::kAppended) == 0;
  area.current_record = before;
  if (done) TodayBytes(area.header + 1);
  return done;
}

}  // namespace

int16_t DbfStoreRecord() {
  WorkArea* area = CurrentWorkArea();
  if (area != nullptr && area->current_record > 0 && HoldsRecordLock(*area, area->current_record) &&
      (area->pending_record == 0 || area->pending_record == area->current_record) && DeferralAllowed(*area)) {
    if (area->pending_record == 0) {
      area->pending_record = area->current_record;
      area->pending_kind = kPendingStore;
    }
    TodayBytes(area->header + 1);
    return 0;
  }
  return DbfWrite(DbfRecNo());
}

int16_t DbfAppend() {
  WorkArea* area = RequireArea();
  if (area == nullptr) return -1;
  // The record kept back goes first; when it could not be written (703
  // shown) nothing is appended, so that the failure reaches the application.
  if (!WritePendingRecord(*area)) return -1;
  BlankRecord(*area);
  if (DeferralAllowed(*area)) {
    const int32_t count = RefreshCount(*area);
    if (count == INT32_MAX) return DbfWrite(0);
    // The disk's room for the record and its keys is set aside now, so that
    // a full disk refuses this DBAPPEND, as it refuses one written at once.
    if (!ReserveForWrite(*area, count + 1, true)) return -1;
    // The record's lock, in memory under the lease: nobody holds the lock
    // of a record that does not exist.
    if (DbfLock(count + 1, false) == 0 && HoldsRecordLock(*area, count + 1)) {
      area->current_record = count + 1;
      area->pending_record = count + 1;
      area->pending_kind = kPendingAppend;
      TodayBytes(area->header + 1);
      return 0;
    }
  }
  return DbfWrite(0);
}

void DbfSelect(int16_t area) {
  WorkArea* left = CurrentWorkArea();
  if (left != nullptr && area != CurrentAreaNumber) (void)WritePendingRecord(*left);
  SelectArea(area);
}

bool WritePendingRecord(WorkArea& area) {
  if (area.pending_record == 0) return true;
  const int32_t n = area.pending_record;
  const uint8_t kind = area.pending_kind;
  area.pending_record = 0;
  if (kind == kPendingStore && area.first_index < 0) return PutRecord(area, n, false, HeldOverWrite::kNothing);
  const int16_t before = SelectArea(AreaNumberOf(area));
  bool written = false;
  switch (kind) {
    case kPendingStore: written = DbfWrite(n) == 0; break;
    case kPendingAppend: written = FinishAppend(area, n); break;
    case kPendingKeys: written = AddAppendedKeys(area, n); break;
    default: break;
  }
  SelectArea(before);
  return written;
}

bool SettlePendingAtBreak(WorkArea& area, platform::LeaseBreakPoint point) {
  if (area.pending_record == 0) return true;
  if (point == platform::LeaseBreakPoint::kAtRest) {
    (void)WritePendingRecord(area);   // a failure has shown why; the lease goes back all the same
    return true;
  }
  switch (area.pending_kind) {
    case kPendingStore:
      if (area.first_index < 0) (void)WritePendingRecord(area);   // one write, no index step
      return true;
    case kPendingAppend: {
      if (point == platform::LeaseBreakPoint::kInOperation) return false;
      const int32_t n = area.pending_record;
      // The space for the keys too, so that adding them later finds it.
      if (ReserveForWrite(area, n, true) && PutRecord(area, n, true, HeldOverWrite::kNothing)) {
        area.pending_kind = kPendingKeys;
      } else {
        area.pending_record = 0;
        AbandonAppend(area, n);
      }
      return true;
    }
    default: return true;
  }
}

namespace {

int16_t MarkRecord(int32_t n, uint8_t flag) {
  int16_t result = DbfGo(n);
  if (result != 0) return result;
  CurrentWorkArea()->record[0] = flag;
  return DbfWrite(n) == 0 ? 0 : -1;
}

}  // namespace

int16_t DbfDelete(int32_t n) { return MarkRecord(n, '*'); }
int16_t DbfRecall(int32_t n) { return MarkRecord(n, ' '); }

int16_t DbfDeleted() {
  WorkArea* area = RequireArea();
  if (area == nullptr) return -1;
  return area->record[0] == '*' ? 1 : 0;
}

int32_t DbfRecCount() {
  WorkArea* area = CurrentWorkArea();
  if (area == nullptr) return -1;
  const int32_t count = RefreshCount(*area);
  // A record DBAPPEND took counts as though it were written.
  return area->pending_record != 0 && area->pending_kind == kPendingAppend ? std::max(count, area->pending_record)
                                                                           : count;
}

int32_t DbfRecNo() {
  WorkArea* area = CurrentWorkArea();
  return (area == nullptr || area->current_record < 0) ? 0 : area->current_record;
}

uint8_t* DbfRecordBuffer() {
  WorkArea* area = CurrentWorkArea();
  return area == nullptr ? nullptr : area->record;
}

int32_t DbfRecordLength() {
  WorkArea* area = CurrentWorkArea();
  return area == nullptr ? -1 : area->record_length;
}

namespace {

constexpr uint32_t kCopyChunkBytes = 1u << 16;

// Writes a new data file with the header and the records that keep says to
// keep, in order, and puts it in the place of the area's file in one step,
// under the whole-file lock: whatever ends the program meanwhile, the file
// holds every record once, as before or as after. The new file is locked
// whole before it gets the name, so programs that follow the name to it
// (FollowReplacedDataFile) wait for the indexes to be rebuilt. The new
// count, or -1 after an error.
template <typename Keep>
int32_t RewriteKeeping(WorkArea& area, Keep keep) {
  const uint32_t length = area.record_length;
  const uint32_t header_length = uint32_t(HeaderLength(area));
  const int32_t count = AreaRecCount(area);
  platform::DosHandle fresh = -1;
  if (platform::DosCreateUnnamed(area.file_name, &fresh) != platform::kDosOk) {
    DbError(700, {area.file_name});
    return -1;
  }
  const uint32_t per_chunk = std::max<uint32_t>(1, kCopyChunkBytes / length);
  auto* chunk = static_cast<uint8_t*>(DbAlloc(std::max(per_chunk * length, header_length)));
  bool sound = ReadAt(area, 0, chunk, header_length) == int32_t(header_length) &&
               WriteCount(fresh, 0, chunk, header_length) == header_length;
  int32_t kept = 0;
  for (int32_t first = 1; sound && first <= count; first += int32_t(per_chunk)) {
    uint32_t want = std::min<uint32_t>(per_chunk, uint32_t(count - first + 1));
    sound = ReadAt(area, RecordOffset(area, first), chunk, want * length) == int32_t(want * length);
    uint32_t out = 0;   // records moved up within the chunk, then written together
    for (uint32_t j = 0; sound && j < want; ++j) {
      if (!keep(first + int32_t(j), chunk + j * length)) continue;
      if (out != j) std::memmove(chunk + out * length, chunk + j * length, length);
      ++out;
    }
    if (sound && out > 0) {
      sound = WriteCount(fresh, header_length + uint32_t(kept) * length, chunk, out * length) == out * length;
    }
    kept += int32_t(out);
  }
  DbFree(chunk);
  uint8_t tail[4];
  convert::WriteLe32(tail, uint32_t(kept));
  const uint8_t end = kFileEnd;
  sound = sound && WriteCount(fresh, header_length + uint32_t(kept) * length, &end, 1) == 1 &&
          WriteCount(fresh, 4, tail, 4) == 4;
  const bool no_other_name = platform::DosFileNoOtherName(area.handle);
  if (!sound || LockRegion(fresh, kLockBase, kLockBase, false) != 0 ||
      platform::DosNameFile(fresh, area.file_name) != platform::kDosOk) {
    platform::DosDiscardUnnamed(fresh);
    DbError(703, {area.file_name});
    return -1;
  }
  // Emptied, the old file tells those who still hold it that it was
  // replaced, at the read or the write that follows their next lock.
  if (no_other_name) platform::DosSetSize(area.handle, 0);
  platform::DosClose(area.handle);   // gives up the old file's locks
  area.handle = fresh;
  area.reserved_end = 0;
  area.lock_state = kLockWholeFile;
  area.locked_record = 0;
  convert::WriteLe32(area.header + 4, uint32_t(kept));
  area.known_count = kept;
  area.count_lease = 0;   // taken from the new file's size next time
  return kept;
}

// Ends a rewrite: the indexes rebuilt over the records kept, the locks given up.
int16_t FinishRewrite(int16_t area_number) {
  WorkArea* area = Area(area_number);
  int16_t before = SelectArea(area_number);
  int16_t rebuilt = RebuildAreaIndexes();
  area->current_record = 0;
  int16_t unlocked = DbfUnlock(-1);
  SelectArea(before);
  return (rebuilt != 0 || unlocked != 0) ? -1 : 0;
}

}  // namespace

int16_t FollowReplacedDataFile(WorkArea& area) {
  platform::DosHandle fresh = -1;
  if (platform::DosOpen(area.file_name, platform::DosAccess::kReadWrite, &fresh) != platform::kDosOk &&
      platform::DosOpen(area.file_name, platform::DosAccess::kRead, &fresh) != platform::kDosOk) {
    return 0;   // removed, not replaced: the file held is all there is
  }
  // A client that keeps the names it looked up for a while (FUSE, NFS) may
  // still reach the old file by its name: there is nothing new to follow yet.
  if (platform::DosSameOpenFile(fresh, area.handle)) {
    platform::DosClose(fresh);
    return 0;
  }
  if (JoinSharedFile(fresh, area.file_name) != 0) {
    platform::DosClose(fresh);
    return -1;
  }
  uint8_t header[10];
  if (ReadAt(fresh, 0, header, 10) != 10 || convert::ReadLe16(header + 8) != convert::ReadLe16(area.header + 8)) {
    platform::DosClose(fresh);
    DbError(705, {area.file_name});   // replaced by a file of another layout
    return -1;
  }
  platform::DosClose(area.handle);
  area.handle = fresh;
  area.reserved_end = 0;
  std::memcpy(area.header, header, 10);
  RefreshCount(area);
  return 1;
}

bool FollowIfReplaced(WorkArea& area) {
  if (!platform::DosFileUnlinked(area.handle)) return false;
  int32_t record = area.locked_record;
  if (FollowReplacedDataFile(area) <= 0) return false;
  area.locked_record = 0;
  area.lock_state = kLockNone;
  return record == 0 || DbfLock(record, true) == 0;
}

int16_t DbfPack() {
  WorkArea* area = RequireArea();
  if (area == nullptr || !WritePendingRecord(*area)) return -1;
  if (DbfLock(-1, true) != 0) return -1;
  if (RewriteKeeping(*area, [](int32_t, const uint8_t* record) { return record[0] == ' '; }) < 0) return -1;
  return FinishRewrite(CurrentAreaNumber);
}

int16_t DbfRemoveRange(int32_t first, int32_t last) {
  WorkArea* area = RequireArea();
  if (area == nullptr || !WritePendingRecord(*area)) return -1;
  if (DbfLock(-1, true) != 0) return -1;
  auto outside = [first, last](int32_t i, const uint8_t*) { return i < first || i > last; };
  if (RewriteKeeping(*area, outside) < 0) return -1;
  return FinishRewrite(CurrentAreaNumber);
}

int16_t DbfSetCount(int16_t area_number, int32_t count) {
  WorkArea* area = RequireArea(area_number);
  if (area == nullptr || !WritePendingRecord(*area)) return -1;
  area->count_lease = 0;   // the size changes here; taken from the file next time
  const uint8_t end = kFileEnd;
  uint8_t stored[4];
  convert::WriteLe32(stored, uint32_t(count));
  if (!WriteAt(*area, RecordOffset(*area, count + 1), &end, 1) ||
      !WriteAt(*area, 4, stored, 4)) {
    DbError(703, {area->file_name});
    return -1;
  }
  convert::WriteLe32(area->header + 4, uint32_t(count));
  area->known_count = count;
  if (platform::DosSetSize(area->handle, RecordOffset(*area, count + 1) + 1) != platform::kDosOk) return -1;
  return FinishRewrite(area_number);
}

}  // namespace kelm::db
