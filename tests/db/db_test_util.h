// Fixture for engine tests: drive C on a fresh folder, a fixed date, the
// engine started, message windows captured, and every area closed after.
#ifndef KELM_TESTS_DB_DB_TEST_UTIL_H_
#define KELM_TESTS_DB_DB_TEST_UTIL_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "db/db_internal.h"
#include "gtest/gtest.h"
#include "platform/platform.h"
#include "support/engine_recorder.h"
#include "support/field_spec.h"
#include "support/test_support.h"

namespace kelm::test {

// What the engine reported in this test.
inline EngineRecord& EngineReports() {
  static EngineRecord record;
  return record;
}
inline std::vector<std::string> ShownMessages() {
  std::vector<std::string> messages;
  for (const EngineReport& report : EngineReports().reports) messages.push_back(report.message);
  return messages;
}

inline uint32_t Le32(const std::string& bytes, size_t at) {
  // Each byte goes through uint8_t first: where char is signed, 0x80 would otherwise widen to
  // 0xFFFFFF80 and spoil the higher bytes. The caller must make sure that four bytes exist from
  // the given position.
  return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
         uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}
inline uint16_t Le16(const std::string& bytes, size_t at) {
  return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MapDriveC(drive_c.path()), "");
    platform::SetClockDate(2026, 12, 22);
    EngineReports() = {};
    RecordEngineReports(&EngineReports());
    (void)db::DbEngineInit(10, 10, 12, 1000);   // started once a process: later calls refuse
    db::LastDbError = 0;
  }
  void TearDown() override {
    EXPECT_EQ(db::DbfCloseAll(), 0);
    RecordEngineReports(nullptr);
    platform::HostOptions defaults;
    std::string error;
    platform::ConfigureDos(defaults, &error);
  }

  std::string Host(const std::string& name) const { return drive_c.File(name); }
  std::string Bytes(const std::string& name) const { return ReadFile(Host(name)); }
  std::string LastMessage() const {
    return ShownMessages().empty() ? std::string() : ShownMessages().back();
  }

  // Creates name with the fields and opens it; returns the area.
  int16_t CreateAndOpen(const char* name, std::vector<db::FieldSpec> fields) {
    EXPECT_EQ(db::DbfCreate(name, uint16_t(fields.size()), fields.data(), false), 0);
    return db::DbfOpen(name);
  }
  // Puts the texts into the fields of the current area in order, appends.
  void Append(std::vector<std::string> values) {
    std::memset(db::DbfRecordBuffer(), ' ', size_t(db::DbfRecordLength()));
    for (size_t i = 0; i < values.size(); ++i) {
      db::FieldRef field = db::DbfFieldByNumber(int16_t(i + 1));
      if (db::DbfFieldType(field) == 'N' || db::DbfFieldType(field) == 'F') {
        double number = std::stod(values[i]);
        (void)db::DbfFieldPut(field, &number);
      } else {
        // Tests also put what a field refuses: the record shows what was stored.
        (void)db::DbfFieldPut(field, values[i].c_str());
      }
    }
    ASSERT_EQ(db::DbfWrite(0), 0);
  }
  std::string Record() const {
    return std::string(reinterpret_cast<const char*>(db::DbfRecordBuffer()), size_t(db::DbfRecordLength()));
  }

  TempDir drive_c;
};

}  // namespace kelm::test

#endif  // KELM_TESTS_DB_DB_TEST_UTIL_H_
