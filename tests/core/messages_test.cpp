// Numbered messages, the math-error hook, critical and engine errors.
#include <cfloat>
#include <cstring>

#include "core/core_fixture.h"
#include "db/db_internal.h"
#include "platform/platform.h"
#include "platform/console_internal.h"

namespace kelm::test {
namespace {

using MessagesTest = CoreTest;

TEST_F(MessagesTest, NumberedMessagesShowTheirTextInWhiteOnRed) {
  // RaiseError and ReportMessage share the lookup and colour; a number without a text, such as 499
  // or 204, still produces a message naming it.
  core::RaiseError(500);
  core::RaiseError(514);
  core::RaiseError(499);
  core::ReportMessage(188);
  core::ReportMessage(204);
  EXPECT_EQ(Shown(), (std::vector<ShownMessage>{
                         {"Array bounds overflow", 0x4F},
                         {"Unable to allocate rule stack", 0x4F},
                         {"Unknown error number : 499", 0x4F},
                         {"--- Out of memory ---", 0x4F},
                         {"Unknown error number : 204", 0x4F},
                     }));
}

TEST_F(MessagesTest, TheMessageRowIsTheFrontEndsOrAStandardErrorLine) {
  // With the test sink removed, messages take the route to the front end.
  core::MessageSinkForTests = nullptr;
  core::InstallFrontEnd(&kRecordingFrontEnd);
  core::ShowMessageBar(std::string(90, 'x').c_str(), 0x1E);
  core::RaiseError(506);
  // The recorder prints colours in decimal: 0x1E is 30 and 0x4F is 79. Of the 90 characters, 80
  // reach the row.
  EXPECT_EQ(Recorded().calls, (std::vector<std::string>{"row " + std::string(80, 'x') + " @30", "row Divide by zero @79"}));
  // A front end without a screen and no front end at all both lead to standard error, one line
  // each, and the recorded calls stay at two.
  Recorded().has_screen = false;
  ::testing::internal::CaptureStderr();
  core::RaiseError(507);
  core::InstallFrontEnd(nullptr);
  core::ReportMessage(188);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "String-numeric collision\n--- Out of memory ---\n");
  EXPECT_EQ(Recorded().calls.size(), 2u);
}

TEST_F(MessagesTest, SwitchedOffDisplayShowsNothing) {
  core::ErrorDisplayEnabled = false;
  core::RaiseError(506);
  // The flag is global, so it is switched back on before the check.
  core::ErrorDisplayEnabled = true;
  EXPECT_TRUE(Shown().empty());
}

TEST_F(MessagesTest, MathErrorsShowTheirKindAndYieldTheSubstitute) {
  struct Case {
    int type;
    double proposed, result;
    const char* text;
  };
  // Kinds 1, 2 and 4 replace the proposed value by 0 and kind 3 by the largest double; the others
  // return it unchanged. The function name is shown in capitals, and an unknown kind shows the
  // bare prefix.
  const Case cases[] = {
      {1, 5, 0, "Math error : Parameter out of range in function SQRT"},
      {2, 5, 0, "Math error : Parameter singularity in function SQRT"},
      {3, 5, DBL_MAX, "Math error : numeric overflow"},
      {4, 5, 0, "Math error : numeric underflow"},
      {5, 5, 5, "Math error : precision loss"},
      {6, 7, 7, "Math error : precision loss"},
      {9, 8, 8, "Math error : "},
  };
  for (const Case& c : cases) {
    Shown().clear();
    EXPECT_EQ(core::MathError(c.type, "sqrt", c.proposed), c.result) << c.type;
    EXPECT_EQ(Shown(), (std::vector<ShownMessage>{{c.text, 0x4F}})) << c.type;
  }
}

TEST_F(MessagesTest, CriticalErrorsShowTheDosTextUnlessThePrinterFaulted) {
  // Both flags are cleared first because the checks below depend on who sets them.
  core::CriticalErrorFlag = core::PrinterFaultFlag = false;
  core::OnCriticalError(0, false);
  core::OnCriticalError(12, false);
  EXPECT_EQ(Shown(), (std::vector<ShownMessage>{{"Write protect error", 0x1B}, {"General Failure", 0x1B}}));
  EXPECT_TRUE(core::CriticalErrorFlag);
  EXPECT_FALSE(core::PrinterFaultFlag);
  Shown().clear();
  // A printer fault only raises its flag and shows no text.
  core::OnCriticalError(10, true);
  EXPECT_TRUE(Shown().empty());
  EXPECT_TRUE(core::PrinterFaultFlag);
}

TEST_F(MessagesTest, EngineErrorsShowInWhiteOnRedWhileTheDisplayIsOn) {
  db::DbError(706);
  EXPECT_EQ(Shown(), (std::vector<ShownMessage>{{"Error: No open database", 0x4F}}));
  Shown().clear();
  core::ErrorDisplayEnabled = false;
  db::DbError(701, {"X.DBF"});
  core::ErrorDisplayEnabled = true;
  EXPECT_TRUE(Shown().empty());
  // The number is recorded even though nothing was shown.
  EXPECT_EQ(db::LastDbError, 701);
}

TEST_F(MessagesTest, EngineMemoryComesFromTheRunTimeAndItsFatalErrorsEndTheRun) {
  core::SetMemoryBudget(1 << 20);
  void* block = db::DbAlloc(1000);
  EXPECT_NE(block, nullptr);
  db::DbFree(block);
  // Two megabytes exceed the budget of one, so the try variant returns null and raises the flag
  // instead of ending the program.
  EXPECT_EQ(db::DbTryAlloc(2 << 20), nullptr);
  EXPECT_TRUE(core::OutOfMemoryFlag);
  // The flag and the budget are global and are restored for later tests.
  core::OutOfMemoryFlag = false;
  core::SetMemoryBudget(uint64_t(platform::kDefaultMemoryMb) << 20);
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program.
  EXPECT_EXIT(db::DbError(734, {"createblk"}), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace kelm::test
