// kelm in a real pseudo-terminal under a private tmux server: the picture
// with its colours, keys sent by name, the terminal left after the run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/test_support.h"

namespace kelm::test {
namespace {

// Asks the True/False question, then shows the key read by GETKEY and the
// keys that closed each display.
constexpr char kKeyEchoApp[] = R"(
main start
number k

rule raining "Is it raining?"
end

rule start
    call raining
    and let k = GETKEY()
    and display shown
    and let k = LASTKEY()
    and display shown
    and let k = LASTKEY()
    and display shown
end

screen shown at 0, 0 attr 0x1E
    picture
        |Key:        |
    end
    output k at 5, 0 width 6
end
)";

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

// The tmux program, found on the PATH; empty when there is none.
std::string TmuxProgram() {
  std::string path = RunProgram({"/bin/sh", "-c", "command -v tmux"}).out;
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

class TmuxSession {
 public:
  explicit TmuxSession(std::string program) : program_(std::move(program)), socket_("kelm-e2e-" + std::to_string(getpid())) {}
  ~TmuxSession() { Run({"kill-server"}); }   // our private server only
  ProcessResult Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {program_, "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }
  std::string Capture(bool colours = false) const {
    std::vector<std::string> args = {"capture-pane", "-p", "-t", "e2e"};
    if (colours) args.push_back("-e");
    return Run(args).out;
  }
  std::string Show(const std::string& format) const {
    std::string value = Run({"display-message", "-p", "-t", "e2e", format}).out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  // Polls until `ready` holds, for at most five seconds.
  template <typename Ready>
  bool WaitFor(Ready ready) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
  }
  bool WaitForText(const std::string& text) const {
    return WaitFor([&] { return Capture().find(text) != std::string::npos; });
  }

 private:
  std::string program_;
  std::string socket_;
};

// The number shown after "Key:" on the top row, or "" when there is none.
std::string KeyShown(const std::string& capture) {
  if (capture.compare(0, 4, "Key:") != 0) return "";
  const size_t start = capture.find_first_not_of(' ', 4);
  const size_t end = capture.find(' ', start);
  return start == std::string::npos ? "" : capture.substr(start, end - start);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(TerminalTmux, DrawsTheQuestionTakesKeysAndLeavesThePicture) {
  const std::string program = TmuxProgram();
  if (program.empty()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, kKeyEchoApp, &errors);
  ASSERT_FALSE(app.empty()) << errors;
  const std::string status_file = dir.File("status");
  const std::string modes_file = dir.File("modes");
  const std::string command = "cd '" + dir.path() + "' && TERM=tmux-256color '" + KELM_BIN + "' '" + app +
                              "'; stty -a > '" + modes_file + "'; echo $? > '" + status_file + "'; sleep 30";

  TmuxSession tmux(program);
  ASSERT_EQ(tmux.Run({"new-session", "-d", "-s", "e2e", "-x", "80", "-y", "25", command, ";", "set", "-g",
                      "status", "off"})
                .status,
            0);
  ASSERT_TRUE(tmux.WaitForText("Is it raining?")) << tmux.Capture();
  EXPECT_EQ(tmux.Show("#{alternate_on}"), "0") << "no alternate screen";

  // The question's colours: the frame in bright white on cyan, the chosen
  // answer in bright white on blue, the shaded background grey on black.
  const std::vector<std::string> rows = Lines(tmux.Capture(true));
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
  tmux.Run({"send-keys", "-t", "e2e", "C-c"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(ReadFile(status_file).empty()) << "Ctrl-C ended the run";
  tmux.Run({"send-keys", "-t", "e2e", "t"});
  tmux.Run({"send-keys", "-t", "e2e", "C-Enter"});
  EXPECT_TRUE(tmux.WaitFor([&] { return KeyShown(tmux.Capture()) == "700"; })) << tmux.Capture();
  tmux.Run({"send-keys", "-t", "e2e", "M-x"});
  EXPECT_TRUE(tmux.WaitFor([&] { return KeyShown(tmux.Capture()) == "301"; })) << tmux.Capture();
  tmux.Run({"send-keys", "-t", "e2e", "S-Enter"});
  EXPECT_TRUE(tmux.WaitFor([&] { return KeyShown(tmux.Capture()) == "510"; })) << tmux.Capture();
  tmux.Run({"send-keys", "-t", "e2e", "Enter"});
  ASSERT_TRUE(tmux.WaitFor([&] { return !ReadFile(status_file).empty(); })) << tmux.Capture();
  EXPECT_EQ(ReadFile(status_file), "0\n");

  // After the run: the terminal's modes are back, the cursor shows where the
  // program left it (the bottom row), and the last picture is still there,
  // in the normal screen.
  std::string modes = " " + ReadFile(modes_file) + " ";
  std::replace(modes.begin(), modes.end(), '\n', ' ');
  for (const char* mode : {" icanon ", " echo ", " isig ", " icrnl ", " ixon "}) {
    EXPECT_NE(modes.find(mode), std::string::npos) << mode << " in" << modes;
  }
  EXPECT_EQ(tmux.Show("#{cursor_flag} #{cursor_y}"), "1 24");
  EXPECT_EQ(tmux.Show("#{alternate_on}"), "0");
  const std::string after = tmux.Capture();
  EXPECT_EQ(KeyShown(after), "510") << after;
  EXPECT_NE(after.find("Is it raining?"), std::string::npos) << after;
}

TEST(TerminalTmux, SmallTerminalShowsANoticeUntilLargeEnough) {
  const std::string program = TmuxProgram();
  if (program.empty()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, kKeyEchoApp, &errors);
  ASSERT_FALSE(app.empty()) << errors;
  const std::string command = "cd '" + dir.path() + "' && TERM=tmux-256color '" + KELM_BIN + "' '" + app +
                              "'; sleep 30";
  TmuxSession tmux(program);
  ASSERT_EQ(tmux.Run({"new-session", "-d", "-s", "e2e", "-x", "70", "-y", "20", command, ";", "set", "-g",
                      "status", "off", ";", "set", "-g", "window-size", "manual"})
                .status,
            0);
  ASSERT_TRUE(tmux.WaitForText("at least 80x25")) << tmux.Capture();
  tmux.Run({"resize-window", "-t", "e2e", "-x", "80", "-y", "25"});
  EXPECT_TRUE(tmux.WaitForText("Is it raining?")) << tmux.Capture();
  EXPECT_EQ(tmux.Capture().find("at least 80x25"), std::string::npos);
  tmux.Run({"send-keys", "-t", "e2e", "Escape", "Escape"});
}

TEST(TerminalTmux, KeysTypedAheadAreNotLost) {
  const std::string program = TmuxProgram();
  if (program.empty()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, kTypeAheadApp, &errors);
  ASSERT_FALSE(app.empty()) << errors;
  const std::string command = "cd '" + dir.path() + "' && TERM=tmux-256color '" + KELM_BIN + "' '" + app +
                              "'; sleep 30";
  TmuxSession tmux(program);
  ASSERT_EQ(tmux.Run({"new-session", "-d", "-s", "e2e", "-x", "80", "-y", "25", command, ";", "set", "-g",
                      "status", "off"})
                .status,
            0);
  // Once kelm asks, answer and paste more keys at once than the type-ahead
  // buffer holds.
  ASSERT_TRUE(tmux.WaitForText("Ready?")) << tmux.Capture();
  tmux.Run({"send-keys", "-t", "e2e", "t"});
  tmux.Run({"send-keys", "-t", "e2e", "-l", "abcdefghijklmnopqrst"});
  EXPECT_TRUE(tmux.WaitForText("Got: abcdefghijklmnopqrst")) << tmux.Capture();
  tmux.Run({"send-keys", "-t", "e2e", "Enter"});
}

}  // namespace
}  // namespace kelm::test
