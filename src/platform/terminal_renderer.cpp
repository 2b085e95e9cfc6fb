// The renderer of the terminal console: the text page as ANSI/ECMA-48
// output, only the cells that changed, in the 16 PC colours, and the cursor.
#include <cstdio>
#include <cstring>

#include "platform/terminal_internal.h"

namespace kelm::platform {

namespace {

// PC colour bit 0 is blue, ANSI colour bit 0 is red.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The exact colours of the VGA text palette, in PC colour order.
constexpr uint8_t kVgaRgb[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// Each code page 437 character in plain ASCII: letters without their
// accents, lines as - | +, blocks and shades as #, symbols by likeness.
constexpr char kAsciiForm[] =
    " oo******oo*****><|!PS-|^v><L-^v"
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--//!<>"
    "###|++++++|+++++" "++++-++++++++-++" "+++++++++++#####"
    "asGpSsutFOOd8fen=+><||/~o..vn2# ";
static_assert(sizeof kAsciiForm == 257);

// The VT100 line-drawing character for each code page 437 character that
// has one (0: none).
constexpr char kLineDrawingForm[256] = {
    0, 0, 0, 0, '`', 0, 0, '~', 0, 0, 0, 0, 0, 0, 0, 0,
    '+', ',', 0, 0, 0, 0, 0, 0, '-', '.', '+', ',', 0, 0, '-', '.',
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '}', 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    'a', 'a', 'a', 'x', 'u', 'u', 'u', 'k', 'k', 'u', 'x', 'k', 'j', 'j', 'j', 'k',
    'm', 'v', 'w', 't', 'q', 'n', 't', 't', 'm', 'l', 'v', 'w', 't', 'q', 'n', 'v',
    'v', 'w', 'w', 'm', 'm', 'l', 'l', 'n', 'n', 'j', 'l', '0', 0, 0, 0, 0,
    0, 0, 0, '{', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 'g', 'z', 'y', 0, 0, 0, 0, 'f', '~', '~', 0, 0, 0, 0, 0,
};

void SetGlyph(Glyph* glyph, const char* bytes, size_t length, bool line_drawing) {
  if (length > sizeof glyph->bytes) length = sizeof glyph->bytes;   // a UTF-8 form is at most 4 bytes
  glyph->length = uint8_t(length);
  for (size_t i = 0; i < length; ++i) glyph->bytes[i] = bytes[i];
  glyph->line_drawing = line_drawing;
}

// The terminal's character for VT100 line-drawing character c, from
// terminfo's acsc pairs; 0 when the terminal has none.
char TerminalLineCharacter(const char* acsc, char c) {
  // A VT100's own set, without the later terminals' arrows and block.
  if (acsc == nullptr) acsc = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
  for (size_t i = 0; acsc[i] != 0 && acsc[i + 1] != 0; i += 2) {
    if (acsc[i] == c) return acsc[i + 1];
  }
  return 0;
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
    "\x1b[0m\x1b[<u\x1b[>4m\x1b[?1036r\x1b[?2004l\x1b[?7h\x1b[0 q\x1b[?25h"
    "\x1b(B\x0f";             // the ordinary character set, should the line-drawing one be in use

void BuildTerminalLook(Palette palette, Charset charset, const char* acsc, const char* enter, const char* exit,
                       TerminalLook* look) {
  look->palette = palette;
  look->charset = charset;
  look->enter_line_drawing = enter ? enter : "\x1b(0";
  look->exit_line_drawing = exit ? exit : "\x1b(B";
  std::string utf8;
  for (int c = 0; c < 256; ++c) {
    Glyph& glyph = look->glyphs[c];
    const char line = charset == Charset::kVt100 && kLineDrawingForm[c] != 0
                          ? TerminalLineCharacter(acsc, kLineDrawingForm[c]) : 0;
    if (line != 0) {
      SetGlyph(&glyph, &line, 1, true);
    } else if (charset == Charset::kUtf8) {
      utf8.clear();
      AppendUtf8(kCp437ToUnicode[c], &utf8);
      SetGlyph(&glyph, utf8.data(), utf8.size(), false);
    } else {
      SetGlyph(&glyph, &kAsciiForm[c], 1, false);
    }
  }
}

const TerminalLook& DefaultTerminalLook() {
  static const TerminalLook look = [] {
    TerminalLook made;
    BuildTerminalLook(Palette::kAnsi, Charset::kUtf8, nullptr, nullptr, nullptr, &made);
    return made;
  }();
  return look;
}

namespace {

// Grey level of a PC colour (0-7), for telling a light background from a
// dark foreground.
int GreyLevel(int colour) {
  const uint8_t* rgb = kVgaRgb[colour];
  return 30 * rgb[0] + 59 * rgb[1] + 11 * rgb[2];
}

// A monochrome terminal shows the adapter's reading as SGR attributes.
void AppendMonoAttribute(uint8_t attribute, bool blink, std::string* out) {
  const MonoCell cell = ReadMonoAttribute(attribute);
  out->append("\x1b[0");
  if (cell.hidden) out->append(";8");
  if (cell.bright) out->append(";1");
  if (cell.underline) out->append(";4");
  if (cell.reverse) out->append(";7");
  if ((attribute & 0x80) != 0 && blink) out->append(";5");
  out->push_back('m');
}

void AppendRgb(int selector, int colour, std::string* out) {
  AppendNumber(selector, out);
  out->append(";2;");
  AppendNumber(kVgaRgb[colour][0], out);
  out->push_back(';');
  AppendNumber(kVgaRgb[colour][1], out);
  out->push_back(';');
  AppendNumber(kVgaRgb[colour][2], out);
}

}  // namespace

MonoCell ReadMonoAttribute(uint8_t attribute) {
  MonoCell cell;
  const int ink = attribute & 7;
  const int background = (attribute >> 4) & 7;
  if (ink == 0 && background == 0) {
    cell.hidden = true;
    return cell;
  }
  cell.bright = (attribute & 8) != 0;
  if (ink == 1 && background == 0) cell.underline = true;
  else if (GreyLevel(background) > GreyLevel(ink)) cell.reverse = true;
  return cell;
}

void AppendAttribute(uint8_t attribute, bool blink, std::string* out, Palette palette) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  const bool bit7 = (attribute & 0x80) != 0;
  if (palette == Palette::kMono) {
    AppendMonoAttribute(attribute, blink, out);
    return;
  }
  out->append("\x1b[0;");
  if (palette == Palette::kVga) {
    AppendRgb(38, foreground, out);
    out->push_back(';');
    AppendRgb(48, background | (bit7 && !blink ? 8 : 0), out);
  } else {
    AppendNumber((foreground & 8 ? 90 : 30) + kAnsiColour[foreground & 7], out);
    out->push_back(';');
    AppendNumber((bit7 && !blink ? 100 : 40) + kAnsiColour[background], out);
  }
  if (bit7 && blink) out->append(";5");
  out->push_back('m');
}

void RenderScreen(const uint8_t* page, bool blink, uint16_t cursor_position, uint16_t cursor_shape,
                  TerminalScreen* shown, std::string* out, const TerminalLook& look) {
  if (shown->blink != blink) shown->valid = false;
  const Glyph* glyphs = look.glyphs;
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
    if (shown->attribute != attribute) AppendAttribute(attribute, blink, out, look.palette);
    const Glyph& glyph = glyphs[character];
    if (shown->line_drawing != int(glyph.line_drawing)) {
      out->append(glyph.line_drawing ? look.enter_line_drawing : look.exit_line_drawing);
      shown->line_drawing = glyph.line_drawing;
    }
    out->append(glyph.bytes, glyph.length);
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
