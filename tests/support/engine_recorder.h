// Engine hosts for tests: the engine's errors and its requests to end the
// program kept for the test to look at, or failing the test.
#ifndef KELM_TESTS_SUPPORT_ENGINE_RECORDER_H_
#define KELM_TESTS_SUPPORT_ENGINE_RECORDER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kelm::test {

struct EngineReport {
  uint16_t code;
  std::string message;       // as the user would see it
  std::string host_detail;   // empty when the engine named no host failure
};

struct EngineRecord {
  std::vector<EngineReport> reports;
};

// Installs an engine host on the C heap that appends every report to
// *record; null installs the engine's plain host again. When the engine
// ends the program, both write "engine ends the program with status N" on
// standard error and exit with N.
void RecordEngineReports(EngineRecord* record);
// Installs an engine host on the C heap under which an engine error fails
// the running test (for tests that expect none).
void FailOnEngineReports();

}  // namespace kelm::test

#endif  // KELM_TESTS_SUPPORT_ENGINE_RECORDER_H_
