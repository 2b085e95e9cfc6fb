// Dialogs: moving between fields, the required and date/time checks with
// their X's, storing into variables and array elements, radio hot keys, and
// whole dialogs driven by keys.
#include <cstring>

#include "screen_fixture.h"
#include "ui/keyboard.h"
#include "ui/message_window.h"
#include "ui/video.h"

namespace kelm::ui::test {
namespace {

// 0 output (0,0) w10; 1 input (10,2); 2 input (10,3); 3 check box (30,3);
// 4 passive (0,6); 5 radio (10,6) 3 buttons; 6 input (12,9) w5;
// 7 input (0,23) two rows high.
Bytes Layout() {
  // A field's index is its place in this chain, so adding one shifts the numbers the move and
  // FieldAt tests use. The body is a single blank cell; the fields lie outside it.
  BodyBuilder b;
  b.rows = {" "};
  b.Field(Record(kOutputField, 0, 0, 10), NumVar(kNum0))
      .Field(Record(kInputField, 10, 2, 10), StrVar(kStr0))
      .Field(Record(kInputField, 10, 3, 10), StrVar(kStr1))
      .Field(Record(kCheckBoxField, 30, 3, 3), NumVar(kNum1))
      .Field(Record(kPassiveField, 0, 6, 1), NumVar(kNum2))
      .Field(Record(kRadioField, 10, 6, 5, 3), NumVar(kNum3))
      .Field(Record(kInputField, 12, 9, 5), StrVar(kStr2))
      .Field(Record(kInputField, 0, 23, 5, 2), StrVar(kStr3));
  return b.Build();
}

struct MoveCase {
  int from;
  const char* key_name;
  uint16_t key;
  int to;
};

class Moves : public ScreenTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(Moves, GoToTheNextField) {
  ASSERT_TRUE(Load(Layout()));
  // The 7 is the index of the last field in Layout, not the number of fields.
  EXPECT_EQ(NextField(GetParam().from, 7, GetParam().key), GetParam().to)
      << GetParam().key_name << " from " << GetParam().from;
  EXPECT_TRUE(messages.empty());
}

// Up and Down look for a field above or below; when there is none they act like Shift-Tab and Tab.
// Field 3 stands alone at column 30, so Down goes past passive field 4 to field 5, and Up from
// field 1 wraps past output field 0 to field 7. A result of -1 ends the dialog, and a key that
// does not move gives back the starting index.
INSTANTIATE_TEST_SUITE_P(
    Keys, Moves,
    testing::Values(MoveCase{1, "Tab", kKeyTab, 2}, MoveCase{2, "Right", kKeyRight, 3},
                    MoveCase{3, "Tab over the passive field", kKeyTab, 5}, MoveCase{7, "Tab wraps", kKeyTab, 1},
                    MoveCase{1, "Shift-Tab wraps over the output field", kKeyShiftTab, 7},
                    MoveCase{5, "Shift-Tab over the passive field", kKeyShiftTab, 3},
                    MoveCase{2, "Left", kKeyLeft, 1}, MoveCase{2, "Up finds the field above", kKeyUp, 1},
                    MoveCase{1, "Up without a field above", kKeyUp, 7},
                    MoveCase{6, "Up to any kind", kKeyUp, 5}, MoveCase{5, "Down", kKeyDown, 6},
                    MoveCase{1, "Down", kKeyDown, 2}, MoveCase{3, "Down without a field below", kKeyDown, 5},
                    MoveCase{7, "Down off the bottom rows", kKeyDown, 1}, MoveCase{2, "Enter", kKeyEnter, 3},
                    MoveCase{7, "Enter on the last input field", kKeyEnter, -1},
                    MoveCase{5, "Ctrl-Enter", kKeyCtrlEnter, -1}, MoveCase{6, "Ctrl-Home", kKeyCtrlHome, 1},
                    MoveCase{1, "Ctrl-End", kKeyCtrlEnd, 7}, MoveCase{3, "another key", 'a', 3},
                    MoveCase{3, "PgDn", kKeyPgDn, 3}));

// The last column and row of a field still belong to it. Field 1 is 10 wide from column 10, so 19
// is inside and 20 is not; the radio field has 3 buttons from row 6, so row 8 is its last.
TEST_F(ScreenTest, FieldAtFindsTheFirstCoveringField) {
  ASSERT_TRUE(Load(Layout()));
  EXPECT_EQ(FieldAt(19, 2), 1);
  EXPECT_EQ(FieldAt(20, 2), -1);
  EXPECT_EQ(FieldAt(14, 8), 5);
  EXPECT_EQ(FieldAt(4, 24), 7);
}

TEST_F(ScreenTest, MenuItemsStayOnEnterAndSkipFieldZeroBackwards) {
  BodyBuilder b;
  b.rows = {" "};
  b.Field(Record(kPassiveField, 0, 0, 1), NumVar(kNum0))
      .Field(Record(kMenuItemField, 0, 1, 4))
      .Field(Record(kMenuItemField, 0, 2, 4));
  ASSERT_TRUE(Load(b.Build()));
  EXPECT_EQ(NextField(1, 2, kKeyEnter), 1);
  // Going back from field 1 would reach passive field 0, which is passed over, so the search wraps
  // to field 2.
  EXPECT_EQ(NextField(1, 2, kKeyShiftTab), 2);
  EXPECT_EQ(NextField(2, 2, kKeyTab), 1);
}

// ---- Checks -------------------------------------------------------------------------

struct CheckCase {
  const char* name;
  uint16_t flags;
  bool text_value;
  const char* text;
  double number;
  const char* message;   // null when the field passes
};

// The format is shifted to its place in the flags word, where kFieldRequired can be joined to it
// by OR.
constexpr uint16_t kDate = kFormatDate << kFieldFormatShift;
constexpr uint16_t kTime = kFormatTime << kFieldFormatShift;

class Checks : public ScreenTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(Checks, RefuseOrPass) {
  const CheckCase& c = GetParam();
  // With this setting the month comes first, which is why 02/30/1992 is refused while 2/29/1992
  // passes.
  core::DateFormat = 1;
  core::DateSeparator = '/';
  core::TimeSeparator = ':';
  BodyBuilder b;
  b.rows = {"          "};
  b.Field(Record(kOutputField, 0, 0, 3), NumVar(kNum1))
      .Field(Record(kInputField, 2, 1, 6, 1, c.flags, 0, 0x70, 0x07), c.text_value ? StrVar(kStr0) : NumVar(kNum0));
  ASSERT_TRUE(Load(b.Build()));
  // Written after Load, so the check has to see the values the variables hold when it runs.
  std::strcpy(Str(kStr0), c.text);
  Num(kNum0) = c.number;
  // Load selects BackBuffer for drawing, whereas the X's are looked for in ScreenBuffer.
  SetDrawTarget(ScreenBuffer);
  // -1 asks for a check of all fields, an index for that field alone. The result is the failing
  // field, or -1 when none fails.
  const int failed = CheckFields(-1);
  if (c.message == nullptr) {
    EXPECT_EQ(failed, -1) << c.name;
    EXPECT_TRUE(messages.empty()) << c.name << ": " << (messages.empty() ? "" : messages[0]);
    return;
  }
  EXPECT_EQ(failed, 1) << c.name;
  ASSERT_EQ(messages.size(), 1u) << c.name;
  EXPECT_EQ(messages[0], c.message);
  EXPECT_EQ(Text(ScreenBuffer, 2, 1, 6), "XXXXXX");
  // The field covers columns 2 to 7, so this is its last cell. 0x70 ^ 0x7F is 0x0F: the highlight
  // colour with its low seven bits flipped.
  EXPECT_EQ(Attr(ScreenBuffer, 7, 1), 0x70 ^ 0x7F);
  EXPECT_EQ(CheckFields(0), -1) << "an output field is never checked";
}

constexpr const char* kRequired = "Required field has not been filled";

// An all-zero date counts as not filled in: it passes when optional and gives the required message
// otherwise. Midnight has no such exemption, so 00:00:00 is refused even in an optional field.
INSTANTIATE_TEST_SUITE_P(
    Fields, Checks,
    testing::Values(CheckCase{"required number 0", kFieldRequired, false, "", 0, kRequired},
                    CheckCase{"required number", kFieldRequired, false, "", 5, nullptr},
                    CheckCase{"required empty text", kFieldRequired, true, "", 0, kRequired},
                    CheckCase{"optional empty text", 0, true, "", 0, nullptr},
                    CheckCase{"required zero date", kFieldRequired | kDate, true, "00/00/0000", 0, kRequired},
                    CheckCase{"optional zero date", kDate, true, "00/00/0000", 0, nullptr},
                    CheckCase{"optional empty date", kDate, true, "", 0, nullptr},
                    CheckCase{"impossible date", kDate, true, "02/30/1992", 0, "Invalid date"},
                    CheckCase{"leap day", kDate, true, "2/29/1992", 0, nullptr},
                    CheckCase{"midnight", kTime, true, "00:00:00", 0, "Invalid time"},
                    CheckCase{"afternoon", kTime, true, "12:30:00", 0, nullptr},
                    CheckCase{"hour 25", kTime, true, "25:00:00", 0, "Invalid time"}));

// ---- Storing ---------------------------------------------------------------------------

TEST_F(ScreenTest, StoresIntoArrayElementsAndVariables) {
  BodyBuilder b;
  b.rows = {" "};
  b.Field(Record(kInputField, 0, 0, 5), NumElement(kNumArray, 2))
      .Field(Record(kInputField, 0, 1, 5), StrElement(kStrArray, 4))
      .Field(Record(kInputField, 0, 2, 5), StrVar(kStr3))
      .Field(Record(kOutputField, 0, 3, 5), {28, 1, 28, 2, 19, 0})
      .Field(Record(kInputField, 0, 4, 5), {23, kNum1, 0, 28, 1, 19, 25, kNumArray, 0, 0});
  ASSERT_TRUE(Load(b.Build()));
  StoreFieldValue(FieldTable[0], 7.5, nullptr);
  EXPECT_EQ(NumAt(2), 7.5);
  StoreFieldValue(FieldTable[1], 0, "hi   ");
  EXPECT_STREQ(StrAt(4), "hi");
  StoreFieldValue(FieldTable[2], 0, "   ");
  EXPECT_STREQ(Str(kStr3), "") << "a text of blanks becomes empty";
  StoreFieldValue(FieldTable[2], 0, std::string(90, 'z').c_str());
  EXPECT_EQ(std::strlen(Str(kStr3)), 80u);
  StoreFieldValue(FieldTable[3], 3, "3");   // no target: nothing happens
  EXPECT_EQ(core::GetStackDepths().types, 0);
  EXPECT_TRUE(messages.empty());
  // The result is the code byte that names the target, 25 for a number array and 26 for a string
  // array. Code that ends in a computed value yields 0.
  EXPECT_EQ(FieldTarget(FieldTable[0]), 25);
  EXPECT_EQ(FieldTarget(FieldTable[1]), 26);
  EXPECT_EQ(FieldTarget(FieldTable[3]), 0);
  // The index is kNum1 plus 1, so 2 leads to element 3. Although the code begins with kNum1, that
  // variable is not the target and keeps its value.
  Num(kNum1) = 2;
  StoreFieldValue(FieldTable[4], 4.5, nullptr);
  EXPECT_EQ(NumAt(3), 4.5) << "an index that begins with a variable";
  EXPECT_EQ(Num(kNum1), 2);
}

TEST_F(ScreenTest, RadioHotKeysFollowTheLabels) {
  BodyBuilder b;
  // The field record holds no labels, so they have to be found in the drawn rows. The dash before
  // Green is skipped to reach its letter.
  b.rows = {"    Red", "    -Green", "    Blue"};
  b.Field(Record(kRadioField, 0, 0, 3, 3), NumVar(kNum0));
  ASSERT_TRUE(Load(b.Build()));
  SetDrawTarget(BackBuffer);
  int chosen = 0;
  // The search ignores case and starts after the chosen button: from 0 it finds Green at 1, and
  // from 1 it passes Blue and wraps to Red at 0.
  EXPECT_TRUE(RadioHotKey(FieldTable[0], 'g', &chosen));
  EXPECT_EQ(chosen, 1);
  EXPECT_TRUE(RadioHotKey(FieldTable[0], 'R', &chosen)) << "the search wraps";
  EXPECT_EQ(chosen, 0);
  EXPECT_FALSE(RadioHotKey(FieldTable[0], 'r', &chosen)) << "the chosen button is not tried";
  EXPECT_FALSE(RadioHotKey(FieldTable[0], 'x', &chosen));
  EXPECT_FALSE(RadioHotKey(FieldTable[0], kKeyF1, &chosen));
  EXPECT_EQ(chosen, 0);
}

// ---- Whole dialogs ---------------------------------------------------------------------------

class DialogRun : public ScreenTest {
 protected:
  // A body that fails to load ends Run but not the test, because ASSERT_TRUE returns from the
  // function it stands in. Starting values are put into the variables before the call.
  void Run(const Bytes& body, const std::string& keys) {
    ASSERT_TRUE(Load(body));
    Keys(keys);
    SetDrawTarget(BackBuffer);
    RunDialog();
  }
};

TEST_F(DialogRun, EveryKindIsFilledIn) {
  BodyBuilder b;
  b.rows = {"Name:", "Age:", "Member:", "Colour:", "Size:"};
  b.Field(Record(kInputField, 8, 0, 8), StrVar(kStr0))
      .Field(Record(kInputField, 8, 1, 4), NumVar(kNum0))
      .Field(Record(kCheckBoxField, 8, 2, 3), NumVar(kNum1))
      .Field(Record(kChoiceField, 8, 3, 6), NumVar(kNum2), {"Red", "Green", "Blue"})
      .Field(Record(kRadioField, 8, 4, 3, 3), NumVar(kNum3));
  // Space ticks the box, Left turns the choice from 0 to 2, and Down moves the radio from button 0
  // to 1. Enter ends the dialog because the radio is the last field.
  Run(b.Build(), "Ann<Tab>42<Tab><Space><Tab><Left><Tab><Down><Enter>");
  EXPECT_STREQ(Str(kStr0), "Ann");
  EXPECT_EQ(Num(kNum0), 42);
  EXPECT_EQ(Num(kNum1), 1);
  EXPECT_EQ(Num(kNum2), 2) << "Left from the first text goes to the last";
  EXPECT_EQ(Num(kNum3), 1);
  EXPECT_EQ(Text(ScreenBuffer, 8, 3, 6), "Blue  ");
  EXPECT_EQ(Attr(ScreenBuffer, 8, 0), 0x07) << "no field is highlighted at the end";
  EXPECT_EQ(GetCursorShape(), kHiddenCursor);
  EXPECT_EQ(GetDrawTarget(), ScreenBuffer);
  EXPECT_EQ(LastKey, kKeyEnter);
}

TEST_F(DialogRun, ATextFieldWhoseCodeGivesANumberStartsEmpty) {
  BodyBuilder b;
  b.rows = {" "};
  // The field names a string variable but its value (the top of the stack) is 7.
  b.Field(Record(kInputField, 0, 0, 8), {24, uint8_t(kStr0), uint8_t(kStr0 >> 8), 28, 7, 0});
  // Typing goes on after the text a field starts with, so starting from this value would store
  // oldok, and starting from the number 7ok.
  std::strcpy(Str(kStr0), "old");
  Run(b.Build(), "ok<Enter>");
  EXPECT_STREQ(Str(kStr0), "ok");
}

TEST_F(DialogRun, ShiftTabGoesBackAndTheLastValueWins) {
  BodyBuilder b;
  b.rows = {" "};
  b.Field(Record(kInputField, 0, 0, 8), StrVar(kStr0)).Field(Record(kInputField, 0, 1, 8), StrVar(kStr1));
  Run(b.Build(), "ab<Tab>cd<S-Tab>x<Tab><C-Enter>");
  EXPECT_STREQ(Str(kStr0), "abx") << "the cursor is put after the text on entry";
  EXPECT_STREQ(Str(kStr1), "cd");
}

TEST_F(DialogRun, UpAndDownKeepTheCursorColumn) {
  BodyBuilder b;
  b.rows = {" "};
  b.Field(Record(kInputField, 0, 0, 10), StrVar(kStr0)).Field(Record(kInputField, 0, 1, 10), StrVar(kStr1));
  std::strcpy(Str(kStr0), "hello");
  // The cursor stands at column 5 after hello, so x lands behind five blanks. It is then at 6, and
  // Up brings y to column 6, one blank after hello.
  Run(b.Build(), "<Down>x<Up>y<C-Enter>");
  EXPECT_STREQ(Str(kStr1), "     x");
  EXPECT_STREQ(Str(kStr0), "hello y");
}

TEST_F(DialogRun, RequiredFieldKeepsTheUserUntilFilled) {
  BodyBuilder b;
  b.rows = {" "};
  b.Field(Record(kInputField, 0, 0, 8, 1, kFieldRequired), StrVar(kStr0))
      .Field(Record(kInputField, 0, 1, 8), StrVar(kStr1))
      .Field(Record(kInputField, 0, 2, 8, 1, kFieldRequired), StrVar(kStr2));
  // The first Tab is refused, so z goes into field 0. Field 1 takes b, Ctrl-Enter then fails on
  // empty field 2, q fills it, and Enter on this last field ends the dialog.
  Run(b.Build(), "<Tab>z<Tab>b<C-Enter>q<Enter>");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], kRequired) << "Tab out of the empty field";
  EXPECT_EQ(messages[1], kRequired) << "Ctrl-Enter checks every field";
  EXPECT_STREQ(Str(kStr0), "z");
  EXPECT_STREQ(Str(kStr1), "b");
  EXPECT_STREQ(Str(kStr2), "q") << "the failing field became the current one";
}

