// Built-ins: screen cells and the cursor, rectangles, saved screens, named
// screens, input in a field, keys, sound, switches and the last-error record.
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/builtins_state.h"
#include "core/core.h"
#include "platform/platform.h"
#include "ui/message_window.h"
#include "ui/screen_util.h"
#include "ui/ui.h"

namespace kelm::builtins {

namespace {

// These built-ins pop their arguments from core's stack, act on the current draw target or on ui
// and core settings, and push a result. Cells are two bytes, character then attribute, reached
// through Cell. CLS, GOTOXY and DISPLAY move the cursor and then refresh ui::SavedCursor, which is
// where the next DISPLAY starts. SCRPUSH and SCRPOP keep copies of the draw target on a small
// stack of heap blocks, while SCREEN runs a whole dialog and puts back the field table, draw
// target and code pointer afterwards. ReleaseSavedScreens drops the state that outlives a single
// call.
constexpr int kSavedScreensMax = 10;
constexpr uint8_t kPlainAttribute = 0x07;
constexpr uint16_t kLowestTone = 19;
// Passed to SCREEN as column or row, it keeps the screen's stored position on that axis; the two
// axes are independent.
constexpr uint16_t kKeepPosition = 65535;
// SCREEN runs a dialog whose field code may call SCREEN again (even of the
// same screen); past this many screens shown inside one another the call
// gives 0 with "Stack overflow" instead of recursing until the host stack ends.
constexpr int kMaxScreenNesting = 5;
constexpr uint16_t kErrorStackOverflow = 510;
// Counts the dialogs now running inside one another; SCREEN raises it just around RunDialog.
int screen_nesting = 0;

// A stack: the entries below saved_screen_count own heap blocks, and whoever lowers the count must
// free the block.
uint8_t* saved_screens[kSavedScreensMax];
int saved_screen_count = 0;

uint8_t* Cell(int column, int row) { return ui::GetDrawTarget() + ui::CellOffset(column, row); }

void RefreshSavedCursor() { ui::SavedCursor = ui::GetCursorPos(); }

// The rectangle of FILL, INVERT and PAINT: its corner clamped to the screen,
// its far side cut at column 79 and row 24. Calls change(cell) for each cell.
template <typename Change>
void ForEachCell(uint16_t column, uint16_t row, uint16_t w, uint16_t h, Change change) {
  const int c0 = column > ui::kColumns - 1 ? ui::kColumns - 1 : column;
  const int r0 = row > ui::kRows - 1 ? ui::kRows - 1 : row;
  // The far side is inclusive, so column 5 with w 3 covers columns 5 to 8, and w 0 still covers
  // one column. The sum is an int and cannot wrap at 65535.
  const int c1 = c0 + w > ui::kColumns - 1 ? ui::kColumns - 1 : c0 + w;
  const int r1 = r0 + h > ui::kRows - 1 ? ui::kRows - 1 : r0 + h;
  for (int y = r0; y <= r1; ++y)
    for (int x = c0; x <= c1; ++x) change(Cell(x, y));
}

// Moves rows 1-24 up one row and blanks row 24.
void ScrollUp() {
  uint8_t* target = ui::GetDrawTarget();
  // Source and destination overlap by all but one row, which memmove allows and memcpy does not.
  std::memmove(target, target + ui::kColumns * 2, (ui::kRows - 1) * ui::kColumns * 2);
  ui::WriteText(0, ui::kRows - 1, kPlainAttribute, ui::Blanks(ui::kColumns));
}

// A frequency below the lowest tone starts none.
void Tone(uint16_t frequency, uint16_t ms) {
  platform::Sound(frequency >= kLowestTone ? frequency : 0, ms);
}

}  // namespace

// ---- Cells and cursor ---------------------------------------------------------------

void Bi_SCRATTR() {
  // The row was pushed last and is popped first; the comma-separated declarations run in the order
  // written.
  const uint16_t row = core::PopInt(), column = core::PopInt();
  core::PushNumber(column > 79 || row > 24 ? 0 : Cell(column, row)[1]);
}

void Bi_SCRCHAR() {
  const uint16_t row = core::PopInt(), column = core::PopInt();
  char text[2] = {0, 0};
  // A position off the screen leaves the text empty, and so does a cell holding character 0.
  if (column <= 79 && row <= 24) text[0] = char(Cell(column, row)[0]);
  core::PushString(text);
}

void Bi_CLS() {
  for (int i = 0; i < ui::kColumns * ui::kRows; ++i) {
    uint8_t* cell = ui::GetDrawTarget() + i * 2;
    cell[0] = ' ';
    cell[1] = kPlainAttribute;
  }
  // Homes the cursor before the refresh, so the next DISPLAY starts at the top left.
  ui::SetCursorPos(0, 0);
  RefreshSavedCursor();
  core::PushNumber(1);
}

void Bi_GOTOXY() {
  const uint16_t row = core::PopInt(), column = core::PopInt();
  // Off-screen positions are refused rather than clamped, and the cursor stays put. The values are
  // unsigned, so there is no negative case to test.
  if (column > 79 || row > 24) {
    core::PushBool(0);
    return;
  }
  ui::SetCursorPos(column, row);
  RefreshSavedCursor();
  core::PushBool(1);
}

void Bi_DISPLAY() {
  // Nothing below pushes a string, so the popped text stays valid.
  const char* text = core::PopString();
  // The low byte holds the column and the high byte the row; both are brought onto the screen
  // before they address a cell.
  int c = ui::SavedCursor & 0xFF, r = ui::SavedCursor >> 8;
  if (c > ui::kColumns - 1) c = ui::kColumns - 1;
  if (r > ui::kRows - 1) r = ui::kRows - 1;
  auto new_line = [&] {
    c = 0;
    ++r;
  };
  for (const char* at = text; *at; ++at) {
    ui::SetCursorPos(c, r);
    char ch = *at;
    bool plain = true;
    if (ch == '\\') {
      // Steps onto the character after the backslash, so an escape uses up two characters of the
      // text but one pass of the loop.
      const char x = *++at;
      plain = false;
      switch (x) {
        case 'n': new_line(); break;
        case 'r': c = 0; break;
        case 't':
          // Moves to the next multiple of 8: column 10 goes to 16 and 71 to 72. From column 72 on
          // there is no further stop in the row, so the text continues on a new line.
          if (c < 72) c = (c / 8 + 1) * 8;
          else new_line();
          break;
        case 'a': Tone(200, 200); break;
        // An unknown escape writes its own character, which is how a doubled backslash shows a
        // single one.
        default: plain = true; ch = x; break;
      }
      if (x == 0) --at;   // the terminator is written as character 0, then the text ends
    }
    if (plain) {
      Cell(c, r)[0] = uint8_t(ch);
      if (++c == ui::kColumns) new_line();
    }
    // Tested after each character, since r grows by at most one per pass; this keeps the next Cell
    // call inside the buffer. Filling column 79 of row 24 therefore scrolls at once.
    if (r == ui::kRows) {
      ScrollUp();
      r = ui::kRows - 1;
      c = 0;
    }
  }
  ui::SetCursorPos(c, r);
  RefreshSavedCursor();
  core::PushNumber(1);
}

// ---- Rectangles ------------------------------------------------------------------------

void Bi_BOX() {
  const bool double_lines = core::PopBool() != 0;
  const uint8_t attribute = uint8_t(core::PopInt());
  int h = core::PopInt(), w = core::PopInt(), row = core::PopInt(), column = core::PopInt();
  if (w <= 2) w = 2;
  if (h <= 2) h = 2;
  // With the column at most 77 and the row at most 22, the cuts below still leave a width and
  // height of at least 2. Column 70 with w 20 ends up with w 9.
  if (column > 77) column = 77;
  if (row > 22) row = 22;
  if (column + w > 79) w = 79 - column;
  if (row + h > 24) h = 24 - row;
  ui::DrawBox(column, row, w, h, attribute, ui::BoxSets[double_lines ? 3 : 0]);
  core::PushNumber(1);
}

void Bi_FILL() {
  const char ch = core::PopString()[0];
  const uint16_t h = core::PopInt(), w = core::PopInt(), row = core::PopInt(), column = core::PopInt();
  // An empty text changes no cell, yet the call still gives 1.
  if (ch != 0) ForEachCell(column, row, w, h, [ch](uint8_t* cell) { cell[0] = uint8_t(ch); });
  core::PushNumber(1);
}

void Bi_INVERT() {
  const uint16_t h = core::PopInt(), w = core::PopInt(), row = core::PopInt(), column = core::PopInt();
  // Flips the low seven bits and keeps the top one, so 0x07 becomes 0x78 and a second INVERT
  // restores it.
  ForEachCell(column, row, w, h, [](uint8_t* cell) { cell[1] ^= 0x7F; });
  core::PushNumber(1);
}

void Bi_PAINT() {
  const uint8_t mask = uint8_t(core::PopInt()), attribute = uint8_t(core::PopInt());
  const uint16_t h = core::PopInt(), w = core::PopInt(), row = core::PopInt(), column = core::PopInt();
  // Bits set in the mask stay as they are in the cell, the rest come from the attribute: cell
  // 0x70, mask 0xF0 and attribute 0x1E give 0x7E.
  ForEachCell(column, row, w, h, [=](uint8_t* cell) { cell[1] = uint8_t((cell[1] & mask) | (attribute & ~mask)); });
  core::PushNumber(1);
}

void ReleaseSavedScreens() {
  while (saved_screen_count > 0) core::CheckedFree(saved_screens[--saved_screen_count]);
  // A dialog abandoned before SCREEN lowered the count would otherwise keep using up part of the
  // nesting limit.
  screen_nesting = 0;
}

// ---- Whole screens ----------------------------------------------------------------------

void Bi_SCRPUSH() {
  if (saved_screen_count == kSavedScreensMax) {
    core::PushBool(0);
    return;
  }
  auto* block = static_cast<uint8_t*>(core::CheckedAlloc(ui::kBufferSize));
  if (block == nullptr) {
    // The failure is reported through the result 0, so the flag is cleared rather than left set
    // for later code.
    core::OutOfMemoryFlag = false;
    core::PushBool(0);
    return;
  }
  std::memcpy(block, ui::GetDrawTarget(), ui::kBufferSize);
  saved_screens[saved_screen_count++] = block;
  core::PushBool(1);
}

void Bi_SCRPOP() {
  if (saved_screen_count == 0) {
    core::PushBool(0);
    return;
  }
  uint8_t* block = saved_screens[--saved_screen_count];
  // Overwrites the present draw target, which need not be the one that SCRPUSH copied from.
  std::memcpy(ui::GetDrawTarget(), block, ui::kBufferSize);
  core::CheckedFree(block);
  core::PushBool(1);
}

void Bi_SCREEN() {
  const uint16_t row = core::PopInt(), column = core::PopInt();
  char name[core::kStringSize];
  // Copied into a local buffer, so the name no longer depends on the stack's string storage.
  core::StoreString(name, core::PopString());
  core::ScreenIndexEntry* screen = ui::FindScreen(name);
  if (screen == nullptr) {
    core::PushBool(0);
    return;
  }
  if (screen_nesting >= kMaxScreenNesting) {
    core::RaiseError(kErrorStackOverflow);
    core::PushBool(0);
    return;
  }
  // Field code may call SCREEN while the fields of a screen are held, so the
  // dialog gets a table of its own.
  ui::SavedFieldTable saved;
  // Comes after the name and nesting checks and before the target, pointer and buffer changes, so
  // the early returns have nothing to undo.
  if (!ui::UseFreshFieldTable(&saved)) {
    core::PushBool(0);
    return;
  }
  // Saved because code run by the dialog's fields can move it; the caller's expression must resume
  // where it stood.
  const uint8_t* code_pointer = core::CodePointer;
  uint8_t* draw_target = ui::GetDrawTarget();
  ui::SetDrawTarget(ui::BackBuffer);
  // The dialog is composed in BackBuffer on top of what ScreenBuffer shows now.
  ui::CopyBuffer(ui::BackBuffer, ui::ScreenBuffer);
  int stored_column = -1, stored_row = -1;
  ui::LoadScreen(screen->number(), column == kKeepPosition ? -1 : column, row == kKeepPosition ? -1 : row,
                 &stored_column, &stored_row);
  ui::SetDrawTarget(ui::ScreenBuffer);
  ui::DrainKeyboard();
  ui::SetDrawTarget(ui::BackBuffer);
  // Fields are shifted by the distance between the requested and the stored corner: stored column
  // 10 and requested 15 give 5. Nothing moves on an axis that keeps its position or has no stored
  // one.
  const int dx = column == kKeepPosition || stored_column < 0 ? 0 : column - stored_column;
  const int dy = row == kKeepPosition || stored_row < 0 ? 0 : row - stored_row;
  ui::ShiftFields(dx, dy);
  ++screen_nesting;
  ui::RunDialog();
  --screen_nesting;
  // The outer dialog's fields must be back before its code continues.
  ui::RestoreFieldTable(saved);
  ui::SetDrawTarget(draw_target);
  core::CodePointer = code_pointer;
  core::PushBool(1);
}

// ---- Input in a field --------------------------------------------------------------------

void Bi_INPUTNUM() {
  double value = core::PopNumber();
  int decimals = core::PopInt(), width = core::PopInt(), row = core::PopInt(), column = core::PopInt();
  if (width == 0) {
    core::PushNumber(0);
    return;
  }
  if (width > 20) width = 20;
  if (decimals > 18) decimals = 18;
  if (column > 77) column = 77;
  if (row > 24) row = 24;
  // Ends the field by column 77: column 70 with width 20 leaves 7.
  if (column + width > 77) width = 77 - column;
  // Decimals may use up all but two places of the field, so width 5 with 4 decimals is cut to 3.
  if (decimals != 0 && decimals + 2 > width) decimals = width <= 1 ? 0 : width - 2;
  if (width <= 0) {   // at column 77 the field has no room left
    core::PushNumber(value);
    return;
  }
  const uint8_t attribute = Cell(column, row)[1];
  for (;;) {
    value = ui::EditNumber(column, row, width, decimals, value, attribute);
    // Esc does not finish the input: once AskEscape returns, editing resumes with the value
    // reached so far.
    if (ui::CurrentKey != ui::kKeyEsc) break;
    ui::AskEscape();
  }
  core::PushNumber(value);
}

void Bi_INPUTSTR() {
  char text[core::kStringSize];
  core::StoreString(text, core::PopString());
  int width = core::PopInt(), row = core::PopInt(), column = core::PopInt();
  if (width != 0) {
    if (column > 79) column = 79;
    if (row > 24) row = 24;
    if (column + width > 77) width = 79 - column;
  }
  // A field of no width shows nothing and leaves the text as it was.
  if (width > 0) {
    // Cut to the field's width before the edit; the cursor then starts behind the last character.
    if (std::strlen(text) > size_t(width)) text[width] = 0;
    const uint8_t attribute = Cell(column, row)[1];
    ui::EditCursor = uint16_t(std::strlen(text));
    for (;;) {
      ui::EditText(column, row, width, text, attribute);
      if (ui::CurrentKey != ui::kKeyEsc) break;
      ui::AskEscape();
    }
  }
  core::PushString(text);
}

// ---- Keyboard ------------------------------------------------------------------------------

void Bi_GETKEY() { core::PushNumber(ui::ScreenGetKey()); }

void Bi_KEYPRESSED() { core::PushNumber(ui::PollKey()); }

void Bi_KEYWAIT() {
  // Waits in steps of 100 ms, so 250 gives two steps, and less than 100 gives 0 without looking at
  // the keyboard.
  const uint32_t steps = core::PopLong() / 100;
  for (uint32_t i = 0; i < steps; ++i) {
    if (ui::PollKey() != 0) {
      core::PushNumber(ui::ScreenGetKey());
      return;
    }
    platform::Sleep(100);
  }
  core::PushNumber(0);
}

void Bi_LASTKEY() { core::PushNumber(ui::LastKey); }

void Bi_KBFLUSH() {
  ui::DrainKeyboard();
  // Cleared after the draining, so LASTKEY gives 0 whatever keys were thrown away.
  ui::LastKey = 0;
  core::PushNumber(1);
}

// ---- Sound ----------------------------------------------------------------------------------

void Bi_SOUND() {
  const uint16_t ms = core::PopInt(), frequency = core::PopInt();
  Tone(frequency, ms);
  core::PushNumber(1);
}

// ---- Switches and settings ---------------------------------------------------------------------

void Bi_ERRSHOW() {
  core::ErrorDisplayEnabled = core::PopBool() != 0;
  core::PushNumber(1);
}

void Bi_ESCAPE() {
  ui::EscapePromptEnabled = core::PopBool() != 0;
  core::PushNumber(1);
}

void Bi_HELP() {
  ui::HelpEnabled = core::PopBool() != 0;
  core::PushNumber(1);
}

void Bi_PRINTER() {
  const char* device = core::PopString();
  // An empty name leaves the present device in place.
  if (device[0] != 0) core::StoreString(ui::PrinterDevice, device);
  core::PushNumber(1);
}

void Bi_ERRCLEAR() {
  core::LastErrorText[0] = 0;
  core::LastErrorNumber = 0;
  core::PushNumber(1);
}

void Bi_ERRTEXT() { core::PushString(core::LastErrorText); }
void Bi_ERRNUM() { core::PushNumber(core::LastErrorNumber); }
void Bi_ERROK() { core::PushBool(core::LastErrorNumber == 0 ? 1 : 0); }

}  // namespace kelm::builtins
