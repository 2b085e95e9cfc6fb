// The 80x25 text buffers and the primitives that draw into the current
// target: boxes, texts, attributes, the cursor and its shape stack, blink.
#include "ui/video.h"

#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "platform/platform.h"
#include "ui/keyboard.h"

namespace kelm::ui {

uint8_t* ScreenBuffer = nullptr;
uint8_t* BackBuffer = nullptr;

namespace {

uint8_t* draw_target = nullptr;

// The cursor-shape stack. Pushes past its 256 entries are only counted, and
// their pops restore nothing, so that every later pop still finds the shape
// its own push saved; a pop of the empty stack leaves the shape alone.
struct CursorShapeStack {
  uint16_t shapes[256];
  int depth = 0;
  int overflow = 0;
};
CursorShapeStack shape_stack;
uint16_t saved_shape = 0;
bool saved_blink = false;

constexpr uint8_t kModeSelectBlink = 0x20;

uint8_t* Target() { return draw_target ? draw_target : platform::TextPage(); }

// Cells from (column, row) to the end of the buffer: drawing runs on to the
// next row like the adapter does, and stops at the end of the buffer.
int CellsLeft(int column, int row) {
  const int offset = CellOffset(column, row);
  return (offset < 0 || offset >= kBufferSize) ? 0 : (kBufferSize - offset) / 2;
}

void DrawBoxRow(uint8_t* buffer, int column, int row, int dx, uint8_t attribute, const uint8_t* chars) {
  if (row < 0 || row >= kRows) return;
  for (int i = 0; i <= dx; ++i) {
    const int x = column + i;
    if (x < 0 || x >= kColumns) continue;
    const uint8_t c = i == 0 ? chars[0] : i == dx ? chars[2] : chars[1];
    if (c == 0) continue;   // a NUL middle character keeps what is there
    uint8_t* cell = buffer + CellOffset(x, row);
    cell[0] = c;
    cell[1] = attribute;
  }
}

}  // namespace

const BoxSet BoxSets[11] = {
    {0xDA, 0xC4, 0xBF, 0xB3, 0x20, 0xB3, 0xC0, 0xC4, 0xD9, 0xC3, 0xC4, 0xB4, 0xC2, 0xB3, 0xC1, 0},
    {0xD5, 0xCD, 0xB8, 0xB3, 0x20, 0xB3, 0xD4, 0xCD, 0xBE, 0xC6, 0xCD, 0xB5, 0xD1, 0xB3, 0xCF, 0},
    {0xD6, 0xC4, 0xB7, 0xBA, 0x20, 0xBA, 0xD3, 0xC4, 0xBD, 0xC7, 0xC4, 0xB6, 0xD2, 0xBA, 0xD0, 0},
    {0xC9, 0xCD, 0xBB, 0xBA, 0x20, 0xBA, 0xC8, 0xCD, 0xBC, 0xCC, 0xCD, 0xB9, 0xCB, 0xBA, 0xCA, 0},
    {0xDB, 0xDF, 0xDB, 0xDB, 0x20, 0xDB, 0xDB, 0xDC, 0xDB, 0xDB, 0xDB, 0xDB, 0xDC, 0xDB, 0xDF, 0},
    {0x2B, 0x2D, 0x2B, 0x7C, 0x20, 0x7C, 0x2B, 0x2D, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x7C, 0x2B, 0},
    {0x2A, 0x2A, 0x2A, 0x2A, 0x20, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0},
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0},
    {0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0},
    {0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0},
    {0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0},
};

const char BlankRun[81] = "                                                                                ";

void InitVideo() {
  ScreenBuffer = platform::TextPage();
  // The second text page serves as the back buffer if it keeps what is
  // written to it; the incremented byte is not put back.
  uint8_t* second_page = ScreenBuffer + kBufferSize;
  const uint8_t written = uint8_t(second_page[0] + 1);
  second_page[0] = written;
  BackBuffer = second_page[0] == written ? second_page : static_cast<uint8_t*>(core::CheckedAlloc(kBufferSize));
  CopyBuffer(BackBuffer, ScreenBuffer);
  draw_target = ScreenBuffer;
  ResetCursorShapes();
}

