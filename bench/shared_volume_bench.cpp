// Appends, reads and seeks of kelm applications on a folder shared between
// machines (a GlusterFS volume on loopback with its client caches off, as
// docs/sharing.md asks) beside the same work in a local folder. Each figure
// is a whole kelm run less the run that only opens the file and its index,
// so start-up is not counted; the local runs do the work PASSES times over
// (default 300), so that it outweighs the start-up they are measured
// against. Beside each rate, the host lock calls per operation, from the
// counts the run's log gives at each close. Prints one line per figure;
// skips the volume (and says why) where GlusterFS, FUSE or root is missing.
//
//   shared_volume_bench [RECORDS [PASSES]]     (default 300 300)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/shared_volume.h"
#include "support/test_support.h"

namespace kelm::test {
namespace {

constexpr const char* kMake =
    "main go\nnumber r, a, widths[2], decs[2]\nstring names[2], types[2]\n"
    "rule go\n"
    "  let names[0] = \"NAME\"\n  and let types[0] = \"C\"\n  and let widths[0] = 10\n"
    "  and let names[1] = \"SEQ\"\n  and let types[1] = \"N\"\n  and let widths[1] = 8\n"
    "  and let r = DBCREATE(\"D:\\\\T\", 2, names, types, widths, decs)\n"
    "  and let a = DBUSE(\"D:\\\\T\")\n  and let r = DBINDEX(\"D:\\\\TSEQ\", \"SEQ\")\nend\n";

constexpr const char* kOpen =
    "main go\nnumber r, a, x, i, s, p\n"
    "rule go\n  let a = DBUSE(\"D:\\\\T\")\n  and let x = DBUSEINDEX(\"D:\\\\TSEQ\")\n";

// Appends `count` records, each with its key stored after the append.
std::string Append(int count) {
  return std::string(kOpen) + "  and repeat work\nend\n"
         "rule work\n  test i < " + std::to_string(count) + "\n  and let r = DBAPPEND()\n"
         "  and let $NAME = \"N\" + STR(i, 6, 0)\n  and let #SEQ = i\n  and let i = i + 1\nend\n";
}

// `passes` times over: `start`, then `step` for each of the first
// `records` records (i counts them from 0).
std::string Passes(int records, int passes, const std::string& start, const std::string& step) {
  return std::string(kOpen) + "  and repeat pass\nend\n"
         "rule pass\n  test p < " + std::to_string(passes) + "\n  and let p = p + 1\n  and let i = 0\n" +
         start + "  and call walk\nend\n"
         "rule walk\n  repeat work\n  or test true\nend\n"
         "rule work\n  test i < " + std::to_string(records) + "\n" + step + "  and let i = i + 1\nend\n";
}

// Reads the first `records` records in index order, `passes` times.
std::string Read(int records, int passes) {
  return Passes(records, passes, "  and test DBTOP()\n", "  and let s = s + #SEQ\n  and test DBNEXT()\n");
}

// Seeks the keys of the first `records` records, `passes` times.
std::string Seek(int records, int passes) {
  return Passes(records, passes, "", "  and let r = DBSEEK(i)\n  and let s = s + #SEQ\n");
}

struct Run {
  double seconds = 0;
  long lock_calls = 0;   // of the data file and its index
};

// The host lock calls the log says were made on the files, summed over
// their closes.
long LockCalls(const std::string& log) {
  long calls = 0;
  const std::string mark = " lock calls, ";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const size_t number = log.rfind(": ", at);
    if (number != std::string::npos) calls += std::atol(log.c_str() + number + 2);
  }
  return calls;
}

// One headless run of `source` with drive D in `folder`.
Run TimedRun(const std::string& source, const std::string& folder) {
  TempDir home;
  const std::string image = CompileKelm(home, source);
  if (image.empty()) {
    std::fprintf(stderr, "shared_volume_bench: an application did not compile\n");
    std::exit(1);
  }
  const auto start = std::chrono::steady_clock::now();
  const KelmRun run = RunKelm(home, image, "", {"--drive=D:" + folder, "--log=" + home.File("run.log")});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (run.status != 0) {
    std::fprintf(stderr, "shared_volume_bench: a run ended with status %d: %s\n", run.status, run.err.c_str());
    std::exit(1);
  }
  return Run{seconds, LockCalls(ReadFile(home.File("run.log")))};
}

struct Figure {
  double per_sec = 0;
  double lock_calls = 0;   // per operation
};

struct Rates {
  Figure append, read, seek;
};

Figure Of(const Run& run, const Run& open, int operations) {
  return Figure{operations / std::max(1e-6, run.seconds - open.seconds),
                double(run.lock_calls - open.lock_calls) / operations};
}

Rates Measure(const std::string& folder, int records, int passes) {
  TimedRun(kMake, folder);
  const Run open = TimedRun(std::string(kOpen) + "end\n", folder);
  const int operations = records * passes;
  Rates rates;
  rates.append = Of(TimedRun(Append(operations), folder), open, operations);
  rates.read = Of(TimedRun(Read(records, passes), folder), open, operations);
  rates.seek = Of(TimedRun(Seek(records, passes), folder), open, operations);
  return rates;
}

void Print(const char* where, const Rates& rates, const Rates* local) {
  const struct {
    const char* name;
    Figure figure, base;
  } figures[] = {{"append_with_index", rates.append, local ? local->append : Figure{}},
                 {"read", rates.read, local ? local->read : Figure{}},
                 {"seek", rates.seek, local ? local->seek : Figure{}}};
  for (const auto& figure : figures) {
    std::printf("SHARED-VOLUME where=%s op=%s per_sec=%.0f lock_calls_per_op=%.2f", where, figure.name,
                figure.figure.per_sec, figure.figure.lock_calls);
    if (local != nullptr) std::printf(" of_local=%.4f", figure.figure.per_sec / figure.base.per_sec);
    std::printf("\n");
  }
}

}  // namespace
}  // namespace kelm::test

int main(int argc, char** argv) {
  using namespace kelm::test;
  const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
  TempDir local;
  const Rates local_rates = Measure(local.path(), records, passes);
  Print("local", local_rates, nullptr);
  SharedVolume volume("coherent");
  if (!volume.up()) {
    std::printf("SHARED-VOLUME where=volume skipped: %s\n", volume.reason().c_str());
    return volume.skipped() ? 0 : 1;
  }
  Print("volume", Measure(volume.Mount(1), records, 1), &local_rates);
  return 0;
}
