// The renderer of the terminal console: the text page as ANSI/ECMA-48
// output, only the cells that changed, in the 16 PC colours, and the cursor.
#include <cstdio>
#include <cstring>

#include "platform/terminal_internal.h"

namespace kelm::platform {

namespace {

// PC colour bit 0 is blue, ANSI colour bit 0 is red.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct GlyphTable {
  char bytes[256][4];
  uint8_t length[256];
  GlyphTable() {
    std::string utf8;
    for (int c = 0; c < 256; ++c) {
      utf8.clear();
      AppendUtf8(kCp437ToUnicode[c], &utf8);
      length[c] = uint8_t(utf8.size());
      for (size_t i = 0; i < utf8.size(); ++i) bytes[c][i] = utf8[i];
    }
  }
};
const GlyphTable& Glyphs() {
  static const GlyphTable table;
  return table;
}

void AppendNumber(int value, std::string* out) {
  char digits[12];
  const int length = std::snprintf(digits, sizeof digits, "%d", value);
  out->append(digits, size_t(length));
}

void MoveTo(int row, int column, std::string* out) {
  out->append("\x1b[");
  AppendNumber(row + 1, out);
  out->push_back(';');
  AppendNumber(column + 1, out);
  out->push_back('H');
}

// DECSCUSR: the thin overwrite cursor as a blinking underline, the taller
// insert cursor as a blinking block.
int CursorStyle(uint16_t shape) { return (shape >> 8) <= 4 ? 1 : 3; }

}  // namespace

const char kTerminalStart[] =
    "\x1b[?1036s\x1b[?1036h"   // Alt sends ESC first (xterm)
    "\x1b[>4;2m"               // modifyOtherKeys: Ctrl-Enter and Shift-Enter
    "\x1b[>1u"                 // kitty keyboard protocol: disambiguate
    "\x1b[?2004h"              // bracketed paste
    "\x1b[?7l"                 // no wrap at the last column
    "\x1b[0m\x1b[2J";          // cleared, which also hides any echo of the above
const char kTerminalFinish[] =
    "\x1b[0m\x1b[<u\x1b[>4m\x1b[?1036r\x1b[?2004l\x1b[?7h\x1b[0 q\x1b[?25h";

void AppendAttribute(uint8_t attribute, bool blink, std::string* out) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  const bool bit7 = (attribute & 0x80) != 0;
  out->append("\x1b[0;");
  AppendNumber((foreground & 8 ? 90 : 30) + kAnsiColour[foreground & 7], out);
  out->push_back(';');
  AppendNumber((bit7 && !blink ? 100 : 40) + kAnsiColour[background], out);
  if (bit7 && blink) out->append(";5");
  out->push_back('m');
}

void RenderScreen(const uint8_t* page, bool blink, uint16_t cursor_position, uint16_t cursor_shape,
                  TerminalScreen* shown, std::string* out) {
  if (shown->blink != blink) shown->valid = false;
  const GlyphTable& glyphs = Glyphs();
  bool hidden_for_drawing = false;
  for (int cell = 0; cell < 2000; ++cell) {
    // Whole rows that did not change are passed over at once.
    if (cell % 80 == 0 && shown->valid && std::memcmp(page + cell * 2, shown->cells + cell * 2, 160) == 0) {
      cell += 79;
      continue;
    }
    const uint8_t character = page[cell * 2];
    const uint8_t attribute = page[cell * 2 + 1];
    if (shown->valid && shown->cells[cell * 2] == character && shown->cells[cell * 2 + 1] == attribute) continue;
    if (!hidden_for_drawing && shown->cursor_visible != 0) out->append("\x1b[?25l");
    hidden_for_drawing = true;
    shown->cursor_visible = 0;
    const int row = cell / 80, column = cell % 80;
    if (shown->row != row || shown->column != column) MoveTo(row, column, out);
    if (shown->attribute != attribute) AppendAttribute(attribute, blink, out);
    out->append(glyphs.bytes[character], glyphs.length[character]);
    shown->cells[cell * 2] = character;
    shown->cells[cell * 2 + 1] = attribute;
    shown->attribute = attribute;
    shown->row = row;
    // Past the last column the terminal's cursor stays put: unknown.
    shown->column = column == 79 ? -1 : column + 1;
  }
  shown->valid = true;
  shown->blink = blink;
  // A cursor moved off the screen is as good as hidden.
  const int cursor_row = cursor_position >> 8, cursor_column = cursor_position & 0xFF;
  const bool visible = !(cursor_shape & 0x2000) && cursor_row < 25 && cursor_column < 80;
  if (!visible) {
    if (shown->cursor_visible != 0) out->append("\x1b[?25l");
    shown->cursor_visible = 0;
    return;
  }
  if (shown->row != cursor_row || shown->column != cursor_column) MoveTo(cursor_row, cursor_column, out);
  shown->row = cursor_row;
  shown->column = cursor_column;
  const int style = CursorStyle(cursor_shape);
  if (shown->cursor_style != style) {
    out->append("\x1b[");
    AppendNumber(style, out);
    out->append(" q");
    shown->cursor_style = style;
  }
  if (shown->cursor_visible != 1) out->append("\x1b[?25h");
  shown->cursor_visible = 1;
}

}  // namespace kelm::platform
