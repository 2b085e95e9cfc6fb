// Built-ins: database. Thin layers over the engine: pop the arguments, call
// the engine, turn its status into one result. Areas and indexes count from 1.
#include <cmath>
#include <cstring>

#include "builtins/array_access.h"
#include "builtins/builtins.h"
#include "convert/ascii.h"
#include "core/checked_math.h"
#include "convert/convert.h"
#include "core/core.h"
#include "core/store_target.h"
#include "db/db_internal.h"
#include "db/field_values.h"
#include "db/ndx.h"
#include "ui/video.h"

namespace kelm::builtins {
namespace {

using core::kStringSize;

constexpr uint16_t kInvalidWorkArea = 513;
constexpr uint16_t kArrayBounds = 500;
constexpr uint16_t kOutOfMemory = 188;
constexpr double kLargest = 1.797693E+308;

// A value popped by its type tag.
struct Value {
  bool is_number;
  double number;
  char text[kStringSize];
};

Value PopValue() {
  Value value{};
  value.is_number = core::PeekType() != core::kTagString;
  if (value.is_number) {
    value.number = core::PopNumber();
  } else {
    core::StoreString(value.text, core::PopString());
  }
  return value;
}

void PopText(char* text) { core::StoreString(text, core::PopString()); }

void PushSuccess(int16_t status) { core::PushBool(status == 0 ? 1 : 0); }

db::FieldRef PopField() {
  char name[kStringSize];
  PopText(name);
  return db::FindNamedField(name);
}

// A double truncated to a 16-bit integer (its low 16 bits).
int16_t TruncateToWord(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) return 0;
  return int16_t(uint16_t(int64_t(value) & 0xFFFF));
}

bool IsNumeric(char type) { return type == 'N' || type == 'F'; }

void BlankCurrentRecord() {
  db::WorkArea* area = db::CurrentWorkArea();
  if (area != nullptr) db::BlankRecord(*area);
}

}  // namespace

// ---- Files and areas -------------------------------------------------------------

void Bi_DBUSE() {
  char name[kStringSize];
  PopText(name);
  int16_t area = db::DbfOpen(name);
  if (area < 0) {
    core::PushBool(0);
    return;
  }
  // A file already open keeps its area, and the current area stays; its
  // first record is read all the same.
  int16_t before = db::SelectArea(area);
  (void)db::DbfTop();   // a first record that cannot be read has shown why; the area is open
  db::SelectArea(before);
  core::PushBool(uint16_t(area + 1));
}

void Bi_DBCLOSE() { PushSuccess(db::DbfClose()); }

void Bi_DBCLOSEALL() {
  (void)db::DbfCloseAll();   // answers 1 whatever a close showed
  core::PushBool(1);
}

void Bi_DBSELECT() {
  int16_t area = int16_t(core::PopInt() - 1);
  if (!db::AreaIsOpen(area)) {
    core::RaiseError(kInvalidWorkArea);
    core::PushBool(0);
    return;
  }
  db::DbfSelect(area);
  core::PushBool(1);
}

void Bi_DBCREATE() {
  core::VarDesc* decimals = core::PopRef();
  core::VarDesc* widths = core::PopRef();
  core::VarDesc* types = core::PopRef();
  core::VarDesc* names = core::PopRef();
  uint16_t count = core::PopInt();
  char file[kStringSize];
  PopText(file);
  // No fields need no records: the file of 34 bytes is made without asking
  // for memory (a request of 0 bytes would end the run).
  db::FieldSpec* specs = nullptr;
  if (count > 0) {
    specs = static_cast<db::FieldSpec*>(core::CheckedAlloc(uint32_t(count) * sizeof(db::FieldSpec)));
    if (specs == nullptr) {
      core::ReportMessage(kOutOfMemory);
      core::PushBool(0);
      return;
    }
  }
  for (uint16_t i = 0; i < count; ++i) {
    db::FieldSpec& spec = specs[i];
    std::memset(&spec, 0, sizeof spec);
    std::strncpy(spec.name, ArrayReadString(names, i, 0, 0), 10);
    spec.type = convert::UpperAscii(ArrayReadString(types, i, 0, 0)[0]);
    spec.width = TruncateToWord(ArrayReadNumber(widths, i, 0, 0));
    spec.decimals = TruncateToWord(ArrayReadNumber(decimals, i, 0, 0));
  }
  int16_t result = db::DbfCreate(file, count, specs, false);
  if (specs != nullptr) core::CheckedFree(specs);
  PushSuccess(result);
}

