// The one-line field editors: numbers with a decimal point that keeps its
// column, and texts of a fixed width, typed key by key.
#include <cstring>

#include "convert/convert.h"
#include "platform/platform.h"
#include "ui/keyboard.h"
#include "ui/screen_util.h"
#include "ui/screens.h"
#include "ui/video.h"

namespace kelm::ui {


namespace {

constexpr int kMaxNumberWidth = 128;

// The number text of EditNumber: w cells, the point (when there are
// decimals) fixed in column p. Digits live in the other columns, the "slots";
// inserting and deleting move them along the slots, across the point. So
// Backspace left of the point works like Del one column to the left: the
// digits after it, decimals included, close the gap and the text still
// reads as one number (12.50 less its 1 reads 25.0, never "2 .50" = 2).
struct NumberText {
  char cells[kMaxNumberWidth + 1];
  int w, d, p;   // p = -1 without decimals

  int NextSlot(int x) const { return x + 1 == p ? x + 2 : x + 1; }
  int PreviousSlot(int x) const { return x - 1 == p ? x - 2 : x - 1; }

  void Format(double value) {
    std::memcpy(cells, convert::FormatNumber(value, w, d), size_t(w));
    cells[w] = 0;
  }
  void Clear() {
    std::memset(cells, ' ', size_t(w));
    if (p >= 0) cells[p] = '.';
  }
  // Moves the slots from x on one slot right; the last one falls off.
  void OpenAt(int x) {
    int last = w - 1;
    while (last > x) {
      const int from = PreviousSlot(last);
      if (from < x) break;
      cells[last] = cells[from];
      last = from;
    }
  }
  // Removes the slot x: the slots after it move one slot left, the last
  // becomes blank.
  void CloseAt(int x) {
    int to = x;
    for (int from = NextSlot(x); from < w; from = NextSlot(from)) {
      cells[to] = cells[from];
      to = from;
    }
    cells[to] = ' ';
  }
  // The number of the text without its outer blanks (0 when none).
  double Value() const {
    char text[kMaxNumberWidth + 1];
    std::memcpy(text, cells, size_t(w) + 1);
    convert::TrimText(text, true);
    return convert::LeadingNumber(text);
  }
  // Re-reads the text with the point moved to column x.
  void MovePointTo(int x) {
    char text[kMaxNumberWidth + 2];
    int n = 0;
    for (int i = 0; i < w; ++i) {
      if (i == x) text[n++] = '.';
      if (i != p) text[n++] = cells[i];
    }
    if (x >= w) text[n++] = '.';
    text[n] = 0;
    convert::TrimText(text, true);
    Format(convert::LeadingNumber(text));
  }
};

bool EndsNumberEdit(uint16_t key) {
  switch (key) {
    case kKeyHome: case kKeyEnd: case kKeyLeft: case kKeyRight: case kKeyDel: return false;
    case kKeyEnter: case kKeyTab: case kKeyEsc: return true;
    default: return key >= 255;
  }
}

bool IsBlankOrNul(char c) { return c == ' ' || c == 0; }

}  // namespace

double EditNumber(int column, int row, int width, int decimals, double value, uint8_t attribute) {
  if (width < 1) return value;
  NumberText t;
  t.w = width > kMaxNumberWidth ? kMaxNumberWidth : width;
  // The point needs a column with a digit before it.
  t.d = decimals < 0 ? 0 : decimals > t.w - 2 ? (t.w >= 2 ? t.w - 2 : 0) : decimals;
  t.p = t.d > 0 ? t.w - t.d - 1 : -1;
  PushCursorShape();
  SetEditCursor();
  t.Format(value);
  int x = 0;
  bool untouched = true;
  for (;;) {
    WriteText(column, row, attribute, t.cells);
    SetCursorPos(column + x, row);
    const uint16_t key = ReadKey();
    CurrentKey = key;
    if (EndsNumberEdit(key)) break;
    if ((key >= '0' && key <= '9') || key == '-') {
      if (untouched) t.Clear();
      if (InsertMode) t.OpenAt(x);
      t.cells[x] = char(key);
      if (t.NextSlot(x) < t.w) x = t.NextSlot(x);
    } else if (key == '.') {
      if (t.d == 0) continue;
      if (x > t.p + 1) {
        x = t.p + 1;
        continue;
      }
      t.MovePointTo(x);
      x = t.p + 1;
      if (untouched) t.Clear();
    } else if (key == kKeyHome) {
      x = 0;
    } else if (key == kKeyEnd) {
      x = t.w - 1;
    } else if (key == kKeyLeft) {
      if (t.PreviousSlot(x) >= 0) x = t.PreviousSlot(x);
    } else if (key == kKeyRight) {
      if (t.NextSlot(x) < t.w) x = t.NextSlot(x);
    } else if (key == kKeyDel) {
      t.CloseAt(x);
    } else if (key == kKeyBackspace) {
      if (x == 0 || t.PreviousSlot(x) < 0) continue;
      x = t.PreviousSlot(x);
      t.CloseAt(x);
    } else {
      continue;   // letters and punctuation leave the field as it is
    }
    untouched = false;
  }
  const double result = t.Value();
  t.Format(result);
  WriteText(column, row, attribute, t.cells);
  PopCursorShape();
  return result;
}

void EditText(int column, int row, int width, char* text, uint8_t attribute) {
  if (width < 1) return;
  const int w = width > core::kStringMax ? core::kStringMax : width;
  char original[core::kStringSize], cells[core::kStringSize];
  const size_t length = strnlen(text, size_t(w));
  std::memset(original, ' ', size_t(w));
  std::memcpy(original, text, length);
  original[w] = 0;
  std::memcpy(cells, original, size_t(w) + 1);
  uint8_t* saved_target = GetDrawTarget();
  SetDrawTarget(ScreenBuffer);
  SetEditCursor();
  if (EditCursor > w - 1) EditCursor = uint16_t(w - 1);
  FillAttr(column, row, attribute, w);
  WriteText(column, row, attribute, cells);
  for (;;) {
    SetCursorPos(w == 1 ? column : column + EditCursor, row);
    FlushTypeAhead();
    const uint16_t key = ReadKey();
    CurrentKey = key;
    int x = EditCursor;
    if (key == kKeyHome) {
      x = 0;
    } else if (key == kKeyEnd) {
      int last = w - 1;
      while (last >= 0 && IsBlankOrNul(cells[last])) --last;
      x = last < 0 ? 0 : last == w - 1 ? w - 1 : last + 1;
    } else if (key == kKeyLeft) {
      if (x > 0) --x;
    } else if (key == kKeyRight) {
      if (x < w - 1) ++x;
    } else if (key == kKeyCtrlRight) {
      if (x < w - 1) ++x;
      while (x < w - 1 && IsLetterOrDigit(uint8_t(cells[x]))) ++x;
      while (x < w - 1 && cells[x] == ' ') ++x;
    } else if (key == kKeyCtrlLeft) {
      if (x > 0) --x;
      while (x > 0 && cells[x] == ' ') --x;
      while (x > 0 && IsLetterOrDigit(uint8_t(cells[x]))) --x;
      if (cells[x] == ' ' && x + 1 < w && cells[x + 1] != ' ') ++x;
    } else if (key == kKeyBackspace) {
      if (x > 0) {
        std::memmove(cells + x - 1, cells + x, size_t(w - x));
        cells[w - 1] = ' ';
        --x;
      }
    } else if (key == kKeyDel) {
      std::memmove(cells + x, cells + x + 1, size_t(w - x - 1));
      cells[w - 1] = ' ';
    } else if (key == kKeyCtrlU) {
      std::memcpy(cells, original, size_t(w) + 1);
      x = 0;
    } else if (key == kKeyNone) {
      platform::Memory()[platform::kBdaKeyboardFlags] &= uint8_t(~platform::kKeyFlagScrollLock);
    } else if (key >= 32 && key <= 254) {
      if (InsertMode) std::memmove(cells + x + 1, cells + x, size_t(w - x - 1));
      cells[x] = char(key);
      if (x < w - 1) ++x;
    } else {
      break;
    }
    EditCursor = uint16_t(x);
    WriteText(column, row, attribute, cells);
  }
  convert::TrimText(cells, false);
  std::memcpy(text, cells, std::strlen(cells) + 1);
  SetDrawTarget(saved_target);
}

}  // namespace kelm::ui
