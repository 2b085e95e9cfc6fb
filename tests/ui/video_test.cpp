// The video primitives: boxes, texts and attributes in the draw target, the
// buffers chosen by video mode, the cursor-shape stack and the text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/console_internal.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "ui/keyboard.h"
#include "ui/video.h"

namespace kelm::ui {
namespace {

// These tests draw into emulated text-mode memory and read the bytes back, so each expectation is
// about stored characters and attributes rather than a real display. Before each test the fixture
// clears that memory and then runs InitVideo, which chooses the buffers from the video mode found
// there. The static helpers read through the current draw target, so after SetDrawTarget they look
// at the new buffer. Later cases cover the cursor, blink and saved console state, and the plain
// helpers at the end use no fixture.
class Video : public testing::Test {
 protected:
  void SetUp() override {
    platform::ResetMemory();
    InitVideo();
  }
  static uint8_t Char(int column, int row) { return GetDrawTarget()[CellOffset(column, row)]; }
  static uint8_t Attr(int column, int row) { return GetDrawTarget()[CellOffset(column, row) + 1]; }
  static std::string Row(int row, int from, int count) {
    std::string text;
    for (int c = from; c < from + count; ++c) text.push_back(char(Char(c, row)));
    return text;
  }
};

TEST_F(Video, BuffersAreTheFirstTwoTextPages) {
  // A page is 80 x 25 cells of two bytes, hence the 4000 between the buffers.
  EXPECT_EQ(ScreenBuffer, platform::Memory() + 0xB8000);
  EXPECT_EQ(BackBuffer, platform::Memory() + 0xB8000 + 4000);
  EXPECT_EQ(GetDrawTarget(), ScreenBuffer);
  EXPECT_FALSE(IsMonochrome());
  platform::ResetMemory();
  // The mode and the 'M' must be in memory before InitVideo runs, since it picks the segment by
  // mode and copies the screen at that moment.
  platform::Memory()[platform::kBdaVideoMode] = 7;
  platform::TextPage()[0] = 'M';
  InitVideo();
  EXPECT_EQ(ScreenBuffer, platform::Memory() + 0xB0000);
  EXPECT_TRUE(IsMonochrome());
  EXPECT_EQ(BackBuffer[0], 'M') << "the back buffer starts as a copy of the screen";
}

TEST_F(Video, FullScreenShadeBoxFillsEveryCell) {
  DrawBox(0, 0, 79, 24, 0x17, BoxSets[8]);
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      ASSERT_EQ(Char(column, row), 0xB0) << column << "," << row;
      ASSERT_EQ(Attr(column, row), 0x17);
    }
  }
}

TEST_F(Video, SingleLineBoxFramesAndBlanksItsInterior) {
  WriteText(0, 1, 0x07, "xxxxxxxxxx");
  // The third and fourth numbers are extents, one less than the cells covered: 4 and 2 from (2, 0)
  // give columns 2 to 6 and rows 0 to 2.
  DrawBox(2, 0, 4, 2, 0x1E, BoxSets[0]);
  EXPECT_EQ(Row(0, 2, 5), "\xDA\xC4\xC4\xC4\xBF");
  EXPECT_EQ(Row(1, 0, 9), "xx\xB3   \xB3xx");
  EXPECT_EQ(Row(2, 2, 5), "\xC0\xC4\xC4\xC4\xD9");
  EXPECT_EQ(Attr(1, 1), 0x07);
  EXPECT_EQ(Attr(4, 1), 0x1E);
  EXPECT_EQ(Attr(7, 1), 0x07);
  EXPECT_EQ(Char(2, 3), ' ') << "nothing below the box";
}

TEST_F(Video, NulMiddleCharacterKeepsWhatIsThere) {
  WriteText(0, 1, 0x07, "abcdef");
  BoxSet frame_only;
  std::memcpy(frame_only, BoxSets[3], sizeof frame_only);
  // Entry 4 of a set is the interior character; zero there means skip the cell, not draw a NUL.
  frame_only[4] = 0;
  DrawBox(0, 0, 5, 2, 0x70, frame_only);
  // The literal is split because a hex escape would swallow the following b, c, d and e as more
  // digits.
  EXPECT_EQ(Row(1, 0, 6), "\xBA" "bcde" "\xBA");
  EXPECT_EQ(Attr(2, 1), 0x07) << "skipped cells keep their attribute too";
}

