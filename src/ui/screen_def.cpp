// Screen definitions: finding and loading screens from the application file,
// decoding their pictures, drawing their fields and running screen lines.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "convert/ascii.h"
#include "convert/little_endian.h"
#include "core/core.h"
#include "ui/keyboard.h"
#include "ui/message_window.h"
#include "ui/screen_util.h"
#include "ui/screens.h"
#include "ui/video.h"

// A screen record in the application file (core/image_format.h): the header,
// copied into the screen index, then the body, read afresh at every showing.
// Nothing in a record is trusted: counts, runs, lengths and positions are
// checked against the body and the screen before use.

namespace kelm::ui {

// The table has kMaxFields slots, and each slot owns its code block. UseFreshFieldTable puts
// another table here for a while, so a pointer into it must not be kept across that call.
FieldEntry* FieldTable = nullptr;
// Slots in use, counting those left zero because their record was refused; loops over the table
// must accept an entry of kind 0 with no code.
uint8_t FieldCount = 0;

namespace {

constexpr int kNameSize = image::kScreenNameMax + 1;
constexpr uint16_t kWrongScreenFormat = 202;
constexpr uint16_t kNotEnoughMemory = 182;
constexpr uint16_t kFieldTableOutOfMemory = 188;


// Decodes one pass of the picture (characters or attributes) into byte
// `plane` of each cell; false when the runs of a row do not make w cells
// before the data ends. Cells past column 79 are consumed but not written.
bool DecodePass(const uint8_t*& at, const uint8_t* end, int column, int row, int w, int h, int plane) {
  uint8_t* target = GetDrawTarget();
  // The caller has checked that row + h - 1 is on the screen, so only columns need a test here.
  for (int y = 0; y < h; ++y) {
    int x = 0;
    while (x < w) {
      if (at >= end) return false;
      uint8_t value = *at++;
      int count = 1;
      // A byte above kRunFlag is a repeat count plus the flag, with the repeated value in the next
      // byte: kRunFlag + 5 followed by 'x' makes five cells of 'x'. A byte equal to the flag
      // stands for itself.
      if (value > image::kRunFlag) {
        count = value - image::kRunFlag;
        if (at >= end) return false;
        value = *at++;
      }
      // A run must end within its row; one that would spill into the next makes the whole picture
      // invalid.
      if (x + count > w) return false;
      for (; count > 0; --count, ++x) {
        if (column + x < kColumns) target[CellOffset(column + x, row + y) + plane] = value;
      }
    }
  }
  return true;
}

// Takes one field record and its code block from [at, end) into `entry`.
// False when the record runs past the body (loading stops there); an entry
// whose code is refused or whose rectangle is off the screen stays zero.
bool LoadField(const uint8_t*& at, const uint8_t* end, FieldEntry* entry) {
  // `at` moves past the record and its block before the entry is judged, so that a refused field
  // does not put the reading of later records out of step.
  if (end - at < int(sizeof(FieldRecord))) return false;
  FieldRecord record;
  std::memcpy(&record, at, sizeof record);
  at += sizeof record;
  uint32_t block_size = 0;
  uint16_t code_length = 0;
  switch (record.kind) {
    case kOutputField: case kInputField: case kCheckBoxField: case kRadioField: case kPassiveField:
    case kChoiceField: {
      if (end - at < 2) return false;
      code_length = convert::ReadLe16(at);
      if (end - at - 2 < code_length) return false;
      // The block keeps its two length bytes in front of the code, which is why the code itself is
      // found at block + 2 here and at field.code + 2 in RunFieldCode.
      block_size = 2u + code_length;
      if (record.kind == kChoiceField) {
        // The choice texts, each with its NUL, then the empty text.
        const uint8_t* text = at + block_size;
        for (;;) {
          // The search is bounded by the body's end, so a list without its closing empty text
          // fails instead of reading on. The texts "Yes" and "No" add 4 + 3 + 1 = 8 bytes to the
          // block.
          const void* nul = std::memchr(text, 0, size_t(end - text));
          if (nul == nullptr) return false;
          const uint8_t* after = static_cast<const uint8_t*>(nul) + 1;
          const bool empty = nul == text;
          text = after;
          if (empty) break;
        }
        block_size = uint32_t(text - at);
      }
      break;
    }
    default:
      break;
  }
  const uint8_t* block = at;
  at += block_size;
  // True here means that loading may go on with the next record, not that this entry was filled.
  if (!FieldFitsScreen(record)) return true;
  if (block_size > 0 && !core::VerifyCode(block + 2, code_length)) return true;
  uint8_t* code = nullptr;
  if (block_size > 0) {
    // The code is copied because LoadScreen frees the body once it is decoded. The entry owns the
    // copy until ClearFields or ShiftFields frees it.
    code = static_cast<uint8_t*>(core::CheckedAlloc(block_size));
    if (code == nullptr) {
      ReportNoMemory();
      return true;
    }
    std::memcpy(code, block, block_size);
  }
  entry->record = record;
  entry->code = code;
  entry->spare[0] = entry->spare[1] = 0;
  return true;
}

// Runs the field's code and writes the result padded to the field's width. A field whose code
// yields no value is not drawn, and the picture beneath it stays.
void DrawValueField(FieldEntry& field, uint8_t attribute) {
  FieldValue value;
  if (!RunFieldCode(field, &value)) return;
  const FieldRecord& r = field.record;
  char text[core::kStringSize];
  FormatFieldText(r, value, text);
  WriteText(r.column, r.row, attribute, text);
  if (core::TraceActive) core::TraceFieldShown(int(&field - FieldTable), text);
  // An input field takes over the value just shown; a text is stored as formatted, so cut or
  // padded to the field's width.
  if (r.kind == kInputField) StoreFieldValue(field, value.number, value.is_text ? text : nullptr);
}

// The code's value, a number or a text, is first reduced to an index, and the text at that index
// is what is shown. Both the index and the formatted text are stored back.
void DrawChoiceField(FieldEntry& field, uint8_t attribute) {
  FieldValue value;
  if (!RunFieldCode(field, &value)) return;
  const int chosen = ChoiceIndex(field, value);
  const char* texts[kMaxChoices];
  const int count = ChoiceTexts(field, texts);
  FieldValue choice{true, double(chosen), ""};
  // With no texts ChoiceIndex still returns 0, and texts[0] would be unset; the field is then
  // drawn blank.
  if (count > 0) core::StoreString(choice.text, texts[chosen]);
  char text[core::kStringSize];
  FormatFieldText(field.record, choice, text);
  WriteText(field.record.column, field.record.row, attribute, text);
  if (core::TraceActive) core::TraceFieldShown(int(&field - FieldTable), text);
  StoreFieldValue(field, double(chosen), text);
}

void DrawCheckBoxField(FieldEntry& field, uint8_t attribute) {
  FieldValue value;
  if (!RunFieldCode(field, &value)) return;
  const bool checked = value.is_text ? TextMeansChecked(value.text) : value.number != 0;
  // Three cells are written even for a narrower field; FieldFitsScreen allows for that.
  const char box[4] = {'[', char(checked ? 0xFB : ' '), ']', 0};
  WriteText(field.record.column, field.record.row, attribute, box);
  if (core::TraceActive) core::TraceFieldShown(int(&field - FieldTable), box);
  StoreFieldValue(field, checked ? 1 : 0, checked ? "Y" : "N");
}

// Draws one button line for each row of the field and marks the chosen one. The value counts
// buttons from 0 and must be a number; a text raises an error and draws nothing.
void DrawRadioField(FieldEntry& field, uint8_t attribute) {
  FieldValue value;
  if (!RunFieldCode(field, &value)) return;
  if (value.is_text) {
    core::RaiseError(kErrorStringRadio);
    return;
  }
  const FieldRecord& r = field.record;
  const int buttons = r.height_minus_1 + 1;
  uint32_t chosen = UnsignedIndex(value.number);
  // Out-of-range values fall on the last button: with four buttons both 9 and -1 (UINT32_MAX from
  // UnsignedIndex) give 3.
  if (chosen > uint32_t(buttons - 1)) chosen = uint32_t(buttons - 1);
  const int w = r.width_minus_1 + 1;
  for (int j = 0; j < buttons; ++j) {
    char line[core::kStringSize] = "( )";
    if (uint32_t(j) == chosen) line[1] = 0x07;
    if (w > 3) {
      std::memset(line + 3, ' ', size_t(w - 3));
      line[w] = 0;
    }
    WriteText(r.column, r.row + j, attribute, line);
  }
  if (core::TraceActive) {
    char shown[24];
    // The trace counts buttons from 1, while the stored value counts from 0.
    std::snprintf(shown, sizeof shown, "button %u", unsigned(chosen + 1));
    core::TraceFieldShown(int(&field - FieldTable), shown);
  }
  StoreFieldValue(field, double(chosen), nullptr);
}

}  // namespace

// ---- Helpers shared by the screen sources -----------------------------------------

void FormatFieldText(const FieldRecord& record, const FieldValue& value, char* out) {
  // The result is exactly w characters and a NUL, so that drawing it covers whatever the field
  // showed before; `out` needs room for w + 1 bytes.
  const int w = record.width_minus_1 + 1;
  char text[core::kStringSize];
  int length = 0;
  if (value.is_text) {
    length = int(strnlen(value.text, core::kStringMax));
    std::memcpy(text, value.text, size_t(length));
  } else {
    // A double can have 309 digits before the point, far more than a field shows, so the number is
    // written here first and measured afterwards.
    char number[400];
    length = convert::FixedText(value.number, record.decimals, number, sizeof number);
    // A number too wide is replaced by asterisks, since cutting its digits would show a different
    // value: 12345 without decimals in a field of 4 gives "****". Text is cut at the right
    // instead.
    if (length < 0 || length > w) {
      std::memset(out, '*', size_t(w));
      out[w] = 0;
      return;
    }
    std::memcpy(text, number, size_t(length));
  }
  if (length > w) length = w;
  const int pad = w - length;
  // In a field of 5, "12" becomes three blanks and "12" when right-justified, otherwise "12" and
  // three blanks.
  if (record.flags & kFieldRightJustified) {
    std::memset(out, ' ', size_t(pad));
    std::memcpy(out + pad, text, size_t(length));
  } else {
    std::memcpy(out, text, size_t(length));
    std::memset(out + length, ' ', size_t(pad));
  }
  out[w] = 0;
}


// A name that fills its place in the header may have no NUL, so the length is bounded and the NUL
// is added here.
void ScreenName(const core::ScreenIndexEntry& entry, char name[kNameSize]) {
  const uint8_t* stored = entry.header + image::kHeaderNameAt;
  const size_t length = strnlen(reinterpret_cast<const char*>(stored), kNameSize - 1);
  std::memcpy(name, stored, length);
  name[length] = 0;
}

// Texts of different length differ at the shorter one's NUL, so neither is read past its end.
bool SameTextIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (convert::UpperAscii(*a) != convert::UpperAscii(*b)) return false;
    if (*a == 0) return true;
  }
}

