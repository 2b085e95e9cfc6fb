// The run-wide state of the screens, in one place with its one reset.
#ifndef KELM_UI_UI_STATE_H_
#define KELM_UI_UI_STATE_H_

namespace kelm::ui {

// Puts the screens' run-wide state back as a run starts with it: the keys
// and Insert, the help, ESC prompt and printer settings, the edit cursor and the saved
// cursor (ui_state.cpp), the fields, the status lines and the cursor-shape
// stack. Start-up and the tests' fixtures call it; the video buffers are
// InitVideo's.
void ResetUiState();

}  // namespace kelm::ui

#endif  // KELM_UI_UI_STATE_H_
