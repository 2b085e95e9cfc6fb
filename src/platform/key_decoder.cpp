// Terminal keys decoded by libtermkey (the only file that knows it) and
// mapped to the words a PC keyboard puts in the BIOS buffer.
#include <termkey.h>

#include "platform/terminal_internal.h"

namespace kelm::platform {

struct KeyDecoder {
  TermKey* termkey;
  bool in_paste = false;   // between the bracketed paste's CSI 200~ and CSI 201~
};

namespace {

// What a decoded key is on the PC: a key of its own, a character, or none.
struct PcMapping {
  enum Kind : uint8_t { kNone, kKey, kChar, kKeypad, kBreak } kind;
  PcKey key;
  uint8_t character;   // kChar, kKeypad: the character; kKeypad: scan code below
  uint8_t scan;
};

constexpr PcMapping None() { return {PcMapping::kNone, PcKey::kEsc, 0, 0}; }
constexpr PcMapping Key(PcKey key) { return {PcMapping::kKey, key, 0, 0}; }
constexpr PcMapping Keypad(char character, uint8_t scan) { return {PcMapping::kKeypad, PcKey::kEsc, uint8_t(character), scan}; }

PcMapping MapSymbol(TermKeySym symbol) {
  switch (symbol) {
    case TERMKEY_SYM_BACKSPACE: case TERMKEY_SYM_DEL: return Key(PcKey::kBackspace);
    case TERMKEY_SYM_TAB: return Key(PcKey::kTab);
    case TERMKEY_SYM_ENTER: case TERMKEY_SYM_KPENTER: return Key(PcKey::kEnter);
    case TERMKEY_SYM_ESCAPE: return Key(PcKey::kEsc);
    case TERMKEY_SYM_SPACE: return Key(PcKey::kSpace);
    case TERMKEY_SYM_UP: return Key(PcKey::kUp);
    case TERMKEY_SYM_DOWN: return Key(PcKey::kDown);
    case TERMKEY_SYM_LEFT: return Key(PcKey::kLeft);
    case TERMKEY_SYM_RIGHT: return Key(PcKey::kRight);
    case TERMKEY_SYM_INSERT: return Key(PcKey::kInsert);
    case TERMKEY_SYM_DELETE: return Key(PcKey::kDelete);
    case TERMKEY_SYM_PAGEUP: return Key(PcKey::kPageUp);
    case TERMKEY_SYM_PAGEDOWN: return Key(PcKey::kPageDown);
    case TERMKEY_SYM_HOME: case TERMKEY_SYM_FIND: return Key(PcKey::kHome);
    case TERMKEY_SYM_END: case TERMKEY_SYM_SELECT: return Key(PcKey::kEnd);
    case TERMKEY_SYM_BEGIN: return Keypad('5', 0x4C);
    case TERMKEY_SYM_KP0: return Keypad('0', 0x52);
    case TERMKEY_SYM_KP1: return Keypad('1', 0x4F);
    case TERMKEY_SYM_KP2: return Keypad('2', 0x50);
    case TERMKEY_SYM_KP3: return Keypad('3', 0x51);
    case TERMKEY_SYM_KP4: return Keypad('4', 0x4B);
    case TERMKEY_SYM_KP5: return Keypad('5', 0x4C);
    case TERMKEY_SYM_KP6: return Keypad('6', 0x4D);
    case TERMKEY_SYM_KP7: return Keypad('7', 0x47);
    case TERMKEY_SYM_KP8: return Keypad('8', 0x48);
    case TERMKEY_SYM_KP9: return Keypad('9', 0x49);
    case TERMKEY_SYM_KPPERIOD: case TERMKEY_SYM_KPCOMMA: return Keypad('.', 0x53);
    case TERMKEY_SYM_KPPLUS: return Keypad('+', 0x4E);
    case TERMKEY_SYM_KPMINUS: return Keypad('-', 0x4A);
    case TERMKEY_SYM_KPMULT: return Keypad('*', 0x37);
    case TERMKEY_SYM_KPDIV: return Keypad('/', 0x35);
    default: return None();
  }
}

// The kitty protocol's code points for keys without text (keypad, Pause).
PcMapping MapKittyKey(long code_point) {
  switch (code_point) {
    case 57399: return MapSymbol(TERMKEY_SYM_KP0);
    case 57400: return MapSymbol(TERMKEY_SYM_KP1);
    case 57401: return MapSymbol(TERMKEY_SYM_KP2);
    case 57402: return MapSymbol(TERMKEY_SYM_KP3);
    case 57403: return MapSymbol(TERMKEY_SYM_KP4);
    case 57404: return MapSymbol(TERMKEY_SYM_KP5);
    case 57405: return MapSymbol(TERMKEY_SYM_KP6);
    case 57406: return MapSymbol(TERMKEY_SYM_KP7);
    case 57407: return MapSymbol(TERMKEY_SYM_KP8);
    case 57408: return MapSymbol(TERMKEY_SYM_KP9);
    case 57409: return MapSymbol(TERMKEY_SYM_KPPERIOD);
    case 57410: return MapSymbol(TERMKEY_SYM_KPDIV);
    case 57411: return MapSymbol(TERMKEY_SYM_KPMULT);
    case 57412: return MapSymbol(TERMKEY_SYM_KPMINUS);
    case 57413: return MapSymbol(TERMKEY_SYM_KPPLUS);
    case 57414: return MapSymbol(TERMKEY_SYM_KPENTER);
    case 57417: return Key(PcKey::kLeft);
    case 57418: return Key(PcKey::kRight);
    case 57419: return Key(PcKey::kUp);
    case 57420: return Key(PcKey::kDown);
    case 57421: return Key(PcKey::kPageUp);
    case 57422: return Key(PcKey::kPageDown);
    case 57423: return Key(PcKey::kHome);
    case 57424: return Key(PcKey::kEnd);
    case 57425: return Key(PcKey::kInsert);
    case 57426: return Key(PcKey::kDelete);
    case 57427: return MapSymbol(TERMKEY_SYM_BEGIN);
    case 57362: return {PcMapping::kBreak, PcKey::kEsc, 0, 0};   // Pause: Ctrl-Pause is Break
    default: return None();
  }
}

PcMapping MapKey(const TermKeyKey& key) {
  switch (key.type) {
    case TERMKEY_TYPE_KEYSYM:
      return MapSymbol(key.code.sym);
    case TERMKEY_TYPE_FUNCTION:
      return None();   // handled with its modifiers by the caller
    case TERMKEY_TYPE_UNICODE: {
      const long code_point = key.code.codepoint;
      if (code_point >= 57344 && code_point < 63744) return MapKittyKey(code_point);
      const int character = code_point < 0 ? -1 : UnicodeToCp437(uint32_t(code_point));
      if (character < 0) return None();
      return {PcMapping::kChar, PcKey::kEsc, uint8_t(character), 0};
    }
    default:
      return None();   // mouse, position and mode reports, unknown CSI
  }
}

bool ToKeyStroke(const TermKeyKey& key, KeyStroke* out) {
  // libtermkey's modifier bits are the protocols' own: Shift 1, Alt 2, Ctrl 4.
  const uint8_t modifiers = uint8_t(key.modifiers & (kModShift | kModAlt | kModCtrl));
  if (key.type == TERMKEY_TYPE_FUNCTION) {
    // Terminfo names F13-F24 for Shift, F25-F36 for Ctrl, F49-F60 for Alt.
    if (key.code.number < 1 || key.code.number > 60) return false;
    static constexpr uint8_t kGroupModifiers[5] = {0, kModShift, kModCtrl, kModCtrl | kModShift, kModAlt};
    const int group = (key.code.number - 1) / 12;
    *out = PcKeyStroke(PcKey(int(PcKey::kF1) + (key.code.number - 1) % 12), modifiers | kGroupModifiers[group]);
    return true;
  }
  // Terminfo of the Linux console names Ctrl-Z the suspend key: it is Ctrl-Z.
  if (key.type == TERMKEY_TYPE_KEYSYM && key.code.sym == TERMKEY_SYM_SUSPEND)
    return CharKeyStroke('z', modifiers | kModCtrl, out);
  const PcMapping mapping = MapKey(key);
  switch (mapping.kind) {
    case PcMapping::kKey:
      *out = PcKeyStroke(mapping.key, modifiers);
      return true;
    case PcMapping::kKeypad:
      out->word = uint16_t(mapping.scan << 8 | mapping.character);
      out->shift = (modifiers & kModShift) ? 0x02 : 0;
      return true;
    case PcMapping::kBreak:
      if (!(modifiers & kModCtrl)) return false;
      *out = KeyStroke{0x0000, 0};
      return true;
    case PcMapping::kChar:
      // Legacy terminals send LF for Ctrl-Enter (it is also Ctrl-J) and BS
      // for Backspace (also Ctrl-H).
      if (modifiers == kModCtrl && mapping.character == 'j') {
        *out = PcKeyStroke(PcKey::kEnter, kModCtrl);
        return true;
      }
      if (modifiers == kModCtrl && mapping.character == 'h') {
        *out = PcKeyStroke(PcKey::kBackspace, 0);
        return true;
      }
      return CharKeyStroke(mapping.character, modifiers, out);
    case PcMapping::kNone:
      return false;
  }
  return false;
}

}  // namespace

KeyDecoder* CreateKeyDecoder(const char* term) {
  TermKey* termkey = termkey_new_abstract(term && *term ? term : "xterm", TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_CTRLC);
  if (!termkey) return nullptr;
  termkey_set_waittime(termkey, 50);
  return new KeyDecoder{termkey, false};
}

void DestroyKeyDecoder(KeyDecoder* decoder) {
  if (!decoder) return;
  termkey_destroy(decoder->termkey);
  delete decoder;
}

void FeedKeyBytes(KeyDecoder* decoder, const char* bytes, size_t length) {
  while (length > 0) {
    const size_t taken = termkey_push_bytes(decoder->termkey, bytes, length);
    if (taken == 0 || taken == size_t(-1)) return;   // its buffer is full: the rest is dropped
    bytes += taken;
    length -= taken;
  }
}

namespace {

// CSI 200~ and CSI 201~ open and close a bracketed paste.
bool IsPasteMark(TermKey* termkey, const TermKeyKey& key, bool* opens) {
  if (key.type != TERMKEY_TYPE_UNKNOWN_CSI) return false;
  long args[4];
  size_t count = 4;
  unsigned long command = 0;
  if (termkey_interpret_csi(termkey, &key, args, &count, &command) != TERMKEY_RES_KEY) return false;
  if (command != '~' || count != 1 || (args[0] != 200 && args[0] != 201)) return false;
  *opens = args[0] == 200;
  return true;
}

}  // namespace

KeyDecodeResult NextKeyStroke(KeyDecoder* decoder, bool force, KeyStroke* out, bool* pasted) {
  for (;;) {
    TermKeyKey key{};
    const TermKeyResult result =
        force ? termkey_getkey_force(decoder->termkey, &key) : termkey_getkey(decoder->termkey, &key);
    if (result == TERMKEY_RES_AGAIN) return KeyDecodeResult::kIncomplete;
    if (result != TERMKEY_RES_KEY) return KeyDecodeResult::kNone;
    bool opens = false;
    if (IsPasteMark(decoder->termkey, key, &opens)) {
      decoder->in_paste = opens;
      continue;
    }
    if (!ToKeyStroke(key, out)) continue;
    if (pasted) *pasted = decoder->in_paste;
    // A line end in pasted text is Enter, whichever one the terminal sends.
    if (decoder->in_paste && out->word == 0x1C0A) *out = PcKeyStroke(PcKey::kEnter, 0);
    return KeyDecodeResult::kKey;
  }
}

int KeyDecoderWaitMs(KeyDecoder* decoder) { return termkey_get_waittime(decoder->termkey); }

size_t KeyDecoderRoom(KeyDecoder* decoder) { return termkey_get_buffer_remaining(decoder->termkey); }

}  // namespace kelm::platform
