// Fields: lookup by name and number, references, and the encoding of each
// field type in the record buffer.
#include <cstring>

#include "convert/ascii.h"
#include "convert/convert.h"
#include "db/db_internal.h"

namespace kelm::db {
namespace {

// Caps how many bytes of a field DbfFieldNumber hands to the number parser, whatever the field's
// declared width.
constexpr int kNumberTextMax = 49;
// One buffer shared by every DbfFieldText call, with a spare byte for the terminator.
char FieldTextBuffer[kFieldTextMax + 1];


// The field a reference names and its area; null for anything that does not
// name a field of an open area.
const FieldDesc* Resolve(FieldRef field, WorkArea** area_out = nullptr) {
  // The high 16 bits hold the area and the low 16 the zero-based field index, so 0x00020003 is
  // index 3 in area 2. Negative values and indexes with bit 15 set are refused before any area is
  // looked up.
  if (field < 0 || (field & 0x8000) != 0) return nullptr;
  WorkArea* area = Area(int16_t(field >> 16));
  int32_t index = field & 0xFFFF;
  if (area == nullptr || index >= area->field_count) return nullptr;
  if (area_out != nullptr) *area_out = area;
  return &area->fields[index];
}

FieldRef MakeRef(int16_t area, int32_t index) { return (int32_t(area) << 16) | index; }

}  // namespace

// Searches the current area only, ignoring ASCII case. Just the first ten characters of the name
// count, and the first blank ends it, so "name  " finds NAME. An empty or blank-led name gives
// kNoField.
FieldRef DbfFieldFind(const char* name) {
  WorkArea* area = CurrentWorkArea();
  if (area == nullptr || name == nullptr) return kNoField;
  char wanted[11] = {};
  for (int i = 0; i < 10 && name[i] != 0; ++i) wanted[i] = convert::UpperAscii(name[i]);
  size_t length = 0;
  while (length < 10 && wanted[length] != 0 && wanted[length] != ' ') ++length;
  if (length == 0) return kNoField;
  for (uint16_t i = 0; i < area->field_count; ++i) {
    const char* stored = area->fields[i].name;
    bool same = true;
    for (size_t k = 0; k < length && same; ++k) same = convert::UpperAscii(stored[k]) == wanted[k];
    // The stored name must end where the wanted one does, or "NAM" would match NAME. At ten
    // characters there is no further character to check.
    if (same && (length == 10 || stored[length] == 0 || stored[length] == ' ')) {
      return MakeRef(CurrentAreaNumber, i);
    }
  }
  return kNoField;
}

FieldRef DbfFieldByNumber(int16_t n) {
  WorkArea* area = CurrentWorkArea();
  // Callers count from 1 while references hold an index from 0, so field 1 becomes index 0.
  if (area == nullptr || n <= 0 || n > area->field_count) return kNoField;
  return MakeRef(CurrentAreaNumber, n - 1);
}

int16_t DbfFieldCount() {
  WorkArea* area = CurrentWorkArea();
  return area == nullptr ? -1 : int16_t(area->field_count);
}

const FieldDesc* DbfFieldName(FieldRef field) { return Resolve(field); }

char DbfFieldType(FieldRef field) {
  const FieldDesc* desc = Resolve(field);
  return desc == nullptr ? 0 : desc->type;
}

int16_t DbfFieldWidth(FieldRef field) {
  const FieldDesc* desc = Resolve(field);
  return desc == nullptr ? -1 : desc->width;
}

int16_t DbfFieldDecimals(FieldRef field) {
  const FieldDesc* desc = Resolve(field);
  return desc == nullptr ? -1 : desc->decimals;
}

// Points straight into the area's record buffer: writes through it change the record, and the
// field's text has no terminator there.
uint8_t* DbfFieldPtr(FieldRef field) {
  WorkArea* area = nullptr;
  const FieldDesc* desc = Resolve(field, &area);
  return desc == nullptr ? nullptr : area->record + desc->offset;
}

// The result is overwritten by the next call, so copy it before reading a second field. Padding
// blanks are kept, and text beyond kFieldTextMax is cut.
const char* DbfFieldText(FieldRef field) {
  WorkArea* area = nullptr;
  const FieldDesc* desc = Resolve(field, &area);
  if (desc == nullptr) return nullptr;
  size_t length = desc->width < kFieldTextMax ? size_t(desc->width) : size_t(kFieldTextMax);
  std::memcpy(FieldTextBuffer, area->record + desc->offset, length);
  FieldTextBuffer[length] = 0;
  return FieldTextBuffer;
}

double DbfFieldNumber(FieldRef field) {
  WorkArea* area = nullptr;
  const FieldDesc* desc = Resolve(field, &area);
  if (desc == nullptr) return 0;
  int length = desc->width < kNumberTextMax ? desc->width : kNumberTextMax;
  return convert::TextToNumber(reinterpret_cast<const char*>(area->record + desc->offset), length);
}

// Returns 1 or 0, and -1 when the reference is bad or the type has no truth value. Character and
// numeric fields are true when they parse to a nonzero number.
int16_t DbfFieldIsTrue(FieldRef field) {
  WorkArea* area = nullptr;
  const FieldDesc* desc = Resolve(field, &area);
  if (desc == nullptr) return -1;
  switch (desc->type) {
    case 'L': {
      if (desc->width < 1) return 0;
      char c = char(area->record[desc->offset]);
      return (c == 'Y' || c == 'y' || c == 'T' || c == 't' || c == '1') ? 1 : 0;
    }
    case 'C':
    case 'N':
    case 'F': return DbfFieldNumber(field) != 0.0 ? 1 : 0;
    default: return -1;
  }
}

// The field's type decides how value is read: N and F need a pointer to a double, the others a
// pointer to characters.
FieldPutResult DbfFieldPut(FieldRef field, const void* value) {
  if (value == nullptr) return kFieldNoValue;
  WorkArea* area = nullptr;
  const FieldDesc* desc = Resolve(field, &area);
  if (desc == nullptr) return kFieldNotStorable;
  uint8_t* bytes = area->record + desc->offset;
  size_t width = size_t(desc->width);
  const char* text = static_cast<const char*>(value);
  switch (desc->type) {
    case 'C':
      std::memset(bytes, ' ', width);
      // strnlen stops at the field width, so longer text is cut and text filling the field needs
      // no terminator.
      std::memcpy(bytes, text, strnlen(text, width));
      return kFieldStored;
    case 'D': {
      // Blanking comes before the check, so a rejected date still leaves the field empty.
      std::memset(bytes, ' ', width);
      double day = 0;
      if (strnlen(text, width) != 8 || convert::DateTextToJulian(text, &day) != 0) return kFieldBadDate;
      std::memcpy(bytes, text, 8);
      return kFieldStored;
    }
    case 'N':
    case 'F': {
      const char* number = convert::FormatNumber(*static_cast<const double*>(value), desc->width,
                                                 desc->decimals);
      // The text is narrower than the field only past FormatNumber's widest.
      size_t length = strnlen(number, width);
      // Numbers are right-aligned: five characters in a field of width 8 get three blanks in
      // front.
      std::memset(bytes, ' ', width - length);
      std::memcpy(bytes + width - length, number, length);
      // Text starting with an asterisk has already been written to the record when kFieldTooWide
      // is returned.
      return (length > 0 && number[0] == '*') ? kFieldTooWide : kFieldStored;
    }
    case 'L': {
      if (width < 1) return kFieldStored;
      char c = text[0];
      // The test is for the byte value 1, not the digit, so a pointer to a true bool works too.
      bytes[0] = (c == 1 || c == 'T' || c == 'Y' || c == 't' || c == 'y') ? 'Y' : 'N';
      return kFieldStored;
    }
    default: return kFieldNotStorable;
  }
}

}  // namespace kelm::db