TEST_F(DialogRun, InvalidDateIsEditedAgain) {
  core::DateFormat = 1;
  BodyBuilder b;
  b.rows = {" "};
  b.Field(Record(kInputField, 0, 0, 10, 1, kDate), StrVar(kStr0));
  Run(b.Build(), "13/01/1990<Enter><C-U>12/01/1990<Enter>");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Invalid date");
  EXPECT_STREQ(Str(kStr0), "12/01/1990");
}

TEST_F(DialogRun, EscIsNotStored) {
  BodyBuilder b;
  b.rows = {" "};
  b.Field(Record(kInputField, 0, 0, 8), StrVar(kStr0)).Field(Record(kInputField, 0, 1, 8), NumVar(kNum0));
  // Keeps Esc from raising the prompt, which would take keys meant for the dialog. ResetUiState in
  // SetUp turns it on again for the next test.
  EscapePromptEnabled = false;
  std::strcpy(Str(kStr0), "old");
  Run(b.Build(), "new<Esc><Tab>5<Esc><Enter>");
  EXPECT_STREQ(Str(kStr0), "old");
  EXPECT_EQ(Num(kNum0), 0);
}

TEST_F(DialogRun, OnlyOutputFieldsShowsWithoutReadingKeys) {
  BodyBuilder b;
  b.rows = {"Total:"};
  b.Field(Record(kOutputField, 7, 0, 4), NumVar(kNum0));
  Num(kNum0) = 12;
  // No key is supplied, so the dialog has to end by itself once the field is shown.
  Run(b.Build(), "");
  EXPECT_EQ(Text(ScreenBuffer, 0, 0, 11), "Total: 12  ");
  EXPECT_EQ(GetDrawTarget(), ScreenBuffer);
}

