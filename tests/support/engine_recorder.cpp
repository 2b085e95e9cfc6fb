/*
 * Gives the engine one of two callback tables that share their heap and exit functions and differ
 * in what a report does: join the caller's record, or fail the running test.
 */
#include "support/engine_recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "db/db.h"

namespace kelm::test {
namespace {

// Borrowed, not owned: the caller's record must outlive the time its host is installed.
EngineRecord* active_record = nullptr;

void* Allocate(uint32_t size) { return std::calloc(size, 1); }
void Release(void* block) { std::free(block); }

// Reached only through kRecordingHost, which is installed only with a non-null record, hence the
// unchecked dereference.
void Keep(uint16_t code, const char* message, const char* host_detail) {
  active_record->reports.push_back({code, message, host_detail != nullptr ? host_detail : ""});
}
void End(int status) {
  std::fprintf(stderr, "engine ends the program with status %d\n", status);
  std::exit(status);
}
constexpr db::EngineHost kRecordingHost = {Allocate, Release, Keep, End};

void Fail(uint16_t code, const char* message, const char* host_detail) {
  ADD_FAILURE() << message << (host_detail != nullptr ? std::string(" (") + host_detail + ")" : "");
}
constexpr db::EngineHost kFailingHost = {Allocate, Release, Fail, End};

}  // namespace

void RecordEngineReports(EngineRecord* record) {
  active_record = record;
  db::SetEngineHost(record != nullptr ? &kRecordingHost : nullptr);
}

void FailOnEngineReports() { db::SetEngineHost(&kFailingHost); }

}  // namespace kelm::test
