// Console services common to both back ends: the BIOS keyboard buffer, cursor
// and blink in the BIOS data area, waits, and the end of the process.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert/little_endian.h"
#include "platform/platform.h"
#include "platform/console_internal.h"

namespace kelm::platform {

namespace {

constexpr uint32_t kBdaCursorPosition = 0x450;   // column, row of page 0
constexpr uint32_t kBdaCursorShape = 0x460;      // end line, start line
constexpr uint8_t kModeSelectBlink = 0x20;
// A headless wait on the clock without a key moves time on by one BIOS tick.
constexpr int kIdleTickMs = 55;
// A terminal's poll waits this long for input.
constexpr int kTerminalIdleMs = 10;
// Polls in a row, with the script used up and nothing typed, after which a
// headless run counts as waiting for a key that never comes.
constexpr int kIdleLimit = 10000;
// Empty peeks in a row after which a loop that only polls the keyboard
// counts as waiting: it is shown, and the headless person types. A terminal
// then pauses only briefly, so that a computation that polls now and then
// is hardly slowed.
constexpr int kPeeksPerIdle = 1000;
constexpr int kTerminalPollPauseMs = 1;

struct TypeAhead {
  KeyStroke keys[kTypeAheadSize];
  int head = 0, count = 0;
};
TypeAhead type_ahead;

void NoOp() {}
// Before OpenConsole nothing is shown and nobody types: a read that would
// wait ends the run as an empty key script does.
void WaitWithoutConsole(int timeout_ms) {
  if (timeout_ms < 0) EndExhaustedScript();
}
const ConsoleOps kNoConsole = {NoOp, NoOp, WaitWithoutConsole, NoOp, NoOp, NoOp};

ConsoleKind console_kind = ConsoleKind::kNone;
const ConsoleOps* console = &kNoConsole;
std::string screen_file;
std::string screenshot_file;
bool dump_attrs = false;
int idle_streak = 0;
int empty_peeks = 0;

// While the terminal shows the picture, text for standard error that would
// land on the same terminal waits until the terminal is given back: the last
// repaint would draw over it. Bounded, as a runaway writer must not grow it.
constexpr size_t kHeldErrorsMax = 64 * 1024;
std::string held_errors;

constexpr int kMaxExitHandlers = 32;
void (*exit_handlers[kMaxExitHandlers])();
int exit_handler_count = 0;

void WriteAll(int fd, const char* text) { WriteAllBytes(fd, text, std::strlen(text)); }

void SetShiftFlags(uint8_t shift) {
  uint8_t& flags = Memory()[kBdaKeyboardFlags];
  flags = uint8_t((flags & ~kKeyFlagShift) | (shift & kKeyFlagShift));
}

void WriteScreenDump() {
  if (screen_file.empty()) return;
  std::string dump;
  AppendScreenDump(TextPage(), dump_attrs, &dump);
  FILE* file = std::fopen(screen_file.c_str(), "wb");
  const bool written = file && std::fwrite(dump.data(), 1, dump.size(), file) == dump.size();
  int failure = written ? 0 : errno;
  if (file && std::fclose(file) != 0 && failure == 0) failure = errno;
  if (!written || failure != 0) {
    const std::string message = "kelm: " + screen_file + ": " + std::strerror(failure != 0 ? failure : EIO) +
                                " (the screen dump is not written)\n";
    WriteStderr(message.c_str());
  }
}

// --screenshot: the last screen as an HTML page, or an SVG image when the
// file's name ends in ".svg".
void WriteScreenshot(const ScreenLook& look) {
  if (screenshot_file.empty()) return;
  std::string page;
  const size_t length = screenshot_file.size();
  if (length > 4 && screenshot_file.compare(length - 4, 4, ".svg") == 0) {
    AppendSvgScreen(TextPage(), look, &page);
  } else {
    AppendHtmlHead("kelm screen", &page);
    AppendHtmlScreen(TextPage(), look, &page);
    AppendHtmlTail(&page);
  }
  FILE* file = std::fopen(screenshot_file.c_str(), "wb");
  const bool written = file && std::fwrite(page.data(), 1, page.size(), file) == page.size();
  if (file && std::fclose(file) != 0) file = nullptr;
  if (!written || !file) {
    const std::string message = "kelm: cannot write the screenshot " + screenshot_file + "\n";
    WriteAll(2, message.c_str());
  }
  screenshot_file.clear();
}

}  // namespace

void WriteAllBytes(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t done = write(fd, bytes, length);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    bytes += done;
    length -= size_t(done);
  }
}

// ---- Type-ahead buffer -----------------------------------------------------------

bool PushTypedKey(KeyStroke key) {
  if (type_ahead.count == kTypeAheadSize) return false;
  type_ahead.keys[(type_ahead.head + type_ahead.count) % kTypeAheadSize] = key;
  ++type_ahead.count;
  return true;
}

bool TypeAheadEmpty() { return type_ahead.count == 0; }
bool TypeAheadFull() { return type_ahead.count == kTypeAheadSize; }
void ClearTypeAhead() { type_ahead.head = type_ahead.count = 0; }

// ---- Lifecycle -------------------------------------------------------------------

void InstallConsole(ConsoleKind kind, const ConsoleOps* ops) {
  console_kind = kind;
  console = ops ? ops : &kNoConsole;
  idle_streak = empty_peeks = 0;
}

