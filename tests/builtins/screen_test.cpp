// Screen, keyboard, sound and switch built-ins: cells, DISPLAY with its
// escapes and scrolling, the rectangles, saved screens, input in a field,
// the key readers and the settings.
#include <cstring>

#include "builtin_harness.h"
#include "builtins/builtins_state.h"
#include "db/db_internal.h"
#include "core/core.h"
#include "platform/console_internal.h"
#include "platform/platform.h"
#include "support/script_console.h"
#include "ui/ui.h"

namespace kelm::builtins::test {
namespace {

// Runs the screen, keyboard, sound and settings built-ins against the screen buffer in memory and
// a console that plays keys from a script. SetUp brings memory, clock, video and cursor to a known
// start, and Keys puts in a new script when a test needs input. Tests then call a built-in by name
// and read the result from the buffer through Cell and Row, or from SavedCursor. Much of this
// state is global, so TearDown empties the saved screens, removes the console and puts the
// switches and the printer name back.
class ScreenBuiltins : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    platform::ResetMemory();
    platform::ClearTypeAhead();
    // The KEYWAIT and SOUND tests compare elapsed milliseconds exactly, so they depend on the
    // clock started here.
    platform::StartClock(platform::HostOptions{}, true);
    ui::InitVideo();
    // Insert mode is off, so typing over a text replaces it; the input tests count on that.
    ui::InsertMode = 0;
    ui::SavedCursor = 0;
    Keys("");
  }
  void TearDown() override {
    // SCRPOP gives 1 as long as a saved screen was left, so this ends with an empty stack.
    while (Num("SCRPOP") == 1) {
    }
    platform::InstallConsole(platform::ConsoleKind::kNone, nullptr);
    core::ErrorDisplayEnabled = ui::EscapePromptEnabled = ui::HelpEnabled = true;
    std::strcpy(ui::PrinterDevice, "PRN");
    BuiltinTest::TearDown();
  }
  void Keys(const std::string& script) {
    kelm::test::InstallScriptConsole(script);
  }
  // A cell takes two bytes: the character, then its attribute.
  static uint8_t* Cell(int column, int row) { return ui::ScreenBuffer + ui::CellOffset(column, row); }
  static std::string Row(int row, int column = 0, int length = 80) {
    std::string text;
    for (int i = 0; i < length; ++i) text += char(Cell(column + i, row)[0]);
    return text;
  }
  void Display(int column, int row, const std::string& text) {
    // DISPLAY starts writing at SavedCursor, which holds the row in its high byte and the column
    // in its low byte.
    ui::SavedCursor = uint16_t(row << 8 | column);
    EXPECT_EQ(Num("DISPLAY", {S(text)}), 1);
  }
  static int CursorColumn() { return ui::SavedCursor & 0xFF; }
  static int CursorRow() { return ui::SavedCursor >> 8; }
};

TEST_F(ScreenBuiltins, CellsAndCursor) {
  Cell(5, 2)[0] = 'k';
  Cell(5, 2)[1] = 0x1E;
  EXPECT_EQ(Num("SCRATTR", {N(5), N(2)}), 0x1E);
  EXPECT_EQ(Str("SCRCHAR", {N(5), N(2)}), "k");
  // Columns run from 0 to 79 and rows from 0 to 24; a place outside gives 0 or an empty text.
  EXPECT_EQ(Num("SCRATTR", {N(80), N(2)}), 0);
  EXPECT_EQ(Str("SCRCHAR", {N(5), N(25)}), "");
  Cell(6, 2)[0] = 0;
  EXPECT_EQ(Str("SCRCHAR", {N(6), N(2)}), "") << "a cell holding 0";
  // A refused GOTOXY leaves the cursor where it was.
  EXPECT_EQ(Num("GOTOXY", {N(80), N(3)}), 0);
  EXPECT_EQ(ui::SavedCursor, 0);
  EXPECT_EQ(Num("GOTOXY", {N(79), N(24)}), 1);
  EXPECT_EQ(ui::SavedCursor, 24 << 8 | 79);
  EXPECT_EQ(ui::GetCursorPos(), 24 << 8 | 79);
  EXPECT_EQ(Num("CLS"), 1);
  EXPECT_EQ(Row(2), std::string(80, ' '));
  EXPECT_EQ(Cell(5, 2)[1], 0x07);
  EXPECT_EQ(ui::SavedCursor, 0);
}