TEST_F(Video, NarrowBoxHasNoMiddleCells) {
  // An extent of 1 leaves just the left and right edges, columns 10 and 11, so column 12 must stay
  // blank.
  DrawBox(10, 5, 1, 3, 0x4F, BoxSets[5]);
  EXPECT_EQ(Row(5, 10, 3), "++ ");
  EXPECT_EQ(Row(6, 10, 3), "|| ");
  EXPECT_EQ(Row(8, 10, 3), "++ ");
}

TEST_F(Video, BoxSetsMatchTheirLook) {
  // The solid frame and the blank set, as the True/False question uses them.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(BoxSets[4])), "\xDB\xDF\xDB\xDB \xDB\xDB\xDC\xDB\xDB\xDB\xDB\xDC\xDB\xDF");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(BoxSets[7])), std::string(15, ' '));
  EXPECT_EQ(BoxSets[1][12], 0xD1);
  EXPECT_EQ(BoxSets[2][14], 0xD0);
  EXPECT_EQ(BoxSets[10][4], 0xB2);
  // The zero after the 15 characters is what lets the sets above be read as C strings.
  for (const BoxSet& set : BoxSets) EXPECT_EQ(set[15], 0);
}

TEST_F(Video, TextRunsOnToTheNextRowAndStopsAtTheEndOfTheBuffer) {
  WriteText(78, 3, 0x1F, "abcd");
  EXPECT_EQ(Row(3, 78, 2), "ab");
  EXPECT_EQ(Row(4, 0, 2), "cd");
  EXPECT_EQ(Attr(1, 4), 0x1F);
  uint8_t buffers[2][kBufferSize + 16];
  // The 0x55 fill marks untouched bytes, so a write past the last cell shows up in the spare 16.
  std::memset(buffers, 0x55, sizeof buffers);
  SetDrawTarget(buffers[0]);
  // Only x and y fit here; p then replaces y in the last cell, and q and four of the five
  // attributes are dropped.
  WriteText(78, 24, 0x1F, "xyz");
  WriteChars(79, 24, "pq");
  FillAttr(79, 24, 0x22, 5);
  EXPECT_EQ(buffers[0][kBufferSize - 2], 'p');
  EXPECT_EQ(buffers[0][kBufferSize - 1], 0x22);
  EXPECT_EQ(buffers[0][kBufferSize], 0x55) << "nothing is written past the buffer";
}

TEST_F(Video, WriteCharsAndFillAttrTouchOneHalfOfEachCell) {
  WriteText(0, 0, 0x1E, "hello");
  WriteChars(1, 0, "EL");
  FillAttr(3, 0, 0x4F, 2);
  // A count of zero must write nothing, so cell 0 keeps 0x1E.
  FillAttr(0, 0, 0x70, 0);
  EXPECT_EQ(Row(0, 0, 5), "hELlo");
  EXPECT_EQ(Attr(0, 0), 0x1E);
  EXPECT_EQ(Attr(2, 0), 0x1E);
  EXPECT_EQ(Attr(3, 0), 0x4F);
  EXPECT_EQ(Attr(4, 0), 0x4F);
  EXPECT_EQ(Attr(5, 0), 0x07);
}

TEST_F(Video, DrawTargetRedirectsThePrimitives) {
  SetDrawTarget(BackBuffer);
  WriteText(0, 0, 0x07, "back");
  EXPECT_EQ(BackBuffer[0], 'b');
  EXPECT_EQ(ScreenBuffer[0], ' ');
  CopyBuffer(ScreenBuffer, BackBuffer);
  // Byte 6 is the character of the fourth cell, 3 x 2.
  EXPECT_EQ(ScreenBuffer[6], 'k');
}

TEST_F(Video, CursorShapeStackPairsPushesAndPops) {
  SetCursorShape(kOverwriteCursor);
  PushCursorShape();
  SetCursorShape(kHiddenCursor);
  PushCursorShape();
  SetCursorShape(kInsertCursor);
  PopCursorShape();
  EXPECT_EQ(GetCursorShape(), kHiddenCursor);
  PopCursorShape();
  EXPECT_EQ(GetCursorShape(), kOverwriteCursor);
  PopCursorShape();   // the stack is empty: the shape stays
  EXPECT_EQ(GetCursorShape(), kOverwriteCursor);
}