void Bi_DBSTRUCT() {
  core::VarDesc* arrays[4];
  for (int a = 3; a >= 0; --a) arrays[a] = core::PopRef();   // names, types, widths, decimals
  int16_t count = db::DbfFieldCount();
  if (count == 0) {   // nothing to store, so no array is too small
    core::PushBool(0);
    return;
  }
  for (core::VarDesc* array : arrays) {
    uint32_t element = 0;
    if (count < 0 || array == nullptr || (array->type & core::kVarArrayFlag) == 0 ||
        !core::ElementNumber(*array, uint16_t(count - 1), 0, 0, &element)) {
      core::RaiseError(kArrayBounds);
      core::PushBool(0);
      return;
    }
  }
  for (int16_t i = 0; i < count; ++i) {
    db::FieldRef field = db::DbfFieldByNumber(int16_t(i + 1));
    uint16_t at = uint16_t(i);
    ArrayStoreNumber(arrays[3], at, 0, 0, db::DbfFieldDecimals(field));
    ArrayStoreNumber(arrays[2], at, 0, 0, db::DbfFieldWidth(field));
    const char type[2] = {db::DbfFieldType(field), 0};
    ArrayStoreString(arrays[1], at, 0, 0, type);
    ArrayStoreString(arrays[0], at, 0, 0, db::DbfFieldName(field)->name);
  }
  core::PushBool(uint16_t(count));
}

void Bi_DBFIELDCOUNT() {
  int16_t count = db::DbfFieldCount();
  core::PushBool(count < 0 ? 0 : uint16_t(count));
}

// ---- Navigation --------------------------------------------------------------------

void Bi_DBTOP() { PushSuccess(db::DbfTop()); }
void Bi_DBBOTTOM() { PushSuccess(db::DbfBottom()); }
void Bi_DBNEXT() { PushSuccess(db::DbfSkip(1)); }
void Bi_DBPREV() { PushSuccess(db::DbfSkip(-1)); }
void Bi_DBSKIP() { PushSuccess(db::DbfSkip(int32_t(core::PopLong()))); }

void Bi_DBGOTO() {
  int32_t record = int32_t(core::PopLong());
  if (record == 0) {
    core::PushBool(0);
    return;
  }
  PushSuccess(db::DbfGo(record));
}

void Bi_DBRECNO() { core::PushLong(uint32_t(db::DbfRecNo())); }
void Bi_DBRECCOUNT() { core::PushLong(uint32_t(db::DbfRecCount())); }

// ---- Records -------------------------------------------------------------------------

void Bi_DBAPPEND() { PushSuccess(db::DbfAppend()); }

void Bi_DBDELETE() { PushSuccess(db::DbfDelete(db::DbfRecNo())); }
void Bi_DBRECALL() { PushSuccess(db::DbfRecall(db::DbfRecNo())); }

void Bi_DBDELETED() {
  int16_t deleted = db::DbfDeleted();
  core::PushBool(deleted < 0 ? 65535 : uint16_t(deleted));
}

void Bi_DBPACK() { PushSuccess(db::DbfPack()); }
void Bi_DBZAP() { PushSuccess(db::DbfRemoveRange(1, db::DbfRecCount())); }

// ---- Fields ----------------------------------------------------------------------------

void Bi_DBFIELDVAL() {
  char name[kStringSize];
  PopText(name);
  core::PushNumber(db::ReadFieldNumber(name));
}

void Bi_DBFIELDSTR() {
  char name[kStringSize];
  PopText(name);
  char text[db::kValueTextSize];
  db::ReadFieldText(name, core::RunDateStyle(), text);
  core::PushString(text);
}

void Bi_DBREPLACE() {
  Value value = PopValue();
  char name[kStringSize];
  PopText(name);
  core::PushBool(value.is_number ? db::StoreFieldNumber(name, value.number)
                                 : db::StoreFieldText(name, value.text, core::RunDateStyle()));
}

// ---- Statistics over a run of records ---------------------------------------------------

