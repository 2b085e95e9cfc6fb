// Screen definitions from the application image and their handlers:
// dialogs, menus, help pop-ups, print-outs and displays; the field editors.
#ifndef KELM_UI_SCREENS_H_
#define KELM_UI_SCREENS_H_

#include <cstdint>

#include "core/core.h"

namespace kelm::ui {

inline constexpr int kMaxFields = 128;

#pragma pack(push, 1)
struct FieldRecord {
  uint8_t column, row, width_minus_1, height_minus_1, decimals, kind;
  uint8_t highlight_attr, normal_attr;
  uint16_t flags;
};
#pragma pack(pop)
static_assert(sizeof(FieldRecord) == 10);

enum FieldKind : uint8_t {
  kOutputField = 1, kInputField = 2, kChoiceField = 3, kCheckBoxField = 4,
  kRadioField = 5, kMenuItemField = 6, kPassiveField = 7,
};
enum FieldFlags : uint16_t {
  kFieldRequired = 1 << 0,
  kFieldRightJustified = 1 << 1,
  kFieldNoRefresh = 1 << 2,
  kFieldFormatShift = 3, kFieldFormatMask = 0x78,   // 0 none, 1 date, 2 time
};

struct FieldEntry {
  FieldRecord record;
  uint8_t* code;          // length word then code (and choice texts); null if none
  uint16_t spare[2];
};

extern FieldEntry* FieldTable;
extern uint8_t FieldCount;
extern char PrinterDevice[81];   // "PRN" at start; the PRINTER built-in sets it

void InitScreens();   // allocates the field table (start-up)
core::ScreenIndexEntry* FindScreen(const char* name);
core::ScreenIndexEntry* LoadScreen(uint16_t number, int column, int row);
void DrawFields(FieldEntry* current, bool skip);
void ClearFields();
void RunScreenLine(uint16_t screen, uint16_t kind, int column, int row);
void ShowHelp();
void SetHelpScreen(uint16_t screen);
void RunDialog();
// Edits a number or a text in place (column, row, width); the key that ended
// the edit is CurrentKey.
double EditNumber(int column, int row, int width, int decimals, double value, uint8_t attribute);
void EditText(int column, int row, int width, char* text, uint8_t attribute);

}  // namespace kelm::ui

#endif  // KELM_UI_SCREENS_H_