// One DISPLAY call: where it starts, its text, the row to compare and where the cursor must end
// up. The name is there for failure messages.
struct DisplayCase {
  const char* name;
  int column, row;
  const char* text;
  int row_checked;
  const char* expected;   // the row's first characters
  int end_column, end_row;
};

class DisplayText : public ScreenBuiltins, public testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayText, WritesAndMovesTheCursor) {
  const DisplayCase& c = GetParam();
  Display(c.column, c.row, c.text);
  // The row is compared over the length of the expected text, so an empty one leaves just the
  // cursor to be checked.
  EXPECT_EQ(Row(c.row_checked, 0, int(std::strlen(c.expected))), c.expected) << c.name;
  EXPECT_EQ(CursorColumn(), c.end_column) << c.name;
  EXPECT_EQ(CursorRow(), c.end_row) << c.name;
}

// The doubled backslashes reach DISPLAY as one backslash and a letter, so the built-in does the
// decoding. Tabs stop at multiples of 8: from column 9 the x lands on 16 and the cursor on 17.
// From 72 the next stop is 80, past the edge, so the x goes to column 0 of the next row.
INSTANTIATE_TEST_SUITE_P(
    Escapes, DisplayText,
    testing::Values(DisplayCase{"new line", 10, 3, "ab\\ncd", 4, "cd ", 2, 4},
                    DisplayCase{"first row of new line", 10, 3, "ab\\ncd", 3, "          ab ", 2, 4},
                    DisplayCase{"wraps at the row end", 78, 3, "abc", 4, "c ", 1, 4},
                    DisplayCase{"carriage return", 0, 5, "abc\\rZ", 5, "Zbc", 1, 5},
                    DisplayCase{"tab from column 9", 9, 6, "\\tx", 6, "                x", 17, 6},
                    DisplayCase{"tab from column 70", 70, 6, "\\tx", 6, "", 73, 6},
                    DisplayCase{"tab from column 72", 72, 6, "\\tx", 7, "x", 1, 7},
                    DisplayCase{"doubled backslash", 0, 8, "a\\\\b", 8, "a\\b", 3, 8},
                    DisplayCase{"other escape", 0, 8, "\\q", 8, "q", 1, 8},
                    DisplayCase{"bell writes nothing", 0, 8, "a\\ab", 8, "ab", 2, 8}));

TEST_F(ScreenBuiltins, DisplayScrollsAtTheBottom) {
  for (int row = 0; row < 25; ++row) Cell(0, row)[0] = char('A' + row);
  Cell(3, 24)[1] = 0x4F;
  std::string text;
  for (int i = 0; i < 80; ++i) text += char('0' + i % 10);
  // Eighty characters fill the last row exactly. The screen scrolls as soon as column 79 is
  // written, without waiting for another character, so the text ends up in row 23.
  Display(0, 24, text);
  EXPECT_EQ(Row(0, 0, 1), "B") << "the top row went away";
  EXPECT_EQ(Row(23), text);
  EXPECT_EQ(Row(24), std::string(80, ' '));
  EXPECT_EQ(Cell(3, 24)[1], 0x07) << "the new row is blank in attribute 7";
  EXPECT_EQ(CursorColumn(), 0);
  EXPECT_EQ(CursorRow(), 24);
  Num("DISPLAY", {S("01234")});
  EXPECT_EQ(Row(24, 0, 6), "01234 ");
  EXPECT_EQ(CursorColumn(), 5);
  Num("DISPLAY", {S("\\n")});
  EXPECT_EQ(Row(23, 0, 5), "01234") << "a new line on the last row scrolls";
  EXPECT_EQ(CursorColumn(), 0);
  EXPECT_EQ(CursorRow(), 24);
}

