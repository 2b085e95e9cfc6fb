// The terminal back end's tested halves: the renderer (text page to ANSI
// output) and the key decoder (terminal bytes to BIOS keyboard words).
#ifndef KELM_PLATFORM_TERMINAL_INTERNAL_H_
#define KELM_PLATFORM_TERMINAL_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/console_internal.h"

namespace kelm::platform {

// ---- Renderer --------------------------------------------------------------------
// How attributes become SGR: the terminal's own 16 colours, the exact VGA
// colours as 24-bit SGR, or a monochrome adapter's intensity, underline and
// reverse.
enum class Palette : uint8_t { kAnsi, kVga, kMono };
// How code page 437 characters are drawn: as Unicode in UTF-8, with the
// VT100 line-drawing set for lines and blocks and ASCII for the rest, or in
// plain ASCII.
enum class Charset : uint8_t { kUtf8, kVt100, kAscii };

struct Glyph {
  char bytes[4];
  uint8_t length;
  bool line_drawing;   // drawn in the terminal's line-drawing set
};
struct TerminalLook {
  Palette palette = Palette::kAnsi;
  Charset charset = Charset::kUtf8;
  Glyph glyphs[256];
  // Switches in and out of the line-drawing set (kVt100).
  std::string enter_line_drawing, exit_line_drawing;
};
// A look; for kVt100 the terminal's line-drawing characters (terminfo's
// acsc pairs, null: the VT100's own) and its switches (smacs, rmacs).
void BuildTerminalLook(Palette palette, Charset charset, const char* acsc, const char* enter, const char* exit,
                       TerminalLook* look);
// The 16 terminal colours and UTF-8.
const TerminalLook& DefaultTerminalLook();

// What the terminal shows, as far as the renderer knows.
struct TerminalScreen {
  uint8_t cells[4000];
  bool valid = false;        // false: every cell is painted next time
  bool blink = true;         // what attribute bit 7 meant when painted
  int attribute = -1;        // attribute of the SGR in effect; -1 unknown
  int row = -1, column = -1; // the terminal's cursor; -1 unknown
  int cursor_style = -1;     // DECSCUSR in effect; -1 unknown
  int cursor_visible = -1;   // -1 unknown
  int line_drawing = -1;     // the line-drawing set is in use; -1 unknown
};

// Appends what brings the terminal from `shown` to the page: the cells that
// differ (all of them when `shown` is not valid or the blink mode changed),
// then the cursor. Updates `shown`.
void RenderScreen(const uint8_t* page, bool blink, uint16_t cursor_position, uint16_t cursor_shape,
                  TerminalScreen* shown, std::string* out, const TerminalLook& look = DefaultTerminalLook());
// The SGR sequence for a PC attribute: bit 7 blinks or selects bright
// backgrounds as `blink` says.
void AppendAttribute(uint8_t attribute, bool blink, std::string* out, Palette palette = Palette::kAnsi);

// Sent when the terminal is taken and when it is given back.
extern const char kTerminalStart[];
extern const char kTerminalFinish[];

// ---- Terminal capabilities ------------------------------------------------------------
struct TerminalCaps {
  bool utf8_locale = false;   // the locale's character set is UTF-8
  bool known = false;         // terminfo has an entry for the terminal type
  bool addressable = true;    // the cursor can be placed (cup)
  int colours = 16;           // colours, -1 none
  // The line-drawing set: acsc pairs, smacs, rmacs, enacs (empty: none).
  std::string line_characters, enter_line_drawing, exit_line_drawing, enable_line_drawing;
};
// What terminal type `term` can show, and the locale's character set.
void ReadTerminalCaps(const char* term, TerminalCaps* caps);

// ---- Key decoder -------------------------------------------------------------------
struct KeyDecoder;
// A decoder for the terminal type `term` (its terminfo keys, then the
// xterm, modifyOtherKeys and kitty forms).
KeyDecoder* CreateKeyDecoder(const char* term);
void DestroyKeyDecoder(KeyDecoder* decoder);
void FeedKeyBytes(KeyDecoder* decoder, const char* bytes, size_t length);
enum class KeyDecodeResult { kKey, kNone, kIncomplete };
// Takes the next keystroke from the bytes fed so far; keys without a PC
// keystroke are skipped. kIncomplete: the bytes could still become a longer
// sequence (ESC alone); call again with `force` after KeyDecoderWaitMs.
// *pasted tells whether the key came inside a bracketed paste (a line end
// there is Enter).
KeyDecodeResult NextKeyStroke(KeyDecoder* decoder, bool force, KeyStroke* key, bool* pasted = nullptr);
int KeyDecoderWaitMs(KeyDecoder* decoder);
// Bytes the decoder can still take.
size_t KeyDecoderRoom(KeyDecoder* decoder);

}  // namespace kelm::platform

#endif  // KELM_PLATFORM_TERMINAL_INTERNAL_H_
