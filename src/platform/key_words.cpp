// The words a US PC keyboard puts in the BIOS buffer under Shift, Ctrl and
// Alt; key scripts and the terminal's key decoder both use them.
#include "convert/ascii.h"
#include "platform/console_internal.h"

namespace kelm::platform {

namespace {

constexpr uint8_t kLeftShift = 0x02;

// Per key: the word plain, with Shift, with Ctrl, with Alt.
struct PcKeyWords {
  uint16_t plain, shift, ctrl, alt;
};
constexpr PcKeyWords kPcKeyWords[int(PcKey::kCount)] = {
    {0x011B, 0x011B, 0x011B, 0x0100},  // Esc
    {0x0E08, 0x0E08, 0x0E7F, 0x0E00},  // Backspace
    {0x0F09, 0x0F00, 0x9400, 0xA500},  // Tab
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},  // Enter
    {0x3920, 0x3920, 0x3920, 0x3920},  // Space
    {0x5200, 0x5200, 0x9200, 0xA200},  // Insert
    {0x5300, 0x5300, 0x9300, 0xA300},  // Delete
    {0x4700, 0x4700, 0x7700, 0x9700},  // Home
    {0x4F00, 0x4F00, 0x7500, 0x9F00},  // End
    {0x4900, 0x4900, 0x8400, 0x9900},  // PgUp
    {0x5100, 0x5100, 0x7600, 0xA100},  // PgDn
    {0x4800, 0x4800, 0x8D00, 0x9800},  // Up
    {0x5000, 0x5000, 0x9100, 0xA000},  // Down
    {0x4B00, 0x4B00, 0x7300, 0x9B00},  // Left
    {0x4D00, 0x4D00, 0x7400, 0x9D00},  // Right
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},
    {0x3D00, 0x5600, 0x6000, 0x6A00},
    {0x3E00, 0x5700, 0x6100, 0x6B00},
    {0x3F00, 0x5800, 0x6200, 0x6C00},
    {0x4000, 0x5900, 0x6300, 0x6D00},
    {0x4100, 0x5A00, 0x6400, 0x6E00},
    {0x4200, 0x5B00, 0x6500, 0x6F00},
    {0x4300, 0x5C00, 0x6600, 0x7000},
    {0x4400, 0x5D00, 0x6700, 0x7100},  // F10
    {0x8500, 0x8700, 0x8900, 0x8B00},  // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
};

// Scan code of each printable ASCII character on a US keyboard, and whether
// it needs Shift; 0 where there is none.
struct CharKey {
  uint8_t scan;
  bool shifted;
};
constexpr CharKey MakeCharKey(char c) {
  constexpr const char* kRows[2] = {
      // Unshifted and shifted characters, in scan code order from 02h.
      "1234567890-=\0\0qwertyuiop[]\0\0asdfghjkl;'`\0\\zxcvbnm,./",
      "!@#$%^&*()_+\0\0QWERTYUIOP{}\0\0ASDFGHJKL:\"~\0|ZXCVBNM<>?",
  };
  if (c == ' ') return {0x39, false};
  for (int shifted = 0; shifted < 2; ++shifted) {
    for (int i = 0; i < 52; ++i) {
      if (kRows[shifted][i] == c) return {uint8_t(0x02 + i), shifted == 1};
    }
  }
  return {0, false};
}
struct CharKeyTable {
  CharKey keys[128];
  constexpr CharKeyTable() : keys{} {
    for (int c = 0x20; c < 0x7F; ++c) keys[c] = MakeCharKey(char(c));
  }
};
constexpr CharKeyTable kCharKeys;

}  // namespace

KeyStroke PcKeyStroke(PcKey key, uint8_t modifiers) {
  const PcKeyWords& words = kPcKeyWords[int(key)];
  KeyStroke stroke;
  stroke.shift = (modifiers & kModShift) ? kLeftShift : 0;
  if (modifiers & kModAlt) {
    stroke.word = words.alt;
  } else if (modifiers & kModCtrl) {
    stroke.word = words.ctrl;
  } else if (modifiers & kModShift) {
    stroke.word = words.shift;
  } else {
    stroke.word = words.plain;
  }
  return stroke;
}

bool CharKeyStroke(uint8_t character, uint8_t modifiers, KeyStroke* out) {
  if (character == ' ') {
    *out = PcKeyStroke(PcKey::kSpace, modifiers);   // the same word under every modifier
    return true;
  }
  const bool ascii = character > 0x20 && character < 0x7F;
  const CharKey key = ascii ? kCharKeys.keys[character] : CharKey{};
  out->shift = ((modifiers & kModShift) || key.shifted) ? kLeftShift : 0;
  if (modifiers & kModAlt) {
    if (key.scan == 0) return false;
    // The top row gives scan codes 78h-83h with Alt; the rest keep theirs.
    out->word = uint16_t((key.scan <= 0x0D ? key.scan + 0x76 : key.scan) << 8);
    return true;
  }
  if (modifiers & kModCtrl) {
    const char upper = char(convert::UpperAscii(character));
    if (upper >= 'A' && upper <= 'Z') {
      out->word = uint16_t(kCharKeys.keys[uint8_t(upper)].scan << 8 | (upper - 0x40));
      return true;
    }
    switch (upper) {
      case '[': case '{': out->word = 0x1A1B; return true;
      case ']': case '}': out->word = 0x1B1D; return true;
      case '\\': case '|': out->word = 0x2B1C; return true;
      case '2': case '@': out->word = 0x0300; return true;
      case '6': case '^': out->word = 0x071E; return true;
      case '-': case '_': out->word = 0x0C1F; return true;
      default: return false;
    }
  }
  if (ascii) {
    out->word = uint16_t(key.scan << 8 | character);
    return true;
  }
  if (character == 0) return false;
  // Characters outside ASCII come from Alt and the keypad: no scan code.
  out->word = character;
  return true;
}

}  // namespace kelm::platform
