// A data-file field description from its parts, for tests that create files
// through the engine.
#ifndef KELM_TESTS_SUPPORT_FIELD_SPEC_H_
#define KELM_TESTS_SUPPORT_FIELD_SPEC_H_

#include <cstdint>

#include "db/db_internal.h"

namespace kelm::test {

inline db::FieldSpec Spec(const char* name, char type, int16_t width, int16_t decimals = 0) {
  db::FieldSpec spec{};
  for (size_t i = 0; i + 1 < sizeof(spec.name) && name[i] != 0; ++i) spec.name[i] = name[i];
  spec.type = type;
  spec.width = width;
  spec.decimals = decimals;
  return spec;
}

}  // namespace kelm::test

#endif  // KELM_TESTS_SUPPORT_FIELD_SPEC_H_
