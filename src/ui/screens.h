// Screen definitions from the application image and their handlers:
// dialogs, menus, help pop-ups, print-outs and displays; the field editors.
#ifndef KELM_UI_SCREENS_H_
#define KELM_UI_SCREENS_H_

#include <cstdint>

#include "core/core.h"
#include "core/image_format.h"

namespace kelm::ui {

// The screen record's layout is the image format's (core/image_format.h).
using image::kMaxChoices;
using image::kMaxFields;
inline constexpr int kBodyHeaderSize = image::kScreenBodyHeaderSize;
// The stored record length counts the header, the body header and this much more.
inline constexpr int kRecordOverhead = image::kScreenHeaderSize + kBodyHeaderSize;

#pragma pack(push, 1)
struct FieldRecord {
  uint8_t column, row, width_minus_1, height_minus_1, decimals, kind;
  uint8_t highlight_attr, normal_attr;
  uint16_t flags;
};
#pragma pack(pop)
static_assert(sizeof(FieldRecord) == image::kFieldRecordSize);

using image::FieldKind;
using enum image::FieldKind;
using image::kFieldFormatMask;
using image::kFieldFormatShift;
using image::kFieldNoRefresh;
using image::kFieldRequired;
using image::kFieldRightJustified;
enum FieldFormat : uint8_t { kFormatNone = 0, kFormatDate = 1, kFormatTime = 2 };

struct FieldEntry {
  FieldRecord record;
  uint8_t* code;          // length word then code (and choice texts); null if none
  uint16_t spare[2];
};

extern FieldEntry* FieldTable;
extern uint8_t FieldCount;
extern char PrinterDevice[81];   // "PRN" at start; the PRINTER built-in sets it
extern char HelpScreenName[81];  // empty at start: F1 shows nothing
extern uint16_t EditCursor;      // cursor cell inside the text EditText edits

// ---- Screen definitions ------------------------------------------------------

void InitScreens();   // allocates the field table (start-up)
core::ScreenIndexEntry* FindScreen(const char* name);
// The index entry of screen `number`, or null.
core::ScreenIndexEntry* ScreenByNumber(uint16_t number);
// Draws screen `number` into the DrawTarget at (column, row), -1 for its
// own position, and appends its fields to the FieldTable. Null when nothing
// was shown.
// The picture position stored in the body goes to *stored_column and
// *stored_row when they are given and the body was read.
core::ScreenIndexEntry* LoadScreen(uint16_t number, int column, int row, int* stored_column = nullptr,
                                   int* stored_row = nullptr);
// The body of a screen record already in memory (body header included);
// LoadScreen's work after the read. Returns false when nothing was shown.
bool DecodeScreenBody(const uint8_t* body, uint32_t size, int column, int row);
void DrawFields(FieldEntry* current, bool skip);
void ClearFields();
void RunScreenLine(uint16_t screen, uint16_t kind, int column, int row);
// True when the field's rectangle (at least the width its kind draws) lies
// on the 80x25 screen; the field table holds only such fields.
bool FieldFitsScreen(const FieldRecord& record);
// Moves every field by (dx, dy); a field that would leave the screen is
// dropped from the table.
void ShiftFields(int dx, int dy);

// A value read by running a field's code: a number or a text.
struct FieldValue {
  bool is_text;
  double number;
  char text[core::kStringSize];
};
// Runs the field's code and takes its value off the stacks; false when the
// field has no code or the code left no value. CodePointer is kept.
bool RunFieldCode(const FieldEntry& field, FieldValue* value);

// ---- Keys of the screens ----------------------------------------------------------

extern uint16_t InHelp;     // 1 while the help screen is up
extern bool HelpEnabled;    // the HELP switch: F1 shows the help screen
// The screens' reader: Esc asks the ESC prompt, F1 shows help (both return
// 0 while help is shown); Alt-D while the ESC prompt is on, and the 256 of
// Scroll Lock or of a Ctrl-Break entry, are passed over; the key returned
// is also LastKey. With kDrain it reads only keys already waiting and
// returns 0 once none is left, so that a waiting Esc or F1 costs no
// further key.
enum class KeyWait { kWait, kDrain };
uint16_t ScreenGetKey(KeyWait wait = KeyWait::kWait);

// ---- Dialogs ---------------------------------------------------------------------

// The target a field's code names: for an array element (index code, then
// 25 or 26 as the last instruction) that opcode, else the first instruction
// when it is 23, 24, 32 or 33; 0 when the code names none.
uint8_t FieldTarget(const FieldEntry& field);
void RunDialog();
int NextField(int field, int last_input, uint16_t key);
int FieldAt(int column, int row);
int CheckFields(int field);
bool CheckFieldFormat(const FieldEntry& field, const char* text);
void ShowFieldError(const FieldEntry& field, const char* message);
void StoreFieldValue(const FieldEntry& field, double number, const char* text);
bool RadioHotKey(const FieldEntry& field, uint16_t key, int* chosen);
int ChoiceTexts(const FieldEntry& field, const char* texts[kMaxChoices]);

// ---- Menus and help ----------------------------------------------------------------

void RunMenu();
int NextMenuItem(int* field);
void ShowHelp();
void SetHelpScreen(uint16_t screen);

// ---- Printing ------------------------------------------------------------------------

void PrintScreen(const char* device);

// ---- Field editors ---------------------------------------------------------------------

// Edits a number or a text in place (column, row, width); the key that ended
// the edit is CurrentKey.
double EditNumber(int column, int row, int width, int decimals, double value, uint8_t attribute);
void EditText(int column, int row, int width, char* text, uint8_t attribute);

}  // namespace kelm::ui

#endif  // KELM_UI_SCREENS_H_
