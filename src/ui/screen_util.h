// Helpers shared by the screen sources (definitions, dialogs, menus, help,
// printing) and the screen built-ins; not part of the subsystem's interface.
#ifndef KELM_UI_SCREEN_UTIL_H_
#define KELM_UI_SCREEN_UTIL_H_

#include <cstdint>

#include "convert/convert.h"
#include "ui/screens.h"

namespace kelm::ui {

inline constexpr uint16_t kErrorStringRadio = 508;

// The name of an index entry's screen (at most 68 characters), with its NUL.
void ScreenName(const core::ScreenIndexEntry& entry, char name[image::kScreenNameMax + 1]);
// Equal texts, A-Z matching a-z.
bool SameTextIgnoringCase(const char* a, const char* b);
// The value truncated to an integer and taken without sign: negative values
// and values beyond 32 bits give UINT32_MAX, so they are never below a count.
uint32_t UnsignedIndex(double value);
// A text that a check box shows checked: its first letter is T or Y.
bool TextMeansChecked(const char* text);
// The choice that a value selects in a choice field: a number by index (0
// when not below the count), a text by the last equal choice text (0 when none).
int ChoiceIndex(const FieldEntry& field, const FieldValue& value);
// The text of a value as the field shows it: width w, justified by flag
// bit 1, a number with the field's decimals (asterisks when it does not
// fit), a text cut to w characters. out holds at least 81 bytes.
void FormatFieldText(const FieldRecord& record, const FieldValue& value, char* out);
// A fresh, empty field table for a screen handled while the fields of
// another one are held (the help pop-up, SCREEN run by field code). False,
// after message 188, when there is no memory for it.
struct SavedFieldTable {
  FieldEntry* table;
  uint8_t count;
};
bool UseFreshFieldTable(SavedFieldTable* saved);
// Clears and releases the fresh table and puts the held one back.
void RestoreFieldTable(const SavedFieldTable& saved);
// Reads every key already waiting with ScreenGetKey, so that a waiting Esc
// or F1 is acted on, without waiting for one more.
void DrainKeyboard();
// A letter (A-Z, a-z) or a digit.
inline bool IsLetterOrDigit(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace kelm::ui

#endif  // KELM_UI_SCREEN_UTIL_H_
