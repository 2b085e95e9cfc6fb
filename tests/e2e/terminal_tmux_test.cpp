// kelm in a real pseudo-terminal under a private tmux server: the picture
// with its colours, keys sent by name, the terminal left after the run.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "e2e/terminal_e2e.h"
#include "support/test_support.h"
#include "support/tmux_session.h"

namespace kelm::test {
namespace {

// Asks whether it may start, reads 20 keys one by one (the repeat ends
// false), then shows them.
constexpr char kTypeAheadApp[] = R"(
main start
string s

rule ready "Ready?"
end

rule more
    let s = s + CHR(GETKEY())
    and test LEN(s) < 20
end

rule start
    call ready
    and repeat more
    or display shown
end

screen shown at 0, 0
    picture
        |Got:                          |
    end
    output s at 5, 0 width 25
end
)";

// One cell of a captured pane: its character and colours (0-15, -1 default).
struct Cell {
  std::string glyph;
  int fg = -1, bg = -1;
  bool blink = false;
};

// Reads a line of `capture-pane -e` into cells by following its SGR codes;
// the pen carries over from the line before, as tmux writes only changes.
std::vector<Cell> ParseCapturedLine(const std::string& line, Cell* carried) {
  std::vector<Cell> cells;
  Cell& pen = *carried;
  for (size_t at = 0; at < line.size();) {
    if (line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == '[') {
      const size_t end = line.find_first_of("ABCDEFGHJKmsu", at + 2);
      if (end == std::string::npos) break;
      if (line[end] == 'm') {
        std::vector<int> codes;
        std::string params = line.substr(at + 2, end - at - 2);
        size_t start = 0;
        for (;;) {
          const size_t semi = params.find(';', start);
          const std::string part = params.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
          codes.push_back(part.empty() ? 0 : std::stoi(part));
          if (semi == std::string::npos) break;
          start = semi + 1;
        }
        for (size_t i = 0; i < codes.size(); ++i) {
          const int code = codes[i];
          if (code == 0) pen = Cell{};
          else if (code == 5) pen.blink = true;
          else if (code == 25) pen.blink = false;
          else if (code >= 30 && code <= 37) pen.fg = code - 30;
          else if (code >= 90 && code <= 97) pen.fg = code - 90 + 8;
          else if (code >= 40 && code <= 47) pen.bg = code - 40;
          else if (code >= 100 && code <= 107) pen.bg = code - 100 + 8;
          else if (code == 39) pen.fg = -1;
          else if (code == 49) pen.bg = -1;
          else if ((code == 38 || code == 48) && i + 2 < codes.size() && codes[i + 1] == 5) {
            (code == 38 ? pen.fg : pen.bg) = codes[i + 2];
            i += 2;
          }
        }
      }
      at = end + 1;
      continue;
    }
    size_t length = 1;
    const unsigned char lead = static_cast<unsigned char>(line[at]);
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    Cell cell = pen;
    cell.glyph = line.substr(at, length);
    cells.push_back(cell);
    at += length;
  }
  return cells;
}

// The number shown after "Key:" on the top row, or "" when there is none.
std::string KeyShown(const std::string& capture) {
  if (capture.compare(0, 4, "Key:") != 0) return "";
  const size_t start = capture.find_first_not_of(' ', 4);
  const size_t end = capture.find(' ', start);
  return start == std::string::npos ? "" : capture.substr(start, end - start);
}

using TerminalTmux = TmuxTest;

TEST_F(TerminalTmux, DrawsTheQuestionTakesKeysAndLeavesThePicture) {
  const std::string status_file = dir_.File("status");
  const std::string modes_file = dir_.File("modes");
  // One row more than the picture, so the line below it needs no scroll.
  ASSERT_TRUE(StartKelm(kKeyEchoApp, "; stty -a > '" + modes_file + "'; echo $? > '" + status_file + "'; sleep 30",
                        80, 26));
  ASSERT_TRUE(tmux_.WaitForText("Is it raining?")) << tmux_.Capture();
  EXPECT_EQ(tmux_.Show("#{alternate_on}"), "0") << "no alternate screen";

  // The question's colours: the frame in bright white on cyan, the chosen
  // answer in bright white on blue, the shaded background grey on black.
  const std::vector<std::string> rows = CaptureLines(tmux_.Capture(true));
  ASSERT_GE(rows.size(), 25u);
  std::vector<std::vector<Cell>> screen;
  Cell pen;
  for (const std::string& row : rows) screen.push_back(ParseCapturedLine(row, &pen));
  const std::vector<Cell>& question = screen[10];
  const std::vector<Cell>& answer = screen[13];
  const std::vector<Cell>& other = screen[14];
  ASSERT_EQ(question.size(), 80u) << rows[10];
  ASSERT_EQ(answer.size(), 80u) << rows[13];
  ASSERT_EQ(other.size(), 80u) << rows[14];
  EXPECT_EQ(question[0].glyph, "\xE2\x96\x91");
  EXPECT_EQ(question[0].fg, 7);
  EXPECT_TRUE(question[0].bg == 0 || question[0].bg == -1);
  std::string text;
  for (int column = 32; column < 46; ++column) text += question[column].glyph;
  EXPECT_EQ(text, "Is it raining?");
  EXPECT_EQ(question[32].fg, 15);
  EXPECT_EQ(question[32].bg, 6);
  for (int column = 37; column < 41; ++column) {
    EXPECT_EQ(answer[column].bg, 4) << "True is chosen, column " << column;
    EXPECT_EQ(answer[column].fg, 15);
    EXPECT_EQ(other[column].bg, 6) << "False is not, column " << column;
  }
  EXPECT_FALSE(answer[37].blink);

  // Keys by name: T answers the question, then Ctrl-Enter and Shift-Enter
  // (through the keyboard protocols kelm asks for) and an Alt-letter.
  // Ctrl-C is a key like any other (the question ignores it); the run goes on.
  tmux_.SendKeys({"C-c"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(ReadFile(status_file).empty()) << "Ctrl-C ended the run";
  tmux_.SendKeys({"t"});
  tmux_.SendKeys({"C-Enter"});
  EXPECT_TRUE(tmux_.WaitFor([&] { return KeyShown(tmux_.Capture()) == "700"; })) << tmux_.Capture();
  tmux_.SendKeys({"M-x"});
  EXPECT_TRUE(tmux_.WaitFor([&] { return KeyShown(tmux_.Capture()) == "301"; })) << tmux_.Capture();
  tmux_.SendKeys({"S-Enter"});
  EXPECT_TRUE(tmux_.WaitFor([&] { return KeyShown(tmux_.Capture()) == "510"; })) << tmux_.Capture();
  tmux_.SendKeys({"Enter"});
  ASSERT_TRUE(tmux_.WaitFor([&] { return !ReadFile(status_file).empty(); })) << tmux_.Capture();
  EXPECT_EQ(ReadFile(status_file), "0\n");

  // After the run: the terminal's modes are back, the cursor shows on the
  // line below the picture, and the last picture is still there, in the
  // normal screen.
  std::string modes = " " + ReadFile(modes_file) + " ";
  std::replace(modes.begin(), modes.end(), '\n', ' ');
  for (const char* mode : {" icanon ", " echo ", " isig ", " icrnl ", " ixon "}) {
    EXPECT_NE(modes.find(mode), std::string::npos) << mode << " in" << modes;
  }
  EXPECT_EQ(tmux_.Show("#{cursor_flag} #{cursor_y} #{cursor_x}"), "1 25 0");
  EXPECT_EQ(tmux_.Show("#{alternate_on}"), "0");
  const std::string after = tmux_.Capture();
  EXPECT_EQ(KeyShown(after), "510") << after;
  EXPECT_NE(after.find("Is it raining?"), std::string::npos) << after;
}

// Keys pressed while the notice hides the screen are dropped: the question
// is still asked once the terminal is large enough, and the next key answers it.
TEST_F(TerminalTmux, SmallTerminalShowsANoticeUntilLargeEnough) {
  ASSERT_TRUE(StartKelm(kKeyEchoApp, "; sleep 30", 70, 20, {"window-size", "manual"}));
  ASSERT_TRUE(tmux_.WaitForText("at least 80x25")) << tmux_.Capture();
  tmux_.SendKeys({"t"});
  ASSERT_TRUE(tmux_.WaitForText("Keys pressed now are ignored.")) << tmux_.Capture();
  tmux_.Run({"resize-window", "-t", "e2e", "-x", "80", "-y", "25"});
  EXPECT_TRUE(tmux_.WaitForText("Is it raining?")) << tmux_.Capture();
  EXPECT_EQ(tmux_.Capture().find("at least 80x25"), std::string::npos);
  tmux_.SendKeys({"t"});
  tmux_.SendKeys({"C-Enter"});
  EXPECT_TRUE(tmux_.WaitFor([&] { return KeyShown(tmux_.Capture()) == "700"; })) << tmux_.Capture();
  tmux_.SendKeys({"Escape", "Escape"});
}

TEST_F(TerminalTmux, KeysTypedAheadAreNotLost) {
  ASSERT_TRUE(StartKelm(kTypeAheadApp, "; sleep 30"));
  // Once kelm asks, answer and paste more keys at once than the type-ahead
  // buffer holds.
  ASSERT_TRUE(tmux_.WaitForText("Ready?")) << tmux_.Capture();
  tmux_.SendKeys({"t"});
  tmux_.SendKeys({"-l", "abcdefghijklmnopqrst"});
  EXPECT_TRUE(tmux_.WaitForText("Got: abcdefghijklmnopqrst")) << tmux_.Capture();
  tmux_.SendKeys({"Enter"});
}

constexpr char kByeApp[] = R"(
main start
rule start
    display bye
end
screen bye at 0, 0 attr 0x1E
    picture
        |Bye for now|
    end
end
)";

// The shell's next line goes below the last picture, whose every row stays;
// --exit-cursor=saved leaves the cursor where the program left it (the row
// where the run started: the last of the picture).
TEST_F(TerminalTmux, ExitCursorGoesBelowThePicture) {
  std::string errors;
  const std::string app = CompileKelm(dir_, kByeApp, &errors);
  ASSERT_NE(app, "") << errors;
  struct Case {
    const char* option;
    int rows;
    const char* prompt_row;   // where the shell's "PROMPT" lands: "y x"
    int picture_top;          // the row that shows "Bye for now"
  };
  const Case cases[] = {
      {"", 30, "25 6", 0},                      // room below the picture
      {"", 25, "24 6", -1},                     // the terminal scrolls it up by one
      {"--exit-cursor=saved", 30, "24 6", 0},   // the program's own cursor
  };
  for (const Case& c : cases) {
    // The session of the case before ends; its server may still be going.
    tmux_.Run({"kill-session", "-t", "e2e"});
    const std::string command = KelmTerminalCommand(dir_, app, "; printf PROMPT; sleep 30", c.option);
    ASSERT_TRUE(tmux_.WaitFor([&] { return tmux_.Start(command, 80, c.rows); })) << c.option;
    ASSERT_TRUE(tmux_.WaitForText("Bye for now")) << tmux_.Capture();
    tmux_.SendKeys({"Enter"});
    ASSERT_TRUE(tmux_.WaitForText("PROMPT")) << c.option << tmux_.Capture();
    EXPECT_EQ(tmux_.Show("#{cursor_y} #{cursor_x}"), c.prompt_row) << c.option << tmux_.Capture();
    const std::vector<std::string> lines = CaptureLines(tmux_.Capture());
    if (c.picture_top >= 0) {
      EXPECT_EQ(lines.at(size_t(c.picture_top)), "Bye for now") << c.option;
    }
  }
}

// SIGTSTP from outside gives the terminal back (cursor shown, line wrap on)
// before the process stops; when the shell brings it back (fg), SIGCONT
// takes the terminal again and repaints the picture, and keys work as before.
TEST_F(TerminalTmux, SuspendRestoresTheTerminalAndResumeRepaints) {
  std::string errors;
  const std::string app = CompileKelm(dir_, kKeyEchoApp, &errors);
  ASSERT_NE(app, "") << errors;
  // A shell with job control, as a person's would be; it clears the screen
  // before it brings kelm back, so only a repaint shows the picture again.
  WriteFile(dir_.File("job.sh"), "set -m\nLC_ALL=C.UTF-8 TERM=tmux-256color '" + std::string(KELM_BIN) + "' '" + app +
                                     "'\necho STOPPED\nread x\nprintf '\\033[H\\033[2J'\nfg\nsleep 30\n");
  ASSERT_TRUE(tmux_.Start("cd '" + dir_.path() + "' && exec /bin/sh job.sh", 80, 26));
  ASSERT_TRUE(tmux_.WaitForText("Is it raining?")) << tmux_.Capture();
  const std::string shell = tmux_.Show("#{pane_pid}");
  const int pid = std::atoi(ReadFile("/proc/" + shell + "/task/" + shell + "/children").c_str());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(tmux_.Show("#{cursor_flag} #{wrap_flag}"), "0 0");

  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(tmux_.WaitForText("STOPPED")) << tmux_.Capture();
  EXPECT_EQ(tmux_.Show("#{cursor_flag} #{wrap_flag}"), "1 1");
  EXPECT_NE(tmux_.Capture().find("Is it raining?"), std::string::npos) << "the picture stays while stopped";

  tmux_.SendKeys({"Enter"});
  ASSERT_TRUE(tmux_.WaitFor([&] { return CaptureLines(tmux_.Capture()).at(10).find("Is it raining?") != std::string::npos; }))
      << tmux_.Capture();
  EXPECT_EQ(tmux_.Show("#{cursor_flag} #{wrap_flag}"), "0 0");
  tmux_.SendKeys({"t"});
  tmux_.SendKeys({"C-Enter"});
  EXPECT_TRUE(tmux_.WaitFor([&] { return KeyShown(tmux_.Capture()) == "700"; })) << tmux_.Capture();
  tmux_.SendKeys({"Escape", "Escape"});
}

// A run that ends at start-up leaves its messages below the last picture,
// where the exit repaint cannot draw over them.
TEST_F(TerminalTmux, StartUpErrorsAreReadableAfterTheRun) {
  ASSERT_TRUE(tmux_.Start(KelmTerminalCommand(dir_, "missing.kvi", "; echo EXITED $?; sleep 30"), 80, 25));
  ASSERT_TRUE(tmux_.WaitForText("EXITED")) << tmux_.Capture();
  const std::string after = tmux_.Capture();
  EXPECT_NE(after.find("Fatal error: Cannot open executable file"), std::string::npos) << after;
  EXPECT_NE(after.find("kelm: missing.kvi: No such file or directory"), std::string::npos) << after;
  EXPECT_NE(after.find("EXITED 1"), std::string::npos) << after;
}

}  // namespace
}  // namespace kelm::test
