// The terminal renderer, read back through a terminal emulator: glyph,
// colour and blink of every cell, only changed cells sent, the cursor.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/terminal_internal.h"

#ifdef KELM_HAVE_VTERM
#include <vterm.h>

namespace kelm::platform {
namespace {

// Turns 80x25 text pages into terminal output with RenderScreen, feeds the bytes to a libvterm
// emulator and compares the emulator's cells and cursor with what the page calls for. A
// TerminalScreen carries what has been shown from one RenderScreen call to the next, so a test
// that checks updates must pass the same one again. RenderScreen appends to its output string;
// tests clear the string between calls, or leave it to grow and feed several pictures at once. The
// emulator holds state too, so output must reach it in the order it was rendered.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// PC attributes keep blue in bit 0 and red in bit 2, while ANSI numbers have them the other way
// round; bit 3, the bright bit, passes unchanged. PC 1 (blue) gives 4, and PC 12 (bright red)
// gives 8 | 1 = 9.
int AnsiIndex(int pc_colour) { return (pc_colour & 8) | kAnsi[pc_colour & 7]; }

// An 80x25 terminal emulator fed with what the renderer writes.
class Emulator {
 public:
  Emulator() : vt_(vterm_new(25, 80)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &Emulator::SetTermProp;
    // The callbacks are set before the reset, so that property changes made by the reset reach
    // this object too. The library keeps both pointers, so an Emulator must stay at its address
    // while in use.
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  // Frees the screen and state layers along with the terminal, so screen_ needs no release of its
  // own.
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
  // Static because libvterm calls it through a plain C function pointer; `user` is the `this`
  // given to vterm_screen_set_callbacks. The value is a union, so the property decides which
  // member may be read. Returning 1 reports the property as handled.
  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    Emulator* self = static_cast<Emulator*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = value->boolean;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape = value->number;
    if (prop == VTERM_PROP_CURSORBLINK) self->cursor_blink = value->boolean;
    return 1;
  }
  VTerm* vt_;
  VTermScreen* screen_;
  // Zeroed, so that every callback but settermprop stays null and is not called.
  VTermScreenCallbacks callbacks_{};
};

// Every character and every attribute byte somewhere on the page.
void FillPattern(uint8_t* page) {
  for (int cell = 0; cell < 2000; ++cell) {
    page[cell * 2] = uint8_t(cell);
    // Since 7 is odd, each full run of 256 cells meets all 256 attribute values, and cell / 256
    // shifts the pairing from run to run. Character 44 has attribute 52 in cell 44 (308 mod 256)
    // but 53 in cell 300 (2101 mod 256).
    page[cell * 2 + 1] = uint8_t(cell * 7 + cell / 256);
  }
}

// The ASSERTs leave only this function at the first wrong cell; the calling test goes on after it.
void ExpectCellsMatch(const Emulator& emulator, const uint8_t* page, bool blink) {
  for (int cell = 0; cell < 2000; ++cell) {
    const int row = cell / 80, column = cell % 80;
    const uint8_t character = page[cell * 2], attribute = page[cell * 2 + 1];
    const VTermScreenCell got = emulator.Cell(row, column);
    const uint32_t glyph = character == 0 ? ' ' : kCp437ToUnicode[character];
    // A cell never written reads back as 0 in the emulator and counts as a blank, just as
    // character 0 on the page does.
    ASSERT_EQ(got.chars[0] == 0 ? uint32_t(' ') : got.chars[0], glyph) << "cell " << row << "," << column;
    // The colour is a union too: its index may be read only once the type is known to be indexed.
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&got.fg) && VTERM_COLOR_IS_INDEXED(&got.bg));
    ASSERT_EQ(got.fg.indexed.idx, AnsiIndex(attribute & 15)) << "attribute " << int(attribute);
    // Bit 7 means either blink or a bright background. Attribute 0x9E has background 1 and blinks
    // when blink is on; with blink off it has background 9, which AnsiIndex turns into 12.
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
  // With a fresh TerminalScreen the whole page has to arrive from this single call.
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
  // The page bytes are the same as before and only the blink flag differs, so comparing page bytes
  // alone would miss that cells with bit 7 set now look different.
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
  // Cursor shape 0x2233 hides the cursor, as the cursor test checks, so the size limits below are
  // about cells and not about placing a visible cursor.
  RenderScreen(page, true, 0x0000, 0x2233, &shown, &out);
  emulator.Feed(out);
  out.clear();
  RenderScreen(page, true, 0x0000, 0x2233, &shown, &out);
  EXPECT_EQ(out, "") << "nothing changed, nothing sent";
  // Cell 967 gets a new character and attribute, its neighbour 968 only a new character. Two
  // changed cells must fit in under 40 bytes, where a full repaint needs at least one byte for
  // each of 2000 cells.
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
  // Byte 3998 is the character of cell 1999, the bottom right corner, where a terminal may wrap
  // and scroll after writing.
  page[3998] = 'Z';
  RenderScreen(page, true, 0x1800, 0x0607, &shown, &out);
  emulator.Feed(out);
  // Each row is filled with its own letter, 'a' for row 0 up to 'y' for row 24. Had the screen
  // scrolled by one line, a 'b' would stand here.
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
  // The page stays the same through all these calls, so the cursor alone must be enough to cause
  // output.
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
  // The position is on the screen again, so the renderer must send the command that shows the
  // cursor; the flag in the emulator keeps its last value until then.
  RenderScreen(page, true, 0x0000, 0x0607, &shown, &out);
  emulator.Feed(out);
  EXPECT_TRUE(emulator.cursor_visible);
}

// The VGA palette: every cell in the exact 24-bit colours of its attribute
// (bit 7 a bright background when blink is off).
TEST(TerminalRenderer, VgaPaletteGivesTheExactColours) {
  // Indexed by PC colour number, not ANSI number, so no AnsiIndex is applied. Entry 6 is the VGA
  // brown 0xAA5500 and not a dark yellow 0xAAAA00.
  static constexpr uint32_t kRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                        0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                        0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  TerminalLook look;
  BuildTerminalLook(Palette::kVga, Charset::kUtf8, nullptr, nullptr, nullptr, &look);
  uint8_t page[4000];
  FillPattern(page);
  for (const bool blink : {true, false}) {
    // A new TerminalScreen and Emulator for each pass keep the second blink setting from leaning
    // on what the first one drew.
    TerminalScreen shown;
    std::string out;
    RenderScreen(page, blink, 0x0000, 0x2233, &shown, &out, look);
    Emulator emulator;
    emulator.Feed(out);
    for (int cell = 0; cell < 2000; ++cell) {
      const uint8_t attribute = page[cell * 2 + 1];
      const VTermScreenCell got = emulator.Cell(cell / 80, cell % 80);
      ASSERT_TRUE(VTERM_COLOR_IS_RGB(&got.fg) && VTERM_COLOR_IS_RGB(&got.bg));
      const uint32_t fg = uint32_t(got.fg.rgb.red) << 16 | got.fg.rgb.green << 8 | got.fg.rgb.blue;
      const uint32_t bg = uint32_t(got.bg.rgb.red) << 16 | got.bg.rgb.green << 8 | got.bg.rgb.blue;
      ASSERT_EQ(fg, kRgb[attribute & 15]) << "attribute " << int(attribute);
      // Attribute 0xE0 expects entry 6 and blinking with blink on, but entry 14, 0xFFFF55, and no
      // blinking with blink off.
      ASSERT_EQ(bg, kRgb[((attribute >> 4) & 7) | (!blink && (attribute & 0x80) ? 8 : 0)]) << int(attribute);
      ASSERT_EQ(bool(got.attrs.blink), blink && (attribute & 0x80)) << int(attribute);
    }
  }
}

// The monochrome palette reads attributes as a monochrome adapter does, and
// draws in the terminal's own colours only.
TEST(TerminalRenderer, MonoPaletteShowsIntensityUnderlineAndReverse) {
  struct Case {
    uint8_t attribute;
    bool bold, underline, reverse, hidden, blink;
  };
  // Bit 3 adds bold and bit 7 blink to the base look: 0x09 is the underlined 0x01 made bold, 0x87
  // is 0x07 blinking. The last four cases are colour attributes; 0x30 and 0x74 come out reversed,
  // 0x1F and 0x4E merely bold.
  const Case cases[] = {
      {0x07, false, false, false, false, false}, {0x0F, true, false, false, false, false},
      {0x01, false, true, false, false, false},  {0x09, true, true, false, false, false},
      {0x70, false, false, true, false, false},  {0x00, false, false, false, true, false},
      {0x87, false, false, false, false, true},  {0x1F, true, false, false, false, false},
      {0x30, false, false, true, false, false},  {0x74, false, false, true, false, false},
      {0x4E, true, false, false, false, false},
  };
  TerminalLook look;
  BuildTerminalLook(Palette::kMono, Charset::kUtf8, nullptr, nullptr, nullptr, &look);
  uint8_t page[4000];
  for (int cell = 0; cell < 2000; ++cell) page[cell * 2] = 'x', page[cell * 2 + 1] = 0x07;
  // Case n goes to the attribute byte of cell 2n: case 4 sets byte 17, in cell 8. The plain 0x07
  // cells between them mean each look must also be ended properly.
  for (size_t n = 0; n < std::size(cases); ++n) page[n * 4 + 1] = cases[n].attribute;
  TerminalScreen shown;
  std::string out;
  RenderScreen(page, true, 0x0000, 0x2233, &shown, &out, look);
  Emulator emulator;
  emulator.Feed(out);
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    const VTermScreenCell got = emulator.Cell(0, int(n) * 2);
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&got.fg) && VTERM_COLOR_IS_DEFAULT_BG(&got.bg)) << int(c.attribute);
    EXPECT_EQ(bool(got.attrs.bold), c.bold) << std::hex << int(c.attribute);
    EXPECT_EQ(got.attrs.underline != 0, c.underline) << std::hex << int(c.attribute);
    EXPECT_EQ(bool(got.attrs.reverse), c.reverse) << std::hex << int(c.attribute);
    if (c.hidden) {   // the emulator knows no concealed text: the SGR says it
      std::string sgr;
      // The sequence clears earlier attributes with 0 before it conceals with 8.
      AppendAttribute(c.attribute, true, &sgr, Palette::kMono);
      EXPECT_EQ(sgr, "\x1b[0;8m");
    }
    EXPECT_EQ(bool(got.attrs.blink), c.blink) << std::hex << int(c.attribute);
  }
}

