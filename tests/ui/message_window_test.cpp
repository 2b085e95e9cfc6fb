// The message window of the screens: the status-line stack on the bottom
// row and the front end core shows its messages and questions through.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/console_internal.h"
#include "platform/platform.h"
#include "ui/keyboard.h"
#include "ui/message_window.h"
#include "ui/screens.h"
#include "ui/ui_state.h"
#include "ui/video.h"

namespace kelm::test {
namespace {

// Lends a page of its own to the screen code as both draw target and ScreenBuffer, so a test can
// compare the whole page with its copy. TearDown puts the old pointers back because page_ dies
// with the test object.
class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A pattern rather than zeros, so that a row cleared instead of restored shows up in the
    // comparison.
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
  }
  std::string RowText() const {
    std::string text;
    // Cells with a zero character read as blanks. For a blank row find_last_not_of gives npos, and
    // npos + 1 is 0, so the result is empty.
    for (int c = 0; c < ui::kColumns; ++c) text += char(page_[ui::CellOffset(c, 24)] ? page_[ui::CellOffset(c, 24)] : ' ');
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  uint8_t page_[ui::kBufferSize];
  uint8_t original_[ui::kBufferSize];
  uint8_t* saved_target_ = nullptr;
  uint8_t* saved_screen_ = nullptr;
};

TEST_F(StatusLineTest, PushShowsTheTextOnYellowOverBlueAndPopRestoresTheRow) {
  ui::PushStatusLine("Working", true);
  EXPECT_EQ(RowText(), " Working . . .");
  for (int c = 0; c < ui::kColumns; ++c) ASSERT_EQ(page_[ui::CellOffset(c, 24) + 1], 0x1E) << c;
  ui::PopStatusLine();
  EXPECT_EQ(memcmp(page_, original_, sizeof(page_)), 0);
}

// A console that records the bottom row of the draw target at every Present.
std::vector<std::string>& PresentedRows() {
  static std::vector<std::string> rows;
  return rows;
}

TEST_F(StatusLineTest, PushAndPopPresentTheRowAtOnce) {
  // The console table takes lambdas that capture nothing, so they reach the current test through a
  // static pointer, set anew at each run.
  static decltype(this) test;
  test = this;
  static const platform::ConsoleOps kRecorder = {
      [] { PresentedRows().push_back(test->RowText()); }, [] {}, [](int) {}, [] {}, [] {}, [] {},
  };
  PresentedRows().clear();
  platform::InstallConsole(platform::ConsoleKind::kHeadless, &kRecorder);
  ui::PushStatusLine("Busy", false);
  const std::string shown = RowText();
  ui::PopStatusLine();
  const std::string restored = RowText();
  // Taken out before the test object ends, as the recorder would otherwise call through a dead
  // pointer.
  platform::InstallConsole(platform::ConsoleKind::kNone, nullptr);
  EXPECT_EQ(PresentedRows(), (std::vector<std::string>{shown, restored}));
  EXPECT_EQ(shown, " Busy");
}

TEST_F(StatusLineTest, WithoutAScreenEachNoticeIsALineOfStandardError) {
  ui::ScreenBuffer = nullptr;
  ::testing::internal::CaptureStderr();
  // The flag that adds the dots on the screen has no effect here, and the pop below writes
  // nothing.
  ui::PushStatusLine("Loading", true);
  ui::PushStatusLine("Sorting", false);
  ui::PopStatusLine();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Loading\nSorting\n");
  EXPECT_EQ(memcmp(page_, original_, sizeof(page_)), 0);
}

TEST_F(StatusLineTest, OnlyFiveRowsAreSavedAndExtraPopsDoNothing) {
  const char* texts[] = {"one", "two", "three", "four", "five", "six"};
  for (const char* text : texts) ui::PushStatusLine(text, false);
  EXPECT_EQ(RowText(), " five");
  // The sixth push is neither shown nor counted. Had it been counted, the first pop would go to it
  // and four pops would end at two instead of one.
  for (int n = 0; n < 4; ++n) ui::PopStatusLine();
  EXPECT_EQ(RowText(), " one");
  ui::PopStatusLine();
  ui::PopStatusLine();
  EXPECT_EQ(memcmp(page_, original_, sizeof(page_)), 0);
}

TEST_F(StatusLineTest, TheUiResetForgetsStatusLinesAndPutsBackTheSettings) {
  ui::PushStatusLine("Working", true);
  ui::InsertMode = ui::LastKey = ui::InHelp = 1;
  ui::HelpEnabled = ui::EscapePromptEnabled = false;
  std::strcpy(ui::PrinterDevice, "LPT2");
  std::strcpy(ui::HelpScreenName, "help");
  ui::SavedCursor = 0x0102;
  ui::ResetUiState();
  EXPECT_EQ(ui::InsertMode + ui::LastKey + ui::InHelp + ui::SavedCursor, 0);
  EXPECT_TRUE(ui::HelpEnabled && ui::EscapePromptEnabled);
  EXPECT_STREQ(ui::PrinterDevice, "PRN");
  EXPECT_STREQ(ui::HelpScreenName, "");
  // Read after the reset, so the pop is measured against what the reset left on the row, not
  // against the pattern.
  const std::string shown = RowText();
  ui::PopStatusLine();
  EXPECT_EQ(RowText(), shown) << "the reset status line restores nothing";
}

}  // namespace
}  // namespace kelm::test
