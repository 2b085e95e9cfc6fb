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

bool SpawnShell(const char* interpreter, const char* command, int cwd_fd, int stdin_fd, pid_t* child) {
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
    if (error == 0 && cwd_fd >= 0 && fchdir(cwd_fd) != 0) error = errno;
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
  if (Settings().no_programs) return false;
  const char* comspec = std::getenv("COMSPEC");
  const char* interpreter = (comspec != nullptr && comspec[0] != 0) ? comspec : "/bin/sh";
  // The command starts in the DOS current directory, reached beneath its
  // drive's root.
  int home = OpenCurrentDirectory();
  if (home < 0) return false;
  SuspendConsole();
  DosGiveBackLeases();
  pid_t child = 0;
  LogEvent("program", "SHELL starts %s -c %s", interpreter, command);
  bool started = SpawnShell(interpreter, command, home, -1, &child);
  if (started) *exit_status = WaitChild(child);
  ResumeConsole();
  close(home);
  if (started)
    LogEvent("program", "SHELL ended with status %d", *exit_status);
  else
    LogEvent("program", "SHELL could not start %s", interpreter);
  return started;
}

namespace {

bool HostExecutable(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  if (geteuid() == 0) return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  if (st.st_uid == geteuid()) return (st.st_mode & S_IXUSR) != 0;
  if (st.st_gid == getegid()) return (st.st_mode & S_IXGRP) != 0;
  return (st.st_mode & S_IXOTH) != 0;
}

// The program a DOS name reaches, opened beneath its drive's root (O_PATH),
// -1 where it is no program the host can start or programs are not allowed.
int OpenProgram(const char* dos_name, ResolvedPath* resolved) {
  if (Settings().no_programs) return -1;
  if (ResolveDosPath(dos_name, resolved) != kDosOk || !resolved->exists || !resolved->device.empty()) {
    return -1;
  }
  int program = OpenResolved(*resolved, O_PATH);
  struct stat st;
  if (program >= 0 && (fstat(program, &st) != 0 || !HostExecutable(st))) {
    close(program);
    return -1;
  }
  return program;
}

}  // namespace

bool DosCanStart(const char* dos_name) {
  ResolvedPath resolved;
  int program = OpenProgram(dos_name, &resolved);
  if (program < 0) return false;
  close(program);
  return true;
}

bool DosReplaceProcess(const char* dos_name) {
  ResolvedPath resolved;
  int program = OpenProgram(dos_name, &resolved);
  // The program starts in the DOS current directory, as it would on DOS.
  int home = program >= 0 ? OpenCurrentDirectory() : -1;
  if (home < 0) {
    if (program >= 0) close(program);
    LogEvent("program", "RUN cannot start %s", dos_name);
    return false;
  }
  LogEvent("program", "RUN starts %s in place of the run", resolved.host.c_str());
  // Kept open over the start (no close-on-exec) so that a script's
  // interpreter can read the program by its descriptor.
  fcntl(program, F_SETFD, 0);
  // The run ends as at Exit (handlers, last picture, screen dump, terminal
  // given back), so a failed start has no run left to return to.
  FinishConsole();
  signal(SIGPIPE, SIG_DFL);
  char* argv[] = {const_cast<char*>(resolved.host.c_str()), nullptr};
  if (fchdir(home) == 0) execveat(program, "", argv, environ, AT_EMPTY_PATH);
  const std::string message = "kelm: cannot start " + resolved.host + ": " + std::strerror(errno) + "\n";
  WriteStderr(message.c_str());
  Exit(1);
}

}  // namespace kelm::platform
