// The True/False question of a rule without lines: the rule's text in a
// box over a shaded screen, True and False to choose from.
#include <cstring>

#include "ui/front_end.h"
#include "ui/keyboard.h"
#include "ui/screens.h"
#include "ui/video.h"

namespace kelm::ui {

uint16_t AskTrueFalse(const char* name) {
  // The box of a name of n characters starts at column 37 - (n & ~1) / 2:
  // 75 characters are the most that keep it on the screen.
  constexpr size_t kNameRoom = 75;
  char shown[kNameRoom + 1];
  const char* text = name != nullptr ? name : "";
  const size_t length = strnlen(text, kNameRoom);
  memcpy(shown, text, length);
  shown[length] = 0;
  const int width = int(length < 12 ? 12 : length) & ~1;

  SetDrawTarget(BackBuffer);
  DrawBox(0, 0, 79, 24, 0x07, BoxSets[8]);
  DrawBox(37 - width / 2, 8, width + 4, 5, 0x3F, BoxSets[4]);
  WriteChars(39 - int(length) / 2, 10, shown);
  DrawBox(33, 12, 12, 3, 0x3F, BoxSets[4]);
  CopyBuffer(ScreenBuffer, BackBuffer);
  SetDrawTarget(ScreenBuffer);
  PushCursorShape();
  SetCursorShape(kHiddenCursor);

  bool choice = true;
  for (bool done = false; !done;) {
    WriteText(36, 13, choice ? 0x1F : 0x3F, " True  ");
    WriteText(36, 14, choice ? 0x3F : 0x1F, " False ");
    switch (ScreenGetKey()) {
      case kKeyTab: case kKeyShiftTab: case kKeyUp: case kKeyDown:
      case kKeyLeft: case kKeyRight:
        choice = !choice;
        break;
      case 'T': case 't': case 'Y': case 'y':
        choice = true;
        done = true;
        break;
      case 'F': case 'f': case 'N': case 'n':
        choice = false;
        done = true;
        break;
      case kKeyEnter:
        done = true;
        break;
      default:
        break;
    }
  }
  PopCursorShape();
  return choice ? 1 : 0;
}

}  // namespace kelm::ui
