// KeyCodes from BIOS words, and the readers over a scripted keyboard: Ins,
// Scroll Lock, the poll, the flush and the keyboard's start.
#include <gtest/gtest.h>

#include "platform/console_internal.h"
#include "support/script_console.h"
#include "ui/keyboard.h"
#include "ui/keyboard_fixture.h"
#include "ui/video.h"

namespace kelm::ui {
namespace {

// Sets a single Shift bit but clears the whole Shift mask, leaving the other keyboard flags as
// they were.
void SetShift(bool held) {
  uint8_t& flags = platform::Memory()[platform::kBdaKeyboardFlags];
  flags = uint8_t(held ? (flags | 0x02) : (flags & ~platform::kKeyFlagShift));
}

struct TranslateCase {
  // A BIOS word has the scan code in its high byte and the character in its low byte.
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

// Without a character the code is 256 plus the scan code: 0x3B00 gives 256 + 59 = 315. Control
// letters give 600 plus the character, so Ctrl-H (0x2308) is 608 while Backspace, with the same
// character 8, stays 8. With Shift, 0x4737 and 0x4700 both give 507, which is 500 plus the digit,
// but 0x4800 keeps 328.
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

TEST_F(Keyboard, PollLeavesTheKeyForTheNextRead) {
  Type("<F10>");
  EXPECT_EQ(PollKey(), 0) << "nothing is typed before the program waits";
  // Idle brings the next scripted key into the BIOS buffer; polling and peeking then leave it
  // there for ReadKey.
  platform::Idle();
  EXPECT_EQ(PollKey(), 324);
  EXPECT_EQ(PeekBiosKey(), 0x4400);
  EXPECT_EQ(ReadKey(), 324);
  EXPECT_EQ(PollKey(), 0);
}

TEST_F(Keyboard, CtrlBreakEntry) {
  Type("<C-Break>");
  platform::Idle();
  // 701 is 0x02BD. Its low byte 0xBD is 189, which PollKey passes on, while ReadKey turns the same
  // entry into 256.
  EXPECT_EQ(PeekBiosKey(), 701);
  EXPECT_EQ(PollKey(), 189);
  EXPECT_EQ(ReadKey(), 256);
}

TEST_F(Keyboard, InsNeverReachesTheCallerAndFlipsTheCursor) {
  // Three presses take InsertMode from 0 to 1, 0 and 1. The cursor shape is set after Type because
  // Type starts the video anew.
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

TEST_F(Keyboard, ScrollLockWithNoKeyGives256) {
  Type("");
  ScrollLock(true);
  EXPECT_EQ(ReadKey(), 256);
}

TEST_F(Keyboard, StartTakesInsertFromTheBiosAndTurnsScrollLockOff) {
  for (const bool insert : {false, true}) {
    Type("");
    uint8_t& flags = platform::Memory()[platform::kBdaKeyboardFlags];
    flags = uint8_t(platform::kKeyFlagScrollLock | (insert ? platform::kKeyFlagInsert : 0));
    // Starts at the opposite of the expected value, so the test fails if StartKeyboard leaves
    // InsertMode alone.
    InsertMode = insert ? 0 : 1;
    StartKeyboard();
    EXPECT_EQ(InsertMode, insert ? 1 : 0);
    EXPECT_EQ(flags & platform::kKeyFlagScrollLock, 0);
  }
}

TEST_F(Keyboard, FlushRemovesOnlyKeysAlreadyTyped) {
  Type("ab");
  platform::Idle();
  // One Idle has brought in a alone, so the flush drops it while b is still in the script.
  FlushTypeAhead();
  EXPECT_EQ(PollKey(), 0);
  EXPECT_EQ(ReadKey(), 'b');
}

TEST_F(Keyboard, PlainKeyWaitTakesEscAndF1AndSkipsScrollLock) {
  Type("<Esc><F1>");
  EXPECT_EQ(PlainKeyWait(), 27);
  // ReadKey gives 256 under Scroll Lock when no key is there; this wait has to go on until F1
  // arrives.
  ScrollLock(true);
  EXPECT_EQ(PlainKeyWait(), 315);
}

}  // namespace
}  // namespace kelm::ui
