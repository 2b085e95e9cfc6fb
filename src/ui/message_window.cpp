// The message window of the screens: the message row, the status lines,
// the ESC prompt and the engine's lock-wait notice.
#include "ui/message_window.h"

#include <cstring>

#include "core/core.h"
#include "db/db.h"
#include "platform/console.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "ui/keyboard.h"
#include "ui/video.h"

namespace kelm::ui {
namespace {

constexpr uint8_t kStatusAttribute = 0x1E;   // yellow on blue
constexpr int kBottomRow = 24;
constexpr int kRowBytes = kColumns * 2;
constexpr int kStatusLineDepth = 5;
static_assert(core::kMessageRowWidth == kColumns);

uint8_t* status_lines[kStatusLineDepth];
int status_line_count = 0;

uint8_t* BottomRow(uint8_t* buffer) { return buffer + CellOffset(0, kBottomRow); }

}  // namespace

bool ShowMessageRow(const char* text, uint8_t attribute) {
  if (ScreenBuffer == nullptr) return false;   // before the screen is set up: no window to show
  char shown[kColumns + 1];
  const size_t length = strnlen(text, kColumns);
  memcpy(shown, text, length);
  shown[length] = 0;
  uint8_t* target = GetDrawTarget();
  SetDrawTarget(ScreenBuffer);
  PushCursorShape();
  SetCursorShape(kHiddenCursor);
  uint8_t saved_row[kRowBytes];   // on this frame: the window needs no memory
  memcpy(saved_row, BottomRow(ScreenBuffer), kRowBytes);
  WriteText(0, kBottomRow, attribute, Blanks(kColumns));
  WriteText(kColumns / 2 - int(length) / 2, kBottomRow, attribute, shown);
  PlainKeyWait();
  memcpy(BottomRow(ScreenBuffer), saved_row, kRowBytes);
  PopCursorShape();
  SetDrawTarget(target);
  return true;
}

void PushStatusLine(const char* text, bool dots) {
  if (status_line_count == kStatusLineDepth) return;
  if (ScreenBuffer == nullptr) {   // before the screen is set up
    core::WriteNoticeLine(text);
    return;
  }
  auto* saved = static_cast<uint8_t*>(core::CheckedAlloc(kRowBytes));
  if (core::OutOfMemoryFlag) {
    core::WriteNoticeLine(text);
    core::OutOfMemoryFlag = false;
    return;
  }
  // The text starts at column 1 and the dots follow it after a blank.
  constexpr char kDots[] = ". . .";
  char shown[kColumns + 1];
  const size_t length = strnlen(text, kColumns - 1);
  memcpy(shown, text, length);
  shown[length] = 0;
  uint8_t* row = BottomRow(GetDrawTarget());
  memcpy(saved, row, kRowBytes);
  memset(row, 0, kRowBytes);
  FillAttr(0, kBottomRow, kStatusAttribute, kColumns);
  WriteText(1, kBottomRow, kStatusAttribute, shown);
  if (dots && int(length) + 2 + int(sizeof(kDots)) - 1 <= kColumns)
    WriteText(int(length) + 2, kBottomRow, kStatusAttribute, kDots);
  status_lines[status_line_count++] = saved;
  // Nothing waits after a notice, so what is drawn must be sent now: a long
  // computation behind it would otherwise show no notice at all.
  platform::Present();
}

void PopStatusLine() {
  if (status_line_count == 0) return;
  uint8_t* saved = status_lines[--status_line_count];
  memcpy(BottomRow(GetDrawTarget()), saved, kRowBytes);
  core::CheckedFree(saved);
  platform::Present();
}

void ResetStatusLines() {
  while (status_line_count > 0) core::CheckedFree(status_lines[--status_line_count]);
}

void AskEscape() {
  if (!EscapePromptEnabled) return;
  PushStatusLine("Press <ESC> to terminate, any other key to continue", true);
  platform::LogEvent("escape", "prompt shown");
  const uint16_t answer = PlainKeyWait();
  if (answer == kKeyEsc) {
    platform::LogEvent("escape", "answered Esc: the run ends");
    core::ExitProgram(0);
  }
  platform::LogEvent("escape", "answered key %u: the run goes on", answer);
  PopStatusLine();
}

void ReportNoMemory() {
  LastKey = kKeyEnter;
  core::ReportMessage(182);
  core::OutOfMemoryFlag = false;
}

namespace {

// A lock wait is shown on the status line; Esc gives it up. A headless run
// types its next scripted key at each look, as at any other wait.
void ShowLockWait(const char* text) { PushStatusLine(text, false); }
void HideLockWait() { PopStatusLine(); }
bool LockWaitEscaped() {
  if (platform::CurrentConsole() == platform::ConsoleKind::kHeadless) platform::Idle();
  uint16_t word = 0;
  if (!platform::BiosPeekKey(&word) || (word & 0xFF) != kKeyEsc) return false;
  platform::BiosReadKey();
  return true;
}
void WarnUnshared(const char* text) { core::ShowMessageBar(text, kStatusAttribute); }
constexpr db::LockWaitHooks kLockWaitHooks = {ShowLockWait, HideLockWait, LockWaitEscaped, WarnUnshared};

}  // namespace

void InstallLockWaitNotice() { db::SetLockWaitHooks(&kLockWaitHooks); }

}  // namespace kelm::ui
