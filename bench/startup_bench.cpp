// Start-up: kelm run headless on a one-line application (load the image,
// set up the console, prove the rule, write the screen dump, end), timed in
// the processor time of the child processes, beside `kelm --version`, which
// only loads the program. The best round of several counts: the machine
// may be busy.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace {

constexpr int kRuns = 200;
constexpr int kRounds = 5;

// Processor time of one run of `argv` (user and system), in seconds; -1
// when it cannot be started or fails.
double RunOnce(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The best of kRounds mean times of kRuns runs; -1 on a failed run.
double BestMean(const std::vector<std::string>& argv) {
  double best = -1;
  for (int round = 0; round < kRounds; ++round) {
    double total = 0;
    for (int run = 0; run < kRuns; ++run) {
      const double seconds = RunOnce(argv);
      if (seconds < 0) return -1;
      total += seconds;
    }
    const double mean = total / kRuns;
    if (best < 0 || mean < best) best = mean;
  }
  return best;
}

}  // namespace

int main() {
  kelm::test::TempDir dir;
  std::string errors;
  const std::string app = kelm::test::CompileKelm(dir, "number n\nrule main\n  let n = 1\nend\n", &errors);
  if (app.empty()) {
    fprintf(stderr, "kelmc refused the one-line application: %s\n", errors.c_str());
    return 1;
  }
  const std::string keys = dir.File("keys.txt");
  kelm::test::WriteFile(keys, "");
  const double run = BestMean({KELM_BIN, "--keys=" + keys, "--screen=" + dir.File("screen.txt"), app});
  const double version = BestMean({KELM_BIN, "--version"});
  if (run < 0 || version < 0) {
    fprintf(stderr, "kelm failed\n");
    return 1;
  }
  printf("best of %d rounds of %d runs, processor time per run\n", kRounds, kRuns);
  printf("kelm headless, one-line application: %.3f ms (target at most 1.5 ms)\n", run * 1e3);
  printf("kelm --version (program loading only): %.3f ms\n", version * 1e3);
  return 0;
}
