// The screens' key reader: the keyboard's keys with Esc and F1 answered by
// the ESC prompt and the help screen.
#include "core/core.h"
#include "ui/keyboard.h"
#include "ui/message_window.h"
#include "ui/screens.h"

namespace kelm::ui {

uint16_t ScreenGetKey(KeyWait wait) {
  for (;;) {
    const uint16_t key = wait == KeyWait::kWait ? ReadKey() : ReadWaitingKey();
    if (key == 0) return 0;   // drained
    CurrentKey = key;
    switch (key) {
      case kKeyEsc:
        if (InHelp) return 0;
        AskEscape();
        continue;
      case kKeyNone:
        continue;
      case kKeyAltD:
        if (EscapePromptEnabled) continue;
        break;
      case kKeyF1:
        if (InHelp) return 0;
        if (HelpEnabled) ShowHelp();
        continue;
      default:
        break;
    }
    LastKey = key;
    return key;
  }
}

}  // namespace kelm::ui
