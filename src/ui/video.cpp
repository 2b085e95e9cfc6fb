// Text buffers and drawing primitives (neutral definitions for now).
#include "ui/video.h"

namespace kelm::ui {

uint8_t* ScreenBuffer = nullptr;
uint8_t* BackBuffer = nullptr;
const BoxSet BoxSets[11] = {};
const char BlankRun[81] = "                                                                                ";

void InitVideo() {}
void SetDrawTarget(uint8_t*) {}
uint8_t* GetDrawTarget() { return ScreenBuffer; }
void DrawBox(int, int, int, int, uint8_t, const BoxSet&) {}
void WriteText(int, int, uint8_t, const char*) {}
void WriteChars(int, int, const char*) {}
void FillAttr(int, int, uint8_t, int) {}
bool IsMonochrome() { return false; }
uint16_t GetCursorShape() { return kOverwriteCursor; }
uint16_t SetCursorShape(uint16_t shape) { return shape; }
uint16_t GetCursorPos() { return 0; }
void SetCursorPos(int, int) {}
void RestoreCursorPos(uint16_t) {}
void PushCursorShape() {}
void PopCursorShape() {}
void SetEditCursor() {}
void SetBlinkMode(uint8_t) {}
bool BlinkEnabled() { return true; }
void SwapBlocks(void*, void*, uint32_t) {}
bool FileExists(const char*) { return false; }
char ToUpperLetter(char c) { return c; }
void TrimText(char*, bool) {}
void CopyBuffer(uint8_t*, const uint8_t*) {}

}  // namespace kelm::ui
