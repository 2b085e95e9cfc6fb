// Menus over the items of a screen, and the help pop-up that F1 shows over
// whatever is on the screen.
#include <cstring>

#include "convert/ascii.h"
#include "core/core.h"
#include "ui/keyboard.h"
#include "ui/screen_util.h"
#include "ui/screens.h"
#include "ui/video.h"

namespace kelm::ui {


namespace {

// What the back buffer held when the help opened: a screen line may have
// composed its screen there and not shown it yet.
uint8_t saved_back_buffer[kBufferSize];


// The first letter or digit in the item's rectangle on the screen, upper case.
char ItemHotKey(const FieldRecord& r) {
  const uint8_t* target = GetDrawTarget();
  for (int y = r.row; y <= r.row + r.height_minus_1; ++y) {
    for (int x = r.column; x <= r.column + r.width_minus_1; ++x) {
      const char c = char(target[CellOffset(x, y)]);
      if (IsLetterOrDigit(uint8_t(c))) return convert::UpperAscii(c);
    }
  }
  return 0;
}

// The menu variable holds an item's ordinal, not its slot: with items in slots 1 and 3, slot 3
// gives 1.
int ItemsBefore(int field) {
  int count = 0;
  for (int i = 0; i < field && i < FieldCount; ++i) count += FieldTable[i].record.kind == kMenuItemField;
  return count;
}

}  // namespace

// Steps forward from *field and wraps to slot 1, not 0, because RunMenu keeps the menu's variable
// in slot 0. With four slots, slot 3 is followed by 1, 2 and 3 again. With no item to find, *field
// stays as it is.
int NextMenuItem(int* field) {
  int i = *field;
  for (int step = 1; step < FieldCount; ++step) {
    i = i + 1 < FieldCount ? i + 1 : 1;
    if (FieldTable[i].record.kind == kMenuItemField) {
      *field = i;
      return i;
    }
  }
  return *field;
}

void RunMenu() {
  int items = 0, last_item = -1;
  for (int i = 0; i < FieldCount; ++i) {
    if (FieldTable[i].record.kind == kMenuItemField) {
      ++items;
      last_item = i;
    }
  }
  if (items == 0) return;
  PushCursorShape();
  SetCursorShape(kHiddenCursor);
  FieldEntry& variable = FieldTable[0];
  // RunFieldCode leaves this untouched when the variable has no code or its code yields nothing,
  // so the first item is then chosen.
  FieldValue value{false, 0, ""};
  RunFieldCode(variable, &value);
  uint32_t chosen = value.is_text ? 0 : UnsignedIndex(value.number);
  // UnsignedIndex turns a negative number into UINT32_MAX, so with three items -1 selects the last
  // one, ordinal 2.
  if (chosen >= uint32_t(items)) chosen = uint32_t(items - 1);
  StoreFieldValue(variable, double(chosen), nullptr);
  int current = 0;
  for (int i = 0, n = 0; i < FieldCount; ++i) {
    if (FieldTable[i].record.kind != kMenuItemField) continue;
    if (uint32_t(n++) == chosen) {
      current = i;
      break;
    }
  }
  SetDrawTarget(BackBuffer);
  DrawFields(&FieldTable[current], false);
  CopyBuffer(ScreenBuffer, BackBuffer);
  SetDrawTarget(ScreenBuffer);
  for (;;) {
    const uint16_t key = ScreenGetKey();
    if (key < 127 && IsLetterOrDigit(key)) {
      const char wanted = convert::UpperAscii(char(key));
      int probe = current;
      // The search starts after the current item and stops on coming back to it, so pressing one
      // letter repeatedly walks through the items that share it.
      for (int tries = 0; tries < FieldCount; ++tries) {
        if (NextMenuItem(&probe) == current) break;
        if (ItemHotKey(FieldTable[probe].record) == wanted) {
          current = probe;
          break;
        }
      }
    } else {
      const int next = NextField(current, last_item, key);
      if (next < 0) break;
      current = next;
    }
    DrawFields(&FieldTable[current], true);
    StoreFieldValue(variable, ItemsBefore(current), nullptr);
    // The second draw runs the field codes again now that the new ordinal is stored; the first ran
    // them before the store.
    DrawFields(&FieldTable[current], true);
    if (key == kKeyEnter) break;
  }
  PopCursorShape();
}

void ShowHelp() {
  // The empty name must stop here, since FindScreen would match it to the entry that ends the
  // index. InHelp keeps F1 inside the help from opening it again.
  if (HelpScreenName[0] == 0 || InHelp || !HelpEnabled) return;
  core::ScreenIndexEntry* screen = FindScreen(HelpScreenName);
  if (screen == nullptr) return;
  SavedFieldTable saved;
  if (!UseFreshFieldTable(&saved)) return;
  InHelp = 1;
  uint8_t* saved_target = GetDrawTarget();
  CopyBuffer(saved_back_buffer, BackBuffer);
  SetDrawTarget(BackBuffer);
  CopyBuffer(BackBuffer, ScreenBuffer);
  LoadScreen(screen->number(), -1, -1);
  DrawFields(nullptr, false);
  // After the swap the back buffer holds the covered screen, which the second swap brings back.
  SwapBlocks(ScreenBuffer, BackBuffer, kBufferSize);
  PushCursorShape();
  SetCursorShape(kHiddenCursor);
  SetDrawTarget(ScreenBuffer);
  ScreenGetKey();
  CurrentKey = 0;
  PopCursorShape();
  RestoreFieldTable(saved);
  SwapBlocks(ScreenBuffer, BackBuffer, kBufferSize);
  CopyBuffer(BackBuffer, saved_back_buffer);
  SetDrawTarget(saved_target);
  InHelp = 0;
}

// An unknown number leaves the earlier help screen in force.
void SetHelpScreen(uint16_t screen) {
  const core::ScreenIndexEntry* entry = ScreenByNumber(screen);
  if (entry == nullptr) return;
  ScreenName(*entry, HelpScreenName);
}

}  // namespace kelm::ui