TEST_F(DialogRun, PassiveAndMenuFieldsArePassedOver) {
  BodyBuilder b;
  b.rows = {" "};
  b.Field(Record(kPassiveField, 0, 0, 1), NumVar(kNum1))
      .Field(Record(kInputField, 0, 1, 8), StrVar(kStr0))
      .Field(Record(kMenuItemField, 0, 2, 8))
      .Field(Record(kInputField, 0, 3, 8), StrVar(kStr1));
  // The dialog opens on field 1. Tab goes over the menu item to field 3, S-Tab comes back over it,
  // and the first Enter moves to 3 again, where the second one ends the dialog.
  Run(b.Build(), "a<Tab>b<S-Tab>c<Enter>d<Enter>");
  EXPECT_STREQ(Str(kStr0), "ac");
  EXPECT_STREQ(Str(kStr1), "bd");
}


TEST_F(DialogRun, UpAmongPassedOverFieldsDoesNotCircleForEver) {
  // Up from the input finds nothing and goes back to item N; Up from N
  // finds nothing above and goes back to M; Up from M finds N again.
  BodyBuilder b;
  b.rows = {" "};
  // Item N is field 2 on row 4 and item M is field 1 on row 5. Neither can be entered, so the
  // search has to break the circle and return to the input, where b follows a.
  b.Field(Record(kInputField, 0, 20, 5), StrVar(kStr0))
      .Field(Record(kMenuItemField, 0, 5, 5))
      .Field(Record(kMenuItemField, 0, 4, 5));
  Run(b.Build(), "a<Up>b<Enter>");
  EXPECT_STREQ(Str(kStr0), "ab");
}

}  // namespace
}  // namespace kelm::ui::test
