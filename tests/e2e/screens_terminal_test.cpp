// A dialog in a real terminal: kelm in a pseudo-terminal under tmux (on a
// private server), the drawn picture read back, keys typed into the field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/tmux_session.h"

namespace kelm::test {
namespace {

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

}  // namespace
}  // namespace kelm::test