// Drops the fraction, so 2.9 gives 2 and -0.5 gives 0. Whatever does not fit in 32 bits gives
// UINT32_MAX, which callers treat as out of range.
uint32_t UnsignedIndex(double value) {
  const double t = std::trunc(value);
  // The negated test also catches NaN, for which both comparisons are false; converting it to an
  // integer would be undefined.
  if (!(t >= 0 && t < 4294967296.0)) return UINT32_MAX;
  return uint32_t(t);
}

// Only the first letter counts, in either case; an empty text means unchecked.
bool TextMeansChecked(const char* text) {
  const char first = convert::UpperAscii(text[0]);
  return first == 'T' || first == 'Y';
}

// Returns the index of the choice for a number or a text, and 0 when nothing fits, even if the
// list is empty; callers must check the count before using the index.
int ChoiceIndex(const FieldEntry& field, const FieldValue& value) {
  const char* texts[kMaxChoices];
  const int count = ChoiceTexts(field, texts);
  if (!value.is_text) {
    const uint32_t index = UnsignedIndex(value.number);
    return index < uint32_t(count) ? int(index) : 0;
  }
  char wanted[core::kStringMax];
  std::memcpy(wanted, value.text, sizeof wanted - 1);
  wanted[sizeof wanted - 1] = 0;
  int chosen = 0;
  for (int i = 0; i < count; ++i) {
    // The loop does not stop at a match, so among equal texts the last one is chosen.
    if (SameTextIgnoringCase(texts[i], wanted)) chosen = i;
  }
  return chosen;
}

