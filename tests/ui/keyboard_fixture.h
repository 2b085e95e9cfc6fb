// Fixture of the keyboard's tests: a scripted keyboard typed from a fresh
// PC, help and the ESC prompt on.
#ifndef KELM_TESTS_UI_KEYBOARD_FIXTURE_H_
#define KELM_TESTS_UI_KEYBOARD_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "platform/console_internal.h"
#include "platform/platform.h"
#include "support/script_console.h"
#include "ui/message_window.h"
#include "ui/screens.h"
#include "ui/video.h"

namespace kelm::ui {

class Keyboard : public testing::Test {
 protected:
  void Type(const std::string& script) {
    platform::ResetMemory();
    platform::ClearTypeAhead();
    InitVideo();
    kelm::test::InstallScriptConsole(script);
    InHelp = 0;
    HelpEnabled = true;
    EscapePromptEnabled = true;
  }
  void TearDown() override {
    platform::InstallConsole(platform::ConsoleKind::kNone, nullptr);
    EscapePromptEnabled = true;
  }
  static void ScrollLock(bool on) {
    uint8_t& flags = platform::Memory()[platform::kBdaKeyboardFlags];
    flags = uint8_t(on ? (flags | platform::kKeyFlagScrollLock) : (flags & ~platform::kKeyFlagScrollLock));
  }
};

}  // namespace kelm::ui

#endif  // KELM_TESTS_UI_KEYBOARD_FIXTURE_H_
