// The run's log: one line per event with the run's clock, whatever bytes the
// event's text holds, and nothing at all while no log is open.
#include <gtest/gtest.h>

#include <string>

#include "platform/log.h"
#include "platform/platform.h"
#include "platform/console_internal.h"
#include "support/test_support.h"

namespace kelm::platform {
namespace {

TEST(RunLog, OneLineAnEventWithTheRunsClockAndControlBytesEscaped) {
  test::TempDir dir;
  HostOptions options;
  options.has_clock = true;
  options.clock_year = 2026, options.clock_month = 1, options.clock_day = 5;
  options.clock_hour = 9, options.clock_minute = 30, options.clock_second = 0;
  StartClock(options, true);
  std::string error;
  ASSERT_TRUE(OpenLog(dir.File("run.log"), &error)) << error;
  EXPECT_TRUE(LogEnabled());
  LogEvent("open", "handle %d %s", 5, "a\nb\tc\x7f");
  AdvanceVirtualClock(1230);
  LogEvent("message", "%s", Cp437ForLog("\xc9\xcd\xbb box").c_str());
  CloseLog();
  EXPECT_FALSE(LogEnabled());
  LogEvent("lost", "nothing is written without a log");
  EXPECT_EQ(test::ReadFile(dir.File("run.log")),
            "2026-01-05 09:30:00.00 open: handle 5 a\\x0Ab\\x09c\\x7F\n"
            "2026-01-05 09:30:01.23 message: \u2554\u2550\u2557 box\n");
}

TEST(RunLog, UnwritableLogGivesTheHostReason) {
  test::TempDir dir;
  std::string error;
  EXPECT_FALSE(OpenLog(dir.File("missing/run.log"), &error));
  EXPECT_EQ(error, dir.File("missing/run.log") + ": No such file or directory");
  EXPECT_FALSE(LogEnabled());
}

}  // namespace
}  // namespace kelm::platform