TEST_F(ScreenBuiltins, DisplayEndingInABackslashWritesACharacterZero) {
  // The q makes it visible that a 0 was really written: the character after the last backslash is
  // the end of the text.
  Cell(1, 0)[0] = 'q';
  Display(0, 0, "a\\");
  EXPECT_EQ(Cell(1, 0)[0], 0);
  EXPECT_EQ(CursorColumn(), 2);
}

TEST_F(ScreenBuiltins, BoxIsClampedToTheScreen) {
  // The box is moved back to 77, 22 and its size cut to 2 by 2, the smallest allowed, so its far
  // corner is the last cell of the screen. 0xDA and 0xD9 are the single line corners.
  EXPECT_EQ(Num("BOX", {N(78), N(23), N(5), N(5), N(0x1F), N(0)}), 1);
  EXPECT_EQ(uint8_t(Cell(77, 22)[0]), 0xDA);
  EXPECT_EQ(uint8_t(Cell(79, 24)[0]), 0xD9);
  EXPECT_EQ(Cell(79, 24)[1], 0x1F);
  EXPECT_EQ(Cell(76, 22)[0], ' ');
  EXPECT_EQ(Num("BOX", {N(0), N(0), N(1), N(0), N(7), N(1)}), 1);
  EXPECT_EQ(uint8_t(Cell(0, 0)[0]), 0xC9) << "double lines, raised to 2 by 2";
  EXPECT_EQ(uint8_t(Cell(2, 2)[0]), 0xBC);
}

TEST_F(ScreenBuiltins, Rectangles) {
  // Sizes are distances to the far edge, so 79 and 24 cover 80 by 25 cells and 0 covers one row or
  // column.
  EXPECT_EQ(Num("FILL", {N(0), N(0), N(79), N(24), S("X")}), 1);
  int filled = 0;
  for (int i = 0; i < 2000; ++i) filled += ui::ScreenBuffer[i * 2] == 'X';
  EXPECT_EQ(filled, 2000);
  // The rectangle is cut at the right edge, which leaves ten cells, and the first character of the
  // text fills them.
  EXPECT_EQ(Num("FILL", {N(70), N(1), N(20), N(0), S("yz")}), 1);
  EXPECT_EQ(Row(1), std::string(70, 'X') + std::string(10, 'y'));
  EXPECT_EQ(Num("FILL", {N(0), N(1), N(5), N(0), S("")}), 1);
  EXPECT_EQ(Row(1, 0, 1), "X") << "an empty text fills nothing";

  Cell(3, 3)[1] = 0x9E;
  EXPECT_EQ(Num("INVERT", {N(3), N(3), N(0), N(0)}), 1);
  // 0x9E turns into 0xE1. The top bit is left alone, and doing it twice brings the old attribute
  // back.
  EXPECT_EQ(Cell(3, 3)[1], 0x9E ^ 0x7F);
  Num("INVERT", {N(3), N(3), N(0), N(0)});
  EXPECT_EQ(Cell(3, 3)[1], 0x9E);

  // The last argument masks the bits to keep: 0x90 stays from 0x9E and 0x01 comes from 0x21,
  // giving 0x91. A mask of 0 replaces the whole attribute, and 255 changes nothing.
  EXPECT_EQ(Num("PAINT", {N(3), N(3), N(1), N(0), N(0x21), N(0xF0)}), 1);
  EXPECT_EQ(Cell(3, 3)[1], 0x91);
  Num("PAINT", {N(3), N(3), N(0), N(0), N(0x42), N(0)});
  EXPECT_EQ(Cell(3, 3)[1], 0x42);
  Num("PAINT", {N(3), N(3), N(0), N(0), N(0x17), N(255)});
  EXPECT_EQ(Cell(3, 3)[1], 0x42);
  EXPECT_EQ(Num("PAINT", {N(90), N(30), N(5), N(5), N(0x55), N(0)}), 1);
  EXPECT_EQ(Cell(79, 24)[1], 0x55) << "the corner is clamped to the screen";
}

