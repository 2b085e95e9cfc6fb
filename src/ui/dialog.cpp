// Dialogs: walking the fields of a loaded screen, editing and checking their
// values and storing them into variables, array elements and data fields.
#include <cmath>
#include <cstring>

#include "convert/ascii.h"
#include "convert/convert.h"
#include "convert/little_endian.h"
#include "core/core.h"
#include "core/opcodes.h"
#include "core/store_target.h"
#include "ui/keyboard.h"
#include "ui/message_window.h"
#include "ui/screen_util.h"
#include "ui/screens.h"
#include "ui/video.h"

namespace kelm::ui {

namespace {

// Runs a loaded screen as a dialog: RunDialog draws the fields, lets the editor for the current
// field's kind read keys, and passes the key that ended it to NextField, which answers with the
// next index or -1 to finish. Editors take their starting value by running the field's code and
// write back through StoreFieldValue, which finds the destination in that same code. CheckFields
// runs the code again instead of asking the editor, so a value must be stored before the move is
// checked. FieldTable, CurrentKey and EditCursor are shared by these steps.
constexpr uint8_t kXorAttribute = 0x7F;
constexpr uint8_t kMessageAttribute = 0x4F;


// A range test, so it depends on the numeric order of the kinds: one numbered between these two
// becomes a stop for Tab.
bool IsVisited(uint8_t kind) { return kind >= kInputField && kind <= kMenuItemField; }
int FieldWidth(const FieldEntry& field) { return field.record.width_minus_1 + 1; }
uint8_t FieldFormatOf(const FieldEntry& field) {
  return uint8_t((field.record.flags & kFieldFormatMask) >> kFieldFormatShift);
}

// The first field after `field` of a kind the dialog visits, wrapping.
int NextVisited(int field) {
  // The last step comes back to `field` itself: from 3 of 5 fields the order is 4, 0, 1, 2, 3.
  for (int step = 1; step <= FieldCount; ++step) {
    const int i = (field + step) % FieldCount;
    if (IsVisited(FieldTable[i].record.kind)) return i;
  }
  return field;
}

int PreviousVisited(int field) {
  const bool menu_item = FieldTable[field].record.kind == kMenuItemField;
  int i = field;
  for (int step = 0; step < FieldCount; ++step) {
    // Going back from a menu item, field 0 is left out: index 1 is followed by the last field, as
    // index 0 is otherwise.
    i = (i == 0 || (menu_item && i == 1)) ? FieldCount - 1 : i - 1;
    const uint8_t kind = FieldTable[i].record.kind;
    if (kind != kOutputField && kind != kPassiveField) return i;
  }
  return field;
}

// The first field found on `row` under the columns of `field`, or -1.
int FieldOnRow(const FieldEntry& field, int row) {
  // The leftmost column that meets a field decides. Fields of any kind count, so Up and Down may
  // land on one without an editor; RunDialog then passes over it with the same key.
  for (int column = field.record.column; column < field.record.column + FieldWidth(field); ++column) {
    const int found = FieldAt(column, row);
    if (found >= 0) return found;
  }
  return -1;
}

// ---- The field kinds in a dialog -------------------------------------------------

// A field visited by the dialog always reads keys, so that the dialog reaches
// a key read or its end: a field whose code leaves no value (damaged or empty
// code) is edited from the number 0.
FieldValue VisitedFieldValue(const FieldEntry& field) {
  FieldValue value{false, 0, ""};
  RunFieldCode(field, &value);   // without a value it stays the number 0
  return value;
}

void EditInputField(FieldEntry& field, bool keep_cursor) {
  const FieldValue value = VisitedFieldValue(field);
  const FieldRecord& r = field.record;
  uint8_t target = FieldTarget(field);
  // Without a target the value's type picks the editor. The edit still reads keys, but
  // StoreFieldValue finds no target and drops the result.
  if (target == 0) target = value.is_text ? core::kOpStringVar : core::kOpNumberVar;
  if (core::IsNumberTarget(target)) {
    const double edited = EditNumber(r.column, r.row, FieldWidth(field), r.decimals,
                                     value.is_text ? 0 : value.number, r.highlight_attr);
    // EditNumber leaves the key that ended it in CurrentKey; after Esc the stored value stays as
    // it was.
    if (CurrentKey != kKeyEsc) StoreFieldValue(field, edited, nullptr);
    return;
  }
  char buffer[core::kStringSize] = {};
  if (value.is_text) std::memcpy(buffer, value.text, core::kStringMax);
  // The copy takes a fixed number of bytes, so the text is cut here to at most kStringMax - 1
  // characters before strlen measures it.
  buffer[core::kStringMax - 1] = 0;
  if (!keep_cursor) {
    // The cursor starts behind the last character that is not a blank: "AB  " gives 2. EditText
    // pulls it back when that is beyond the field's width.
    size_t length = std::strlen(buffer);
    while (length > 0 && buffer[length - 1] == ' ') --length;
    EditCursor = uint16_t(length);
  }
  // An empty text is no date or time: CheckFields leaves it to the required flag.
  do {
    EditText(r.column, r.row, FieldWidth(field), buffer, r.highlight_attr);
  } while (buffer[0] != 0 && !CheckFieldFormat(field, buffer));
  if (CurrentKey != kKeyEsc) StoreFieldValue(field, 0, buffer);
}

void RunChoiceField(FieldEntry& field) {
  const FieldValue value = VisitedFieldValue(field);
  const char* texts[kMaxChoices];
  const int count = ChoiceTexts(field, texts);
  int chosen = ChoiceIndex(field, value);
  const FieldRecord& r = field.record;
  for (;;) {
    // The field is drawn first and the highlighted choice written over it; the other order could
    // cover the choice.
    DrawFields(&field, true);
    FieldValue choice{true, 0, ""};
    if (count > 0) core::StoreString(choice.text, texts[chosen]);
    char text[core::kStringSize];
    FormatFieldText(r, choice, text);
    WriteText(r.column, r.row, r.highlight_attr, text);
    SetCursorPos(r.column, r.row);
    const uint16_t key = ScreenGetKey();
    // Without texts one key is read and the field is left. Going on would let Left take `chosen`
    // from 0 to -1 and index `texts` with it.
    if (count == 0) return;
    if (key == kKeyLeft || key == kKeyBackspace) chosen = chosen == 0 ? count - 1 : chosen - 1;
    else if (key == kKeyRight || key == ' ') chosen = chosen == count - 1 ? 0 : chosen + 1;
    else return;
    // Each change is stored at once, unlike in EditInputField, so Esc afterwards does not bring
    // the old choice back. Index and text are both passed because the target may be a number or a
    // text.
    StoreFieldValue(field, chosen, texts[chosen]);
  }
}

void RunCheckBoxField(FieldEntry& field) {
  const FieldValue value = VisitedFieldValue(field);
  // Only the whole part of a number counts: 0.5 is unchecked, -1 is checked.
  bool checked = value.is_text ? TextMeansChecked(value.text) : std::trunc(value.number) != 0;
  for (;;) {
    SetCursorPos(field.record.column + 1, field.record.row);
    DrawFields(&field, true);
    if (ScreenGetKey() != ' ') return;
    checked = !checked;
    StoreFieldValue(field, checked ? 1 : 0, checked ? "Y" : "N");
  }
}

void RunRadioField(FieldEntry& field) {
  const FieldValue value = VisitedFieldValue(field);
  const int buttons = field.record.height_minus_1 + 1;
  const uint32_t index = value.is_text ? 0 : UnsignedIndex(value.number);
  // An index beyond the buttons selects the last one: 7 with three buttons gives 2. This is not
  // stored until a key changes the choice.
  int chosen = index < uint32_t(buttons) ? int(index) : buttons - 1;
  for (;;) {
    SetCursorPos(field.record.column + 1, field.record.row + chosen);
    DrawFields(&field, true);
    const uint16_t key = ScreenGetKey();
    if (key == kKeyUp || key == kKeyBackspace) chosen = chosen == 0 ? buttons - 1 : chosen - 1;
    else if (key == kKeyDown || key == ' ') chosen = chosen == buttons - 1 ? 0 : chosen + 1;
    else if (!RadioHotKey(field, key, &chosen)) return;
    // No text goes with the number, so for a text data field StoreFieldValue returns without
    // writing.
    StoreFieldValue(field, chosen, nullptr);
  }
}

}  // namespace

uint8_t FieldTarget(const FieldEntry& field) {
  if (field.code == nullptr) return 0;
  // The code block begins with its length in two bytes, low byte first; the instructions follow
  // and end after that many bytes.
  const uint8_t* at = field.code + 2;
  const uint8_t* end = at + convert::ReadLe16(field.code);
  if (at >= end) return 0;
  // An element is addressed by its index code (which may begin with a
  // variable), then 25 or 26 as the last instruction; so that is looked at first.
  const uint8_t first = *at;
  uint8_t last = 0;
  while (at < end && *at != core::kOpEnd) {
    // Stepping by whole instructions keeps operand bytes from being taken for opcodes. A size of 0
    // cannot be stepped over and would loop forever, so such code has no target.
    const uint32_t size = core::InstructionSize(at, end);
    if (size == 0) return 0;
    last = *at;
    at += size;
  }
  if (last == core::kOpNumberElement || last == core::kOpStringElement) return last;
  switch (first) {
    case core::kOpNumberVar: case core::kOpStringVar: case core::kOpFieldNumber: case core::kOpFieldString:
      return first;
    default: return 0;
  }
}

int FieldAt(int column, int row) {
  for (int i = 0; i < FieldCount; ++i) {
    const FieldRecord& r = FieldTable[i].record;
    // Sizes are stored less one, so both ends are inclusive: column 10 with width_minus_1 4 covers
    // 10 to 14. Where fields overlap, the lower index wins.
    if (column >= r.column && column <= r.column + r.width_minus_1 && row >= r.row && row <= r.row + r.height_minus_1)
      return i;
  }
  return -1;
}

// Returns `field` to stay, another index to move there, or -1 to end the dialog. Esc and F1 come
// before the check so that they work while the field is still unfilled or wrong.
int NextField(int field, int last_input, uint16_t key) {
  if (key == kKeyEsc) {
    AskEscape();
    return field;
  }
  if (key == kKeyF1) {
    ShowHelp();
    return field;
  }
  if (CheckFields(field) >= 0) return field;
  const FieldEntry& f = FieldTable[field];
  switch (key) {
    case kKeyTab: case kKeyRight: return NextVisited(field);
    case kKeyShiftTab: case kKeyLeft: return PreviousVisited(field);
    case kKeyUp:
      if (f.record.row > 0) {
        const int found = FieldOnRow(f, f.record.row - 1);
        if (found >= 0) return found;
      }
      return PreviousVisited(field);
    case kKeyDown:
      // The row looked at is the one below the whole field: row 3 with height_minus_1 2 covers 3
      // to 5, so row 6 is searched. The limit keeps that row on the screen.
      if (f.record.row + f.record.height_minus_1 <= kRows - 2) {
        const int found = FieldOnRow(f, f.record.row + f.record.height_minus_1 + 1);
        if (found >= 0) return found;
      }
      return NextVisited(field);
    case kKeyEnter:
      // Staying here makes RunDialog try again with Tab, since a menu item has no editor in the
      // dialog.
      if (f.record.kind == kMenuItemField) return field;
      return field == last_input ? -1 : NextVisited(field);
    // The result serves directly as the answer: the first field at fault becomes the next one, and
    // -1 ends the dialog.
    case kKeyCtrlEnter: return CheckFields(-1);
    case kKeyCtrlHome:
      for (int i = 0; i < FieldCount; ++i)
        if (IsVisited(FieldTable[i].record.kind)) return i;
      return field;
    case kKeyCtrlEnd:
      for (int i = FieldCount - 1; i >= 0; --i)
        if (IsVisited(FieldTable[i].record.kind)) return i;
      return field;
    default: return field;
  }
}

// A negative `field` checks the whole table, otherwise just that one. Returns the index of the
// first field at fault, after showing its error, or -1.
int CheckFields(int field) {
  const int first = field < 0 ? 0 : field;
  const int last = field < 0 ? FieldCount - 1 : field;
  for (int i = first; i <= last && i < FieldCount; ++i) {
    const FieldEntry& entry = FieldTable[i];
    if (entry.record.kind != kInputField) continue;
    const uint8_t format = FieldFormatOf(entry);
    if (!(entry.record.flags & kFieldRequired) && format != kFormatDate && format != kFormatTime) continue;
    FieldValue value;
    // A field whose code gives no value passes, even when it is required.
    if (!RunFieldCode(entry, &value)) continue;
    if (entry.record.flags & kFieldRequired) {
      // For a required field the number 0 counts as not filled, and so does a zero date, although
      // CheckFieldFormat accepts one.
      const bool missing = value.is_text
                               ? value.text[0] == 0 || (format == kFormatDate && convert::IsZeroDate(value.text))
                               : value.number == 0;
      if (missing) {
        ShowFieldError(entry, "Required field has not been filled");
        return i;
      }
    }
    if (value.is_text && value.text[0] != 0 && !CheckFieldFormat(entry, value.text)) return i;
  }
  return -1;
}

bool CheckFieldFormat(const FieldEntry& field, const char* text) {
  switch (FieldFormatOf(field)) {
    case kFormatDate:
      // The zero date is tested by itself because a DateTextValue of 0 is taken to mean an invalid
      // date.
      if (convert::IsZeroDate(text) || convert::DateTextValue(text, core::DateFormat) != 0) return true;
      ShowFieldError(field, "Invalid date");
      return false;
    case kFormatTime:
      if (convert::TimeTextValue(text) != 0) return true;
      ShowFieldError(field, "Invalid time");
      return false;
    default: return true;
  }
}

void ShowFieldError(const FieldEntry& field, const char* message) {
  char crosses[core::kStringSize];
  const int w = FieldWidth(field);
  std::memset(crosses, 'X', size_t(w));
  crosses[w] = 0;
  // The exclusive-or flips the lower seven bits of the attribute and keeps the top one: 0x1F
  // becomes 0x60.
  WriteText(field.record.column, field.record.row, uint8_t(field.record.highlight_attr ^ kXorAttribute), crosses);
  core::ShowMessageBar(message, kMessageAttribute);
}

void StoreFieldValue(const FieldEntry& field, double number, const char* text) {
  // Trimming works on a copy, because `text` may point into the field's own list of choices.
  char trimmed[core::kStringSize];
  if (text != nullptr) {
    core::StoreString(trimmed, text);
    convert::TrimText(trimmed, false);
    text = trimmed;
  }
  const uint8_t target = FieldTarget(field);
  if (target == 0) return;
  // A data field is not even selected for a text that is not there.
  if (target == core::kOpFieldString && text == nullptr) return;
  // An element's code is the whole field code; the other targets are its
  // first instruction.
  const uint8_t* code = field.code + 2;
  const bool element = target == core::kOpNumberElement || target == core::kOpStringElement;
  // A variable or data field instruction is its opcode, a two-byte operand at code + 1 and
  // whatever follows from code + 3. For an element the index code is needed from its start.
  const core::StoreTarget named{target, convert::ReadLe16(code + 1), element ? code : code + 3};
  core::StoreIntoTarget(core::MakeTargetReady(named), number, text);
}

bool RadioHotKey(const FieldEntry& field, uint16_t key, int* chosen) {
  if (key >= 256 || !IsLetterOrDigit(key)) return false;
  const char wanted = convert::UpperAscii(char(key));
  const int buttons = field.record.height_minus_1 + 1;
  const uint8_t* target = GetDrawTarget();
  // The search starts after the current button and stops before reaching it again: from 1 of 4 it
  // tries 2, 3, 0. Pressing a letter shared by several buttons therefore steps through them.
  for (int j = (*chosen + 1) % buttons; j != *chosen; j = (j + 1) % buttons) {
    const int row = field.record.row + j;
    // The label is read from the cells already drawn, so the field must be on the draw target. Its
    // first letter or digit alone is compared; the break then moves on to the next button.
    for (int column = field.record.column + 3; column <= kColumns - 2; ++column) {
      const char c = char(target[CellOffset(column, row)]);
      if (!IsLetterOrDigit(uint8_t(c))) continue;
      if (convert::UpperAscii(c) == wanted) {
        *chosen = j;
        return true;
      }
      break;
    }
  }
  return false;
}

// The pointers lead into field.code, so they hold only as long as that block does.
int ChoiceTexts(const FieldEntry& field, const char* texts[kMaxChoices]) {
  if (field.code == nullptr || field.record.kind != kChoiceField) return 0;
  // The loader keeps only blocks whose list ends with an empty text.
  const char* text = reinterpret_cast<const char*>(field.code + 2 + convert::ReadLe16(field.code));
  int count = 0;
  // The bytes "A", 0, "BC", 0, 0 give two texts. Those beyond kMaxChoices are ignored, which keeps
  // within the caller's array.
  while (*text != 0 && count < kMaxChoices) {
    texts[count++] = text;
    text += std::strlen(text) + 1;
  }
  return count;
}

void RunDialog() {
  int last_input = -1, first = -1;
  for (int i = 0; i < FieldCount; ++i) {
    const uint8_t kind = FieldTable[i].record.kind;
    // Menu items do not count here, so Enter on the last editable field ends the dialog even when
    // menu items follow it.
    if (kind >= kInputField && kind <= kRadioField) last_input = i;
    if (first < 0 && kind != kOutputField) first = i;
  }
  // With nothing to edit, the screen is shown and no key is read.
  if (last_input < 0 || first < 0) {
    DrawFields(nullptr, false);
    CopyBuffer(ScreenBuffer, BackBuffer);
    SetDrawTarget(ScreenBuffer);
    return;
  }
  int f = first;
  // The first picture is drawn before ScreenBuffer becomes the draw target, so the loop skips
  // drawing on its first pass.
  DrawFields(&FieldTable[f], false);
  CopyBuffer(ScreenBuffer, BackBuffer);
  SetDrawTarget(ScreenBuffer);
  SetEditCursor();
  bool keep_cursor = false;
  int passes = 0;   // fields passed over in a row
  for (bool first_pass = true;; first_pass = false) {
    FieldEntry& field = FieldTable[f];
    if (!first_pass) DrawFields(&field, false);
    bool passed_over = false;
    switch (field.record.kind) {
      case kInputField: EditInputField(field, keep_cursor); break;
      case kChoiceField: RunChoiceField(field); break;
      case kCheckBoxField: RunCheckBoxField(field); break;
      case kRadioField: RunRadioField(field); break;
      default: passed_over = true; break;
    }
    LastKey = CurrentKey;
    passes = passed_over ? passes + 1 : 0;
    // Up and Down among fields that are passed over can go round in a
    // circle; after a whole round the dialog moves on with Tab, which
    // reaches an input field.
    const uint16_t key = passes > FieldCount ? uint16_t(kKeyTab) : CurrentKey;
    int next = NextField(f, last_input, key);
    if (passed_over && next == f) next = NextField(f, last_input, kKeyTab);
    // Up and Down keep the cursor column for the next text field; after other moves it starts at
    // the end of the text.
    keep_cursor = next != f && (CurrentKey == kKeyUp || CurrentKey == kKeyDown);
    if (next < 0) {
      // NextField checked only the field being left, so all are checked before the end, and one at
      // fault becomes the current field.
      next = CheckFields(-1);
      if (next < 0) {
        SetCursorShape(kHiddenCursor);
        DrawFields(nullptr, false);
        return;
      }
      keep_cursor = false;
    }
    f = next;
  }
}

}  // namespace kelm::ui