bool OpenConsole(const HostOptions& options, std::string* error) {
  const ConsoleOps* ops = nullptr;
  if (!options.keys_file.empty()) {
    std::vector<ScriptEntry> script;
    if (!LoadKeyScript(options.keys_file, &script, error)) return false;
    if (!OpenHeadlessConsole(std::move(script), options.frames_file, options.attrs, &ops, error)) return false;
    if (!options.frames_html_file.empty() && !OpenFramesHtml(options.frames_html_file, error)) return false;
    StartClock(options, true);
    InstallConsole(ConsoleKind::kHeadless, ops);
  } else {
    if (!OpenTerminalConsole(options, &ops, error)) return false;
    StartClock(options, false);
    InstallConsole(ConsoleKind::kTerminal, ops);
  }
  screen_file = options.screen_file;
  screenshot_file = options.screenshot_file;
  dump_attrs = options.attrs;
  InstallEndSignals();
  return true;
}

ConsoleKind CurrentConsole() { return console_kind; }
void Present() { console->present(); }
void SuspendConsole() { console->suspend(); }
void ResumeConsole() { console->resume(); }

// ---- BIOS video ------------------------------------------------------------------

void SetCursorPosition(uint8_t column, uint8_t row) {
  Memory()[kBdaCursorPosition] = column;
  Memory()[kBdaCursorPosition + 1] = row;
}

uint16_t GetCursorPosition() {
  return convert::ReadLe16(Memory() + kBdaCursorPosition);
}

void SetCursorShape(uint16_t shape) {
  convert::WriteLe16(Memory() + kBdaCursorShape, shape);
}

uint16_t GetCursorShape() {
  return convert::ReadLe16(Memory() + kBdaCursorShape);
}

void SetBlink(bool blink) {
  uint8_t& mode = Memory()[kBdaModeSelect];
  mode = uint8_t(blink ? (mode | kModeSelectBlink) : (mode & ~kModeSelectBlink));
}

// ---- BIOS keyboard ---------------------------------------------------------------

bool BiosPeekKey(uint16_t* word) {
  console->poll_input();
  if (type_ahead.count == 0 && ++empty_peeks >= kPeeksPerIdle) {
    if (console_kind == ConsoleKind::kTerminal) {
      empty_peeks = 0;
      Present();
      console->wait_input(kTerminalPollPauseMs);
    } else {
      Idle();
    }
  }
  if (type_ahead.count == 0) return false;
  const KeyStroke& key = type_ahead.keys[type_ahead.head];
  SetShiftFlags(key.shift);
  *word = key.word;
  return true;
}

uint16_t BiosReadKey() {
  for (;;) {
    console->poll_input();
    if (type_ahead.count > 0) {
      const KeyStroke key = type_ahead.keys[type_ahead.head];
      type_ahead.head = (type_ahead.head + 1) % kTypeAheadSize;
      --type_ahead.count;
      SetShiftFlags(key.shift);
      idle_streak = empty_peeks = 0;
      return key.word;
    }
    if (PendingEndSignal() != 0) EndOnSignal();
    ServeLeaseBreaksIfSignalled();   // a program waiting at a key holds nobody else back
    Present();
    // A break signalled just before the wait began is served within a
    // second, not at the next key.
    console->wait_input(console_kind == ConsoleKind::kTerminal && DosLeasesHeld() ? 1000 : -1);
  }
}

void Idle() {
  ServeLeaseBreaksIfSignalled();
  empty_peeks = 0;
  Present();
  if (console_kind == ConsoleKind::kTerminal) {
    console->wait_input(kTerminalIdleMs);
    return;
  }
  if (TypeAheadEmpty() && HeadlessKeysLeft() == 0 && ++idle_streak > kIdleLimit) {
    // A poll loop with nothing left to type waits for ever: end as a read
    // with the script used up does.
    console->wait_input(-1);
  }
  console->wait_input(kIdleTickMs);
}

// ---- Waits -----------------------------------------------------------------------

void Sleep(uint32_t ms) {
  empty_peeks = 0;
  Present();
  if (console_kind != ConsoleKind::kTerminal) {
    console->wait_input(int(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms));
    return;
  }
  const uint64_t deadline = MonotonicMs() + ms;
  for (uint64_t now = MonotonicMs(); now < deadline; now = MonotonicMs()) {
    const uint64_t left = deadline - now;
    console->wait_input(int(left > 1000 ? 1000 : left));
  }
}

void Sound(uint16_t frequency, uint16_t ms) {
  if (ms == kSpeakerOff) return;
  // The speaker's tone has no form on this host; a terminal rings its bell
  // once for a tone, timed or left sounding.
  if (console_kind == ConsoleKind::kTerminal && frequency > 0) WriteAll(1, "\a");
  if (ms > 0) Sleep(ms);
}

// ---- Process ---------------------------------------------------------------------

void AtExit(void (*handler)()) {
  if (exit_handler_count < kMaxExitHandlers) exit_handlers[exit_handler_count++] = handler;
}

void FinishConsole() {
  // The picture shows the screen as the application left it: before the
  // exit handlers give the cursor and blink back.
  const ScreenLook look = CurrentScreenLook();
  // A handler that exits again goes on with the handlers not yet run.
  while (exit_handler_count > 0) exit_handlers[--exit_handler_count]();
  Present();
  WriteScreenDump();
  screen_file.clear();
  WriteScreenshot(look);
  const ConsoleOps* closing = console;
  console = &kNoConsole;
  closing->close();
  WriteAllBytes(2, held_errors.data(), held_errors.size());
  held_errors.clear();
  CloseLog();
  std::fflush(stdout);
  std::fflush(stderr);
}

void Exit(int status) {
  FinishConsole();
  std::exit(status);
}

void WriteStdout(const char* text) { WriteAll(1, text); }
void WriteStderr(const char* text) {
  if (console_kind == ConsoleKind::kTerminal && console != &kNoConsole && isatty(2)) {
    if (held_errors.size() < kHeldErrorsMax) held_errors.append(text, strnlen(text, kHeldErrorsMax - held_errors.size()));
    return;
  }
  WriteAll(2, text);
}

}  // namespace kelm::platform