TEST_F(ScreenBuiltins, SavedScreensHoldTen) {
  for (int i = 0; i < 10; ++i) {
    Cell(0, 0)[0] = char('0' + i);
    EXPECT_EQ(Num("SCRPUSH"), 1);
  }
  // This mark is never saved, since the stack is full; the pop must replace it with the 9 saved
  // last.
  Cell(0, 0)[0] = 'x';
  EXPECT_EQ(Num("SCRPUSH"), 0);
  EXPECT_EQ(Num("SCRPOP"), 1);
  EXPECT_EQ(Row(0, 0, 1), "9");
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Num("SCRPOP"), 1);
  EXPECT_EQ(Row(0, 0, 1), "0");
  EXPECT_EQ(Num("SCRPOP"), 0);
}

TEST_F(ScreenBuiltins, InputNumberClampsTheField) {
  Keys("3<Enter>");
  // Drawing the field must keep the attribute that was already in its cells.
  Cell(70, 5)[1] = 0x3F;
  EXPECT_EQ(Num("INPUTNUM", {N(70), N(5), N(15), N(4), N(0)}), 3);
  EXPECT_EQ(Row(5, 70, 7), " 3.0000") << "width 7 with 4 decimals at column 70";
  EXPECT_EQ(Row(5, 77, 1), " ");
  EXPECT_EQ(Cell(70, 5)[1], 0x3F);
  // Where no field fits, the starting value comes back without a key being read; the script has
  // already run out here.
  EXPECT_EQ(Num("INPUTNUM", {N(0), N(0), N(0), N(0), N(5)}), 0) << "no width";
  EXPECT_EQ(Num("INPUTNUM", {N(79), N(0), N(5), N(0), N(6)}), 6) << "no room at the right edge";
}

TEST_F(ScreenBuiltins, InputNumberAsksAgainAfterEsc) {
  // With the prompt off Esc ends the edit without a question. INPUTNUM then starts again with the
  // 4 still in place, and Enter accepts it.
  ui::EscapePromptEnabled = false;
  Keys("4<Esc><Enter>");
  EXPECT_EQ(Num("INPUTNUM", {N(0), N(0), N(4), N(0), N(0)}), 4) << "the edit goes on from the value so far";
}

TEST_F(ScreenBuiltins, InputString) {
  Keys("xy<Enter>");
  EXPECT_EQ(Str("INPUTSTR", {N(0), N(1), N(10), S("ab")}), "abxy") << "the cursor starts after the text";
  Keys("<Home>Q<Enter>");
  // Column 76 leaves 79 - 76 = 3 characters, so the text is cut to lon. Home goes to its start and
  // Q replaces the l.
  EXPECT_EQ(Str("INPUTSTR", {N(76), N(1), N(10), S("longer text")}), "Qon") << "cut to the width 79 - col";
  EXPECT_EQ(Str("INPUTSTR", {N(0), N(1), N(0), S("same")}), "same") << "no width leaves the text";
}

TEST_F(ScreenBuiltins, KeyReaders) {
  Keys("a<F10>");
  EXPECT_EQ(Num("KEYPRESSED"), 0) << "nothing typed yet";
  // Scripted keys are delivered when the program idles, so without this call the next KEYPRESSED
  // would still give 0.
  platform::Idle();
  EXPECT_EQ(Num("KEYPRESSED"), 'a');
  EXPECT_EQ(Num("KEYPRESSED"), 'a') << "the key stays waiting";
  EXPECT_EQ(Num("GETKEY"), 'a');
  EXPECT_EQ(Num("LASTKEY"), 'a');
  // F10 has no character; it comes back as 256 plus its scan code 68.
  EXPECT_EQ(Num("KEYWAIT", {N(250)}), 324) << "typed during the first pause";
  EXPECT_EQ(Num("KBFLUSH"), 1);
  EXPECT_EQ(Num("LASTKEY"), 0);
  Keys("b");
  const uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(Num("KEYWAIT", {N(99)}), 0) << "below 100 ms gives 0 at once";
  EXPECT_EQ(platform::MonotonicMs(), start);
}

