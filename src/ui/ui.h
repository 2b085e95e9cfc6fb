// Screens and console user interface: what other subsystems may use.
#ifndef KELM_UI_UI_H_
#define KELM_UI_UI_H_

#include "ui/keyboard.h"
#include "ui/message_window.h"
#include "ui/screens.h"
#include "ui/video.h"

#endif  // KELM_UI_UI_H_
