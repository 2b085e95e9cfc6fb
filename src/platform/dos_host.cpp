// Country settings from the host locale, and running other programs: a
// command through the command interpreter, or a program in place of kelm.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/dos_internal.h"
#include "platform/log.h"

namespace kelm::platform {
namespace dos_internal {

bool SpawnShell(const char* interpreter, const char* command, const std::string& cwd,
                int stdin_fd, pid_t* child) {
  // The child reports a failed exec through this pipe; a clean exec closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  char* argv[] = {const_cast<char*>(interpreter), const_cast<char*>("-c"),
                  const_cast<char*>(command), nullptr};
  pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (pid == 0) {
    int error = 0;
    if (stdin_fd >= 0 && dup2(stdin_fd, 0) < 0) error = errno;
    if (error == 0 && !cwd.empty() && chdir(cwd.c_str()) != 0) error = errno;
    if (error == 0) {
      signal(SIGPIPE, SIG_DFL);
      execv(interpreter, argv);
      error = errno;
    }
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got > 0) {
    WaitChild(pid);
    return false;
  }
  *child = pid;
  return true;
}

namespace {

// A separator must be ASCII punctuation; anything else keeps the default.
bool IsSeparatorChar(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

}  // namespace

CountryInfo CountryFromFormats(const char* date_format, const char* time_format) {
  CountryInfo info{0, '/', ':'};
  // Only the first field and the separator right after it matter.
  int first = -1;   // 0 day, 1 month, 2 year
  bool separated = false;
  for (const char* p = date_format; *p != 0; ++p) {
    if (*p != '%') {
      if (first >= 0 && !separated && IsSeparatorChar(*p)) {
        info.date_separator = *p;
        separated = true;
      }
      continue;
    }
    ++p;
    while (*p != 0 && std::strchr("EO-_0^", *p) != nullptr) ++p;
    if (*p == 0) break;
    if (first >= 0) {
      separated = true;
      continue;
    }
    switch (*p) {
      case 'd': case 'e': first = 0; break;
      case 'm': case 'b': case 'B': case 'h': first = 1; break;
      case 'y': case 'Y': case 'C': case 'G': first = 2; break;
      case 'D': first = 1; info.date_separator = '/'; separated = true; break;   // %m/%d/%y
      case 'F': first = 2; info.date_separator = '-'; separated = true; break;   // %Y-%m-%d
      default: break;
    }
  }
  info.date_format = first == 0 ? 1 : first == 2 ? 2 : 0;
  for (const char* p = time_format; *p != 0; ++p) {
    if (*p == '%') {
      if (*++p == 0 || *p == 'T' || *p == 'R') break;   // %T and %R are "%H:%M..."
      continue;
    }
    if (IsSeparatorChar(*p)) {
      info.time_separator = *p;
      break;
    }
  }
  return info;
}

int WaitChild(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace dos_internal

using namespace dos_internal;

namespace {

// Date order and separators of the host locale's LC_TIME formats.
CountryInfo LocaleCountry() {
  locale_t locale = newlocale(LC_TIME_MASK, "", nullptr);
  if (locale == nullptr) return CountryFromFormats("%m/%d/%y", "%H:%M:%S");
  CountryInfo info = CountryFromFormats(nl_langinfo_l(D_FMT, locale), nl_langinfo_l(T_FMT, locale));
  freelocale(locale);
  return info;
}

}  // namespace

CountryInfo GetCountryInfo() {
  CountryInfo info = LocaleCountry();
  const DosSettings& settings = Settings();
  if (settings.date_format >= 1 && settings.date_format <= 3) info.date_format = settings.date_format - 1;
  if (settings.date_sep != 0) info.date_separator = settings.date_sep;
  if (settings.time_sep != 0) info.time_separator = settings.time_sep;
  return info;
}

bool RunCommand(const char* command, int* exit_status) {
  *exit_status = -1;
  const char* comspec = std::getenv("COMSPEC");
  const char* interpreter = (comspec != nullptr && comspec[0] != 0) ? comspec : "/bin/sh";
  SuspendConsole();
  pid_t child = 0;
  LogEvent("program", "SHELL starts %s -c %s", interpreter, command);
  bool started = SpawnShell(interpreter, command, CurrentHostDirectory(), -1, &child);
  if (started) *exit_status = WaitChild(child);
  ResumeConsole();
  if (started)
    LogEvent("program", "SHELL ended with status %d", *exit_status);
  else
    LogEvent("program", "SHELL could not start %s", interpreter);
  return started;
}

bool HostCanExecute(const std::string& host_path) {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(host_path.c_str(), X_OK) == 0;
}

bool ReplaceProcess(const std::string& host_path) {
  // The program starts in the DOS current directory, as it would on DOS.
  const std::string home = CurrentHostDirectory();
  if (!HostCanExecute(host_path) || access(home.c_str(), X_OK) != 0) {
    LogEvent("program", "RUN cannot start %s", host_path.c_str());
    return false;
  }
  LogEvent("program", "RUN starts %s in place of the run", host_path.c_str());
  // The run ends as at Exit (handlers, last picture, screen dump, terminal
  // given back), so a failed start has no run left to return to.
  FinishConsole();
  signal(SIGPIPE, SIG_DFL);
  char* argv[] = {const_cast<char*>(host_path.c_str()), nullptr};
  if (chdir(home.c_str()) == 0) execv(host_path.c_str(), argv);
  const std::string message = "kelm: cannot start " + host_path + ": " + std::strerror(errno) + "\n";
  WriteStderr(message.c_str());
  Exit(1);
}

}  // namespace kelm::platform
