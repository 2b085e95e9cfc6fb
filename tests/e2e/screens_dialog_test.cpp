// A dialog filled in from a key script: typing, Tab, Shift-Tab, Up and Down,
// a required field, an invalid date and time refused, check box, choice and
// radio buttons, Ctrl-Enter; the stored values shown by the next screen.
#include "screens_e2e.h"

namespace kelm::test {
namespace {

constexpr char kFormApp[] = R"(
main go
string name, birth, start
number age, member, colour, size

rule go
    dialog form
    and display result
end

screen form at 5, 2 attr 0x1F
    picture
        |Name:                    |
        |Age:                     |
        |Born:                    |
        |Start:                   |
        |Member:                  |
        |Colour:                  |
        |Size:     Small          |
        |          Medium         |
        |          Large          |
    end
    input name at 8, 0 width 12 required
    input age at 8, 1 width 4
    input birth at 8, 2 width 10 date
    input start at 8, 3 width 8 time
    check member at 8, 4
    choice colour at 8, 5 width 6 choices "Red", "Green", "Blue"
    radio size at 6, 6 buttons 3
end

screen result
    picture
        |                              |
        |                              |
        |                              |
        |                              |
        |                              |
        |                              |
        |                              |
    end
    output name at 0, 0 width 20
    output age at 0, 1 width 20
    output birth at 0, 2 width 20
    output start at 0, 3 width 20
    output member at 0, 4 width 20
    output colour at 0, 5 width 20
    output size at 0, 6 width 20
end
)";

const std::vector<std::string> kCountry = {"--date-format=1", "--date-sep=/", "--time-sep=:"};

TEST_F(ScreensE2e, DialogIsFilledInAndStored) {
  const std::string keys =
      "<Tab>"                              // the required name is empty
      "<Space>"                            // the message goes away
      "Ann<Tab>42<Up>e<Down><Tab>"         // Up keeps the cursor column in the name
      "13/45/1990<Tab><Space>"             // refused
      "<C-U>12/25/1990<Tab>"
      "00:00:00<Tab><Space>"               // midnight is refused
      "<C-U>09:30:00<Tab>"
      "<Space><Tab>"                       // member checked
      "<Right><Right><S-Tab>"              // Blue, then back to the check box
      "<Down><Left><Down>"                 // down to the choice: Green; down to the radio group
      "l<Up>"                              // hot key of Large, then up to Medium
      "<C-Enter>"
      "<Enter>";
  const KelmRun run = Run(kFormApp, keys, kCountry);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Text(run.screen, 0, 0, 20), "Anne                ");
  EXPECT_EQ(Text(run.screen, 1, 0, 3), "42 ");
  EXPECT_EQ(Text(run.screen, 2, 0, 11), "12/25/1990 ");
  EXPECT_EQ(Text(run.screen, 3, 0, 9), "09:30:00 ");
  EXPECT_EQ(Text(run.screen, 4, 0, 2), "1 ");
  EXPECT_EQ(Text(run.screen, 5, 0, 2), "1 ");
  EXPECT_EQ(Text(run.screen, 6, 0, 2), "1 ");

  const std::vector<std::string> frames = DumpFrames(run.frames);
  ASSERT_GE(frames.size(), 20u);
  // Frame 2 is what the person saw before dismissing the first message.
  EXPECT_EQ(Text(frames[1], 24, 0, 80),
            "                       Required field has not been filled                       ");
  EXPECT_EQ(DumpAttrs(frames[1], 24, 0, 1), "4f");
  EXPECT_EQ(Text(frames[1], 2, 13, 12), "XXXXXXXXXXXX") << "the field crossed out";
  EXPECT_EQ(DumpAttrs(frames[1], 2, 13, 1), "0f") << "its highlight attribute 70h exclusive-or 7Fh";
  int invalid_date = 0, invalid_time = 0;
  for (const std::string& frame : frames) {
    invalid_date += Shows(ScreenRow(frame, 24), "Invalid date");
    invalid_time += Shows(ScreenRow(frame, 24), "Invalid time");
  }
  EXPECT_EQ(invalid_date, 1);
  EXPECT_EQ(invalid_time, 1);
  // While the name is typed the field is highlighted and the labels are drawn.
  EXPECT_EQ(Text(frames[4], 2, 5, 11), "Name:   An ");
  EXPECT_EQ(DumpAttrs(frames[4], 2, 13, 1), "70");
  EXPECT_EQ(DumpAttrs(frames[4], 3, 13, 1), "1f");
  EXPECT_TRUE(Shows(ScreenRow(frames[4], 8), "Size: (\u2022) Small")) << "button 0 chosen, marked 07h";
}

