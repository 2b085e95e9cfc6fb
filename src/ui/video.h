// Text buffers of 80x25 cells (character, attribute) and the drawing
// primitives that write into the current draw target.
#ifndef KELM_UI_VIDEO_H_
#define KELM_UI_VIDEO_H_

#include <cstdint>

namespace kelm::ui {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr int kBufferSize = kColumns * kRows * 2;
inline constexpr int CellOffset(int column, int row) { return (row * kColumns + column) * 2; }

inline constexpr uint16_t kHiddenCursor = 0x2233;
inline constexpr uint16_t kInsertCursor = 0x0407;
inline constexpr uint16_t kOverwriteCursor = 0x0607;

extern uint8_t* ScreenBuffer;   // the visible text page
extern uint8_t* BackBuffer;     // the page screens are composed in

// Chooses the text page by video mode, the back buffer, and copies the screen
// into it; makes the screen the draw target.
void InitVideo();

void SetDrawTarget(uint8_t* buffer);
uint8_t* GetDrawTarget();

using BoxSet = uint8_t[16];
extern const BoxSet BoxSets[11];
extern const char BlankRun[81];          // 80 blanks
inline const char* Blanks(int n) { return BlankRun + 80 - n; }  // REQUIRES: 0 <= n <= 80

// The primitives draw into the draw target; texts run on into the next row
// and stop at the end of the buffer, boxes are clipped to the screen.
void DrawBox(int column, int row, int dx, int dy, uint8_t attribute, const BoxSet& set);
void WriteText(int column, int row, uint8_t attribute, const char* text);
void WriteChars(int column, int row, const char* text);
void FillAttr(int column, int row, uint8_t attribute, int count);
bool IsMonochrome();
uint16_t GetCursorShape();
uint16_t SetCursorShape(uint16_t shape);
uint16_t GetCursorPos();
void SetCursorPos(int column, int row);
void RestoreCursorPos(uint16_t position);
// The cursor-shape stack holds 256 shapes. Pushes beyond that are counted
// and their pops restore nothing, so later pops still pair with their own
// pushes; a pop of the empty stack leaves the shape as it is.
void PushCursorShape();
void PopCursorShape();
// Empties the cursor-shape stack, restoring nothing.
void ResetCursorShapes();
void SetEditCursor();
void SetBlinkMode(uint8_t blink);
bool BlinkEnabled();
// The cursor position of the run's start, moved on by the built-ins that
// write at the cursor: row in the high byte, column in the low.
extern uint16_t SavedCursor;
// The console as the run found it (cursor position, shape and blink):
// saved at start-up and given back when the run ends.
void SaveConsoleState();
void RestoreConsoleState();
void SwapBlocks(void* a, void* b, uint32_t count);
// Copies buffer `from` to buffer `to` (4000 bytes).
void CopyBuffer(uint8_t* to, const uint8_t* from);

}  // namespace kelm::ui

#endif  // KELM_UI_VIDEO_H_
