// A dialog in a real terminal: kelm in a pseudo-terminal under tmux (on a
// private server), the drawn picture read back, keys typed into the field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/tmux_session.h"

namespace kelm::test {
namespace {

// True when the text sets a colour other than the defaults (39 and 49):
// tmux writes each colour as an SGR of its own, the colour first.
bool SetsColour(const std::string& text) {
  for (size_t at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at + 2)) {
    size_t end = at + 2;
    int code = 0;
    while (end < text.size() && end < at + 5 && text[end] >= '0' && text[end] <= '9')
      code = code * 10 + (text[end++] - '0');
    if (end == at + 2 || end >= text.size() || (text[end] != 'm' && text[end] != ';')) continue;
    if ((code >= 30 && code <= 38) || (code >= 40 && code <= 48) || (code >= 90 && code <= 97) ||
        (code >= 100 && code <= 107))
      return true;
  }
  return false;
}

constexpr char kGreetApp[] = R"(
main go
string name

rule go
    dialog ask
    and display hello
end

screen ask at 10, 5 attr 0x1F
    picture
        |╔══════════════════════╗|
        |║ Your name:           ║|
        |╚══════════════════════╝|
    end
    input name at 13, 1 width 9 attr 0x70, 0x1F
end

screen hello at 10, 5 attr 0x1F
    picture
        |Hello,                  |
    end
    output name at 7, 0 width 9
end
)";

// Row `row` of a capture; empty past its end.
std::string Line(const std::string& capture, int row) {
  const std::vector<std::string> lines = CaptureLines(capture);
  return size_t(row) < lines.size() ? lines[size_t(row)] : "";
}

using ScreensTerminal = TmuxTest;

TEST_F(ScreensTerminal, DialogTakesTypedKeys) {
  const std::string status_file = dir_.File("status");
  // A row below the picture for the cursor at exit, so no row scrolls away.
  ASSERT_TRUE(StartKelm(kGreetApp, "; echo $? > '" + status_file + "'; sleep 30", 80, 26));
  ASSERT_TRUE(tmux_.WaitForText("Your name:")) << tmux_.Capture();
  const std::string drawn = tmux_.Capture();
  EXPECT_EQ(Line(drawn, 5), "          ╔══════════════════════╗");
  EXPECT_EQ(Line(drawn, 6), "          ║ Your name:           ║");
  EXPECT_EQ(Line(drawn, 7), "          ╚══════════════════════╝");

  // The field editor drops keys typed ahead of its redraw, so each key
  // waits for the one before to show, as a person's typing would.
  for (const std::string shown : {"K", "Ki", "Kix"}) {
    tmux_.SendKeys({"-l", shown.substr(shown.size() - 1)});
    ASSERT_TRUE(tmux_.WaitForText("Your name: " + shown + " ")) << tmux_.Capture();
  }
  tmux_.SendKeys({"BSpace"});
  ASSERT_TRUE(tmux_.WaitForText("Your name: Ki ")) << tmux_.Capture();
  tmux_.SendKeys({"m"});
  ASSERT_TRUE(tmux_.WaitForText("Your name: Kim ")) << tmux_.Capture();
  tmux_.SendKeys({"Enter"});
  ASSERT_TRUE(tmux_.WaitForText("Hello, Kim")) << tmux_.Capture();
  tmux_.SendKeys({"Enter"});
  ASSERT_TRUE(tmux_.WaitFor([&] { return !ReadFile(status_file).empty(); })) << tmux_.Capture();
  EXPECT_EQ(ReadFile(status_file), "0\n");
  EXPECT_EQ(Line(tmux_.Capture(), 5), "          Hello, Kim") << "the last picture stays";
}

// Text pasted into the field arrives whole: the terminal brackets the paste,
// and the field editor's drain of typed-ahead keys leaves pasted keys alone.
// The line end at the end of the paste is Enter and closes the dialog.
TEST_F(ScreensTerminal, PasteArrivesWhole) {
  const std::string status_file = dir_.File("status");
  ASSERT_TRUE(StartKelm(kGreetApp, "; echo $? > '" + status_file + "'; sleep 30", 80, 26));
  ASSERT_TRUE(tmux_.WaitForText("Your name:")) << tmux_.Capture();
  tmux_.Run({"set-buffer", "-b", "name", "Ann Lee\n"});
  tmux_.Run({"paste-buffer", "-p", "-b", "name", "-t", "e2e"});
  ASSERT_TRUE(tmux_.WaitForText("Hello, Ann Lee")) << tmux_.Capture();
  tmux_.SendKeys({"Enter"});
  ASSERT_TRUE(tmux_.WaitFor([&] { return !ReadFile(status_file).empty(); })) << tmux_.Capture();
  EXPECT_EQ(ReadFile(status_file), "0\n");
  EXPECT_EQ(Line(tmux_.Capture(), 5), "          Hello, Ann Lee") << tmux_.Capture();
}

