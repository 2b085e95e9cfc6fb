// Menus: the starting item, the number stored at every move, hot keys,
// arrows, Tab and the keys that end the menu.
#include "screen_fixture.h"
#include "ui/keyboard.h"
#include "ui/video.h"

namespace kelm::ui::test {
namespace {

// Runs a menu over scripted keys and checks the number it stores in the variable named by field 0,
// a passive field that is not itself an item. Items are numbered from 0 in field order, so field 1
// is item 0. Run builds the screen, sets the starting value, queues the keys and only then starts
// the menu, which returns when a key ends it.
class Menu : public ScreenTest {
 protected:
  // Field 0 names the variable; items Open, Save, Quit and 4 Exit one per row.
  void Run(double start, const std::string& keys) {
    BodyBuilder b;
    b.rows = {"Open", "Save", "Quit", "4 Exit", "Total"};
    b.Field(Record(kPassiveField, 0, 4, 1), NumVar(kNum0));
    for (int row = 0; row < 4; ++row) b.Field(Record(kMenuItemField, 0, row, 6, 1, 0, 0, 0x70, 0x1F));
    ASSERT_TRUE(Load(b.Build()));
    Num(kNum0) = start;
    Keys(keys);
    SetCursorShape(kOverwriteCursor);
    RunMenu();
  }
  int Highlighted() {
    // Gives -1 when no row is highlighted and 99 when several are. Neither is a valid item, so the
    // comparison with the stored number also proves that exactly one is highlighted.
    int found = -1;
    for (int row = 0; row < 4; ++row)
      if (Attr(ScreenBuffer, 0, row) == 0x70) found = found < 0 ? row : 99;
    return found;
  }
};

struct MenuCase {
  const char* name;
  double start;
  const char* keys;
  double chosen;
};

class MenuKeys : public Menu, public testing::WithParamInterface<MenuCase> {};

TEST_P(MenuKeys, StoreTheItem) {
  Run(GetParam().start, GetParam().keys);
  EXPECT_EQ(Num(kNum0), GetParam().chosen) << GetParam().name;
  EXPECT_EQ(Highlighted(), int(GetParam().chosen)) << GetParam().name;
  EXPECT_EQ(GetCursorShape(), kOverwriteCursor) << "the shape is restored";
}

// With four items the highest number is 3, and both 9 and -2 start there. A hot key only moves: s
// goes to Save, which is 1, Down makes it 2 and Enter ends. Tab from item 3 passes over field 0
// and lands on item 0.
INSTANTIATE_TEST_SUITE_P(
    Keys, MenuKeys,
    testing::Values(MenuCase{"value beyond the items starts on the last", 9, "<Enter>", 3},
                    MenuCase{"hot key moves without ending", 0, "s<Down><Enter>", 2},
                    MenuCase{"hot key of the current item", 1, "S<Enter>", 1},
                    MenuCase{"digit hot key", 0, "4<Enter>", 3},
                    MenuCase{"unknown letter", 2, "z<Enter>", 2},
                    MenuCase{"arrows look for the row above and below", 0, "<Down><Down><Up><Enter>", 1},
                    MenuCase{"Tab wraps past field 0", 3, "<Tab><Enter>", 0},
                    MenuCase{"Shift-Tab wraps past field 0", 0, "<S-Tab><Enter>", 3},
                    MenuCase{"Ctrl-End and Ctrl-Home", 1, "<C-End><C-Home><Right><Enter>", 1},
                    MenuCase{"Ctrl-Enter ends", 0, "<Down><C-Enter>", 1},
                    MenuCase{"negative value", -2, "<Enter>", 3}));

TEST_F(Menu, NumberIsStoredAtOnce) {
  BodyBuilder b;
  b.rows = {"One", "Two"};
  b.Field(Record(kPassiveField, 0, 0, 1), NumVar(kNum0))
      .Field(Record(kMenuItemField, 0, 0, 3))
      .Field(Record(kMenuItemField, 0, 1, 3))
      .Field(Record(kOutputField, 5, 0, 3), NumVar(kNum0));
  ASSERT_TRUE(Load(b.Build()));
  // With two items 7 is out of range and becomes 1. Enter makes no move, so this also shows that
  // the starting item is stored.
  Num(kNum0) = 7;
  Keys("<Enter>");
  RunMenu();
  EXPECT_EQ(Num(kNum0), 1);
  EXPECT_EQ(Text(ScreenBuffer, 5, 0, 3), "1  ") << "fields showing the variable are redrawn";
}

TEST_F(Menu, WithoutItemsNothingChanges) {
  BodyBuilder b;
  b.rows = {"x"};
  b.Field(Record(kPassiveField, 0, 0, 1), NumVar(kNum0));
  ASSERT_TRUE(Load(b.Build()));
  Num(kNum0) = 7;
  // The script is empty: the menu has to return without needing a key, and the 7 is not limited to
  // a range.
  Keys("");
  RunMenu();
  EXPECT_EQ(Num(kNum0), 7);
}

}  // namespace
}  // namespace kelm::ui::test
