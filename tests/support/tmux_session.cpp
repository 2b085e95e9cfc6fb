// kelm in a real pseudo-terminal: a private tmux server with one 'e2e'
// session, keys sent by name, the pane read back.
#include "support/tmux_session.h"

#include <unistd.h>

namespace kelm::test {
namespace {

// Drives tmux by running its client program once per action. Run puts the private server's options
// in front of the arguments that Start, SendKeys, Capture and Show build, and hands back the
// process result. Start has to succeed first, because the other three address the session by the
// name it creates. TmuxTest joins this to kelm: it compiles a source, wraps the result in a shell
// command and starts that in the session.
std::string WithoutLineEnds(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::string TmuxSession::FindProgram() {
  return WithoutLineEnds(RunProgram({"/bin/sh", "-c", "command -v tmux"}).out);
}

// The process id keeps test programs that run at the same time on separate servers; two sessions
// in one process would share a socket name.
TmuxSession::TmuxSession(std::string program)
    : program_(std::move(program)), socket_("kelm-e2e-" + std::to_string(getpid())) {}

TmuxSession::~TmuxSession() {
  // The fixture builds its session before SetUp can skip, so without tmux the program is empty
  // here and there is no server to kill.
  if (!program_.empty()) Run({"kill-server"});
}

ProcessResult TmuxSession::Run(const std::vector<std::string>& args) const {
  // -f /dev/null keeps the user's own tmux configuration out of the tests.
  std::vector<std::string> argv = {program_, "-L", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

bool TmuxSession::Start(const std::string& command, int columns, int rows,
                        const std::vector<std::string>& options) const {
  // A lone ';' argument separates tmux commands, so one client run creates the session and then
  // sets the options.
  std::vector<std::string> args = {"new-session", "-d", "-s", "e2e", "-x", std::to_string(columns),
                                   "-y", std::to_string(rows), command, ";", "set", "-g", "status", "off"};
  // The bound i + 1 drops a last name that has no value.
  for (size_t i = 0; i + 1 < options.size(); i += 2) {
    args.insert(args.end(), {";", "set", "-g", options[i], options[i + 1]});
  }
  return Run(args).status == 0;
}

void TmuxSession::SendKeys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", "e2e"};
  args.insert(args.end(), keys.begin(), keys.end());
  Run(args);
}

std::string TmuxSession::Capture(bool colours) const {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", "e2e"};
  if (colours) args.push_back("-e");
  return Run(args).out;
}

std::string TmuxSession::Show(const std::string& format) const {
  return WithoutLineEnds(Run({"display-message", "-p", "-t", "e2e", format}).out);
}

bool TmuxSession::WaitForText(const std::string& text) const {
  return WaitFor([&] { return Capture().find(text) != std::string::npos; });
}

void TmuxTest::SetUp() {
  if (TmuxSession::FindProgram().empty()) GTEST_SKIP() << "tmux is not installed";
}

bool TmuxTest::StartKelm(const std::string& source, const std::string& after, int columns, int rows,
                         const std::vector<std::string>& options) {
  std::string errors;
  const std::string app = CompileKelm(dir_, source, &errors);
  if (app.empty()) {
    ADD_FAILURE() << errors;
    return false;
  }
  if (!tmux_.Start(KelmTerminalCommand(dir_, app, after), columns, rows, options)) {
    ADD_FAILURE() << "tmux did not start";
    return false;
  }
  return true;
}

std::string KelmTerminalCommand(const TempDir& dir, const std::string& app, const std::string& after,
                                const std::string& options) {
  // The variables are set for kelm alone; `after` stays unquoted so that the shell reads a leading
  // ';' as syntax.
  return "cd '" + dir.path() + "' && LC_ALL=C.UTF-8 TERM=tmux-256color '" + KELM_BIN + "' " + options + " '" + app +
         "'" + after;
}

std::vector<std::string> CaptureLines(const std::string& capture) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Text behind the last line end is dropped: "a\nb" gives only "a".
  for (size_t end; (end = capture.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(capture.substr(start, end - start));
  }
  return lines;
}

}  // namespace kelm::test
