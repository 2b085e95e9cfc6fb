// Menus driven by arrows and hot keys with the item number stored at every
// move, and the F1 help pop-up over a dialog and a menu with the picture
// restored exactly afterwards.
#include "screens_e2e.h"

namespace kelm::test {
namespace {

// The rule starts choice at 9 although the items are numbered 0 to 3, so the first frame shows
// what the menu makes of a number past the end. MenuCtrlEnterEnds looks for the text "let choice =
// 9"; if it were spelled differently, find would give npos and replace would throw.
constexpr char kMenuApp[] = R"(
main go
number choice, done
string note

rule go
    help about
    and let choice = 9
    and menu main_menu
    and display picked
end

screen main_menu at 10, 5 attr 0x1F
    picture
        |  Open    |
        |  Save    |
        |  Quit    |
        |  4 Exit  |
        |Item:     |
    end
    passive choice
    item at 0, 0 width 10 attr 0x70, 0x1F
    item at 0, 1 width 10 attr 0x70, 0x1F
    item at 0, 2 width 10 attr 0x70, 0x1F
    item at 0, 3 width 10 attr 0x70, 0x1F
    output choice at 6, 4 width 3
end

screen picked
    picture
        |Picked:    |
    end
    output choice at 8, 0 width 3
end

screen about at 30, 12 attr 0x4E
    picture
        |+------------------+|
        || Help for the app ||
        |+------------------+|
    end
end
)";

// The item number shown on the menu's "Item:" row of a frame.
std::string ItemShown(const std::string& frame) { return ScreensE2e::Text(frame, 9, 16, 1); }

// Ten keys go to the menu and the last Enter to the picked screen, hence eleven frames. The start
// value 9 becomes 3; Up gives 2, s 1, Down 2, o 0, Tab 1, S-Tab 0, the second S-Tab wraps round to
// 3, 4 stays on 3, and Up gives 2, which Enter takes.
TEST_F(ScreensE2e, MenuFollowsArrowsAndHotKeys) {
  const KelmRun run = Run(kMenuApp, "<Up>s<Down>o<Tab><S-Tab><S-Tab>4<Up><Enter><Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Text(run.screen, 0, 0, 10), "Picked: 2 ");
  const std::vector<std::string> frames = DumpFrames(run.frames);
  ASSERT_EQ(frames.size(), 11u);
  // Before each key: the number stored by the move before.
  const char* expected[] = {"3", "2", "1", "2", "0", "1", "0", "3", "3", "2"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ItemShown(frames[i]), expected[i]) << "frame " << i + 1;
  // The menu begins at column 10, row 5, so item 2 lies on row 7. Each cell gives two hex digits,
  // twenty for a width of 10. Row 8 had the highlight before Up and must be back to 1f.
  EXPECT_EQ(DumpAttrs(frames[1], 7, 10, 10), "70707070707070707070") << "Quit highlighted";
  EXPECT_EQ(DumpAttrs(frames[1], 8, 10, 1), "1f");
}

// Ctrl-Enter ends the menu with the current item, as Enter does: 0 at the start, 1 after Down. The
// last Enter closes the picked screen.
TEST_F(ScreensE2e, MenuCtrlEnterEnds) {
  std::string source = kMenuApp;
  source.replace(source.find("let choice = 9"), 14, "let choice = 0");
  const KelmRun run = Run(source, "<Down><C-Enter><Enter>");
  EXPECT_EQ(Text(run.screen, 0, 0, 10), "Picked: 1 ");
}

// After Esc, x lets the menu go on with item 3 still current, so Enter picks it. A second Esc ends
// the run instead, still with status 0.
TEST_F(ScreensE2e, MenuEscPromptsAndMayEndTheRun) {
  const KelmRun goes_on = Run(kMenuApp, "<Esc>x<Enter><Enter>");
  EXPECT_EQ(goes_on.status, 0) << goes_on.err;
  EXPECT_EQ(Text(goes_on.screen, 0, 0, 10), "Picked: 3 ");
  const KelmRun ends = Run(kMenuApp, "<Esc><Esc>");
  EXPECT_EQ(ends.status, 0) << ends.err;
  EXPECT_TRUE(Shows(ends.screen, "Open")) << "the run ended inside the menu";
}

TEST_F(ScreensE2e, HelpOverAMenuRestoresThePictureExactly) {
  const KelmRun run = Run(kMenuApp, "<Up><F1><Space><F1><F1><Enter><Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> frames = DumpFrames(run.frames);
  // The indexes below rely on one frame per key: 1 is the menu after Up, 2 and 4 have the help
  // open, 3 and 5 follow its closing, and 6 is the picked screen.
  ASSERT_EQ(frames.size(), 7u);
  const std::string& before = frames[1];
  EXPECT_FALSE(Shows(before, "Help for the app"));
  EXPECT_TRUE(Shows(frames[2], "| Help for the app |")) << frames[2];
  EXPECT_EQ(DumpAttrs(frames[2], 13, 30, 1), "4e");
  EXPECT_EQ(Text(frames[2], 6, 12, 4), "Save") << "the menu stays under the help";
  EXPECT_EQ(frames[3], before) << "text and attributes come back, highlight included";
  EXPECT_TRUE(Shows(frames[4], "Help for the app"));
  EXPECT_EQ(frames[5], before) << "F1 closes the help instead of opening another";
  EXPECT_EQ(Text(run.screen, 0, 0, 10), "Picked: 2 ") << "the keys that closed the help did nothing else";
}

// Later tests insert lines by searching for "help tips" and "string a, b", so both must stay as
// written here.
constexpr char kDialogHelpApp[] = R"(
main go
string a, b

rule go
    help tips
    and dialog form
    and display form
end

screen form at 0, 0 attr 0x17
    picture
        |First:            |
        |Second:           |
    end
    input a at 8, 0 width 10 attr 0x4F, 0x17
    input b at 8, 1 width 10
end

screen tips at 20, 10 attr 0x70 blink
    picture
        |Type a name.|
    end
end
)";

// Frame 2 is the picture before F1, 3 has the help, and 4 follows the x that closed it. That x is
// not typed into the field, so the value stays "ab".
TEST_F(ScreensE2e, HelpInsideADialogField) {
  const KelmRun run = Run(kDialogHelpApp, "ab<F1>x<Tab>cd<Tab><C-Enter><Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> frames = DumpFrames(run.frames);
  ASSERT_GE(frames.size(), 5u);
  EXPECT_TRUE(Shows(frames[3], "Type a name.")) << frames[3];
  EXPECT_EQ(frames[4], frames[2]) << "the field being edited comes back as it was";
  EXPECT_EQ(Text(run.screen, 0, 0, 18), "First:  ab        ");
  EXPECT_EQ(Text(run.screen, 1, 0, 18), "Second: cd        ");
}

TEST_F(ScreensE2e, HelpSwitchedOffIgnoresF1) {
  std::string source = kDialogHelpApp;
  // HELP(0) has to run after the help screen is set and before the dialog opens. Its result needs
  // a variable, which the next replace declares.
  source.replace(source.find("help tips"), 9, "help tips\n    and let h = HELP(0)");
  source.replace(source.find("string a, b"), 11, "string a, b\nnumber h");
  const KelmRun run = Run(source, "<F1>z<Tab><Tab><Enter>");
  const std::vector<std::string> frames = DumpFrames(run.frames);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_FALSE(Shows(frames[1], "Type a name."));
  EXPECT_EQ(Text(run.screen, 0, 8, 2), "z ") << "F1 did not swallow the next key";
}


TEST_F(ScreensE2e, HelpBeforeTheDialogIsShownLeavesTheDialogPicture) {
  std::string source = kDialogHelpApp;
  source.replace(source.find("help tips"), 9, "help tips\n    and let h = SOUND(440, 100)");
  source.replace(source.find("string a, b"), 11, "string a, b\nnumber h");
  // F1 is typed during the tone, so the help opens while the dialog's
  // picture waits in the back buffer. The drain before the dialog stops
  // once the help is closed, so the key after Space reaches the field.
  const KelmRun run = Run(source, "<F1><Space>xab<C-Enter><Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> frames = DumpFrames(run.frames);
  ASSERT_GE(frames.size(), 4u);
  EXPECT_TRUE(Shows(frames[1], "Type a name.")) << frames[1];
  EXPECT_FALSE(Shows(frames[3], "Type a name.")) << frames[3];
  EXPECT_TRUE(Shows(frames[3], "First:")) << frames[3];
  EXPECT_EQ(Text(run.screen, 0, 0, 18), "First:  xab       ");
}

}  // namespace
}  // namespace kelm::test
