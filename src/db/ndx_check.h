// The tree checker: walks an index file block by block against its data
// file and reports every fault it finds.
#ifndef KELM_DB_NDX_CHECK_H_
#define KELM_DB_NDX_CHECK_H_

#include <cstdint>

namespace kelm::db {

// Receives one line of text per fault.
using NdxFaultSink = void (*)(const char* fault, void* context);

struct NdxCheckResult {
  int32_t faults = 0;
  int32_t blocks = 0;   // tree blocks reached
  int32_t keys = 0;     // leaf entries
  int32_t depth = 0;    // levels
};

// Checks the index file index_name (read directly, not through the block
// cache) against the data file open in area: every block reached once, key
// counts within bounds, keys in order and within their separators, one
// entry per record, each key equal to its record's key, header counts.
// False when the files cannot be used at all (an error was reported).
[[nodiscard]] bool CheckIndexFile(const char* index_name, int16_t area, NdxFaultSink sink, void* context,
                    NdxCheckResult* result);

}  // namespace kelm::db

#endif  // KELM_DB_NDX_CHECK_H_
