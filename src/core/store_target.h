// Storing a value into the place a code block names, for assignment lines
// and dialog fields alike: a variable, an array element or a field of the
// current record of a work area.
#ifndef KELM_CORE_STORE_TARGET_H_
#define KELM_CORE_STORE_TARGET_H_

#include <cstdint>

#include "core/core.h"
#include "core/opcodes.h"
#include "db/field_values.h"

namespace kelm::core {

// A target as code names it. The kind is the opcode that reads the place
// (number or string variable, element or field); any other kind stores
// nothing. The word is the variable, or for a field the number variable
// that names its work area (kNoVariable: the current one). `rest` is what
// follows them: for an element the code that pushes it, for a field its
// zero-terminated name.
struct StoreTarget {
  uint8_t kind;
  uint16_t var;
  const uint8_t* rest;
};

// A target made ready for its value: its element found, its work area
// selected.
struct ReadyTarget {
  uint8_t kind;
  uint16_t var;
  void* cell;              // a variable's or element's storage; null: nothing is stored
  const char* field;       // a field target's name
  int16_t area;            // the area a field is stored into (-1 none)
  int16_t area_before;     // the area current before the target was made ready
  const uint8_t* after;    // the first byte after the target (an assignment's value code)
};

// Makes a target ready. A variable without storage is given it. An
// element's code is run (CodePointer and the value stacks are as before
// afterwards); the element it pushed last is the cell when it is of the
// target's kind, else the scratch cell of that kind; a value of the other
// kind on top raises error 507 (and the scratch cell takes the store). A
// field's work area is selected as the field opcodes select it.
ReadyTarget MakeTargetReady(const StoreTarget& target);
// Stores into a ready target the number (number kinds) or the text (string
// kinds; null stores nothing), a text keeping at most 80 characters; a
// field is stored into its area, and the area current before is current
// again afterwards.
void StoreIntoTarget(const ReadyTarget& target, double number, const char* text);

// Targets that take a number; the others of the three pairs take a text.
inline bool IsNumberTarget(uint8_t kind) {
  return kind == kOpNumberVar || kind == kOpNumberElement || kind == kOpFieldNumber;
}

// The run's date order and separator, for field values read and stored as text.
inline db::DateStyle RunDateStyle() { return {DateFormat, DateSeparator}; }

}  // namespace kelm::core

#endif  // KELM_CORE_STORE_TARGET_H_
