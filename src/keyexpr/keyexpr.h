// Key expressions of index files: compiled to a prefix code block in the
// engine's expression buffer and evaluated against the current records.
#ifndef KELM_KEYEXPR_KEYEXPR_H_
#define KELM_KEYEXPR_KEYEXPR_H_

#include <cstdint>

namespace kelm::keyexpr {

}  // namespace kelm::keyexpr

#endif  // KELM_KEYEXPR_KEYEXPR_H_
