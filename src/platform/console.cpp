// Temporary neutral definitions of the console services so that every
// subsystem links while the consoles are being written.
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace kelm::platform {

namespace {
uint8_t memory[kMemorySize];
}

uint8_t* Memory() { return memory; }
uint8_t* TextPage() { return memory + 0xB8000; }
void Present() {}
bool OpenConsole(const HostOptions&, std::string*) { return true; }
ConsoleKind CurrentConsole() { return ConsoleKind::kNone; }
void SuspendConsole() {}
void ResumeConsole() {}
void SetCursorPosition(uint8_t, uint8_t) {}
uint16_t GetCursorPosition() { return 0; }
void SetCursorShape(uint16_t) {}
uint16_t GetCursorShape() { return 0x0607; }
void SetBlink(bool) {}
bool BiosPeekKey(uint16_t*) { return false; }
uint16_t BiosReadKey() { return 0x011B; }
void Idle() {}
DateTime LocalNow() { return DateTime{1992, 8, 4, 16, 19, 50, 0, 2}; }
void SetClockDate(int, int, int) {}
void SetClockTime(int, int, int, int) {}
uint64_t MonotonicMs() { return 0; }
void Sleep(uint32_t) {}
void Sound(uint16_t, uint16_t) {}
void WaitRealTime(uint32_t) {}
void AtExit(void (*)()) {}
void Exit(int status) { std::exit(status); }
void WriteStdout(const char* text) { std::fputs(text, stdout); }
void WriteStderr(const char* text) { std::fputs(text, stderr); }

}  // namespace kelm::platform
