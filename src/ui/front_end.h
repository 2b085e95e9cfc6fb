// What the screens lend the run-time core: the front-end table (the message
// row, the True/False question, the screen lines) and the question itself.
#ifndef KELM_UI_FRONT_END_H_
#define KELM_UI_FRONT_END_H_

#include <cstdint>

namespace kelm::ui {

// Installs the screens as core's front end (start-up).
void InstallFrontEnd();
// The True/False question for a rule without lines; 1 True, 0 False.
uint16_t AskTrueFalse(const char* name);

}  // namespace kelm::ui

#endif  // KELM_UI_FRONT_END_H_
