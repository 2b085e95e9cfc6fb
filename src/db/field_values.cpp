// Field values by name, read and stored as numbers or texts.
#include "db/field_values.h"

#include <cstring>

#include "convert/ascii.h"
#include "convert/convert.h"

namespace kelm::db {
namespace {

// The first 80 characters of `text`, always terminated.
void CopyValueText(char (&to)[kValueTextSize], const char* text) {
  const size_t length = strnlen(text, kValueTextSize - 1);
  std::memcpy(to, text, length);
  to[length] = 0;
}

// A value on its way into a field: a number, or a text when `text` is set.
struct Value {
  double number;
  const char* text;
};

bool StoreValue(const char* name, const Value& value, DateStyle style) {
  const FieldRef field = FindNamedField(name);
  if (field < 0) return false;
  int16_t stored = -5;
  switch (DbfFieldType(field)) {
    case 'C':
      stored = DbfFieldPut(field, value.text != nullptr ? value.text
                                                        : convert::FormatNumber(value.number, DbfFieldWidth(field), 0));
      break;
    case 'D': {
      const double day = value.text != nullptr ? convert::DateTextValue(value.text, style.order) : value.number;
      char digits[9];
      DayDigits(day, digits);
      stored = DbfFieldPut(field, digits);
      break;
    }
    case 'L': {
      const char flag[2] = {value.text != nullptr ? value.text[0] : (value.number != 0 ? 'Y' : 'N'), 0};
      stored = DbfFieldPut(field, flag);
      break;
    }
    case 'N':
    case 'F': {
      const double number = value.text != nullptr ? convert::LeadingNumber(value.text) : value.number;
      stored = DbfFieldPut(field, &number);
      break;
    }
    default: DbError(737, {"[2]"}); break;
  }
  // The record is written back in every case (under a lease, when the area
  // leaves it: DbfStoreRecord); a write the engine refuses (a duplicate key
  // of a unique index, a lock or disk failure) is no store.
  const int16_t written = DbfStoreRecord();
  return stored >= 0 && written == 0;
}

}  // namespace

FieldRef FindNamedField(const char* name) {
  const FieldRef field = DbfFieldFind(name);
  if (field < 0) {
    char upper[kValueTextSize];
    CopyValueText(upper, name);
    for (char* c = upper; *c != 0; ++c) *c = convert::UpperAscii(*c);
    DbError(736, {"\"", upper, "\""});
  }
  return field;
}

double FieldDay(FieldRef field) {
  char digits[9] = {};   // a narrower field from another program reads no further
  std::strncpy(digits, DbfFieldText(field), 8);
  double day = 0;
  return convert::DateTextToJulian(digits, &day) == 0 ? day : 0;
}

void DayDigits(double day, char (&digits)[9]) {
  if (!(day >= 0 && day < 4294967296.0)) day = 0;
  std::memset(digits, 0, sizeof digits);
  convert::dbl2dat(digits, &day);
  digits[8] = 0;
}

double ReadFieldNumber(const char* name) {
  const FieldRef field = FindNamedField(name);
  switch (DbfFieldType(field)) {
    case 'C': return convert::LeadingNumber(DbfFieldText(field));
    case 'D': return FieldDay(field);
    case 'N':
    case 'F': return DbfFieldNumber(field);
    case 'L': return DbfFieldIsTrue(field);
    default: return 0;
  }
}

void ReadFieldText(const char* name, DateStyle style, char (&text)[kValueTextSize]) {
  const FieldRef field = FindNamedField(name);
  text[0] = 0;
  switch (DbfFieldType(field)) {
    case 'C':
      CopyValueText(text, DbfFieldText(field));
      convert::TrimText(text, false);
      break;
    case 'N':
    case 'F':   // numbers stand right-aligned in their field
      CopyValueText(text, DbfFieldText(field));
      convert::TrimText(text, true);
      break;
    case 'D': {
      char date[convert::kDateTextSize];
      convert::DateText(uint32_t(FieldDay(field)), style.order, style.separator, date);
      CopyValueText(text, date);
      break;
    }
    case 'L': std::strcpy(text, DbfFieldIsTrue(field) == 1 ? "Y" : "N"); break;
    default: break;
  }
}

bool StoreFieldNumber(const char* name, double number) { return StoreValue(name, Value{number, nullptr}, {}); }

bool StoreFieldText(const char* name, const char* text, DateStyle style) {
  char value[kValueTextSize];
  CopyValueText(value, text);
  return StoreValue(name, Value{0, value}, style);
}

}  // namespace kelm::db
