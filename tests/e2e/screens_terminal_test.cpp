// A dialog in a real terminal: kelm in a pseudo-terminal under tmux (on a
// private server), the drawn picture read back, keys typed into the field.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"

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

class Tmux {
 public:
  explicit Tmux(std::string program)
      : program_(std::move(program)), socket_("kelm-screens-" + std::to_string(getpid())) {}
  ~Tmux() { Run({"kill-server"}); }   // the private server only
  ProcessResult Run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {program_, "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }
  std::string Capture() const { return Run({"capture-pane", "-p", "-t", "e2e"}).out; }
  // Polls for the text, for at most five seconds.
  bool WaitForText(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      if (Capture().find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::string program_, socket_;
};

std::string Line(const std::string& capture, int row) {
  size_t start = 0;
  for (int i = 0; i < row && start != std::string::npos; ++i) {
    start = capture.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return "";
  return capture.substr(start, capture.find('\n', start) - start);
}

TEST(ScreensTerminal, DialogTakesTypedKeys) {
  std::string program = RunProgram({"/bin/sh", "-c", "command -v tmux"}).out;
  while (!program.empty() && program.back() == '\n') program.pop_back();
  if (program.empty()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, kGreetApp, &errors);
  ASSERT_FALSE(app.empty()) << errors;
  const std::string status_file = dir.File("status");
  const std::string command = "cd '" + dir.path() + "' && TERM=tmux-256color '" + KELM_BIN + "' '" + app +
                              "'; echo $? > '" + status_file + "'; sleep 30";
  Tmux tmux(program);
  ASSERT_EQ(tmux.Run({"new-session", "-d", "-s", "e2e", "-x", "80", "-y", "25", command, ";", "set", "-g", "status",
                      "off"})
                .status,
            0);
  ASSERT_TRUE(tmux.WaitForText("Your name:")) << tmux.Capture();
  const std::string drawn = tmux.Capture();
  EXPECT_EQ(Line(drawn, 5), "          ╔══════════════════════╗");
  EXPECT_EQ(Line(drawn, 6), "          ║ Your name:           ║");
  EXPECT_EQ(Line(drawn, 7), "          ╚══════════════════════╝");

  // The field editor drops keys typed ahead of its redraw, so each key
  // waits for the one before to show, as a person's typing would.
  for (const std::string shown : {"K", "Ki", "Kix"}) {
    tmux.Run({"send-keys", "-t", "e2e", "-l", shown.substr(shown.size() - 1)});
    ASSERT_TRUE(tmux.WaitForText("Your name: " + shown + " ")) << tmux.Capture();
  }
  tmux.Run({"send-keys", "-t", "e2e", "BSpace"});
  ASSERT_TRUE(tmux.WaitForText("Your name: Ki ")) << tmux.Capture();
  tmux.Run({"send-keys", "-t", "e2e", "m"});
  ASSERT_TRUE(tmux.WaitForText("Your name: Kim ")) << tmux.Capture();
  tmux.Run({"send-keys", "-t", "e2e", "Enter"});
  ASSERT_TRUE(tmux.WaitForText("Hello, Kim")) << tmux.Capture();
  tmux.Run({"send-keys", "-t", "e2e", "Enter"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!FileExists(status_file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadFile(status_file), "0\n");
  EXPECT_EQ(Line(tmux.Capture(), 5), "          Hello, Kim") << "the last picture stays";
}

}  // namespace
}  // namespace kelm::test
