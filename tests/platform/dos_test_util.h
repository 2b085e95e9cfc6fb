// A drive table for DOS service tests: drive C on a fresh folder, with
// helpers to make host files and directories in it.
#ifndef KELM_TESTS_PLATFORM_DOS_TEST_UTIL_H_
#define KELM_TESTS_PLATFORM_DOS_TEST_UTIL_H_

#include <sys/stat.h>
#include <utime.h>

#include <ctime>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace kelm::test {

// Maps drive C to drive_c plus the extra drives; printer is --printer.
inline void ConfigureDrives(const TempDir& drive_c, std::vector<std::pair<char, std::string>> extra = {},
                            const std::string& printer = "") {
  platform::HostOptions options;
  options.drives.push_back({'C', drive_c.path()});
  for (auto& drive : extra) options.drives.push_back(drive);
  options.printer = printer;
  std::string error;
  ASSERT_TRUE(platform::ConfigureDos(options, &error)) << error;
}

// Sets the host file's access and modification times to a local time.
inline void SetLocalFileTime(const std::string& host_path, int year, int month, int day, int hour, int minute,
                             int second) {
  struct tm when = {};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  when.tm_isdst = -1;
  const time_t stamp = mktime(&when);
  struct utimbuf times = {stamp, stamp};
  ASSERT_EQ(utime(host_path.c_str(), &times), 0) << host_path;
}

// Back to the drive table of a plain start: C is the current directory.
inline void ResetDrives() {
  platform::HostOptions defaults;
  std::string error;
  platform::ConfigureDos(defaults, &error);
}

// The bytes DosReadAt gives at offset, as many as the read gave.
inline std::string DosReadBytes(platform::DosHandle handle, uint32_t offset, uint32_t length) {
  std::string bytes(length, '?');
  uint32_t done = 0;
  EXPECT_EQ(platform::DosReadAt(handle, offset, bytes.data(), length, &done), platform::kDosOk);
  bytes.resize(done);
  return bytes;
}

// Whether this process has the host file mapped (read plainly: a read
// through the DOS services could give a lease back).
inline bool MappedHere(const std::string& host_path) {
  std::ifstream in("/proc/self/maps");
  std::ostringstream maps;
  maps << in.rdbuf();
  return maps.str().find(host_path) != std::string::npos;
}

class DosDrives : public ::testing::Test {
 protected:
  void Configure(std::vector<std::pair<char, std::string>> extra = {}, const std::string& printer = "") {
    ConfigureDrives(drive_c, std::move(extra), printer);
  }
  void SetUp() override { Configure(); }
  void TearDown() override { ResetDrives(); }

  std::string Host(const std::string& relative) const { return drive_c.File(relative); }
  void MakeDir(const std::string& relative) const { mkdir(Host(relative).c_str(), 0777); }
  void MakeFile(const std::string& relative, const std::string& contents = "x") const {
    WriteFile(Host(relative), contents);
  }

  TempDir drive_c;
};

}  // namespace kelm::test

#endif  // KELM_TESTS_PLATFORM_DOS_TEST_UTIL_H_
