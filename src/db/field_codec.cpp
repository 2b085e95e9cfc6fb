// Fields: lookup by name and number, references, and the encoding of each
// field type in the record buffer.
#include "db/db_internal.h"

namespace kelm::db {

FieldRef DbfFieldFind(const char* name) { return kNoField; }
FieldRef DbfFieldByNumber(int16_t n) { return kNoField; }
int16_t DbfFieldCount() { return -1; }
const FieldDesc* DbfFieldName(FieldRef field) { return nullptr; }
char DbfFieldType(FieldRef field) { return 0; }
int16_t DbfFieldWidth(FieldRef field) { return -1; }
int16_t DbfFieldDecimals(FieldRef field) { return -1; }
uint8_t* DbfFieldPtr(FieldRef field) { return nullptr; }
const char* DbfFieldText(FieldRef field) { return nullptr; }
double DbfFieldNumber(FieldRef field) { return 0; }
int16_t DbfFieldIsTrue(FieldRef field) { return -1; }
int16_t DbfFieldPut(FieldRef field, const void* value) { return -5; }

}  // namespace kelm::db
