// The terminal renderer, read back through a terminal emulator: glyph,
// colour and blink of every cell, only changed cells sent, the cursor.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/terminal_internal.h"

#ifdef KELM_HAVE_VTERM
#include <vterm.h>

namespace kelm::platform {
namespace {

constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
int AnsiIndex(int pc_colour) { return (pc_colour & 8) | kAnsi[pc_colour & 7]; }

// An 80x25 terminal emulator fed with what the renderer writes.
class Emulator {
 public:
  Emulator() : vt_(vterm_new(25, 80)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &Emulator::SetTermProp;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  VTermScreenCell Cell(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return cell;
  }
  VTermPos Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  bool cursor_visible = true;
  int cursor_shape = 0;
  bool cursor_blink = false;

 private:
  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    Emulator* self = static_cast<Emulator*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = value->boolean;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape = value->number;
    if (prop == VTERM_PROP_CURSORBLINK) self->cursor_blink = value->boolean;
    return 1;
  }
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
};

// Every character and every attribute byte somewhere on the page.
void FillPattern(uint8_t* page) {
  for (int cell = 0; cell < 2000; ++cell) {
    page[cell * 2] = uint8_t(cell);
    page[cell * 2 + 1] = uint8_t(cell * 7 + cell / 256);
  }
}

void ExpectCellsMatch(const Emulator& emulator, const uint8_t* page, bool blink) {
  for (int cell = 0; cell < 2000; ++cell) {
    const int row = cell / 80, column = cell % 80;
    const uint8_t character = page[cell * 2], attribute = page[cell * 2 + 1];
    const VTermScreenCell got = emulator.Cell(row, column);
    const uint32_t glyph = character == 0 ? ' ' : kCp437ToUnicode[character];
    ASSERT_EQ(got.chars[0] == 0 ? uint32_t(' ') : got.chars[0], glyph) << "cell " << row << "," << column;
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&got.fg) && VTERM_COLOR_IS_INDEXED(&got.bg));
    ASSERT_EQ(got.fg.indexed.idx, AnsiIndex(attribute & 15)) << "attribute " << int(attribute);
    const int background = ((attribute >> 4) & 7) | (!blink && (attribute & 0x80) ? 8 : 0);
    ASSERT_EQ(got.bg.indexed.idx, AnsiIndex(background)) << "attribute " << int(attribute);
    ASSERT_EQ(bool(got.attrs.blink), blink && (attribute & 0x80)) << "attribute " << int(attribute);
  }
}

TEST(TerminalRenderer, EveryGlyphAndColourWithBlink) {
  uint8_t page[4000];
  FillPattern(page);
  TerminalScreen shown;
  std::string out;
  RenderScreen(page, true, 0x0000, 0x0607, &shown, &out);
  Emulator emulator;
  emulator.Feed(out);
  ExpectCellsMatch(emulator, page, true);
}

TEST(TerminalRenderer, BlinkOffGivesBrightBackgroundsAndRepaintsAll) {
  uint8_t page[4000];
  FillPattern(page);
  TerminalScreen shown;
  Emulator emulator;
  std::string out;
  RenderScreen(page, true, 0x0000, 0x0607, &shown, &out);
  emulator.Feed(out);
  out.clear();
  RenderScreen(page, false, 0x0000, 0x0607, &shown, &out);
  emulator.Feed(out);
  ExpectCellsMatch(emulator, page, false);
}

TEST(TerminalRenderer, SendsOnlyTheCellsThatChanged) {
  uint8_t page[4000];
  FillPattern(page);
  TerminalScreen shown;
  Emulator emulator;
  std::string out;
  RenderScreen(page, true, 0x0000, 0x2233, &shown, &out);
  emulator.Feed(out);
  out.clear();
  RenderScreen(page, true, 0x0000, 0x2233, &shown, &out);
  EXPECT_EQ(out, "") << "nothing changed, nothing sent";
  page[((12 * 80 + 7) * 2)] = 0xC9;
  page[((12 * 80 + 7) * 2) + 1] = 0x4E;
  page[((12 * 80 + 8) * 2)] = 'x';
  RenderScreen(page, true, 0x0000, 0x2233, &shown, &out);
  EXPECT_LT(out.size(), 40u) << out;
  emulator.Feed(out);
  ExpectCellsMatch(emulator, page, true);
}

TEST(TerminalRenderer, LastCellDoesNotScroll) {
  uint8_t page[4000];
  for (int cell = 0; cell < 2000; ++cell) page[cell * 2] = 'a' + cell / 80, page[cell * 2 + 1] = 0x07;
  TerminalScreen shown;
  Emulator emulator;
  std::string out;
  RenderScreen(page, true, 0x1800, 0x0607, &shown, &out);
  page[3998] = 'Z';
  RenderScreen(page, true, 0x1800, 0x0607, &shown, &out);
  emulator.Feed(out);
  EXPECT_EQ(emulator.Cell(0, 0).chars[0], uint32_t('a'));
  EXPECT_EQ(emulator.Cell(24, 78).chars[0], uint32_t('a' + 24));
  EXPECT_EQ(emulator.Cell(24, 79).chars[0], uint32_t('Z'));
}

TEST(TerminalRenderer, CursorFollowsPositionShapeAndVisibility) {
  uint8_t page[4000] = {};
  TerminalScreen shown;
  Emulator emulator;
  std::string out;
  RenderScreen(page, true, 0x0A05, 0x0607, &shown, &out);   // row 10, column 5, overwrite
  emulator.Feed(out);
  EXPECT_EQ(emulator.Cursor().row, 10);
  EXPECT_EQ(emulator.Cursor().col, 5);
  EXPECT_TRUE(emulator.cursor_visible);
  EXPECT_EQ(emulator.cursor_shape, VTERM_PROP_CURSORSHAPE_UNDERLINE);
  out.clear();
  RenderScreen(page, true, 0x0A06, 0x0407, &shown, &out);   // insert
  emulator.Feed(out);
  EXPECT_EQ(emulator.cursor_shape, VTERM_PROP_CURSORSHAPE_BLOCK);
  EXPECT_EQ(emulator.Cursor().col, 6);
  out.clear();
  RenderScreen(page, true, 0x0A06, 0x2233, &shown, &out);
  emulator.Feed(out);
  EXPECT_FALSE(emulator.cursor_visible);
  out.clear();
  RenderScreen(page, true, 0x1900, 0x0607, &shown, &out);   // row 25: off the screen
  emulator.Feed(out);
  EXPECT_FALSE(emulator.cursor_visible);
  out.clear();
  RenderScreen(page, true, 0x0000, 0x0607, &shown, &out);
  emulator.Feed(out);
  EXPECT_TRUE(emulator.cursor_visible);
}

}  // namespace
}  // namespace kelm::platform
#endif  // KELM_HAVE_VTERM
