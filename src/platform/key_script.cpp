// Key scripts of headless runs: UTF-8 text in which every character is one
// keystroke and a name in angle brackets one special key.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "convert/ascii.h"
#include "platform/console_internal.h"

namespace kelm::platform {

namespace {

struct KeyName {
  const char* name;
  PcKey key;
};
constexpr KeyName kKeyNames[] = {
    {"enter", PcKey::kEnter}, {"esc", PcKey::kEsc},     {"tab", PcKey::kTab},
    {"bs", PcKey::kBackspace}, {"del", PcKey::kDelete}, {"ins", PcKey::kInsert},
    {"home", PcKey::kHome},   {"end", PcKey::kEnd},     {"pgup", PcKey::kPageUp},
    {"pgdn", PcKey::kPageDown}, {"up", PcKey::kUp},     {"down", PcKey::kDown},
    {"left", PcKey::kLeft},   {"right", PcKey::kRight}, {"space", PcKey::kSpace},
    {"f1", PcKey::kF1},   {"f2", PcKey::kF2},   {"f3", PcKey::kF3},   {"f4", PcKey::kF4},
    {"f5", PcKey::kF5},   {"f6", PcKey::kF6},   {"f7", PcKey::kF7},   {"f8", PcKey::kF8},
    {"f9", PcKey::kF9},   {"f10", PcKey::kF10}, {"f11", PcKey::kF11}, {"f12", PcKey::kF12},
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A name between the brackets, already in lower case. Modifier prefixes
// "c-", "s-" and "a-" combine with the special keys and with letters (and,
// for Alt, digits), so "<C-A>", "<S-F1>" and "<A-F4>" are all keys.
bool ParseKeyName(const std::string& name, ScriptEntry* entry) {
  if (name == "scrolllock") {
    entry->toggles_scroll_lock = true;
    return true;
  }
  if (name == "c-break") {
    entry->key = KeyStroke{0x0000, 0};
    return true;
  }
  if (name == "lt") return CharKeyStroke('<', 0, &entry->key);
  if (name.size() >= 3 && name.size() <= 6 && name[0] == '0' && name[1] == 'x') {
    uint32_t word = 0;
    for (size_t i = 2; i < name.size(); ++i) {
      const int digit = HexDigit(name[i]);
      if (digit < 0) return false;
      word = word * 16 + uint32_t(digit);
    }
    entry->key = KeyStroke{uint16_t(word), 0};
    return true;
  }
  uint8_t modifiers = 0;
  size_t at = 0;
  while (name.size() - at > 2 && name[at + 1] == '-') {
    const char prefix = name[at];
    const uint8_t bit = prefix == 'c' ? kModCtrl : prefix == 's' ? kModShift : prefix == 'a' ? kModAlt : 0;
    if (bit == 0 || (modifiers & bit)) return false;
    modifiers |= bit;
    at += 2;
  }
  const std::string base = name.substr(at);
  for (const KeyName& known : kKeyNames) {
    if (base == known.name) {
      entry->key = PcKeyStroke(known.key, modifiers);
      return true;
    }
  }
  // A single character: only with Ctrl or Alt, which the PC gives words for.
  if (base.size() == 1 && (modifiers & (kModCtrl | kModAlt))) {
    const char c = base[0];
    const bool letter = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    if (letter || (digit && (modifiers & kModAlt))) return CharKeyStroke(uint8_t(c), modifiers, &entry->key);
  }
  return false;
}

// Decodes one UTF-8 character at text[*at]; false for a malformed sequence.
bool NextCodePoint(const std::string& text, size_t* at, uint32_t* code_point) {
  const uint8_t lead = uint8_t(text[*at]);
  int extra = 0;
  uint32_t value = 0;
  if (lead < 0x80) {
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07;
  } else {
    return false;
  }
  if (extra > 0 && *at + size_t(extra) >= text.size()) return false;
  for (int i = 1; i <= extra; ++i) {
    const uint8_t next = uint8_t(text[*at + i]);
    if ((next & 0xC0) != 0x80) return false;
    value = value << 6 | (next & 0x3F);
  }
  static constexpr uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *at += size_t(extra) + 1;
  *code_point = value;
  return true;
}

// A control character typed into the script stands for its key: Tab, Esc,
// Backspace, or Ctrl with a letter.
bool ControlKey(uint32_t c, KeyStroke* out) {
  switch (c) {
    case 0x09: *out = PcKeyStroke(PcKey::kTab, 0); return true;
    case 0x1B: *out = PcKeyStroke(PcKey::kEsc, 0); return true;
    case 0x08: *out = PcKeyStroke(PcKey::kBackspace, 0); return true;
    default: break;
  }
  if (c >= 0x01 && c <= 0x1A) return CharKeyStroke(uint8_t('a' + c - 1), kModCtrl, out);
  return false;
}

}  // namespace

bool ParseKeyScript(const std::string& text, std::vector<ScriptEntry>* entries, std::string* error) {
  entries->clear();
  int line = 1;
  char reason[160];
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '\n' || c == '\r') {
      if (c == '\n') ++line;
      ++at;
      continue;
    }
    ScriptEntry entry;
    if (c == '<') {
      // Only the name's own bytes are searched for a line end, so that a long
      // line of keys is read in linear time.
      const size_t close = text.find('>', at + 1);
      if (close == std::string::npos ||
          std::memchr(text.data() + at + 1, '\n', close - at - 1) != nullptr) {
        std::snprintf(reason, sizeof reason, "line %d: \"<\" without \">\" (write <lt> for the character)", line);
        *error = reason;
        return false;
      }
      std::string name = text.substr(at + 1, close - at - 1);
      for (char& ch : name) ch = convert::LowerAscii(ch);
      if (!ParseKeyName(name, &entry)) {
        *error = "line " + std::to_string(line) + ": unknown key name <" + text.substr(at + 1, close - at - 1) + ">";
        return false;
      }
      at = close + 1;
    } else {
      uint32_t code_point = 0;
      if (!NextCodePoint(text, &at, &code_point)) {
        std::snprintf(reason, sizeof reason, "line %d: text that is not UTF-8", line);
        *error = reason;
        return false;
      }
      const int cp437 = code_point < 0x20 ? -1 : UnicodeToCp437(code_point);
      const bool ok = code_point < 0x20 ? ControlKey(code_point, &entry.key)
                                        : cp437 >= 0 && CharKeyStroke(uint8_t(cp437), 0, &entry.key);
      if (!ok) {
        std::snprintf(reason, sizeof reason, "line %d: character U+%04X has no code page 437 form", line,
                      unsigned(code_point));
        *error = reason;
        return false;
      }
    }
    entries->push_back(entry);
  }
  return true;
}

bool LoadKeyScript(const std::string& path, std::vector<ScriptEntry>* entries, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot read the key script " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  const bool read_failed = std::ferror(file) != 0;
  std::fclose(file);
  if (read_failed) {
    *error = "cannot read the key script " + path;
    return false;
  }
  std::string reason;
  if (!ParseKeyScript(text, entries, &reason)) {
    *error = "key script " + path + ", " + reason;
    return false;
  }
  return true;
}

}  // namespace kelm::platform
