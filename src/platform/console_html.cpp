// Pictures of the screen as HTML pages (--screenshot, --frames-html): the
// 80x25 cells in the VGA palette, the code page 437 characters as Unicode,
// blinking text and the cursor animated with CSS.
//
// A screen is one <pre class="kelm-screen"> of 25 rows (<span class="r">),
// each row a run of <span>s, one per stretch of cells with the same
// attribute. A run carries its attribute byte in data-a (two hexadecimal
// digits) and the classes that colour it: fN the foreground and gN the
// background (N 0-15), k for blinking text. The cursor's cell is a span of
// its own with the class "cursor" (plus "block" for the insert shape). The
// <pre> says whether attribute bit 7 blinks (data-blink 1) or gives bright
// backgrounds (0), and where the cursor is (data-cursor "ROW,COLUMN", or
// "none" while it is hidden).
//
// A monochrome screen (video mode 7) has no colours: its runs carry, in
// place of fN and gN, the monochrome adapter's reading of the attribute:
// mn normal, mb bright, mh hidden, mr reverse (mr mb bright reverse), plus
// mu for underlined text; its <pre> carries data-mono="1".
//
// The same picture as one SVG image (a --screenshot whose name ends in
// ".svg"), for documents that show images but not pages: a cell is 10 by 20
// units, each run a background <rect> and a <text> stretched to its cells.
#include <cstdio>

#include "platform/console_internal.h"

