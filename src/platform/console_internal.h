// What the console sources share with each other and their tests: keystrokes,
// the type-ahead buffer, the back ends' operations, code page 437, dumps.
#ifndef KELM_PLATFORM_CONSOLE_INTERNAL_H_
#define KELM_PLATFORM_CONSOLE_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"

namespace kelm::platform {

// One keystroke as the BIOS buffers it: the word and the Shift bits
// (kKeyFlagShift) held while it was typed.
struct KeyStroke {
  uint16_t word = 0;
  uint8_t shift = 0;
};

// ---- Emulated memory -----------------------------------------------------------
// Puts memory back to the state at power-on: zeros, the BIOS data area and
// blank text pages (blanks in light grey on black).
void ResetMemory();

// ---- Type-ahead buffer ---------------------------------------------------------
// Like the BIOS buffer it holds 15 keystrokes and drops what comes on top.
inline constexpr int kTypeAheadSize = 15;
bool PushTypedKey(KeyStroke key);
bool TypeAheadEmpty();
bool TypeAheadFull();
void ClearTypeAhead();

// ---- Console back ends -----------------------------------------------------------
struct ConsoleOps {
  void (*present)();
  // Takes what input has arrived without waiting.
  void (*poll_input)();
  // Waits until a key is in the buffer (timeout_ms < 0), or for up to
  // timeout_ms: a headless run types scripted keys here instead.
  void (*wait_input)(int timeout_ms);
  void (*suspend)();
  void (*resume)();
  // Puts the host's terminal back as it was (at exit).
  void (*close)();
};

// Opens the terminal back end on standard input and output.
bool OpenTerminalConsole(const HostOptions& options, const ConsoleOps** ops, std::string* error);
// From a signal handler (async-signal-safe calls only): gives the terminal
// back when a terminal console holds it.
void RestoreTerminalAfterSignal();

// A script entry of a headless run: a keystroke, or a toggle of the Scroll
// Lock state, which is not a keystroke.
struct ScriptEntry {
  KeyStroke key;
  bool toggles_scroll_lock = false;
};
// Parses a key script (UTF-8 text); on failure gives the reason (with the
// line number) and returns false.
bool ParseKeyScript(const std::string& text, std::vector<ScriptEntry>* entries, std::string* error);
// Reads and parses the key script file at path.
bool LoadKeyScript(const std::string& path, std::vector<ScriptEntry>* entries, std::string* error);
// Starts a headless run on the given script; frames_file may be empty.
bool OpenHeadlessConsole(std::vector<ScriptEntry> script, const std::string& frames_file, bool attrs,
                         const ConsoleOps** ops, std::string* error);
// Keystrokes still to be typed by the headless script.
size_t HeadlessKeysLeft();
// The end of a run whose program waits for a key that nobody will type:
// "kelm: key script exhausted" and exit status 3.
[[noreturn]] void EndExhaustedScript();

// Installs a back end (OpenConsole's work; tests use it too).
void InstallConsole(ConsoleKind kind, const ConsoleOps* ops);

// ---- Keyboard words ----------------------------------------------------------------
enum KeyModifier : uint8_t { kModShift = 1, kModAlt = 2, kModCtrl = 4 };
enum class PcKey : uint8_t {
  kEsc, kBackspace, kTab, kEnter, kSpace, kInsert, kDelete, kHome, kEnd, kPageUp, kPageDown,
  kUp, kDown, kLeft, kRight,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kCount
};
// The word a PC keyboard gives for a key without a character of its own
// under the modifiers (Alt wins over Ctrl, Ctrl over Shift).
KeyStroke PcKeyStroke(PcKey key, uint8_t modifiers);
// The word for a character key (code page 437 byte) under the modifiers;
// false when the PC has no such keystroke (Ctrl-1, Alt-e acute, ...).
bool CharKeyStroke(uint8_t character, uint8_t modifiers, KeyStroke* out);

// ---- Code page 437 -------------------------------------------------------------------
// Unicode form of each code page 437 byte; 0 shows as a blank.
extern const char16_t kCp437ToUnicode[256];
// The code page 437 byte for a Unicode character, or -1 when there is none.
int UnicodeToCp437(uint32_t code_point);
void AppendUtf8(uint32_t code_point, std::string* out);

// Writes all of the bytes to the file descriptor, going on after a signal;
// gives up silently when the descriptor fails (a terminal that is gone).
void WriteAllBytes(int fd, const char* bytes, size_t length);

// ---- Screen dumps --------------------------------------------------------------------
// A text page as host dumps carry it: 25 lines, with `attrs` 25 more lines
// of attribute bytes in hexadecimal.
void AppendScreenDump(const uint8_t* page, bool attrs, std::string* out);

// ---- Screen pictures (HTML) -----------------------------------------------------
// What a picture shows beside the cells: blink versus bright backgrounds and
// the cursor (position and shape), as the BIOS data area holds them.
struct ScreenLook {
  bool blink = true;
  bool cursor_visible = false;
  bool cursor_block = false;   // the insert shape; else an underline
  int cursor_row = 0, cursor_column = 0;
  bool monochrome = false;     // video mode 7: drawn as a monochrome adapter shows it
};
ScreenLook CurrentScreenLook();
// A monochrome adapter's reading of an attribute (bit 7 aside): black on
// black hides, blue on black underlines, a background lighter than the
// foreground (black on light grey above all) reverses; the intensity bit
// brightens.
struct MonoCell {
  bool hidden = false, bright = false, underline = false, reverse = false;
};
MonoCell ReadMonoAttribute(uint8_t attribute);
// An HTML page: the head (with the palette's styles), then any number of
// screens, then the tail.
void AppendHtmlHead(const char* title, std::string* out);
void AppendHtmlScreen(const uint8_t* page, const ScreenLook& look, std::string* out);
void AppendHtmlTail(std::string* out);
// The screen as a whole SVG image.
void AppendSvgScreen(const uint8_t* page, const ScreenLook& look, std::string* out);
// Starts writing --frames-html: every frame also goes to that page.
bool OpenFramesHtml(const std::string& path, std::string* error);

// ---- Clock ---------------------------------------------------------------------------
// Starts the run's clock at the --clock time or at the host's local time,
// real or virtual.
void StartClock(const HostOptions& options, bool virtual_time);
// Moves the virtual clock on (headless waits).
void AdvanceVirtualClock(uint32_t ms);

}  // namespace kelm::platform

#endif  // KELM_PLATFORM_CONSOLE_INTERNAL_H_
