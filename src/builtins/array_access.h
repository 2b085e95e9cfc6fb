// Element access for the built-ins that fill or read arrays given to them
// (data-file structures, directory lists, machine facts). Indices are
// zero-based, 0 for the dimensions an array lacks.
#ifndef KELM_BUILTINS_ARRAY_ACCESS_H_
#define KELM_BUILTINS_ARRAY_ACCESS_H_

#include <cstdint>

#include "core/core.h"

namespace kelm::builtins {

// Each makes the bounds test and raises 500 when it fails (a store then
// stores nothing, a read gives 0 or ""). An array of the other kind, a
// variable that is no array or a null reference is left alone and reads as
// 0 or "" without an error. Stores return true when they stored.
bool ArrayStoreNumber(core::VarDesc* array, uint16_t i, uint16_t j, uint16_t k, double value);
// Creates the element if needed (message 188 and nothing stored when it
// cannot be created); keeps at most 80 characters.
bool ArrayStoreString(core::VarDesc* array, uint16_t i, uint16_t j, uint16_t k, const char* text);
double ArrayReadNumber(core::VarDesc* array, uint16_t i, uint16_t j, uint16_t k);
// The element's text; "" for an element never used, which is not created.
const char* ArrayReadString(core::VarDesc* array, uint16_t i, uint16_t j, uint16_t k);

}  // namespace kelm::builtins

#endif  // KELM_BUILTINS_ARRAY_ACCESS_H_
