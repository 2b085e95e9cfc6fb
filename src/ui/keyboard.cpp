// Keystrokes for the run-time (neutral definitions for now).
#include "ui/keyboard.h"

namespace kelm::ui {

uint16_t InsertMode = 0;
uint16_t CurrentKey = 0;
uint16_t LastKey = 0;
uint16_t InHelp = 0;
bool HelpEnabled = true;

uint16_t PeekBiosKey() { return 0; }
uint16_t TranslateKey(uint16_t word) { return word; }
uint16_t ShiftDown() { return 0; }
uint16_t PollKey() { return kKeyNone; }
uint16_t ReadKey() { return kKeyEsc; }
void FlushTypeAhead() {}
void ToggleInsert() {}
uint16_t ScreenGetKey() { return kKeyEsc; }
uint16_t PlainKeyWait() { return kKeyEsc; }

}  // namespace kelm::ui
