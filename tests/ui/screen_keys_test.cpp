// The screens' key reader over a scripted keyboard: Esc, Alt-D and F1, and
// the drain of the keys already waiting.
#include <gtest/gtest.h>

#include "ui/keyboard.h"
#include "ui/keyboard_fixture.h"
#include "ui/screen_util.h"

namespace kelm::ui {
namespace {

TEST_F(Keyboard, WithScrollLockOnTheScreenReaderGoesOnToTheKey) {
  Type("q");
  ScrollLock(true);
  EXPECT_EQ(ScreenGetKey(), 'q');
  EXPECT_EQ(LastKey, 'q');
}

TEST_F(Keyboard, EscWithThePromptSwitchedOffIsIgnored) {
  Type("<Esc>z");
  EscapePromptEnabled = false;
  EXPECT_EQ(ScreenGetKey(), 'z');
}

TEST_F(Keyboard, AltDIsDroppedWhileTheEscapePromptIsOn) {
  Type("<A-D>k");
  EXPECT_EQ(ScreenGetKey(), 'k');
  Type("<A-D>");
  EscapePromptEnabled = false;
  EXPECT_EQ(ScreenGetKey(), 288);
  EXPECT_EQ(LastKey, 288);
}

TEST_F(Keyboard, EscAndF1InHelpGiveZero) {
  Type("<Esc><F1>");
  InHelp = 1;
  LastKey = 55;
  EXPECT_EQ(ScreenGetKey(), 0);
  EXPECT_EQ(CurrentKey, 27);
  EXPECT_EQ(ScreenGetKey(), 0);
  EXPECT_EQ(CurrentKey, 315);
  EXPECT_EQ(LastKey, 55) << "keys given back as 0 are not handed to the application";
}

TEST_F(Keyboard, F1WithHelpSwitchedOffIsSwallowed) {
  Type("<F1>m");
  HelpEnabled = false;
  EXPECT_EQ(ScreenGetKey(), 'm');
}

// The drain before a screen acts on each key already waiting and takes no
// key that the person types after: a waiting F1, Alt-D, Ctrl-Break entry or
// Ins must not cost the screen its next key.
TEST_F(Keyboard, DrainTakesOnlyTheKeysAlreadyWaiting) {
  struct Case {
    const char* script;
    uint16_t last_key;     // LastKey after the drain
    uint16_t insert_mode;  // InsertMode after the drain
  };
  for (const Case& c : {Case{"<F1>x", 0, 0}, Case{"<A-D>x", 0, 0}, Case{"<C-Break>x", 0, 0},
                        Case{"<Ins>x", 0, 1}, Case{"ax", 'a', 0}}) {
    Type(c.script);
    HelpEnabled = false;
    InsertMode = 0;
    LastKey = 0;
    platform::Idle();   // the first key of the script is now waiting
    DrainKeyboard();
    EXPECT_EQ(LastKey, c.last_key) << c.script;
    EXPECT_EQ(InsertMode, c.insert_mode) << c.script;
    EXPECT_EQ(PollKey(), 0) << c.script;
    EXPECT_EQ(ScreenGetKey(), 'x') << c.script << ": the key typed later is left for the screen";
  }
}

TEST_F(Keyboard, DrainWithNothingWaitingReadsNothing) {
  Type("x");
  DrainKeyboard();
  EXPECT_EQ(ScreenGetKey(), 'x');
  Type("");
  ScrollLock(true);
  EXPECT_EQ(ScreenGetKey(KeyWait::kDrain), 0) << "no wait point with Scroll Lock on either";
}

}  // namespace
}  // namespace kelm::ui