namespace kelm::platform {

namespace {

// The VGA text palette, as a VGA adapter's DAC shows the 16 colours.
constexpr const char* kVgaPalette[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
};

// The monochrome adapter's two intensities on its black.
constexpr const char* kMonoNormal = "#aaaaaa";
constexpr const char* kMonoBright = "#ffffff";
constexpr const char* kMonoBlack = "#000000";

// The colours a picture gives a cell of `attribute`, and whether it is underlined.
struct CellColours {
  const char* ink;
  const char* paper;
  bool underline = false;
};

CellColours ColoursOf(uint8_t attribute, const ScreenLook& look) {
  if (!look.monochrome)
    return {kVgaPalette[attribute & 0x0F], kVgaPalette[look.blink ? (attribute >> 4) & 0x07 : attribute >> 4]};
  const MonoCell cell = ReadMonoAttribute(attribute);
  const char* light = cell.bright ? kMonoBright : kMonoNormal;
  if (cell.hidden) return {kMonoBlack, kMonoBlack};
  if (cell.reverse) return {kMonoBlack, light};
  return {light, kMonoBlack, cell.underline};
}

constexpr uint32_t kBdaCursorShapeStart = 0x461;   // start scan line; bit 5 hides the cursor
constexpr uint8_t kModeSelectBlink = 0x20;

void AppendCell(uint8_t character, std::string* out) {
  switch (character) {
    case '<': *out += "&lt;"; return;
    case '>': *out += "&gt;"; return;
    case '&': *out += "&amp;"; return;
    default: AppendUtf8(kCp437ToUnicode[character], out);
  }
}

void OpenRun(uint8_t attribute, const ScreenLook& look, const char* extra, std::string* out) {
  const bool blinks = look.blink && (attribute & 0x80) != 0;
  char open[96];
  if (look.monochrome) {
    const MonoCell cell = ReadMonoAttribute(attribute);
    std::snprintf(open, sizeof open, "<span data-a=\"%02x\" class=\"%s%s%s%s%s\">", attribute,
                  cell.hidden ? "mh" : cell.reverse ? "mr" : "mn", cell.bright ? " mb" : "",
                  cell.underline ? " mu" : "", blinks ? " k" : "", extra);
  } else {
    const int foreground = attribute & 0x0F;
    const int background = look.blink ? (attribute >> 4) & 0x07 : attribute >> 4;
    std::snprintf(open, sizeof open, "<span data-a=\"%02x\" class=\"f%d g%d%s%s\">", attribute, foreground,
                  background, blinks ? " k" : "", extra);
  }
  *out += open;
}

}  // namespace

ScreenLook CurrentScreenLook() {
  ScreenLook look;
  look.blink = (Memory()[kBdaModeSelect] & kModeSelectBlink) != 0;
  const uint8_t start = Memory()[kBdaCursorShapeStart];
  look.cursor_visible = (start & 0x20) == 0;
  // The insert shape starts half-way down the cell; the overwrite shape is
  // an underline.
  look.cursor_block = (start & 0x1F) <= 4;
  const uint16_t position = GetCursorPosition();
  look.cursor_row = position >> 8;
  look.cursor_column = position & 0xFF;
  look.monochrome = Memory()[kBdaVideoMode] == 7;
  return look;
}

void AppendHtmlHead(const char* title, std::string* out) {
  *out += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
  *out += title;
  *out += "</title>\n<style>\n"
          ".kelm-screen{display:inline-block;margin:0;padding:4px;background:#000;"
          "font-family:\"DejaVu Sans Mono\",\"Liberation Mono\",monospace;font-size:17px;line-height:20px}\n"
          // Whole pixels for each row, and runs as tall as their row, so that
          // no seam shows between rows of block and box characters.
          ".kelm-screen .r{display:block;height:20px;white-space:pre}\n"
          ".kelm-screen .r span{display:inline-block;height:20px;vertical-align:top}\n"
          ".kelm-screen .k{animation:kelm-blink 0.94s step-end infinite}\n"
          ".kelm-screen .cursor{animation:kelm-cursor 0.47s step-end infinite;"
          "box-shadow:inset 0 -0.15em 0 0 currentColor}\n"
          ".kelm-screen .cursor.block{box-shadow:inset 0 -0.5em 0 0 currentColor}\n"
          "@keyframes kelm-blink{50%{color:transparent}}\n"
          "@keyframes kelm-cursor{50%{box-shadow:none}}\n";
  for (int n = 0; n < 16; ++n) {
    char rule[64];
    std::snprintf(rule, sizeof rule, ".f%d{color:%s}.g%d{background:%s}\n", n, kVgaPalette[n], n, kVgaPalette[n]);
    *out += rule;
  }
  // Monochrome screens; bright follows the others, so that it wins.
  char mono[256];
  std::snprintf(mono, sizeof mono,
                ".mn{color:%s;background:%s}.mh{color:%s;background:%s}.mr{color:%s;background:%s}\n"
                ".mb{color:%s}.mr.mb{color:%s;background:%s}.mu{text-decoration:underline}\n",
                kMonoNormal, kMonoBlack, kMonoBlack, kMonoBlack, kMonoBlack, kMonoNormal, kMonoBright, kMonoBlack,
                kMonoBright);
  *out += mono;
  *out += "</style></head><body style=\"background:#222\">\n";
}

void AppendHtmlScreen(const uint8_t* page, const ScreenLook& look, std::string* out) {
  char open[112];
  const char* mono = look.monochrome ? " data-mono=\"1\"" : "";
  if (look.cursor_visible)
    std::snprintf(open, sizeof open, "<pre class=\"kelm-screen\" data-blink=\"%d\"%s data-cursor=\"%d,%d\">",
                  look.blink ? 1 : 0, mono, look.cursor_row, look.cursor_column);
  else
    std::snprintf(open, sizeof open, "<pre class=\"kelm-screen\" data-blink=\"%d\"%s data-cursor=\"none\">",
                  look.blink ? 1 : 0, mono);
  *out += open;
  for (int row = 0; row < 25; ++row) {
    *out += "<span class=\"r\">";
    const uint8_t* cells = page + row * 160;
    for (int column = 0; column < 80;) {
      const uint8_t attribute = cells[column * 2 + 1];
      const bool cursor = look.cursor_visible && row == look.cursor_row && column == look.cursor_column;
      OpenRun(attribute, look, cursor ? (look.cursor_block ? " cursor block" : " cursor") : "", out);
      // A run ends where the attribute changes, and around the cursor.
      int end = column + 1;
      if (!cursor) {
        while (end < 80 && cells[end * 2 + 1] == attribute &&
               !(look.cursor_visible && row == look.cursor_row && end == look.cursor_column))
          ++end;
      }
      for (; column < end; ++column) AppendCell(cells[column * 2], out);
      *out += "</span>";
    }
    *out += "</span>";
  }
  *out += "</pre>\n";
}

void AppendHtmlTail(std::string* out) { *out += "</body></html>\n"; }

void AppendSvgScreen(const uint8_t* page, const ScreenLook& look, std::string* out) {
  constexpr int kCellWidth = 10, kCellHeight = 20;
  *out += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 800 500\" width=\"800\" height=\"500\">\n"
          "<style>text{font-family:\"DejaVu Sans Mono\",\"Liberation Mono\",monospace;font-size:16px;"
          "white-space:pre}.k{animation:kelm-blink 0.94s step-end infinite}"
          ".cursor{animation:kelm-blink 0.47s step-end infinite}"
          "@keyframes kelm-blink{50%{opacity:0}}</style>\n"
          "<rect width=\"800\" height=\"500\" fill=\"#000000\"/>\n";
  char element[192];
  for (int row = 0; row < 25; ++row) {
    const uint8_t* cells = page + row * 160;
    for (int column = 0; column < 80;) {
      const uint8_t attribute = cells[column * 2 + 1];
      int end = column + 1;
      while (end < 80 && cells[end * 2 + 1] == attribute) ++end;
      const CellColours colours = ColoursOf(attribute, look);
      std::snprintf(element, sizeof element,
                    "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>", column * kCellWidth,
                    row * kCellHeight, (end - column) * kCellWidth, kCellHeight, colours.paper);
      *out += element;
      bool blank = true;
      for (int c = column; c < end; ++c) blank = blank && (cells[c * 2] == ' ' || cells[c * 2] == 0);
      if (!blank) {
        std::snprintf(element, sizeof element,
                      "<text x=\"%d\" y=\"%d\" textLength=\"%d\" lengthAdjust=\"spacingAndGlyphs\" fill=\"%s\"%s%s>",
                      column * kCellWidth, row * kCellHeight + 15, (end - column) * kCellWidth, colours.ink,
                      colours.underline ? " text-decoration=\"underline\"" : "",
                      look.blink && (attribute & 0x80) ? " class=\"k\"" : "");
        *out += element;
        for (int c = column; c < end; ++c) AppendCell(cells[c * 2], out);
        *out += "</text>";
      }
      *out += "\n";
      column = end;
    }
  }
  if (look.cursor_visible && look.cursor_row < 25 && look.cursor_column < 80) {
    const uint8_t attribute = page[look.cursor_row * 160 + look.cursor_column * 2 + 1];
    const int height = look.cursor_block ? kCellHeight / 2 : 3;
    std::snprintf(element, sizeof element,
                  "<rect class=\"cursor\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n",
                  look.cursor_column * kCellWidth, (look.cursor_row + 1) * kCellHeight - height, kCellWidth, height,
                  ColoursOf(attribute, look).ink);
    *out += element;
  }
  *out += "</svg>\n";
}

}  // namespace kelm::platform
