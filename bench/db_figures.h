// What the database benchmarks share: the size of a run, the xbase64 peer
// (bench/peers/xbase64_peer.cpp, built beside them when the library is
// installed), kelm applications timed end to end with their own loop cost
// taken off, a process that holds a file open, and one line per figure with
// its ratio to the peer.
#ifndef KELM_BENCH_DB_FIGURES_H_
#define KELM_BENCH_DB_FIGURES_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kelm::bench {

inline double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline constexpr double kNotRun = 0;
inline constexpr int kRounds = 3;   // the best of three counts: the machine may be busy

// Records of a run: --n N, else the environment's KELM_BENCH_RECORDS, else
// 100,000 (quick; the figures quoted for the product are at 1,000,000).
inline uint32_t RecordsOfRun(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--n") return uint32_t(std::atol(argv[i + 1]));
  }
  const char* text = std::getenv("KELM_BENCH_RECORDS");
  return text != nullptr && std::atol(text) > 0 ? uint32_t(std::atol(text)) : 100000;
}

inline bool HasOption(int argc, char** argv, const char* option) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == option) return true;
  }
  return false;
}

inline double Best(double a, double b) { return a == kNotRun ? b : (b == kNotRun ? a : std::min(a, b)); }

// The peer program, empty when it was not built (--no-peer leaves it out).
inline std::string PeerProgram(int argc, char** argv) {
#ifdef KELM_XBASE64_PEER
  if (!HasOption(argc, argv, "--no-peer")) return KELM_XBASE64_PEER;
#endif
  return std::string();
}

// A peer figure, in seconds: the work as the peer timed it, and its whole
// process less a process that only opens the same files, or only makes the
// data set it writes (kNotRun when the peer failed).
struct PeerFigure {
  double work = kNotRun;
  double process = kNotRun;
};

// One run of the peer: the seconds of its RESULT line, and the wall time of
// the process in *wall; kNotRun when it failed.
inline double RunPeerOnce(const std::vector<std::string>& argv, double* wall) {
  double t0 = Seconds();
  test::ProcessResult run = test::RunProgram(argv);
  *wall = Seconds() - t0;
  size_t line = run.out.rfind("RESULT");
  size_t at = line == std::string::npos ? line : run.out.find(" secs=", line);
  if (run.status != 0 || at == std::string::npos) {
    std::printf("  xbase64 %s failed: %s%s\n", argv.size() > 1 ? argv[1].c_str() : "",
                run.out.substr(0, 200).c_str(), run.err.substr(0, 200).c_str());
    return kNotRun;
  }
  return std::atof(run.out.c_str() + at + 6);
}

// Best of kRounds of the peer's operation op with the options; files that
// the operation writes are written afresh by every round.
inline PeerFigure RunPeer(const std::string& peer, const std::string& op, const std::vector<std::string>& options) {
  PeerFigure figure;
  if (peer.empty()) return figure;
  // What the process does besides the work: making the data set for the
  // operations that write it, opening the files for the others.
  const bool writes = op == "create" || op == "append-indexed";
  std::vector<std::string> argv = {peer, op}, open = {peer, writes ? "data" : "open"};
  argv.insert(argv.end(), options.begin(), options.end());
  for (size_t i = 0; i + 1 < options.size(); i += 2) {
    if (writes ? options[i] == "--n" : (options[i] == "--dbf" || (options[i] == "--ndx" && op != "index"))) {
      open.push_back(options[i]);
      open.push_back(options[i + 1]);
    }
  }
  double best_wall = kNotRun, open_wall = kNotRun;
  for (int round = 0; round < kRounds; ++round) {
    double wall = 0, opened = 0;
    double work = RunPeerOnce(argv, &wall);
    if (work == kNotRun) return PeerFigure();
    figure.work = Best(figure.work, work);
    best_wall = Best(best_wall, wall);
    if (RunPeerOnce(open, &opened) != kNotRun) {
      open_wall = Best(open_wall, opened);
    }
  }
  figure.process = std::max(best_wall - open_wall, 1e-9);
  return figure;
}

// Seconds kelm takes for the application work_source beyond those it takes
// for loop_source, the same application without the work (its loop, its
// start and its files opened), best of kRounds each, run headless in dir
// (drive C), the files written removed before each run. The last screen of
// the work is left in *screen; kNotRun when an application failed.
inline double KelmEndToEnd(const test::TempDir& dir, const std::string& work_source, const std::string& loop_source,
                           std::string* screen, const std::vector<std::string>& written = {}) {
  std::string errors;
  const std::string work = test::CompileKelm(dir, work_source, &errors, "work");
  const std::string loop = work.empty() ? work : test::CompileKelm(dir, loop_source, &errors, "loop");
  if (work.empty() || loop.empty()) {
    std::printf("  kelmc refused a benchmark application: %s\n", errors.c_str());
    return kNotRun;
  }
  double best_work = kNotRun, best_loop = kNotRun;
  for (int round = 0; round < kRounds; ++round) {
    for (bool with_work : {true, false}) {
      for (const std::string& file : written) std::remove(dir.File(file).c_str());
      double t0 = Seconds();
      test::KelmRun run = test::RunKelm(dir, with_work ? work : loop, "");
      double wall = Seconds() - t0;
      if (run.status != 0) {
        std::printf("  kelm ended with status %d: %s\n", run.status, run.err.substr(0, 200).c_str());
        return kNotRun;
      }
      if (with_work) {
        best_work = Best(best_work, wall);
        *screen = run.screen;
      } else {
        best_loop = Best(best_loop, wall);
      }
    }
  }
  return std::max(best_work - best_loop, 1e-9);
}

