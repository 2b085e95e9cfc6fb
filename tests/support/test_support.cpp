// Helpers for tests that run the built programs.
#include "support/test_support.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Runs programs as child processes and gathers their results through files in a TempDir. Spawn
// forks and redirects, WaitStatus reaps, and RunProgram joins the two into a blocking call on
// which CompileKelm and RunKelm are built; BackgroundKelm keeps the process id between them
// instead. Runs of kelm in one folder share fixed names such as keys.txt and screen.txt, so they
// must not overlap. The functions at the end cut the dumps into rows, attributes and frames.
extern char** environ;

namespace kelm::test {

// mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer,
// and path_ is taken only afterwards.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelm-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  // Only the variable's presence counts: an empty value keeps the folder too.
  if (std::getenv("KELM_KEEP_TEST_FILES") == nullptr) {
    // The error_code overload reports failures instead of throwing, which a destructor must not
    // do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

std::string ReadFile(const std::string& path) {
  // The file may be one this process's own engine holds: a lease on it
  // would hold this plain open back until the kernel gives up on it.
  platform::DosAllowLeases(false);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  // A file that cannot be opened yields an empty string. KelmResult relies on this when a run
  // ended before writing its dumps.
  contents << in.rdbuf();
  return contents.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
  platform::DosAllowLeases(false);   // as ReadFile
  // The stream is closed on return, so a program started next sees the whole contents.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

namespace {

// Starts argv[0] in folder cwd with standard input from /dev/null and the
// output streams into the two files; the process id, or -1. A timeout ends
// a hung program with SIGALRM (the alarm outlives exec).
pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out_path,
            const std::string& err_path, unsigned timeout_seconds) {
  // This process may hold files with its own engine while it waits for the
  // program; the program's opens of them must not wait for it.
  platform::DosAllowLeases(false);
  pid_t pid = fork();
  if (pid != 0) return pid;
  // From here on the child must leave through _exit: a plain exit would flush stdio buffers copied
  // from the parent and run its exit handlers. 126 means the setup failed, 127 that execv did.
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  int in = open("/dev/null", O_RDONLY);
  // Opened after chdir, so relative output paths, like a relative argv[0], resolve in cwd.
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which stay alive until execv; the null after them
  // ends the list.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Set in the child because fork does not pass on pending alarms.
  if (timeout_seconds > 0) alarm(timeout_seconds);
  execv(args[0], args.data());
  _exit(127);
}

// Exit status, or 128 + signal; the peak resident size when asked for.
int WaitStatus(pid_t pid, long* max_rss_kb = nullptr, double* processor_seconds = nullptr) {
  // A failed fork leaves the caller's figures at their defaults.
  if (pid < 0) return -1;
  int status = 0;
  struct rusage usage = {};
  // Goes back to waiting when a signal interrupts the call.
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  if (max_rss_kb != nullptr) *max_rss_kb = usage.ru_maxrss;
  if (processor_seconds != nullptr)
    *processor_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // A run ended by SIGALRM (14) gives 142, one ended by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> KelmArgv(const TempDir& dir, const std::string& app, const std::string& keys,
                                  const std::vector<std::string>& options) {
  const std::string keys_path = dir.File("keys.txt");
  WriteFile(keys_path, keys);
  // Old dumps go first, so a run that dies early reads back as empty and not as the run before it.
  // Removing a missing file is no error.
  std::filesystem::remove(dir.File("screen.txt"));
  std::filesystem::remove(dir.File("frames.txt"));
  std::vector<std::string> argv = {KELM_BIN, "--keys=" + keys_path, "--screen=" + dir.File("screen.txt"),
                                   "--frames=" + dir.File("frames.txt")};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(app);
  return argv;
}

KelmRun KelmResult(const TempDir& dir, int status, const std::string& out, const std::string& err) {
  KelmRun run;
  run.status = status;
  run.out = out;
  run.err = err;
  run.screen = ReadFile(dir.File("screen.txt"));
  run.frames = ReadFile(dir.File("frames.txt"));
  return run;
}

}  // namespace

ProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd) {
  ProcessResult result;
  // Lives until both files have been read; its destructor then removes them. Files, unlike pipes,
  // cannot fill up and block the program while the parent waits.
  TempDir capture;
  const std::string out_path = capture.File("out"), err_path = capture.File("err");
  result.status = WaitStatus(Spawn(argv, cwd, out_path, err_path, 0), &result.max_rss_kb, &result.processor_seconds);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

std::string CompileKelm(const TempDir& dir, const std::string& source, std::string* errors,
                        const std::string& name) {
  const std::string source_path = dir.File(name + ".kelm");
  const std::string image_path = dir.File(name + ".kvi");
  WriteFile(source_path, source);
  ProcessResult compiled = RunProgram({KELMC_BIN, source_path, "-o", image_path});
  // Filled on success as well, so warnings reach the caller.
  if (errors != nullptr) *errors = compiled.out + compiled.err;
  if (compiled.status != 0) return "";
  return image_path;
}

KelmRun RunKelm(const TempDir& dir, const std::string& app, const std::string& keys,
                const std::vector<std::string>& options) {
  ProcessResult ran = RunProgram(KelmArgv(dir, app, keys, options), dir.path());
  KelmRun run = KelmResult(dir, ran.status, ran.out, ran.err);
  run.max_rss_kb = ran.max_rss_kb;
  run.processor_seconds = ran.processor_seconds;
  return run;
}

BackgroundKelm::BackgroundKelm(const TempDir& dir, const std::string& app, const std::string& keys,
                               const std::vector<std::string>& options, unsigned timeout_seconds)
    : dir_(dir) {
  pid_ = Spawn(KelmArgv(dir, app, keys, options), dir.path(), dir.File("out.txt"), dir.File("err.txt"),
               timeout_seconds);
}

BackgroundKelm::~BackgroundKelm() {
  // The guard matters: kill with -1 would signal every process this user may signal. After SIGKILL
  // the wait reaps the child so that no zombie stays.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    WaitStatus(pid_);
  }
}

KelmRun BackgroundKelm::Finish() {
  const int status = WaitStatus(pid_);
  // Once reaped, the id may be given to another process, so the destructor must not kill it. A
  // second Finish gets status -1.
  pid_ = -1;
  return KelmResult(dir_, status, ReadFile(dir_.File("out.txt")), ReadFile(dir_.File("err.txt")));
}

KelmRun CompileAndRun(const TempDir& dir, const std::string& source, const std::string& keys,
                      const std::vector<std::string>& options) {
  std::string errors;
  const std::string image = CompileKelm(dir, source, &errors);
  // An ASSERT macro returns without a value and so cannot be used here; the explicit return below
  // replaces it.
  EXPECT_FALSE(image.empty()) << errors;
  if (image.empty()) return KelmRun{};
  return RunKelm(dir, image, keys, options);
}

std::string MapDriveC(const std::string& dir) {
  platform::HostOptions options;
  options.drives.push_back({'C', dir});
  std::string error;
  platform::ConfigureDos(options, &error);
  return error;
}

std::string ScreenRow(const std::string& screen, int row) {
  std::istringstream lines(screen);
  std::string line;
  // A negative row matches nothing and gives an empty string, as does a blank row.
  for (int i = 0; std::getline(lines, line); ++i)
    if (i == row) return line;
  return "";
}

std::string DumpAttrs(const std::string& screen, int row, int column, int count) {
  const std::string line = ScreenRow(screen, 25 + row);
  const size_t start = std::min(line.size(), size_t(column) * 2);
  return line.substr(start, size_t(count) * 2);
}

std::vector<std::string> DumpFrames(const std::string& dump) {
  std::vector<std::string> frames;
  // Text before the first heading is dropped. A frame runs up to the next heading, the last one to
  // the end of the dump.
  for (size_t at = dump.find("=== frame "); at != std::string::npos;) {
    const size_t heading_end = dump.find('\n', at);
    if (heading_end == std::string::npos) break;
    const size_t body = heading_end + 1;
    const size_t next = dump.find("=== frame ", body);
    frames.push_back(dump.substr(body, next == std::string::npos ? std::string::npos : next - body));
    at = next;
  }
  return frames;
}

}  // namespace kelm::test