bool FieldFitsScreen(const FieldRecord& record) {
  int w = record.width_minus_1 + 1;
  // Check boxes and radio buttons draw at least three cells, "[ ]" or "( )". A check box of width
  // 1 at column 78 needs 78 + 3 = 81 columns and is refused.
  if (record.kind == kCheckBoxField || record.kind == kRadioField) w = w < 3 ? 3 : w;
  return record.column + w <= kColumns && record.row + record.height_minus_1 < kRows;
}

// Runs the field's code on the interpreter's own stack and takes the value it leaves. When it
// returns false, *value is unchanged, which lets RunMenu supply a default.
bool RunFieldCode(const FieldEntry& field, FieldValue* value) {
  if (field.code == nullptr) return false;
  // The interpreter has one code pointer; it is put back afterwards so that code which was running
  // when the field was drawn can continue.
  const uint8_t* saved = core::CodePointer;
  const int depth = core::GetStackDepths().types;
  core::CodePointer = field.code + 2;
  core::ExecuteCode();
  core::CodePointer = saved;
  bool found = false;
  // The value on top is the field's; anything more that the code left is dropped.
  while (core::GetStackDepths().types > depth) {
    // The type must be looked at before popping, as strings and numbers are popped by different
    // calls. If the code leaves two values, the first popped is kept and the second merely
    // restores the depth.
    const bool is_text = core::PeekType() == core::kTagString;
    if (is_text) {
      const char* text = core::PopString();
      if (!found) core::StoreString(value->text, text);
    } else {
      const double number = core::PopNumber();
      if (!found) value->number = number;
    }
    if (!found) {
      value->is_text = is_text;
      if (is_text) value->number = 0;
      else value->text[0] = 0;
    }
    found = true;
  }
  return found;
}