namespace {

enum class Statistic { kSum, kAverage, kMax, kMin, kStdDev, kVariance, kCount };

// Whether a field's current value counts for DBCOUNT.
bool CountsAsValue(db::FieldRef field, char type) {
  if (type == 'C') {
    const char* text = db::DbfFieldText(field);
    for (const char* c = text; *c != 0; ++c) {
      if (*c != ' ') return true;
    }
    return false;
  }
  return IsNumeric(type) && db::DbfFieldNumber(field) != 0.0;
}

// Walks n records from record `from`, calling visit(field) for each and
// moving on after each. Past the end, and from a first record that does not
// exist, the records are blank, and the engine is not asked again.
template <typename Visit>
void WalkRun(uint32_t from, uint32_t n, db::FieldRef field, Visit visit) {
  bool blank = db::DbfGo(int32_t(from)) != 0;
  if (blank) BlankCurrentRecord();
  for (uint32_t i = 0; i < n; ++i) {
    visit(field);
    if (!blank) {
      blank = db::DbfSkip(1) != 0;
      if (blank) BlankCurrentRecord();
    }
  }
}

void RunStatistic(Statistic statistic) {
  uint32_t to = core::PopLong();
  uint32_t from = core::PopLong();
  db::FieldRef field = PopField();
  if (field < 0 || from > to) {
    core::PushNumber(0);
    return;
  }
  if (from == 0) from = 1;
  if (to == 0) to = 1;
  uint32_t n = to - from + 1;
  char type = db::DbfFieldType(field);
  double sum = 0, best = statistic == Statistic::kMin ? kLargest : -kLargest;
  uint32_t counted = 0;
  WalkRun(from, n, field, [&](db::FieldRef f) {
    if (statistic == Statistic::kCount) {
      if (CountsAsValue(f, type)) ++counted;
      return;
    }
    double value = db::DbfFieldNumber(f);
    sum += value;
    if (statistic == Statistic::kMax ? value > best : value < best) best = value;
  });
  double mean = sum / n;
  switch (statistic) {
    case Statistic::kSum: core::PushNumber(sum); return;
    case Statistic::kAverage: core::PushNumber(mean); return;
    case Statistic::kMax:
    case Statistic::kMin: core::PushNumber(best); return;
    case Statistic::kCount: core::PushLong(counted); return;
    case Statistic::kStdDev:
    case Statistic::kVariance: break;
  }
  double squares = 0;
  WalkRun(from, n, field, [&](db::FieldRef f) { squares += core::CheckedPow(db::DbfFieldNumber(f) - mean, 2); });
  double variance = squares / n;
  core::PushNumber(statistic == Statistic::kVariance ? variance : core::CheckedSqrt(variance));
}

}  // namespace

void Bi_DBSUM() { RunStatistic(Statistic::kSum); }
void Bi_DBAVERAGE() { RunStatistic(Statistic::kAverage); }
void Bi_DBMAX() { RunStatistic(Statistic::kMax); }
void Bi_DBMIN() { RunStatistic(Statistic::kMin); }
void Bi_DBSTDDEV() { RunStatistic(Statistic::kStdDev); }
void Bi_DBVARIANCE() { RunStatistic(Statistic::kVariance); }
void Bi_DBCOUNT() { RunStatistic(Statistic::kCount); }

// ---- Indexes ------------------------------------------------------------------------------

void Bi_DBUSEINDEX() {
  char name[kStringSize];
  PopText(name);
  int16_t index = db::NdxOpen(name);
  core::PushBool(index < 0 ? 0 : uint16_t(index + 1));
}

void Bi_DBINDEX() {
  char expression[kStringSize], name[kStringSize];
  PopText(expression);
  PopText(name);
  int16_t index = db::NdxCreate(name, expression, false, false);
  core::PushBool(index < 0 ? 0 : uint16_t(index + 1));
}

void Bi_DBSETINDEX() {
  int16_t index = int16_t(core::PopInt() - 1);
  if (!db::NdxBelongsToArea(index)) {
    core::PushBool(0);
    return;
  }
  db::NdxSelect(index);
  core::PushBool(1);
}

void Bi_DBCLOSEINDEX() { PushSuccess(db::NdxClose(int16_t(core::PopInt() - 1))); }

void Bi_DBREINDEX() {
  uint16_t index = core::PopInt();
  PushSuccess(db::NdxRebuild(index == 0 ? -1 : int16_t(index - 1)));
}

void Bi_DBEXACT() {
  db::SetKeyCompareExact(core::PopBool() != 0);
  core::PushBool(1);
}

// ---- Searching --------------------------------------------------------------------------------