// Lines, blocks and letters in the VT100 line-drawing set and in ASCII, as
// a terminal shows them.
TEST(TerminalRenderer, CharsetsDrawBoxesAndLettersWithWhatTheTerminalHas) {
  const uint8_t text[] = {0xC9, 0xCD, 0xBB, 0xBA, 0xB3, 0xC4, 0xC5, 0xB1, 0xDB, 0x82, 0x9C, 'A', 0x10, 0xF8, 0x00};
  struct Case {
    Charset charset;
    const char* acsc;
    std::u32string shown;
  };
  // Each string gives one expected character per byte of `text`, in the same order, with the final
  // 0x00 shown as a blank. Without an acsc string the VT100 set is expected to give the same
  // picture as with the full one.
  const Case cases[] = {
      {Charset::kUtf8, nullptr, U"╔═╗║│─┼▒█é£A►° "},
      {Charset::kAscii, nullptr, U"+-+||-+##eLA>o "},
      // The VT100's own set has no solid block nor arrows: ASCII for those.
      {Charset::kVt100, "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~", U"┌─┐││─┼▒#e£A>° "},
      {Charset::kVt100, nullptr, U"┌─┐││─┼▒#e£A>° "},
  };
  for (const Case& c : cases) {
    TerminalLook look;
    BuildTerminalLook(Palette::kAnsi, c.charset, c.acsc, nullptr, nullptr, &look);
    uint8_t page[4000] = {};
    for (size_t n = 0; n < sizeof text; ++n) page[n * 2] = text[n], page[n * 2 + 1] = 0x07;
    TerminalScreen shown;
    std::string out;
    RenderScreen(page, true, 0x0000, 0x2233, &shown, &out, look);
    // Drawn twice over, so that a switch into the line-drawing set left on
    // would show in the second picture's letters.
    page[11 * 2] = 'B';
    // Only the letter at index 11 differs now, and its bytes land in `out` behind the first
    // picture, so the emulator replays both in turn.
    RenderScreen(page, true, 0x0000, 0x2233, &shown, &out, look);
    Emulator emulator;
    emulator.Feed(out);
    std::u32string got;
    for (size_t n = 0; n < sizeof text; ++n) {
      const uint32_t ch = emulator.Cell(0, int(n)).chars[0];
      got.push_back(ch == 0 ? U' ' : char32_t(ch));
    }
    std::u32string expected = c.shown;
    expected[11] = U'B';
    EXPECT_TRUE(got == expected) << int(c.charset) << ": " << out;
    for (const char byte : out) {
      if (c.charset != Charset::kUtf8) {
        ASSERT_LT(uint8_t(byte), 0x80) << "only ASCII bytes are sent";
      }
    }
  }
}

}  // namespace
}  // namespace kelm::platform
#endif  // KELM_HAVE_VTERM