void ResetCursorShapes() { shape_stack.depth = shape_stack.overflow = 0; }

void SetDrawTarget(uint8_t* buffer) { draw_target = buffer; }
uint8_t* GetDrawTarget() { return Target(); }

void DrawBox(int column, int row, int dx, int dy, uint8_t attribute, const BoxSet& set) {
  uint8_t* buffer = Target();
  DrawBoxRow(buffer, column, row, dx, attribute, &set[0]);
  for (int y = 1; y < dy; ++y) DrawBoxRow(buffer, column, row + y, dx, attribute, &set[3]);
  DrawBoxRow(buffer, column, row + dy, dx, attribute, &set[6]);
}

void WriteText(int column, int row, uint8_t attribute, const char* text) {
  uint8_t* cell = Target() + CellOffset(column, row);
  for (int left = CellsLeft(column, row); left > 0 && *text; --left, cell += 2) {
    cell[0] = uint8_t(*text++);
    cell[1] = attribute;
  }
}

void WriteChars(int column, int row, const char* text) {
  uint8_t* cell = Target() + CellOffset(column, row);
  for (int left = CellsLeft(column, row); left > 0 && *text; --left, cell += 2) cell[0] = uint8_t(*text++);
}

void FillAttr(int column, int row, uint8_t attribute, int count) {
  uint8_t* cell = Target() + CellOffset(column, row);
  for (int left = std::min(count, CellsLeft(column, row)); left > 0; --left, cell += 2) cell[1] = attribute;
}

bool IsMonochrome() { return platform::Memory()[platform::kBdaVideoMode] == 7; }

uint16_t GetCursorShape() { return platform::GetCursorShape(); }

uint16_t SetCursorShape(uint16_t shape) {
  platform::SetCursorShape(shape);
  return shape;
}

uint16_t GetCursorPos() { return platform::GetCursorPosition(); }
void SetCursorPos(int column, int row) { platform::SetCursorPosition(uint8_t(column), uint8_t(row)); }
void RestoreCursorPos(uint16_t position) { platform::SetCursorPosition(uint8_t(position), uint8_t(position >> 8)); }

void PushCursorShape() {
  if (shape_stack.depth == 256) {
    ++shape_stack.overflow;
    return;
  }
  shape_stack.shapes[shape_stack.depth++] = GetCursorShape();
}

void PopCursorShape() {
  if (shape_stack.overflow > 0) {
    --shape_stack.overflow;
    return;
  }
  if (shape_stack.depth == 0) return;
  SetCursorShape(shape_stack.shapes[--shape_stack.depth]);
}

void SetEditCursor() { SetCursorShape(InsertMode ? kInsertCursor : kOverwriteCursor); }

void SetBlinkMode(uint8_t blink) {
  if (IsMonochrome()) return;
  const bool blinking = (platform::Memory()[platform::kBdaModeSelect] & kModeSelectBlink) != 0;
  if ((blink != 0) != blinking) platform::SetBlink(blink != 0);
}

bool BlinkEnabled() {
  return !IsMonochrome() && (platform::Memory()[platform::kBdaModeSelect] & kModeSelectBlink) != 0;
}

void SaveConsoleState() {
  SavedCursor = GetCursorPos();
  saved_shape = GetCursorShape();
  saved_blink = BlinkEnabled();
}

void RestoreConsoleState() {
  RestoreCursorPos(SavedCursor);
  SetCursorShape(saved_shape);
  SetBlinkMode(saved_blink ? 1 : 0);
}

void SwapBlocks(void* a, void* b, uint32_t count) {
  std::swap_ranges(static_cast<uint8_t*>(a), static_cast<uint8_t*>(a) + count, static_cast<uint8_t*>(b));
}

void CopyBuffer(uint8_t* to, const uint8_t* from) { std::memmove(to, from, kBufferSize); }

}  // namespace kelm::ui
