// KeyCodes from BIOS words, and the readers over a scripted keyboard: Ins,
// Scroll Lock, the poll, and the screens' handling of Esc, Alt-D and F1.
#include <gtest/gtest.h>

#include "core/core.h"
#include "platform/console_internal.h"
#include "support/script_console.h"
#include "ui/keyboard.h"
#include "ui/screen_util.h"
#include "ui/video.h"

namespace kelm::ui {
namespace {

void SetShift(bool held) {
  uint8_t& flags = platform::Memory()[platform::kBdaKeyboardFlags];
  flags = uint8_t(held ? (flags | 0x02) : (flags & ~platform::kKeyFlagShift));
}

struct TranslateCase {
  uint16_t word;
  bool shift;
  uint16_t key;
};

class TranslateKeyTable : public testing::TestWithParam<TranslateCase> {};

TEST_P(TranslateKeyTable, GivesTheKeyCode) {
  platform::ResetMemory();
  SetShift(GetParam().shift);
  EXPECT_EQ(TranslateKey(GetParam().word), GetParam().key) << std::hex << GetParam().word;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TranslateKeyTable,
    testing::Values(
        TranslateCase{0x011B, false, 27}, TranslateCase{0x011B, true, 27}, TranslateCase{0x0E08, true, 8},
        TranslateCase{0x0F09, false, 9}, TranslateCase{0x0F09, true, 9}, TranslateCase{0x0F00, true, 271},
        TranslateCase{0x1C0D, false, 13}, TranslateCase{0x1C0D, true, 510}, TranslateCase{0x1C0A, false, 700},
        TranslateCase{0x1C0A, true, 700}, TranslateCase{0x1615, false, 621}, TranslateCase{0x1E01, false, 601},
        TranslateCase{0x2308, false, 608}, TranslateCase{0x4700, false, 327}, TranslateCase{0x4700, true, 507},
        TranslateCase{0x4900, true, 509}, TranslateCase{0x4F00, true, 501}, TranslateCase{0x5100, true, 503},
        TranslateCase{0x5200, false, 338}, TranslateCase{0x5200, true, 500}, TranslateCase{0x5300, false, 339},
        TranslateCase{0x532E, false, 339}, TranslateCase{0x532E, true, 511}, TranslateCase{0x5300, true, 511},
        TranslateCase{0x4400, false, 324}, TranslateCase{0x2D00, false, 301}, TranslateCase{0x2000, false, 288},
        TranslateCase{0x3B00, false, 315}, TranslateCase{0x7300, false, 371}, TranslateCase{0x7700, false, 375},
        TranslateCase{0x4737, false, '7'}, TranslateCase{0x4737, true, 507}, TranslateCase{0x4939, true, 509},
        TranslateCase{0x0837, true, 507}, TranslateCase{0x1E61, false, 'a'}, TranslateCase{0x1E41, true, 'A'},
        TranslateCase{0x0082, false, 0x82}, TranslateCase{0x0000, false, 256}, TranslateCase{0x02BD, false, 189},
        TranslateCase{0x4800, true, 328}));

class Keyboard : public testing::Test {
 protected:
  void Type(const std::string& script) {
    platform::ResetMemory();
    platform::ClearTypeAhead();
    InitVideo();
    kelm::test::InstallScriptConsole(script);
    InHelp = 0;
    HelpEnabled = true;
    core::EscapePromptEnabled = true;
  }
  void TearDown() override {
    platform::InstallConsole(platform::ConsoleKind::kNone, nullptr);
    core::EscapePromptEnabled = true;
  }
  static void ScrollLock(bool on) {
    uint8_t& flags = platform::Memory()[platform::kBdaKeyboardFlags];
    flags = uint8_t(on ? (flags | platform::kKeyFlagScrollLock) : (flags & ~platform::kKeyFlagScrollLock));
  }
};

TEST_F(Keyboard, PollLeavesTheKeyForTheNextRead) {
  Type("<F10>");
  EXPECT_EQ(PollKey(), 0) << "nothing is typed before the program waits";
  platform::Idle();
  EXPECT_EQ(PollKey(), 324);
  EXPECT_EQ(PeekBiosKey(), 0x4400);
  EXPECT_EQ(ReadKey(), 324);
  EXPECT_EQ(PollKey(), 0);
}

TEST_F(Keyboard, CtrlBreakEntry) {
  Type("<C-Break>");
  platform::Idle();
  EXPECT_EQ(PeekBiosKey(), 701);
  EXPECT_EQ(PollKey(), 189);
  EXPECT_EQ(ReadKey(), 256);
}

TEST_F(Keyboard, InsNeverReachesTheCallerAndFlipsTheCursor) {
  Type("<Ins><Ins><Ins>x");
  SetCursorShape(kOverwriteCursor);
  InsertMode = 0;
  EXPECT_EQ(ReadKey(), 'x');
  EXPECT_EQ(InsertMode, 1);
  EXPECT_EQ(GetCursorShape(), kInsertCursor);
  Type("<Ins>y");
  SetCursorShape(kHiddenCursor);
  InsertMode = 1;
  EXPECT_EQ(ReadKey(), 'y');
  EXPECT_EQ(InsertMode, 0);
  EXPECT_EQ(GetCursorShape(), kHiddenCursor) << "a hidden cursor stays hidden";
}

TEST_F(Keyboard, ShiftInsIsAKeyOfItsOwn) {
  Type("<S-Ins>");
  EXPECT_EQ(ReadKey(), 500);
}

TEST_F(Keyboard, ScrollLockWithNoKeyGives256AndTheScreenReaderGoesOn) {
  Type("");
  ScrollLock(true);
  EXPECT_EQ(ReadKey(), 256);
  Type("q");
  ScrollLock(true);
  EXPECT_EQ(ScreenGetKey(), 'q');
  EXPECT_EQ(LastKey, 'q');
}

TEST_F(Keyboard, StartTakesInsertFromTheBiosAndTurnsScrollLockOff) {
  for (const bool insert : {false, true}) {
    Type("");
    uint8_t& flags = platform::Memory()[platform::kBdaKeyboardFlags];
    flags = uint8_t(platform::kKeyFlagScrollLock | (insert ? platform::kKeyFlagInsert : 0));
    InsertMode = insert ? 0 : 1;
    StartKeyboard();
    EXPECT_EQ(InsertMode, insert ? 1 : 0);
    EXPECT_EQ(flags & platform::kKeyFlagScrollLock, 0);
  }
}

TEST_F(Keyboard, FlushRemovesOnlyKeysAlreadyTyped) {
  Type("ab");
  platform::Idle();
  FlushTypeAhead();
  EXPECT_EQ(PollKey(), 0);
  EXPECT_EQ(ReadKey(), 'b');
}

TEST_F(Keyboard, EscWithThePromptSwitchedOffIsIgnored) {
  Type("<Esc>z");
  core::EscapePromptEnabled = false;
  EXPECT_EQ(ScreenGetKey(), 'z');
}

TEST_F(Keyboard, AltDIsDroppedWhileTheEscapePromptIsOn) {
  Type("<A-D>k");
  EXPECT_EQ(ScreenGetKey(), 'k');
  Type("<A-D>");
  core::EscapePromptEnabled = false;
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

TEST_F(Keyboard, PlainKeyWaitTakesEscAndF1AndSkipsScrollLock) {
  Type("<Esc><F1>");
  EXPECT_EQ(PlainKeyWait(), 27);
  ScrollLock(true);
  EXPECT_EQ(PlainKeyWait(), 315);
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
