// The message window of the screens: the message row shown until a key,
// the stack of status lines on the bottom row, the ESC prompt, and the
// engine's lock waits shown on the status line.
#ifndef KELM_UI_MESSAGE_WINDOW_H_
#define KELM_UI_MESSAGE_WINDOW_H_

#include <cstdint>

namespace kelm::ui {

// Draws `text` (at most 80 characters) centred on the bottom row of the
// screen in `attribute`, waits for any key and puts the row back; false,
// with nothing drawn, before the screen is set up. The front end's message
// row: everything else shows messages through core::ShowMessageBar.
bool ShowMessageRow(const char* text, uint8_t attribute);
// A notice on the bottom row of the draw target (yellow on blue), with dots
// after it when `dots`, until its pop puts the row back; five are kept, a
// sixth push and a pop of none do nothing. Without a screen, or when its row
// cannot be saved, the notice is a line of standard error and pops nothing.
void PushStatusLine(const char* text, bool dots);
void PopStatusLine();
// Forgets every status line, restoring no row.
void ResetStatusLines();
// The ESCAPE switch: while it is on, Esc at the screens asks the ESC prompt.
extern bool EscapePromptEnabled;
// The ESC prompt while the ESCAPE switch is on: Esc ends the run with
// status 0, any other key goes on.
void AskEscape();
// Lock waits of the engine show on the status line and end at Esc.
void InstallLockWaitNotice();
// Message 182, with Enter as the last key.
void ReportNoMemory();

}  // namespace kelm::ui

#endif  // KELM_UI_MESSAGE_WINDOW_H_
