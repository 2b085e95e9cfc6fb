// The field editors key by key: texts with insert, overwrite, word moves,
// Ctrl-U and the cursor kept between calls; numbers with the point that
// keeps its column, the untouched field and the keys that end the edit.
#include <cstring>

#include "screen_fixture.h"
#include "ui/keyboard.h"
#include "ui/video.h"

namespace kelm::ui::test {
namespace {

// Feeds scripted keys to the text editor and the number editor and checks what each leaves behind:
// the value, the cells on the screen, the cursor and the key that ended the edit. A text case sets
// InsertMode and EditCursor before the call, because both outlive an edit and would otherwise
// carry over from the case before. The keys are queued first as well, since an editor returns only
// when one of them ends the edit. CurrentKey then tells which key that was.
struct TextCase {
  const char* name;
  int width;
  const char* before;
  int cursor;        // EditCursor on entry
  bool insert;
  const char* keys;
  const char* after;
  int cursor_after;  // EditCursor when the edit ended
  uint16_t end_key;
};

class TextEditing : public ScreenTest, public testing::WithParamInterface<TextCase> {};

TEST_P(TextEditing, GivesTheText) {
  const TextCase& c = GetParam();
  Keys(c.keys);
  InsertMode = c.insert;
  EditCursor = uint16_t(c.cursor);
  // The edit happens in place and can make the text longer than it was: "" with the cursor on cell
  // 2 becomes "  b", blanks filled in up to the cursor. The buffer therefore has the full string
  // size.
  char text[core::kStringSize];
  std::strcpy(text, c.before);
  EditText(10, 4, c.width, text, 0x1F);
  EXPECT_STREQ(text, c.after) << c.name;
  EXPECT_EQ(EditCursor, c.cursor_after) << c.name;
  EXPECT_EQ(CurrentKey, c.end_key) << c.name;
  std::string shown = c.after;
  // The text comes back without trailing blanks, but the field on the screen is blank-filled to
  // its width: "abc" in a field of 5 shows as "abc  ".
  shown.resize(size_t(c.width), ' ');
  EXPECT_EQ(Text(ScreenBuffer, 10, 4, c.width), shown) << c.name;
  // The last cell is the one to look at, because a text shorter than the field reaches it only
  // through the blank fill.
  EXPECT_EQ(Attr(ScreenBuffer, 10 + c.width - 1, 4), 0x1F);
  EXPECT_EQ(GetCursorShape(), c.insert ? kInsertCursor : kOverwriteCursor);
}

// The previous-word case in steps: "ab cd ef" has words at 0, 3 and 6. From 7 the first Ctrl-Left
// goes to 6, X overwrites the e and leaves the cursor on 7, three more go to 6, 3 and 0, and Y
// ends on 1. Inserting into a full field drops the last character, so "abcde" with X at 3 gives
// "abcXd".
INSTANTIATE_TEST_SUITE_P(
    Keys, TextEditing,
    testing::Values(
        TextCase{"backspace after the third cell", 5, "abcde", 3, false, "<BS><Enter>", "abde", 2, kKeyEnter},
        TextCase{"backspace on the first cell", 5, "abc", 0, false, "<BS><Tab>", "abc", 0, kKeyTab},
        TextCase{"delete", 5, "abcde", 1, false, "<Del><Enter>", "acde", 1, kKeyEnter},
        TextCase{"overwrite", 5, "abc", 0, false, "xy<Enter>", "xyc", 2, kKeyEnter},
        TextCase{"insert on the next-to-last cell", 5, "abcde", 3, true, "X<Enter>", "abcXd", 4, kKeyEnter},
        TextCase{"typing stays on the last cell", 3, "", 2, false, "ab<Enter>", "  b", 2, kKeyEnter},
        TextCase{"cursor limited to the field", 5, "abc", 50, false, "Z<Enter>", "abc Z", 4, kKeyEnter},
        TextCase{"ctrl-u restores the text on entry", 6, "abc", 3, true, "xy<C-U><Enter>", "abc", 0, kKeyEnter},
        TextCase{"end after a single character", 5, "a", 0, false, "<End><Esc>", "a", 1, kKeyEsc},
        TextCase{"end on a full field", 5, "abcde", 0, false, "<End><Up>", "abcde", 4, kKeyUp},
        TextCase{"end on a blank field", 5, "", 3, false, "<End><Down>", "", 0, kKeyDown},
        TextCase{"home", 5, "abc", 3, false, "<Home>z<C-Enter>", "zbc", 1, kKeyCtrlEnter},
        TextCase{"next word", 10, "ab cd ef", 0, false, "<C-Right><C-Right>X<Enter>", "ab cd Xf", 7, kKeyEnter},
        TextCase{"previous word", 10, "ab cd ef", 7, false, "<C-Left>X<C-Left><C-Left><C-Left>Y<Enter>", "Yb cd Xf", 1,
                 kKeyEnter},
        TextCase{"left and right stop at the ends", 3, "abc", 0, false, "<Left><Right><Right><Right>Z<F1>", "abZ", 2,
                 kKeyF1},
        TextCase{"text longer than the field is cut", 3, "abcdef", 0, false, "<Enter>", "abc", 0, kKeyEnter}));

TEST_F(ScreenTest, TextEditorWritesToTheScreenAndKeepsTheTarget) {
  Keys("q<Enter>");
  // The target is set to the other buffer on purpose: the typed q must still land in ScreenBuffer,
  // and the caller must get its own target back.
  SetDrawTarget(BackBuffer);
  char text[core::kStringSize] = "";
  EditText(0, 0, 4, text, 0x70);
  EXPECT_STREQ(text, "q");
  EXPECT_EQ(Text(ScreenBuffer, 0, 0, 1), "q");
  EXPECT_EQ(GetDrawTarget(), BackBuffer);
}

struct NumberCase {
  const char* name;
  int width, decimals;
  double before;
  bool insert;
  const char* keys;
  double after;
  const char* shown;
  int cursor_column;   // where the cursor stood when the ending key came
  uint16_t end_key;
};

class NumberEditing : public ScreenTest, public testing::WithParamInterface<NumberCase> {};

TEST_P(NumberEditing, GivesTheNumber) {
  const NumberCase& c = GetParam();
  Keys(c.keys);
  InsertMode = c.insert;
  // A hidden cursor differs from both editing shapes, so the check at the end can tell a restored
  // shape from one left by the editor.
  SetCursorShape(kHiddenCursor);
  SetDrawTarget(ScreenBuffer);
  const double result = EditNumber(20, 3, c.width, c.decimals, c.before, 0x4E);
  EXPECT_DOUBLE_EQ(result, c.after) << c.name;
  EXPECT_EQ(Text(ScreenBuffer, 20, 3, c.width), c.shown) << c.name;
  EXPECT_EQ(Attr(ScreenBuffer, 20, 3), 0x4E);
  // The low byte of the cursor position is the column; the field starts at column 20.
  EXPECT_EQ(GetCursorPos() & 0xFF, 20 + c.cursor_column) << c.name;
  EXPECT_EQ(CurrentKey, c.end_key) << c.name;
  EXPECT_EQ(GetCursorShape(), kHiddenCursor) << "the shape is restored";
}

// With width 8 and 2 decimals the point stays in column 5, integer digits use 0 to 4 and decimals
// 6 and 7. In "1.23.4" the first point jumps to 6, 2 and 3 fill 6 and 7, the second point goes
// back to 6 and 4 replaces the 2, giving 1.43. Deleting treats the digits as one row around the
// point: "   12.50" loses its first blank, the 5 crosses over and the value is 125.
INSTANTIATE_TEST_SUITE_P(
    Keys, NumberEditing,
    testing::Values(
        NumberCase{"first digit clears the field", 8, 2, 12.5, false, "7<Enter>", 7, "    7.00", 1, kKeyEnter},
        NumberCase{"untouched field ends unchanged", 8, 2, 12.5, false, "<Tab>", 12.5, "   12.50", 0, kKeyTab},
        NumberCase{"point after two digits", 8, 2, 0, false, "12.<Enter>", 12, "   12.00", 6, kKeyEnter},
        NumberCase{"decimals after the point", 8, 2, 0, false, "12.5<Enter>", 12.5, "   12.50", 7, kKeyEnter},
        NumberCase{"point as the first key", 8, 2, 12.5, false, ".5<Enter>", 0.5, "    0.50", 7, kKeyEnter},
        NumberCase{"point right of the first decimal", 8, 2, 0, false, "1.23.4<Enter>", 1.43, "    1.43", 7,
                   kKeyEnter},
        NumberCase{"letters are ignored", 6, 0, 0, false, "1a2<Enter>", 12, "    12", 2, kKeyEnter},
        NumberCase{"point ignored without decimals", 6, 0, 0, false, "1.5<Enter>", 15, "    15", 2, kKeyEnter},
        NumberCase{"function key ends", 6, 0, 4, false, "3<F1>", 3, "     3", 1, kKeyF1},
        NumberCase{"minus sign", 6, 1, 0, false, "-3<Down>", -3, "  -3.0", 2, kKeyDown},
        NumberCase{"delete pulls the decimals across", 8, 2, 12.5, false, "<Home><Del><Enter>", 125, "  125.00", 0,
                   kKeyEnter},
        NumberCase{"backspace after the point", 8, 2, 12.5, false, "<End><Left><BS><Enter>", 15, "   15.00", 4,
                   kKeyEnter},
        NumberCase{"backspace left of the point", 8, 2, 12.5, false, "<End><Left><Left><BS><Enter>", 25, "   25.00", 3,
                   kKeyEnter},
        NumberCase{"backspace in the first column", 6, 0, 12, false, "<Home><BS><Esc>", 12, "    12", 0, kKeyEsc},
        NumberCase{"insert moves the digits across the point", 8, 2, 12.5, true, "<Home>9<Enter>", 9, "    9.00", 1,
                   kKeyEnter},
        NumberCase{"insert in the integer part", 6, 0, 0, true, "15<Left>2<Enter>", 125, "   125", 2, kKeyEnter},
        NumberCase{"left and right skip the point", 6, 2, 1.25, false, "<End><Left><Left>79<C-Home>", 7.95, "  7.95",
                   5, kKeyCtrlHome},
        NumberCase{"a number too wide reads as 0", 3, 0, 12345, false, "<Enter>", 0, "  0", 0, kKeyEnter}));

}  // namespace
}  // namespace kelm::ui::test