// The dialog's box as each terminal can show it: the locale and TERM choose
// the characters and colours, --charset and --palette override them, and
// NO_COLOR asks for no colour. tmux reads the VT100 line-drawing set back
// as the letters it is sent in.
TEST_F(ScreensTerminal, BoxIsDrawnWithWhatTheTerminalCanShow) {
  std::string errors;
  const std::string app = CompileKelm(dir_, kGreetApp, &errors);
  ASSERT_NE(app, "") << errors;
  struct Case {
    const char* environment;
    const char* options;
    const char* top, *middle;   // rows 5 and 6
    const char* colour;         // an SGR the capture must hold; null: no colour at all
  };
  const Case cases[] = {
      {"LC_ALL=C.UTF-8 TERM=tmux-256color", "", "╔══════════════════════╗", "║ Your name:           ║", "\x1b[44m"},
      {"LC_ALL=C.UTF-8 TERM=tmux-256color", "--charset=ascii", "+----------------------+",
       "| Your name:           |", "\x1b[44m"},
      {"LC_ALL=C TERM=tmux-256color", "", "lqqqqqqqqqqqqqqqqqqqqqqk", "x Your name:           x", "\x1b[44m"},
      {"LC_ALL=C TERM=vt100", "", "lqqqqqqqqqqqqqqqqqqqqqqk", "x Your name:           x", nullptr},
      {"LC_ALL=C TERM=vt100", "--charset=ascii", "+----------------------+", "| Your name:           |", nullptr},
      {"LC_ALL=C.UTF-8 NO_COLOR=1 TERM=tmux-256color", "", "╔══════════════════════╗",
       "║ Your name:           ║", nullptr},
      {"LC_ALL=C.UTF-8 NO_COLOR=1 TERM=tmux-256color", "--palette=vga", "╔══════════════════════╗",
       "║ Your name:           ║", "\x1b[48;2;0;0;170m"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.environment) + " " + c.options;
    tmux_.Run({"kill-session", "-t", "e2e"});
    const std::string command = "cd '" + dir_.path() + "' && env " + c.environment + " '" + KELM_BIN + "' " +
                                c.options + " '" + app + "'; sleep 30";
    ASSERT_TRUE(tmux_.WaitFor([&] { return tmux_.Start(command, 80, 26); })) << name;
    ASSERT_TRUE(tmux_.WaitForText("Your name:")) << name << tmux_.Capture();
    const std::string drawn = tmux_.Capture();
    EXPECT_EQ(Line(drawn, 5), std::string(10, ' ') + c.top) << name;
    EXPECT_EQ(Line(drawn, 6), std::string(10, ' ') + c.middle) << name;
    const std::string coloured = tmux_.Capture(true);
    if (c.colour != nullptr) {
      EXPECT_NE(coloured.find(c.colour), std::string::npos) << name << coloured;
    } else {
      EXPECT_FALSE(SetsColour(coloured)) << name << ": " << coloured;
    }
  }
}

// A terminal that cannot place the cursor cannot show the screen: the run
// is refused at once, with the reason.
TEST_F(ScreensTerminal, DumbTerminalIsRefused) {
  std::string errors;
  const std::string app = CompileKelm(dir_, kGreetApp, &errors);
  ASSERT_NE(app, "") << errors;
  ASSERT_TRUE(tmux_.Start("cd '" + dir_.path() + "' && TERM=dumb '" + KELM_BIN + "' '" + app +
                              "'; echo EXITED $?; sleep 30",
                          80, 26));
  ASSERT_TRUE(tmux_.WaitForText("EXITED")) << tmux_.Capture();
  const std::string after = tmux_.Capture();
  EXPECT_NE(after.find("kelm: the terminal type 'dumb' cannot place the cursor"), std::string::npos) << after;
  EXPECT_NE(after.find("EXITED 2"), std::string::npos) << after;
}

}  // namespace
}  // namespace kelm::test
