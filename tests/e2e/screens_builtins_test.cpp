// Screen built-ins end to end: a named screen run as a dialog at another
// position, DISPLAY scrolling the screen, and the screen lines that show
// nothing themselves.
#include "screens_e2e.h"

namespace kelm::test {
namespace {

constexpr char kScreenApp[] = R"(
main go
string who
number ok

rule go
    let ok = SCREEN("ASK", 30, 10)
    and display show
end

screen ask at 2, 1 attr 0x1F
    picture
        |Who:           |
    end
    input who at 5, 0 width 8 attr 0x70, 0x1F
end

screen show
    picture
        |                    |
        |                    |
    end
    output who at 0, 0 width 10
    output ok at 0, 1 width 10
end
)";

TEST_F(ScreensE2e, ScreenBuiltinRunsADialogElsewhere) {
  // Three letters fill the field, the first Enter ends the one-field dialog and the second
  // releases the screen that displays the results.
  const KelmRun run = Run(kScreenApp, "Zed<Enter><Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> frames = DumpFrames(run.frames);
  // There is one frame for each of the five keys, taken before that key acts, so frames[3] shows
  // "Zed" typed and the dialog still open.
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(ScreenRow(frames[3], 1), "") << "not at the stored position";
  EXPECT_EQ(Text(frames[3], 10, 30, 15), "Who: Zed       ") << "the typed keys land in the moved field";
  // The field sits at offset 5 in a picture moved to column 30, hence column 35; column 30 holds
  // the label in the screen's own attribute.
  EXPECT_EQ(DumpAttrs(frames[3], 10, 35, 1), "70");
  EXPECT_EQ(DumpAttrs(frames[3], 10, 30, 1), "1f");
  EXPECT_EQ(Text(run.screen, 0, 0, 4), "Zed ");
  EXPECT_EQ(Text(run.screen, 1, 0, 2), "1 ");
}

TEST_F(ScreensE2e, ScreenBuiltinWithAnUnknownName) {
  std::string source = kScreenApp;
  // The 5 covers the three letters and both quotes. No dialog opens for the unknown name, so a
  // single Enter for the result screen is enough.
  source.replace(source.find("\"ASK\""), 5, "\"nope\"");
  const KelmRun run = Run(source, "<Enter>");
  EXPECT_EQ(Text(run.screen, 1, 0, 2), "0 ");
}

constexpr char kDisplayApp[] = R"(
main go
number ok

rule go
    let ok = DISPLAY("top")
    and let ok = GOTOXY(0, 1)
    and let ok = DISPLAY("second")
    and let ok = GOTOXY(0, 23)
    and let ok = DISPLAY("first\\nsecond\\nthird\\tx")
    and help note
    and let ok = DISPLAY("!")
end

screen note
    picture
        |Not shown|
    end
end
)";

// The text starts on row 23 and has two line breaks, so the second one scrolls by one row: "first"
// ends on 22 and "second", shown earlier on row 1, moves to 0. The tab goes from column 5 to 8,
// and "!" follows x directly because the help line leaves the cursor alone.
TEST_F(ScreensE2e, DisplayScrollsTheScreen) {
  const KelmRun run = Run(kDisplayApp, "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ScreenRow(run.screen, 0), "second") << "the top row scrolled away";
  EXPECT_EQ(ScreenRow(run.screen, 22), "first");
  EXPECT_EQ(ScreenRow(run.screen, 23), "second");
  EXPECT_EQ(ScreenRow(run.screen, 24), "third   x!") << "a help line shows nothing";
  EXPECT_FALSE(Shows(run.screen, "Not shown"));
}


// The first output field runs a dialog as its expression, and that dialog sets who before the
// second field reads it.
constexpr char kNestedApp[] = R"(
main go
string who
number ok

rule go
    display outer
end

screen outer
    picture
        |Outer:     |
    end
    output SCREEN("ask", 40, 12) at 7, 0 width 3
    output who at 0, 1 width 10
end

screen ask at 2, 1 attr 0x1F
    picture
        |Who:           |
    end
    input who at 5, 0 width 8
end
)";

TEST_F(ScreensE2e, ScreenCalledByFieldCodeKeepsTheOuterFields) {
  const KelmRun run = Run(kNestedApp, "Zed<Enter><Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  // The 1 is SCREEN's result. "Zed" on the next row shows that the outer screen went on to its
  // second field after the inner one had loaded its own.
  EXPECT_EQ(Text(run.screen, 0, 0, 11), "Outer: 1   ");
  EXPECT_EQ(Text(run.screen, 1, 0, 4), "Zed ");
  EXPECT_EQ(Text(run.screen, 12, 40, 13), "Who: Zed     ");
}

}  // namespace
}  // namespace kelm::test
