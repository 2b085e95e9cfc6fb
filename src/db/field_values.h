// Field values as an application reads and stores them: a field of the
// current area named by its text, read as a number or a text and stored
// from either, converted by the field's type. The database built-ins, the
// field opcodes, assignment lines and dialogs all go through these.
#ifndef KELM_DB_FIELD_VALUES_H_
#define KELM_DB_FIELD_VALUES_H_

#include <cstdint>

#include "db/db_internal.h"

namespace kelm::db {

// How date texts are written and read in this run: the order of day, month
// and year (convert::kMonthDayYear, ...) and the separator written.
struct DateStyle {
  uint8_t order;
  char separator;
};

// A text value as the language holds one: 80 characters and the NUL.
inline constexpr int kValueTextSize = 81;

// The field of the current area named `name`; kNoField after error 736,
// which shows the name (its first 80 characters) in upper case.
[[nodiscard]] FieldRef FindNamedField(const char* name);

// The day number a D field holds; 0 when its digits are no date.
[[nodiscard]] double FieldDay(FieldRef field);
// The YYYYMMDD digits of a day number; a value that is no day number
// (negative, not a number, beyond 32 bits) gives the blank date.
void DayDigits(double day, char (&digits)[9]);

// A field's value as a number: the leading number of a C field, a D field's
// day number, an L field's 1 or 0; 0 for any other type and after error 736.
[[nodiscard]] double ReadFieldNumber(const char* name);
// A field's value as a text: C without its trailing blanks, N and F without
// blanks around, D in `style`, L "Y" or "N"; empty for any other type and
// after error 736.
void ReadFieldText(const char* name, DateStyle style, char (&text)[kValueTextSize]);

// Stores a number or a text (its first 80 characters) into the field of the
// current record and writes the record back: true when both were done. A
// number goes into a C field as its text in the field's width, into a D
// field as a day number, into an L field as Y for anything but 0; a text
// into a D field is read in `style`, into N and F fields as its leading
// number, into an L field by its first letter. A type that cannot be
// stored shows error 737; the record is written back all the same.
[[nodiscard]] bool StoreFieldNumber(const char* name, double number);
[[nodiscard]] bool StoreFieldText(const char* name, const char* text, DateStyle style);

}  // namespace kelm::db

#endif  // KELM_DB_FIELD_VALUES_H_