// ---- Operations ------------------------------------------------------------------

void InitScreens() {
  FieldTable = static_cast<FieldEntry*>(core::CheckedAlloc(kMaxFields * sizeof(FieldEntry)));
  FieldCount = 0;
}

// The search takes in the all-zero entry that ends the index (number 0, no
// name): the empty name finds it, and so shows screen 0 when there is one.
core::ScreenIndexEntry* FindScreen(const char* name) {
  core::ScreenIndexEntry* entry = core::ScreenIndex;
  for (uint32_t i = 0; entry != nullptr && i <= core::ScreenCount; ++i, entry = entry->next) {
    char stored[kNameSize];
    ScreenName(*entry, stored);
    if (SameTextIgnoringCase(stored, name)) return entry;
  }
  return nullptr;
}

// Unlike FindScreen, the loop stops before the entry that ends the index; otherwise number 0 would
// match that entry when no screen 0 exists.
core::ScreenIndexEntry* ScreenByNumber(uint16_t number) {
  core::ScreenIndexEntry* entry = core::ScreenIndex;
  for (uint16_t i = 0; entry != nullptr && i < core::ScreenCount; ++i, entry = entry->next) {
    if (entry->number() == number) return entry;
  }
  return nullptr;
}

// Draws the picture into the current draw target and then loads the field records that follow it.
// A column or row of -1 takes the position stored in the body. False means that the picture could
// not be drawn in full; fields that break off early do not count as failure.
bool DecodeScreenBody(const uint8_t* body, uint32_t size, int column, int row) {
  if (size < uint32_t(kBodyHeaderSize)) return false;
  const uint8_t* end = body + size;
  SetBlinkMode(body[image::kBodyBlinkAt]);
  if (column == -1) column = body[image::kBodyColumnAt];
  if (row == -1) row = body[image::kBodyRowAt];
  const int w = body[image::kBodyWidthAt] + 1, h = body[image::kBodyHeightAt] + 1;
  const int count = body[image::kBodyFieldCountAt];
  const int total = FieldCount + count;
  FieldCount = uint8_t(total > kMaxFields ? kMaxFields : total);
  // The column test lets a picture reach one cell past the right edge, and DecodePass drops that
  // cell: column 0 with a width of 81 passes, 82 does not. Rows must all fit.
  if (column < 0 || row < 0 || column > kColumns - 1 || row > kRows - 1 || column + w - 1 > kColumns ||
      row + h - 1 > kRows - 1)
    return false;
  const uint8_t* at = body + kBodyHeaderSize;
  // The second pass starts where the first one ended, as `at` is passed by reference: all
  // characters come first, then all attributes.
  if (!DecodePass(at, end, column, row, w, h, 0) || !DecodePass(at, end, column, row, w, h, 1)) return false;
  const int loaded = count > kMaxFields ? kMaxFields : count;
  for (int i = 0; i < loaded; ++i) {
    if (!LoadField(at, end, &FieldTable[i])) break;
  }
  return true;
}

