// The emulated PC that the run-time sees: real-mode memory with the BIOS data
// area and the text pages, the BIOS keyboard and cursor, the clock, the
// speaker and the end of the process. Two consoles present it: a terminal and
// a headless one driven by a key script.
#ifndef KELM_PLATFORM_CONSOLE_H_
#define KELM_PLATFORM_CONSOLE_H_

#include <csignal>
#include <cstdint>
#include <string>

namespace kelm::platform {

struct HostOptions;

// ---- Emulated real-mode memory -----------------------------------------------
// 1 MiB plus the 64 KiB that segment:offset reaches beyond it. Zero at start
// except for what the BIOS would have set (video mode 3, blink on, CRT port,
// cursor at the start of the bottom row, shape 0x0607) and the text pages,
// which hold blanks in light grey on black.
inline constexpr uint32_t kMemorySize = 0x10FFF0;
uint8_t* Memory();
inline constexpr uint32_t LinearAddress(uint16_t segment, uint16_t offset) {
  return (uint32_t(segment) << 4) + offset;
}
inline constexpr uint32_t kBdaKeyboardFlags = 0x417;  // bit 0-1 Shift, 4 Scroll Lock, 7 Insert
inline constexpr uint32_t kBdaVideoMode = 0x449;      // 3 colour text, 7 monochrome
inline constexpr uint32_t kBdaCrtPort = 0x463;        // 0x3D4 colour, 0x3B4 monochrome
inline constexpr uint32_t kBdaModeSelect = 0x465;     // bit 5: attribute bit 7 blinks
inline constexpr uint8_t kKeyFlagShift = 0x03;
inline constexpr uint8_t kKeyFlagScrollLock = 0x10;
inline constexpr uint8_t kKeyFlagInsert = 0x80;
inline constexpr int kTextPageSize = 4000;

// The visible text page (B800:0000, or B000:0000 in video mode 7). Writes
// become visible at the next Present(); every wait for a key or for the clock
// presents first.
uint8_t* TextPage();
void Present();

// ---- Console lifecycle -------------------------------------------------------
enum class ConsoleKind { kNone, kTerminal, kHeadless };
// Opens the headless console when options.keys_file is set, else the
// terminal (standard input and output must both be one). On failure returns
// false with a message for standard error, without the "kelm: " that the
// caller puts before it (exit status 2 is the caller's too). Before a console
// is open nothing is shown, and a read that would wait ends the run as a
// used-up key script does.
bool OpenConsole(const HostOptions& options, std::string* error);
ConsoleKind CurrentConsole();
// Hands the terminal to a child program and takes it back (repaints).
void SuspendConsole();
void ResumeConsole();

// ---- BIOS video ---------------------------------------------------------------
void SetCursorPosition(uint8_t column, uint8_t row);
uint16_t GetCursorPosition();           // row in the high byte, column in the low
void SetCursorShape(uint16_t shape);    // 0x2233 hidden, 0x0407 insert, 0x0607 overwrite
uint16_t GetCursorShape();
// Blink versus bright backgrounds follows bit 5 of kBdaModeSelect; the
// console repaints when it changes.
void SetBlink(bool blink);

// ---- BIOS keyboard -------------------------------------------------------------
// Keys are BIOS words: scan code in the high byte, character in the low byte;
// 0x0000 is the Ctrl-Break entry. When a word is read the Shift bits of
// kBdaKeyboardFlags are set as they were for that keystroke.
// Function 01h: the waiting word, without removing it; never waits. A loop
// that only polls counts as waiting after 1000 empty polls in a row: that
// poll is an Idle().
bool BiosPeekKey(uint16_t* word);
// Function 00h: removes and returns the next word, waiting for one.
uint16_t BiosReadKey();
// A wait point without a key: a headless run types its next scripted key into
// the type-ahead buffer (if the buffer is empty) and moves its clock on by
// one timer tick (55 ms); a terminal waits briefly for input. Used by loops
// that poll. A headless run whose script is used up ends with status 3 after
// 10000 such polls in a row without a key: it waits for a key nobody types.
void Idle();

// ---- Clock and speaker -----------------------------------------------------------
struct DateTime {
  int year, month, day;       // calendar date
  int hour, minute, second;   // time of day
  int hundredths;
  int weekday;                // 0 Sunday
};
DateTime LocalNow();           // the run's clock: --clock start or host time, plus offset
// SETDATE and SETTIME move the run's own clock, never the host's.
void SetClockDate(int year, int month, int day);
void SetClockTime(int hour, int minute, int second, int hundredths);
uint64_t MonotonicMs();        // milliseconds, virtual in a headless run
uint64_t HostMonotonicMs();    // milliseconds of the host's clock, also in a headless run
// Waits ms milliseconds (instantly, advancing the clock, in a headless run);
// a headless run types one scripted key into the buffer during the wait.
void Sleep(uint32_t ms);
// A tone of frequency Hz (0: none) for ms milliseconds; ms 0 leaves it
// sounding, ms kSpeakerOff silences the speaker.
constexpr uint16_t kSpeakerOff = 65535;
void Sound(uint16_t frequency, uint16_t ms);
// Waits real time even in a headless run (whose clock moves on by as much):
// between tries of a lock that another process holds, so that it can finish.
void WaitRealTime(uint32_t ms);

// ---- Process -----------------------------------------------------------------------
// Handlers run by Exit, last registered first.
void AtExit(void (*handler)());
// Ends the run without ending the process: runs the handlers, shows the
// screen a last time, writes the screen dump (--screen), gives the terminal
// back with the picture left on it and flushes the standard streams. No
// console is open afterwards; a second call does nothing more.
void FinishConsole();
// FinishConsole, then ends the process with status. The only way out of a
// run (a program started by RUN takes the process over after FinishConsole).
[[noreturn]] void Exit(int status);
// SIGTERM, SIGHUP and SIGINT only ask the run to end: OpenConsole installs
// the handlers; the run looks at PendingEndSignal (0 none) at its safe
// points and then ends with EndOnSignal: the exit handlers (which close the
// files), FinishConsole, and the signal's own default course. A second
// signal before that ends the process at once.
void InstallEndSignals();
// The signal noted by the handler; inline, since the rule engine looks at
// it between every two lines.
extern volatile sig_atomic_t PendingEndSignalNumber;
inline int PendingEndSignal() { return PendingEndSignalNumber; }
[[noreturn]] void EndOnSignal();
void WriteStdout(const char* text);
// Text for standard error; while the terminal console shows the picture on
// the terminal that standard error also reaches, it is held and written
// once the terminal is given back.
void WriteStderr(const char* text);

}  // namespace kelm::platform

#endif  // KELM_PLATFORM_CONSOLE_H_