TEST_F(ScreenBuiltins, KeyWaitRunsOut) {
  const uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(Num("KEYWAIT", {N(250)}), 0);
  // Of the 250 ms two whole steps of 100 are waited, and the remaining 50 are dropped.
  EXPECT_EQ(platform::MonotonicMs() - start, 200u) << "two polls, 100 ms apart";
}

TEST_F(ScreenBuiltins, SoundWaitsOnlyForTimedTones) {
  const uint64_t start = platform::MonotonicMs();
  // A length of 0 or less returns at once, so the clock must not move.
  EXPECT_EQ(Num("SOUND", {N(440), N(0)}), 1);
  EXPECT_EQ(Num("SOUND", {N(440), N(-1)}), 1);
  EXPECT_EQ(platform::MonotonicMs(), start);
  EXPECT_EQ(Num("SOUND", {N(10), N(300)}), 1);
  EXPECT_EQ(platform::MonotonicMs() - start, 300u);
}

TEST_F(ScreenBuiltins, SwitchesAndSettings) {
  EXPECT_EQ(Num("ERRSHOW", {N(0)}), 1);
  EXPECT_FALSE(core::ErrorDisplayEnabled);
  EXPECT_EQ(Num("ESCAPE", {N(0)}), 1);
  EXPECT_FALSE(ui::EscapePromptEnabled);
  EXPECT_EQ(Num("HELP", {N(0)}), 1);
  EXPECT_FALSE(ui::HelpEnabled);
  // Any number other than 0 switches on, not just 1.
  Num("HELP", {N(2)});
  EXPECT_TRUE(ui::HelpEnabled);
  EXPECT_EQ(Num("PRINTER", {S("lpt2")}), 1);
  EXPECT_STREQ(ui::PrinterDevice, "lpt2");
  Num("PRINTER", {S("")});
  EXPECT_STREQ(ui::PrinterDevice, "lpt2") << "an empty name changes nothing";
  // The name is cut to 80 characters.
  Num("PRINTER", {S(std::string(90, 'p'))});
  EXPECT_EQ(std::strlen(ui::PrinterDevice), 80u);
}

TEST_F(ScreenBuiltins, LastErrorRecord) {
  EXPECT_EQ(Num("ERRCLEAR"), 1);
  EXPECT_EQ(Num("ERROK"), 1);
  EXPECT_EQ(Str("ERRTEXT"), "");
  EXPECT_EQ(Num("ERRNUM"), 0);
  core::RaiseError(506);
  EXPECT_EQ(Num("ERROK"), 0);
  EXPECT_EQ(Num("ERRNUM"), 506);
  EXPECT_EQ(Str("ERRTEXT"), "Divide by zero");
  EXPECT_EQ(Num("ERRCLEAR"), 1);
  EXPECT_EQ(Num("ERROK"), 1);
  EXPECT_EQ(Str("ERRTEXT"), "");
  // Engine errors fill it too, shown or not.
  core::ErrorDisplayEnabled = false;
  // Hiding the messages must not stop the record from being filled, since ERRNUM and ERRTEXT are
  // then the way to learn of the error.
  db::DbError(706);
  core::ErrorDisplayEnabled = true;
  EXPECT_EQ(Num("ERRNUM"), 706);
  EXPECT_EQ(Str("ERRTEXT"), "Error: No open database");
}

TEST_F(ScreenBuiltins, TheBuiltinsResetFreesTheSavedScreensAndRestartsRand) {
  EXPECT_EQ(Num("SCRPUSH"), 1);
  const double first = Num("RAND");
  // The new seed takes the generator off its starting sequence, so getting the first number again
  // must come from the reset.
  Num("SEED", {N(99)});
  ResetBuiltinsState();
  EXPECT_EQ(Num("SCRPOP"), 0);
  EXPECT_EQ(Num("RAND"), first);
}

TEST_F(ScreenBuiltins, ScreenByAnUnknownName) { EXPECT_EQ(Num("SCREEN", {S("nothing"), N(1), N(1)}), 0); }

}  // namespace
}  // namespace kelm::builtins::test