namespace {

// Seeks the key in the current area, made into the kind of value the index
// searched holds (a number key for a character index becomes its text, a
// text for a numeric index its number), so that the index never reads more
// of the value than it has. DBSEEK's result.
uint16_t SeekKey(const Value& key) {
  db::WorkArea* area = db::CurrentWorkArea();
  int16_t index = area == nullptr ? -1
                  : area->controlling_index >= 0 ? area->controlling_index
                                                 : area->first_index;
  char type = index < 0 ? 0 : db::NdxKeyType(index);
  char text[kStringSize];
  double number = key.number;
  const void* value = key.is_number ? static_cast<const void*>(&number) : key.text;
  if (type == 'C' && key.is_number) {
    db::NdxFile* ndx = db::Ndx(index);
    core::StoreString(text, convert::FormatNumber(number, ndx == nullptr ? 10 : db::NdxKeyLength(*ndx), 0));
    value = text;
  } else if ((type == 'N' || type == 'F') && !key.is_number) {
    number = convert::LeadingNumber(key.text);
    value = &number;
  } else if (type == 'D' && key.is_number) {
    char digits[9];
    db::DayDigits(number, digits);
    core::StoreString(text, digits);
    value = text;
  }
  switch (db::DbfSeek(value)) {
    case 0: return 1;
    case 1: return 2;
    default: return 0;
  }
}

// Whether text begins with a number VAL can read: blanks, a sign, then a
// digit or a point and a digit.
bool HasLeadingNumber(const char* text) {
  while (*text == ' ') ++text;
  if (*text == '+' || *text == '-') ++text;
  if (*text == '.') ++text;
  return *text >= '0' && *text <= '9';
}

constexpr int kSearchImageSize = 32768;   // a field is narrower than a record
char SearchImage[kSearchImageSize + 1];

// The bytes a field must hold to match value (NUL-terminated in
// SearchImage); false when no field of this kind can match it.
bool BuildSearchImage(db::FieldRef field, const Value& value) {
  int16_t width = db::DbfFieldWidth(field);
  char type = db::DbfFieldType(field);
  std::memset(SearchImage, ' ', size_t(width));
  SearchImage[width] = 0;
  const char* text = nullptr;
  if (type == 'C') {
    if (!value.is_number) {
      // Blanks past the width may go; a longer text cannot match.
      size_t length = std::strlen(value.text);
      while (length > size_t(width) && value.text[length - 1] == ' ') --length;
      if (length > size_t(width)) return false;
      std::memcpy(SearchImage, value.text, length);
      return true;
    }
    text = convert::FormatNumber(value.number, width, 0);
  } else if (IsNumeric(type)) {
    if (!value.is_number && !HasLeadingNumber(value.text)) return false;
    double number = value.is_number ? value.number : convert::LeadingNumber(value.text);
    text = convert::FormatNumber(number, width, db::DbfFieldDecimals(field));
  } else {
    return false;
  }
  if (text[0] == '*') return false;
  size_t length = strnlen(text, size_t(width));   // right-aligned, as the field holds it
  std::memcpy(SearchImage + width - length, text, length);
  return true;
}

bool FieldMatchesImage(db::FieldRef field) {
  return db::KeyPrefixCompare(SearchImage, reinterpret_cast<const char*>(db::DbfFieldPtr(field)),
                              size_t(db::DbfFieldWidth(field))) == 0;
}

}  // namespace

void Bi_DBSEEK() { core::PushBool(SeekKey(PopValue())); }

void Bi_DBSEEKIN() {
  Value key = PopValue();
  int16_t area = int16_t(core::PopInt() - 1);
  if (!db::AreaIsOpen(area)) {
    core::PushBool(0);
    return;
  }
  int16_t before = db::SelectArea(area);
  uint16_t result = SeekKey(key);
  db::CurrentAreaNumber = before;   // exactly as before, even when none was current
  core::PushBool(result);
}

void Bi_DBLOCATE() {
  int16_t direction = int16_t(core::PopInt());
  int32_t start = int32_t(core::PopLong());
  Value value = PopValue();
  db::FieldRef field = PopField();
  if (field < 0 || !BuildSearchImage(field, value)) {
    core::PushBool(0);
    return;
  }
  if (start <= 0) start = 1;
  // From past the last record a backward search begins at the last one; a
  // forward one finds nothing (walking on from wherever the area stood would
  // search records before the start).
  int32_t count = db::DbfRecCount();
  if (start > count) {
    if (direction >= 0 || count < 1) {
      BlankCurrentRecord();
      core::PushBool(0);
      return;
    }
    start = count;
  }
  if (db::DbfGo(start) != 0) {
    core::PushBool(0);
    return;
  }
  while (!FieldMatchesImage(field) && db::DbfSkip(direction < 0 ? -1 : 1) == 0) {
  }
  core::PushBool(FieldMatchesImage(field) ? 1 : 0);
}

}  // namespace kelm::builtins
