// kelm in a real pseudo-terminal: a private tmux server with one 'e2e'
// session, keys sent by name, the pane read back.
#ifndef KELM_TESTS_SUPPORT_TMUX_SESSION_H_
#define KELM_TESTS_SUPPORT_TMUX_SESSION_H_

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace kelm::test {

class TmuxSession {
 public:
  // The tmux program, found on the PATH; empty when there is none.
  static std::string FindProgram();

  explicit TmuxSession(std::string program);
  ~TmuxSession();   // kills this private server only
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // tmux with `args` against the private server.
  ProcessResult Run(const std::vector<std::string>& args) const;
  // Starts the session 'e2e' of columns x rows running the shell command,
  // status line off, with the extra global options (name, value pairs).
  bool Start(const std::string& command, int columns, int rows,
             const std::vector<std::string>& options = {}) const;
  void SendKeys(const std::vector<std::string>& keys) const;
  // The pane's text; with colours, with the SGR codes of `capture-pane -e`.
  std::string Capture(bool colours = false) const;
  // A value of `display-message -p` (e.g. "#{cursor_y}").
  std::string Show(const std::string& format) const;

  // Polls until `ready` holds, for at most five seconds.
  template <typename Ready>
  bool WaitFor(Ready ready) const {
    // Generous: a loaded machine running the sanitizer build is slow to draw.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
  }
  bool WaitForText(const std::string& text) const;

 private:
  std::string program_;
  std::string socket_;
};

// Tests of kelm in a terminal, skipped where tmux is not installed.
class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Compiles `source` into dir_ and starts kelm on it in a columns x rows
  // session; the shell runs `after` once kelm has ended. False (the test
  // failed) when kelmc refuses the source or tmux does not start.
  bool StartKelm(const std::string& source, const std::string& after, int columns = 80, int rows = 25,
                 const std::vector<std::string>& options = {});

  TempDir dir_;
  TmuxSession tmux_{TmuxSession::FindProgram()};
};

// The shell command that runs kelm (with `options`, as shell words) on `app`
// in dir as a tmux-256color terminal in a UTF-8 locale, followed by `after`
// (e.g. "; sleep 30").
std::string KelmTerminalCommand(const TempDir& dir, const std::string& app, const std::string& after,
                                const std::string& options = "");

// The lines of a capture, without their line ends.
std::vector<std::string> CaptureLines(const std::string& capture);

}  // namespace kelm::test

#endif  // KELM_TESTS_SUPPORT_TMUX_SESSION_H_
