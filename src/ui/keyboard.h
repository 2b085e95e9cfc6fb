// The keyboard as KeyCodes, one 16-bit number for each keystroke. A key that
// types a printable character gives that character's code; a key that types
// none (arrows, function keys) gives 256 plus its scan code; the keypad
// keys with Shift held lie in 500-511, a control character n is 600 + n, and
// Ctrl with Enter is 700. The enumeration below names the ones the screens
// act on.
#ifndef KELM_UI_KEYBOARD_H_
#define KELM_UI_KEYBOARD_H_

#include <cstdint>

namespace kelm::ui {

enum KeyCodes : uint16_t {
  kKeyBackspace = 8, kKeyTab = 9, kKeyEnter = 13, kKeyEsc = 27,
  kKeyNone = 256,
  kKeyShiftTab = 271, kKeyAltD = 288, kKeyF1 = 315,
  kKeyHome = 327, kKeyUp = 328, kKeyPgUp = 329, kKeyLeft = 331, kKeyRight = 333,
  kKeyEnd = 335, kKeyDown = 336, kKeyPgDn = 337, kKeyIns = 338, kKeyDel = 339,
  kKeyCtrlLeft = 371, kKeyCtrlRight = 372, kKeyCtrlEnd = 373, kKeyCtrlHome = 375,
  kKeyShiftEnter = 510, kKeyShiftDel = 511,
  kKeyCtrlU = 621,
  kKeyCtrlEnter = 700,
  kKeyCtrlBreakWaiting = 701,
};

extern uint16_t InsertMode;
extern uint16_t CurrentKey;
extern uint16_t LastKey;

// The keyboard as the run starts: Insert as the BIOS has it, Scroll Lock off
// (it is a signal while keys are awaited).
void StartKeyboard();
uint16_t PeekBiosKey();
uint16_t TranslateKey(uint16_t bios_word);
uint16_t ShiftDown();
uint16_t PollKey();
// Waits for a key; Ins switches InsertMode and is not returned. With Scroll
// Lock on and no key it returns 256 after one wait point (platform::Idle),
// so that a loop on it lets keys arrive.
uint16_t ReadKey();
void FlushTypeAhead();
void ToggleInsert();
// As ReadKey for a key already waiting; 0 (no KeyCode) when none is.
uint16_t ReadWaitingKey();
// Waits for any key (Esc and F1 included) without acting on it, passing
// over the 256 of Scroll Lock; the message window's wait.
uint16_t PlainKeyWait();

}  // namespace kelm::ui

#endif  // KELM_UI_KEYBOARD_H_