TEST_F(ScreensE2e, EnterOnTheLastFieldEndsTheDialog) {
  const KelmRun run = Run(kFormApp, "Bo<Enter><Enter><Enter><Enter><Enter><Enter><Enter><Enter>", kCountry);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Text(run.screen, 0, 0, 3), "Bo ");
  EXPECT_EQ(Text(run.screen, 6, 0, 2), "0 ");
}


constexpr char kDataFieldApp[] = R"(
main go
string names[2], types[2]
number widths[2], decs[2], area, ok

rule go
    let names[0] = "NAME"
    and let types[0] = "C"
    and let widths[0] = 10
    and let names[1] = "AGE"
    and let types[1] = "N"
    and let widths[1] = 3
    and test DBCREATE("PEOPLE.DBF", 2, names, types, widths, decs)
    and let area = DBUSE("PEOPLE.DBF")
    and test DBAPPEND()
    and dialog form
    and display form
end

screen form
    picture
        |Name:            |
        |Age:             |
    end
    input $NAME@area at 6, 0 width 10
    input #AGE at 6, 1 width 3
end
)";

TEST_F(ScreensE2e, DialogStoresIntoDataFields) {
  const KelmRun run = Run(kDataFieldApp, "Ann<Tab>42<Enter><Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Text(run.screen, 0, 0, 10), "Name: Ann ");
  EXPECT_EQ(Text(run.screen, 1, 0, 9), "Age:  42 ");
  const std::string data = ReadFile(dir_.File("PEOPLE.DBF"));
  EXPECT_NE(data.find(" Ann        42"), std::string::npos) << "the record holds both fields";
}


// A date field of a data file follows the run's date order both ways: an
// assignment and a dialog store texts read in it, and the field reads back
// as a text in the order set afterwards.
constexpr char kDateFieldApp[] = R"(
main go
string names[1], types[1]
number widths[1], decs[1], area, ok

rule go
    let names[0] = "BORN"
    and let types[0] = "D"
    and let widths[0] = 8
    and test DBCREATE("DATES.DBF", 1, names, types, widths, decs)
    and let area = DBUSE("DATES.DBF")
    and test DBAPPEND()
    and let ok = DATEFORMAT(2, ".", ":")
    and let $BORN = "01.02.2000"
    and dialog form
    and let ok = DATEFORMAT(3, "-", ":")
    and display form
end

screen form
    picture
        |Born:            |
    end
    input $BORN at 6, 0 width 10 date
end
)";

TEST_F(ScreensE2e, DateFieldsFollowTheRunsDateOrder) {
  const KelmRun run = Run(kDateFieldApp, "<C-U>25.11.1992<Enter><Enter>", kCountry);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> frames = DumpFrames(run.frames);
  ASSERT_GE(frames.size(), 1u);
  EXPECT_EQ(Text(frames[0], 0, 6, 10), "01.02.2000") << "the assignment read day, month, year";
  EXPECT_EQ(Text(run.screen, 0, 6, 10), "1992-11-25");
  const std::string data = ReadFile(dir_.File("DATES.DBF"));
  EXPECT_NE(data.find(" 19921125"), std::string::npos) << "the dialog's text read day, month, year";
}

constexpr char kElementApp[] = R"(
main go
number scores[3], i
string tags[2]

rule go
    let i = 1
    and dialog form
    and display form
end

screen form
    picture
        |Score:          |
        |Tag:            |
    end
    input scores[i + 1] at 7, 0 width 4
    input tags[i] at 7, 1 width 6
end
)";

TEST_F(ScreensE2e, DialogStoresIntoArrayElements) {
  const KelmRun run = Run(kElementApp, "17<Tab>red<Enter><Esc>x<Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Text(run.screen, 0, 0, 10), "Score: 17 ");
  EXPECT_EQ(Text(run.screen, 1, 0, 10), "Tag:   red");
  const std::vector<std::string> frames = DumpFrames(run.frames);
  ASSERT_GE(frames.size(), 9u);
  EXPECT_TRUE(Shows(ScreenRow(frames[8], 24), "Press <ESC> to terminate")) << ScreenRow(frames[8], 24);
}

}  // namespace
}  // namespace kelm::test