// The applications of the end-to-end figures: OPEN, then STEP until it is
// false, and then "done" and the turns taken on the screen. Every " and " of
// OPEN and STEP begins a line. The variables: p, t the data files' areas,
// i the turn, n and c counts, s a number, k a text, x an index; the rule
// make_copy creates COPY.DBF with the data set's fields, opened as t, and
// selects p again.
inline std::string BenchApp(const std::string& open, const std::string& step) {
  std::string app = R"(main bench
number p, t, x, i, n, c, s
string k
string field_names[5], field_types[5]
number field_widths[5], field_decimals[5]

rule bench
    let i = 0
    and OPEN
    and repeat step
    or test DISPLAY("done " + STR(i, 9, 0))
end

rule step
    let i = i + 1
    and STEP
end

rule make_copy
    let field_names[0] = "NAME"
    and let field_types[0] = "C"
    and let field_widths[0] = 20
    and let field_names[1] = "CITY"
    and let field_types[1] = "C"
    and let field_widths[1] = 15
    and let field_names[2] = "AMOUNT"
    and let field_types[2] = "N"
    and let field_widths[2] = 12
    and let field_decimals[2] = 2
    and let field_names[3] = "BORN"
    and let field_types[3] = "D"
    and let field_widths[3] = 8
    and let field_names[4] = "ACTIVE"
    and let field_types[4] = "L"
    and let field_widths[4] = 1
    and test DBCREATE("COPY.DBF", 5, field_names, field_types, field_widths, field_decimals)
    and let t = DBUSE("COPY.DBF")
    and test DBSELECT(p)
end
)";
  auto replace = [](std::string text, const std::string& what, const std::string& by) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size())) {
      text.replace(at, what.size(), by);
    }
    return text;
  };
  const std::string next_line = "\n    and ";
  app = replace(app, "OPEN", replace(open, " and ", next_line));
  return replace(app, "STEP", replace(step, " and ", next_line));
}

// The step of the copying applications: record i of p appended to t, five
// field stores; without the work, the same moves between the areas only.
inline constexpr const char* kCopyStep =
    "test DBGOTO(i) and test DBSELECT(t) and test DBAPPEND() and let $NAME@t = $NAME@p "
    "and let $CITY@t = $CITY@p and let #AMOUNT@t = #AMOUNT@p and let $BORN@t = $BORN@p "
    "and let $ACTIVE@t = $ACTIVE@p and test DBSELECT(p) and test i < c";
inline constexpr const char* kCopyStepWithout = "test DBGOTO(i) and test DBSELECT(t) and test DBSELECT(p) and test i < c";

// KelmEndToEnd of the application with the work (open, step) beside the one
// without it; kNotRun also when the work did not take turns turns.
inline double EndToEndSeconds(const test::TempDir& dir, uint32_t turns, const std::string& open,
                              const std::string& step, const std::string& open_without,
                              const std::string& step_without, const std::vector<std::string>& written = {}) {
  std::string screen;
  double secs = KelmEndToEnd(dir, BenchApp(open, step), BenchApp(open_without, step_without), &screen, written);
  char done[32];
  std::snprintf(done, sizeof done, "done %9u", turns);
  if (secs != kNotRun && screen.find(done) == std::string::npos) {
    std::printf("  an application did not take %u turns: %s\n", turns, screen.substr(0, 80).c_str());
    return kNotRun;
  }
  return secs;
}

// Another process that holds a file open (and does nothing else) while it
// lives, as a second program beside this one would.
class FileHolder {
 public:
  explicit FileHolder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(path.c_str(), O_RDONLY);
      char byte = fd >= 0 ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      for (;;) pause();
    }
    char byte = 0;
    held_ = pid_ > 0 && read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
    close(ready[1]);
  }
  ~FileHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

inline void PrintHeading() {
  std::printf("%-34s %12s %12s %8s   %12s %12s %8s\n", "per second (best of 3)", "kelm", "xbase64", "ratio",
              "kelm e2e", "xbase64 e2e", "ratio");
}

// One line: the count of things done per second in process and end to end,
// beside the peer's, each with its ratio; a ratio below target is marked.
inline void Report(const char* what, double count, double kelm, double peer, double kelm_e2e = kNotRun,
                   double peer_e2e = kNotRun, double target = 2) {
  auto rate = [&](double secs) {
    if (secs == kNotRun) return std::string("-");
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", count / secs);
    return std::string(text);
  };
  auto ratio = [&](double mine, double theirs) {
    if (mine == kNotRun || theirs == kNotRun) return std::string("-");
    char text[32];
    std::snprintf(text, sizeof text, "x%.2f%s", theirs / mine, theirs / mine >= target ? "" : "*");
    return std::string(text);
  };
  std::printf("%-34s %12s %12s %8s   %12s %12s %8s\n", what, rate(kelm).c_str(), rate(peer).c_str(),
              ratio(kelm, peer).c_str(), rate(kelm_e2e).c_str(), rate(peer_e2e).c_str(),
              ratio(kelm_e2e, peer_e2e).c_str());
}

inline void PrintLegend(double target = 2) {
  std::printf("e2e: kelm running a compiled application headless, less the same application without the work;\n"
              "xbase64 as a whole process, less one that only opens the files. * marks a ratio below %.1f.\n",
              target);
}

}  // namespace kelm::bench

#endif  // KELM_BENCH_DB_FIGURES_H_