// Finds the record through the index, reads its body and decodes it into the draw target and
// FieldTable. Returns null when the screen is unknown, has no stored body, or cannot be read or
// decoded. The entry returned belongs to the index and must not be freed.
core::ScreenIndexEntry* LoadScreen(uint16_t number, int column, int row, int* stored_column, int* stored_row) {
  core::ScreenIndexEntry* entry = ScreenByNumber(number);
  if (entry == nullptr || convert::ReadLe16(entry->header + image::kHeaderStoredLengthAt) == 0) return nullptr;
  const uint16_t record_length = convert::ReadLe16(entry->header + image::kHeaderReadLengthAt);
  const uint32_t position = convert::ReadLe32(entry->header + image::kHeaderFilePositionAt);
  // The second test keeps the file offset computed below from wrapping past 32 bits.
  if (record_length < kRecordOverhead || position > UINT32_MAX - image::kScreenHeaderSize) return nullptr;
  const uint32_t size = uint32_t(record_length) - image::kScreenHeaderSize;
  auto* body = static_cast<uint8_t*>(core::CheckedAlloc(size));
  if (body == nullptr) {
    core::ReportMessage(kNotEnoughMemory);
    core::OutOfMemoryFlag = false;
    CurrentKey = kKeyEnter;
    return nullptr;
  }
  const uint32_t at = position + image::kScreenHeaderSize;
  bool shown = false;
  // The body's header is read first, so that the format is known before the rest is read and
  // decoded.
  if (core::ReadApplicationFile(at, body, kBodyHeaderSize)) {
    if (body[image::kBodyFormatAt] != image::kScreenFormat) {
      core::ReportMessage(kWrongScreenFormat);
    } else if (core::ReadApplicationFile(at + kBodyHeaderSize, body + kBodyHeaderSize, size - kBodyHeaderSize)) {
      // Reports the position stored in the record, even when the caller asked for another one.
      if (stored_column != nullptr) *stored_column = body[image::kBodyColumnAt];
      if (stored_row != nullptr) *stored_row = body[image::kBodyRowAt];
      shown = DecodeScreenBody(body, size, column, row);
    }
  }
  core::CheckedFree(body);
  return shown ? entry : nullptr;
}

// Draws in slot order and runs each field's code on the way, so drawing also stores values and is
// not a mere repaint. `current` is compared by address; null leaves all fields in their normal
// attribute. With `skip`, fields marked kFieldNoRefresh are neither run nor drawn.
void DrawFields(FieldEntry* current, bool skip) {
  for (int i = 0; i < FieldCount; ++i) {
    FieldEntry& field = FieldTable[i];
    const uint8_t attribute = &field == current ? field.record.highlight_attr : field.record.normal_attr;
    if (skip && (field.record.flags & kFieldNoRefresh)) continue;
    switch (field.record.kind) {
      case kOutputField: case kInputField: DrawValueField(field, attribute); break;
      case kChoiceField: DrawChoiceField(field, attribute); break;
      case kCheckBoxField: DrawCheckBoxField(field, attribute); break;
      case kRadioField: DrawRadioField(field, attribute); break;
      case kMenuItemField:
        // A menu item's text is part of the picture, so only its colours change here.
        for (int y = 0; y <= field.record.height_minus_1; ++y)
          FillAttr(field.record.column, field.record.row + y, attribute, field.record.width_minus_1 + 1);
        break;
      default: break;
    }
  }
}

