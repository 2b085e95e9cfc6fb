// The database engine's host in the run-time: checked memory, the message
// window with the last-error record, and the run's end.
#include "core/core.h"
#include "db/db.h"

namespace kelm::core {
namespace {

constexpr uint8_t kEngineErrorAttribute = 0x4F;   // white on red

void ReportEngineError(uint16_t code, const char* message, const char* host_detail) {
  RecordLastError(code, message);
  ShowErrorBar(message, kEngineErrorAttribute, code, host_detail);
}

void EndRun(int status) { ExitProgram(status); }

constexpr db::EngineHost kEngineHost = {CheckedAlloc, CheckedFree, ReportEngineError, EndRun};

}  // namespace

void InstallEngineHost() { db::SetEngineHost(&kEngineHost); }

}  // namespace kelm::core
