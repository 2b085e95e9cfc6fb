// Screen definitions: finding and loading screens from the application file,
// drawing their fields and running screen lines.
#include "ui/screens.h"

namespace kelm::ui {

FieldEntry* FieldTable = nullptr;
uint8_t FieldCount = 0;
char PrinterDevice[81] = "PRN";

void InitScreens() {}
core::ScreenIndexEntry* FindScreen(const char*) { return nullptr; }
core::ScreenIndexEntry* LoadScreen(uint16_t, int, int) { return nullptr; }
void DrawFields(FieldEntry*, bool) {}
void ClearFields() {}
void RunScreenLine(uint16_t, uint16_t, int, int) {}
void ShowHelp() {}
void SetHelpScreen(uint16_t) {}
void RunDialog() {}
double EditNumber(int, int, int, int, double value, uint8_t) { return value; }
void EditText(int, int, int, char*, uint8_t) {}

}  // namespace kelm::ui
