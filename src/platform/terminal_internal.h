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
// What the terminal shows, as far as the renderer knows.
struct TerminalScreen {
  uint8_t cells[4000];
  bool valid = false;        // false: every cell is painted next time
  bool blink = true;         // what attribute bit 7 meant when painted
  int attribute = -1;        // attribute of the SGR in effect; -1 unknown
  int row = -1, column = -1; // the terminal's cursor; -1 unknown
  int cursor_style = -1;     // DECSCUSR in effect; -1 unknown
  int cursor_visible = -1;   // -1 unknown
};

// Appends what brings the terminal from `shown` to the page: the cells that
// differ (all of them when `shown` is not valid or the blink mode changed),
// then the cursor. Updates `shown`.
void RenderScreen(const uint8_t* page, bool blink, uint16_t cursor_position, uint16_t cursor_shape,
                  TerminalScreen* shown, std::string* out);
// The SGR sequence for a PC attribute: bit 7 blinks or selects bright
// backgrounds as `blink` says.
void AppendAttribute(uint8_t attribute, bool blink, std::string* out);

// Sent when the terminal is taken and when it is given back.
extern const char kTerminalStart[];
extern const char kTerminalFinish[];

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