TEST_F(Video, PushesBeyond256AreCountedAndTheirPopsRestoreNothing) {
  SetCursorShape(kOverwriteCursor);
  PushCursorShape();   // saved: overwrite
  SetCursorShape(kInsertCursor);
  // With the overwrite shape already saved, these 255 pushes fill the stack to 256.
  for (int i = 1; i < 256; ++i) PushCursorShape();
  SetCursorShape(kHiddenCursor);
  PushCursorShape();   // the 257th
  PushCursorShape();
  // These two pops match the two uncounted saves, so the hidden shape stays; the next 255 give the
  // insert shape and the last one overwrite.
  PopCursorShape();
  PopCursorShape();
  EXPECT_EQ(GetCursorShape(), kHiddenCursor);
  for (int i = 1; i < 256; ++i) PopCursorShape();
  EXPECT_EQ(GetCursorShape(), kInsertCursor);
  PopCursorShape();
  EXPECT_EQ(GetCursorShape(), kOverwriteCursor);
}

TEST_F(Video, EditCursorFollowsInsertMode) {
  InsertMode = 1;
  SetEditCursor();
  EXPECT_EQ(GetCursorShape(), kInsertCursor);
  InsertMode = 0;
  SetEditCursor();
  EXPECT_EQ(GetCursorShape(), kOverwriteCursor);
}

TEST_F(Video, CursorPositionIsRowHighColumnLow) {
  SetCursorPos(12, 24);
  // Row 24 is 0x18 and column 12 is 0x0C.
  EXPECT_EQ(GetCursorPos(), 0x180C);
  RestoreCursorPos(0x0102);
  EXPECT_EQ(GetCursorPos(), 0x0102);
  EXPECT_EQ(platform::Memory()[0x450], 2) << "kept where the BIOS keeps it";
}

TEST_F(Video, BlinkModeSwitchesTheModeSelectBit) {
  EXPECT_TRUE(BlinkEnabled());
  SetBlinkMode(0);
  EXPECT_FALSE(BlinkEnabled());
  EXPECT_EQ(platform::Memory()[platform::kBdaModeSelect] & 0x20, 0);
  SetBlinkMode(1);
  EXPECT_TRUE(BlinkEnabled());
  platform::Memory()[platform::kBdaVideoMode] = 7;
  // In mode 7 the bit set above stays set, yet BlinkEnabled still reports false.
  SetBlinkMode(0);
  EXPECT_NE(platform::Memory()[platform::kBdaModeSelect] & 0x20, 0) << "monochrome: nothing changes";
  EXPECT_FALSE(BlinkEnabled());
}

TEST_F(Video, ConsoleStateIsGivenBackAsItWasSaved) {
  SetCursorPos(5, 7);
  SetCursorShape(kOverwriteCursor);
  SetBlinkMode(1);
  SaveConsoleState();
  EXPECT_EQ(SavedCursor, 0x0705);
  // Every saved value is changed first, so a restore that did nothing would fail.
  SetCursorPos(70, 20);
  SetCursorShape(kHiddenCursor);
  SetBlinkMode(0);
  RestoreConsoleState();
  EXPECT_EQ(GetCursorPos(), 0x0705);
  EXPECT_EQ(GetCursorShape(), kOverwriteCursor);
  EXPECT_TRUE(BlinkEnabled());
}

TEST(VideoHelpers, SwapBlocksExchangesEvenAndOddCounts) {
  char a[] = "abcde", b[] = "12345";
  SwapBlocks(a, b, 1);
  EXPECT_STREQ(a, "1bcde");
  EXPECT_STREQ(b, "a2345");
  // Five bytes leave the terminators alone and swap the whole texts, including the characters
  // exchanged before.
  SwapBlocks(a, b, 5);
  EXPECT_STREQ(a, "a2345");
  EXPECT_STREQ(b, "1bcde");
  SwapBlocks(a, b, 0);
  EXPECT_STREQ(a, "a2345");
}

TEST(VideoHelpers, BlanksGivesRunsOfTheAskedLength) {
  EXPECT_STREQ(Blanks(0), "");
  EXPECT_STREQ(Blanks(3), "   ");
  EXPECT_EQ(std::strlen(Blanks(80)), 80u);
}

}  // namespace
}  // namespace kelm::ui
