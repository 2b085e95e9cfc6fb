// The run-wide state of the screens and its reset. The field table
// (screen_def.cpp), the status lines (message_window.cpp), the draw target
// and the cursor-shape stack (video.cpp) are kept beside their code; the
// reset puts them back through it.
#include "ui/ui_state.h"

#include <cstring>

#include "ui/keyboard.h"
#include "ui/message_window.h"
#include "ui/screens.h"
#include "ui/video.h"

namespace kelm::ui {

uint16_t InsertMode = 0;
uint16_t CurrentKey = 0;
uint16_t LastKey = 0;
uint16_t InHelp = 0;
bool HelpEnabled = true;
bool EscapePromptEnabled = true;
char PrinterDevice[81] = "PRN";
char HelpScreenName[81] = "";
uint16_t EditCursor = 0;
uint16_t SavedCursor = 0;

void ResetUiState() {
  InsertMode = CurrentKey = LastKey = 0;
  InHelp = 0;
  HelpEnabled = EscapePromptEnabled = true;
  std::strcpy(PrinterDevice, "PRN");
  HelpScreenName[0] = 0;
  EditCursor = 0;
  SavedCursor = 0;
  ClearFields();
  FieldCount = 0;
  ResetStatusLines();
  ResetCursorShapes();
}

}  // namespace kelm::ui
