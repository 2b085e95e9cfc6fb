// Numbered messages, the math-error hook and the status-line stack.
#include <cfloat>
#include <cstring>

#include "core/core_fixture.h"
#include "db/db_internal.h"
#include "platform/platform.h"
#include "platform/console_internal.h"
#include "ui/video.h"

namespace kelm::test {
namespace {

using MessagesTest = CoreTest;

TEST_F(MessagesTest, NumberedMessagesShowTheirTextInWhiteOnRed) {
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

TEST_F(MessagesTest, SwitchedOffDisplayShowsNothing) {
  core::ErrorDisplayEnabled = false;
  core::RaiseError(506);
  core::ErrorDisplayEnabled = true;
  EXPECT_TRUE(Shown().empty());
}

TEST_F(MessagesTest, MathErrorsShowTheirKindAndYieldTheSubstitute) {
  struct Case {
    int type;
    double proposed, result;
    const char* text;
  };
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
  core::CriticalErrorFlag = core::PrinterFaultFlag = false;
  core::OnCriticalError(0, false);
  core::OnCriticalError(12, false);
  EXPECT_EQ(Shown(), (std::vector<ShownMessage>{{"Write protect error", 0x1B}, {"General Failure", 0x1B}}));
  EXPECT_TRUE(core::CriticalErrorFlag);
  EXPECT_FALSE(core::PrinterFaultFlag);
  Shown().clear();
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
  EXPECT_EQ(db::LastDbError, 701);
}

TEST_F(MessagesTest, EngineMemoryComesFromTheRunTimeAndItsFatalErrorsEndTheRun) {
  core::SetMemoryBudget(1 << 20);
  EXPECT_NE(db::DbAlloc(1000), nullptr);
  EXPECT_EQ(db::DbTryAlloc(2 << 20), nullptr);
  EXPECT_TRUE(core::OutOfMemoryFlag);
  core::OutOfMemoryFlag = false;
  core::SetMemoryBudget(uint64_t(platform::kDefaultMemoryMb) << 20);
  EXPECT_EXIT(db::DbError(734, {"createblk"}), ::testing::ExitedWithCode(1), "");
}

class StatusLineTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    for (int i = 0; i < ui::kBufferSize; ++i) page_[i] = uint8_t(i * 7);
    memcpy(original_, page_, sizeof(page_));
    saved_target_ = ui::GetDrawTarget();
    saved_screen_ = ui::ScreenBuffer;
    ui::SetDrawTarget(page_);
    ui::ScreenBuffer = page_;
  }
  void TearDown() override {
    ui::SetDrawTarget(saved_target_);
    ui::ScreenBuffer = saved_screen_;
    CoreTest::TearDown();
  }
  std::string RowText() const {
    std::string text;
    for (int c = 0; c < ui::kColumns; ++c) text += char(page_[ui::CellOffset(c, 24)] ? page_[ui::CellOffset(c, 24)] : ' ');
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  uint8_t page_[ui::kBufferSize];
  uint8_t original_[ui::kBufferSize];
  uint8_t* saved_target_ = nullptr;
  uint8_t* saved_screen_ = nullptr;
};

TEST_F(StatusLineTest, PushShowsTheTextOnYellowOverBlueAndPopRestoresTheRow) {
  core::PushStatusLine("Working", true);
  EXPECT_EQ(RowText(), " Working . . .");
  for (int c = 0; c < ui::kColumns; ++c) ASSERT_EQ(page_[ui::CellOffset(c, 24) + 1], 0x1E) << c;
  core::PopStatusLine();
  EXPECT_EQ(memcmp(page_, original_, sizeof(page_)), 0);
}

// A console that records the bottom row of the draw target at every Present.
std::vector<std::string>& PresentedRows() {
  static std::vector<std::string> rows;
  return rows;
}

TEST_F(StatusLineTest, PushAndPopPresentTheRowAtOnce) {
  static decltype(this) test;
  test = this;
  static const platform::ConsoleOps kRecorder = {
      [] { PresentedRows().push_back(test->RowText()); }, [] {}, [](int) {}, [] {}, [] {}, [] {},
  };
  PresentedRows().clear();
  platform::InstallConsole(platform::ConsoleKind::kHeadless, &kRecorder);
  core::PushStatusLine("Busy", false);
  const std::string shown = RowText();
  core::PopStatusLine();
  const std::string restored = RowText();
  platform::InstallConsole(platform::ConsoleKind::kNone, nullptr);
  EXPECT_EQ(PresentedRows(), (std::vector<std::string>{shown, restored}));
  EXPECT_EQ(shown, " Busy");
}

TEST_F(StatusLineTest, WithoutAScreenEachNoticeIsALineOfStandardError) {
  ui::ScreenBuffer = nullptr;
  ::testing::internal::CaptureStderr();
  core::PushStatusLine("Loading", true);
  core::PushStatusLine("Sorting", false);
  core::PopStatusLine();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Loading\nSorting\n");
  EXPECT_EQ(memcmp(page_, original_, sizeof(page_)), 0);
}

TEST_F(StatusLineTest, OnlyFiveRowsAreSavedAndExtraPopsDoNothing) {
  const char* texts[] = {"one", "two", "three", "four", "five", "six"};
  for (const char* text : texts) core::PushStatusLine(text, false);
  EXPECT_EQ(RowText(), " five");
  for (int n = 0; n < 4; ++n) core::PopStatusLine();
  EXPECT_EQ(RowText(), " one");
  core::PopStatusLine();
  core::PopStatusLine();
  EXPECT_EQ(memcmp(page_, original_, sizeof(page_)), 0);
}

}  // namespace
}  // namespace kelm::test