// Moves the field rectangles, not the picture. A field that would leave the screen is dropped, but
// its slot stays, so the other fields keep their indexes.
void ShiftFields(int dx, int dy) {
  for (int i = 0; i < FieldCount; ++i) {
    FieldEntry& field = FieldTable[i];
    if (field.record.kind == 0) continue;
    const int column = field.record.column + dx, row = field.record.row + dy;
    FieldRecord moved = field.record;
    moved.column = uint8_t(column);
    moved.row = uint8_t(row);
    // The check uses the int values because the bytes in `moved` wrap: column 3 moved by -5 is -2,
    // but 254 as a byte.
    if (column < 0 || row < 0 || column > 255 || row > 255 || !FieldFitsScreen(moved)) {
      if (field.code != nullptr) core::CheckedFree(field.code);
      field = FieldEntry{};
      continue;
    }
    field.record = moved;
  }
}

// Goes through all kMaxFields slots whatever FieldCount says, and zeroes them so that a second
// call frees nothing twice. FieldCount itself is not changed.
void ClearFields() {
  if (FieldTable == nullptr) return;
  for (int i = kMaxFields - 1; i >= 0; --i) {
    if (FieldTable[i].code != nullptr) core::CheckedFree(FieldTable[i].code);
  }
  std::memset(FieldTable, 0, kMaxFields * sizeof(FieldEntry));
}

// Lets a second screen be loaded while the first keeps its fields. After true, RestoreFieldTable
// must be called once with `saved`; after false, the current table is still in place and `saved`
// is not filled.
bool UseFreshFieldTable(SavedFieldTable* saved) {
  auto* table = static_cast<FieldEntry*>(core::CheckedAlloc(kMaxFields * sizeof(FieldEntry)));
  if (table == nullptr) {
    core::OutOfMemoryFlag = false;
    core::ReportMessage(kFieldTableOutOfMemory);
    return false;
  }
  *saved = SavedFieldTable{FieldTable, FieldCount};
  FieldTable = table;
  FieldCount = 0;
  return true;
}

void RestoreFieldTable(const SavedFieldTable& saved) {
  // The temporary table's code blocks are freed while FieldTable still points to it; after the
  // switch back they could no longer be reached.
  ClearFields();
  core::CheckedFree(FieldTable);
  FieldTable = saved.table;
  FieldCount = saved.count;
}

void DrainKeyboard() {
  while (PollKey() != 0) ScreenGetKey(KeyWait::kDrain);
}

// Composes the screen in the back buffer over a copy of what is shown, then lets `kind` decide
// what becomes of it. The field table is empty again when this returns.
void RunScreenLine(uint16_t screen, uint16_t kind, int column, int row) {
  if (core::TraceActive) core::TraceScreenStarts();
  SetDrawTarget(BackBuffer);
  CopyBuffer(BackBuffer, ScreenBuffer);
  // Must precede the load, because DecodeScreenBody adds the new screen's count to FieldCount.
  FieldCount = 0;
  LoadScreen(screen, column, row);
  SetDrawTarget(ScreenBuffer);
  // Keys typed before this screen came up are taken out first, so that they do not answer it.
  DrainKeyboard();
  switch (kind) {
    case 1:
      SetDrawTarget(BackBuffer);
      RunDialog();
      break;
    case 2: RunMenu(); break;
    case 3: PrintScreen(PrinterDevice); break;
    // Only the name is noted for F1; the picture composed above stays in the back buffer.
    case 4: SetHelpScreen(screen); break;
    case 5:
      // The finished picture is shown first and the fields are drawn straight onto the screen,
      // which then stays until a key.
      CopyBuffer(ScreenBuffer, BackBuffer);
      DrawFields(nullptr, false);
      ScreenGetKey();
      break;
    default: break;
  }
  if (core::TraceActive) {
    // The name stays empty in the trace when the number is not in the index.
    char name[kNameSize] = "";
    if (const core::ScreenIndexEntry* entry = ScreenByNumber(screen)) ScreenName(*entry, name);
    core::TraceScreenShown(screen, name, kind);
  }
  ClearFields();
}

}  // namespace kelm::ui
