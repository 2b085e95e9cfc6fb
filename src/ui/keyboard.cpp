// Keystrokes as KeyCodes: BIOS words translated, the waiting reader with
// Ins, the reader of waiting keys and the poll.
#include "ui/keyboard.h"

#include "platform/platform.h"
#include "ui/video.h"

namespace kelm::ui {


namespace {

// BIOS words with a KeyCode of their own, plain and with Shift held.
struct SpecialKey {
  uint16_t word, plain, shifted;
};
constexpr SpecialKey kSpecialKeys[] = {
    {0x011B, kKeyEsc, kKeyEsc},           {0x0E08, kKeyBackspace, kKeyBackspace},
    {0x0F09, kKeyTab, kKeyTab},           {0x1C0D, kKeyEnter, kKeyShiftEnter},
    {0x1C0A, kKeyCtrlEnter, kKeyCtrlEnter}, {0x4700, kKeyHome, 507},
    {0x4900, kKeyPgUp, 509},              {0x4F00, kKeyEnd, 501},
    {0x5100, kKeyPgDn, 503},              {0x5200, kKeyIns, 500},
    {0x5300, kKeyDel, kKeyShiftDel},      {0x532E, kKeyDel, kKeyShiftDel},
};

bool ScrollLockOn() {
  return (platform::Memory()[platform::kBdaKeyboardFlags] & platform::kKeyFlagScrollLock) != 0;
}

}  // namespace

void StartKeyboard() {
  uint8_t& flags = platform::Memory()[platform::kBdaKeyboardFlags];
  flags &= uint8_t(~platform::kKeyFlagScrollLock);
  InsertMode = (flags & platform::kKeyFlagInsert) ? 1 : 0;
}

uint16_t ShiftDown() { return platform::Memory()[platform::kBdaKeyboardFlags] & platform::kKeyFlagShift; }

uint16_t PeekBiosKey() {
  uint16_t word = 0;
  if (!platform::BiosPeekKey(&word)) return 0;
  return word == 0 ? uint16_t(kKeyCtrlBreakWaiting) : word;
}

uint16_t TranslateKey(uint16_t bios_word) {
  for (const SpecialKey& key : kSpecialKeys) {
    if (key.word == bios_word) return ShiftDown() ? uint16_t(key.shifted) : uint16_t(key.plain);
  }
  const uint8_t character = uint8_t(bios_word);
  if (character >= 0x01 && character <= 0x1F) return uint16_t(600 + character);
  if (character == 0) return uint16_t(256 + (bios_word >> 8));
  if (character >= '0' && character <= '9' && ShiftDown()) return uint16_t(500 + character - '0');
  return character;
}

uint16_t PollKey() {
  const uint16_t word = PeekBiosKey();
  return word ? TranslateKey(word) : 0;
}

namespace {

// ReadKey's loop; without `wait` it returns 0 at once when no key is
// waiting (0 is no KeyCode).
uint16_t TakeKey(bool wait) {
  for (;;) {
    uint16_t word = 0;
    if (!platform::BiosPeekKey(&word)) {
      if (!wait) return 0;
      if (ScrollLockOn()) {
        // A wait point, so that a loop on this reader lets keys arrive.
        platform::Idle();
        if (!platform::BiosPeekKey(&word)) return kKeyNone;
      }
    }
    const uint16_t key = TranslateKey(platform::BiosReadKey());
    if (key == kKeyIns) {
      ToggleInsert();
      continue;
    }
    return key;
  }
}

}  // namespace

uint16_t ReadKey() { return TakeKey(true); }
uint16_t ReadWaitingKey() { return TakeKey(false); }

void FlushTypeAhead() {
  uint16_t word = 0;
  while (platform::BiosPeekKey(&word)) platform::BiosReadKey();
}

void ToggleInsert() {
  InsertMode = InsertMode ? 0 : 1;
  if (GetCursorShape() != kHiddenCursor) SetEditCursor();
}

uint16_t PlainKeyWait() {
  for (;;) {
    const uint16_t key = ReadKey();
    if (key != kKeyNone) return key;
  }
}

}  // namespace kelm::ui
