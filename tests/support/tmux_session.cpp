// kelm in a real pseudo-terminal: a private tmux server with one 'e2e'
// session, keys sent by name, the pane read back.
#include "support/tmux_session.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

// Whether a process of the group is still running (ended ones may stay
// behind as zombies: nothing reaps a dead server's children here).
bool GroupRuns(pid_t group) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool runs = false;
  while (dirent* entry = readdir(proc)) {
    if (std::atol(entry->d_name) <= 0) continue;
    const std::string stat = ReadFile(std::string("/proc/") + entry->d_name + "/stat");
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    char state = 0;
    long parent = 0, process_group = 0;
    if (std::sscanf(stat.c_str() + name_end + 1, " %c %ld %ld", &state, &parent, &process_group) == 3 &&
        process_group == group && state != 'Z') {
      runs = true;
      break;
    }
  }
  closedir(proc);
  return runs;
}

}  // namespace

std::string TmuxSession::FindProgram() {
  return WithoutLineEnds(RunProgram({"/bin/sh", "-c", "command -v tmux"}).out);
}

// The process id keeps test programs that run at the same time on separate servers; two sessions
// in one process would share a socket name.
TmuxSession::TmuxSession(std::string program)
    : program_(std::move(program)), socket_("kelm-e2e-" + std::to_string(getpid())) {}

// Killing the server hangs up every pane; a program that does not end on
// that within a few seconds (a sanitizer's exit check has been seen to spin
// for ever once its terminal is gone) is killed with its process group, so
// no test leaves a process behind to slow the ones after it.
TmuxSession::~TmuxSession() {
  if (program_.empty()) return;
  std::vector<pid_t> groups;
  const std::string panes = Run({"list-panes", "-a", "-F", "#{pane_pid}"}).out;
  for (size_t at = 0; at < panes.size();) {
    const size_t end = panes.find('\n', at) == std::string::npos ? panes.size() : panes.find('\n', at);
    const long pid = std::atol(panes.substr(at, end - at).c_str());
    if (pid > 1) groups.push_back(pid_t(pid));   // each pane leads a session and a group of its own
    at = end + 1;
  }
  Run({"kill-server"});
  for (pid_t group : groups) {
    for (int tries = 0; tries < 100 && GroupRuns(group); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(-group, SIGKILL);
  }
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
