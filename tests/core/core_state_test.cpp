// The one reset of core's run-wide state puts back every switch, record and
// stack a run starts with.
#include "core/core_fixture.h"

namespace kelm::test {
namespace {

using CoreStateTest = CoreTest;

TEST_F(CoreStateTest, ResetPutsBackWhatARunStartsWith) {
  // The values set from here on differ from the defaults expected below. SetUp has already reset
  // core once, so without them the second reset would have nothing to undo.
  core::ErrorDisplayEnabled = false;
  core::RecordLastError(506, "Divide by zero");
  core::DateFormat = 3;
  core::DateSeparator = '.';
  core::TimeSeparator = '.';
  core::CriticalErrorFlag = core::PrinterFaultFlag = core::OutOfMemoryFlag = true;
  core::SetExactStringCompare(true);
  // One number and one string stay on the stacks, so the depth sum below is 0 only if the reset
  // drops them.
  core::PushNumber(1);
  core::PushString("x");
  core::RuleDepth = 7;
  core::SetStrictRun(true);
  core::ShowErrorBar("counted for --strict", 0x4F, -1);

  core::ResetCoreState();
  EXPECT_TRUE(core::ErrorDisplayEnabled);
  EXPECT_EQ(core::LastErrorNumber, 0);
  EXPECT_STREQ(core::LastErrorText, "");
  EXPECT_EQ(core::DateFormat, 1);
  EXPECT_EQ(core::DateSeparator, '-');
  EXPECT_EQ(core::TimeSeparator, ':');
  EXPECT_FALSE(core::CriticalErrorFlag || core::PrinterFaultFlag || core::OutOfMemoryFlag);
  EXPECT_FALSE(core::ExactStringCompare());
  const core::StackDepths depths = core::GetStackDepths();
  EXPECT_EQ(depths.numbers + depths.strings + depths.refs + depths.selects, 0);
  EXPECT_EQ(core::RuleDepth, 0);
  EXPECT_EQ(core::RunningBuiltin, -1);
  // SetUp installed a recording sink; the reset removes that too, so a test that resets core
  // itself records no further messages in Shown().
  EXPECT_EQ(core::MessageSinkForTests, nullptr);
  EXPECT_EQ(core::StrictStatus(0), 0) << "--strict and the errors shown are forgotten";
}

}  // namespace
}  // namespace kelm::test
