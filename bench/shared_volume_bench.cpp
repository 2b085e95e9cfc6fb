// Appends, reads and seeks of kelm applications on a folder shared between
// machines (a GlusterFS volume on loopback with its client caches off, as
// docs/sharing.md asks) beside the same work in a local folder. Each figure
// is a whole kelm run less the run that only opens the file and its index,
// so start-up is not counted. Prints one line per figure; skips the volume
// (and says why) where GlusterFS, FUSE or root is missing.
//
//   shared_volume_bench [RECORDS]     (default 300)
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
    "main go\nnumber r, a, x, i, s\n"
    "rule go\n  let a = DBUSE(\"D:\\\\T\")\n  and let x = DBUSEINDEX(\"D:\\\\TSEQ\")\n";

std::string Append(int records) {
  return std::string(kOpen) + "  and repeat work\nend\n"
         "rule work\n  test i < " + std::to_string(records) + "\n  and let r = DBAPPEND()\n"
         "  and let $NAME = \"N\" + STR(i, 6, 0)\n  and let #SEQ = i\n  and let i = i + 1\nend\n";
}

// Reads every record in index order.
std::string Read() {
  return std::string(kOpen) + "  and test DBTOP()\n  and repeat work\nend\n"
         "rule work\n  let s = s + #SEQ\n  and test DBNEXT()\nend\n";
}

std::string Seek(int records) {
  return std::string(kOpen) + "  and repeat work\nend\n"
         "rule work\n  test i < " + std::to_string(records) + "\n  and let r = DBSEEK(i)\n"
         "  and let s = s + #SEQ\n  and let i = i + 1\nend\n";
}

// Seconds of one headless run of `source` with drive D in `folder`.
double TimedRun(const std::string& source, const std::string& folder) {
  TempDir home;
  const std::string image = CompileKelm(home, source);
  if (image.empty()) {
    std::fprintf(stderr, "shared_volume_bench: an application did not compile\n");
    std::exit(1);
  }
  const auto start = std::chrono::steady_clock::now();
  const KelmRun run = RunKelm(home, image, "", {"--drive=D:" + folder});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (run.status != 0) {
    std::fprintf(stderr, "shared_volume_bench: a run ended with status %d: %s\n", run.status, run.err.c_str());
    std::exit(1);
  }
  return seconds;
}

struct Rates {
  double append = 0, read = 0, seek = 0;
};

Rates Measure(const std::string& folder, int records) {
  TimedRun(kMake, folder);
  const double open = TimedRun(std::string(kOpen) + "end\n", folder);
  Rates rates;
  rates.append = records / std::max(1e-6, TimedRun(Append(records), folder) - open);
  rates.read = records / std::max(1e-6, TimedRun(Read(), folder) - open);
  rates.seek = records / std::max(1e-6, TimedRun(Seek(records), folder) - open);
  return rates;
}

void Print(const char* where, const Rates& rates, const Rates* local) {
  const struct {
    const char* name;
    double value, base;
  } figures[] = {{"append_with_index", rates.append, local ? local->append : 0},
                 {"read", rates.read, local ? local->read : 0},
                 {"seek", rates.seek, local ? local->seek : 0}};
  for (const auto& figure : figures) {
    std::printf("SHARED-VOLUME where=%s op=%s per_sec=%.0f", where, figure.name, figure.value);
    if (local != nullptr) std::printf(" of_local=%.3f", figure.value / figure.base);
    std::printf("\n");
  }
}

}  // namespace
}  // namespace kelm::test

int main(int argc, char** argv) {
  using namespace kelm::test;
  const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  TempDir local;
  const Rates local_rates = Measure(local.path(), records);
  Print("local", local_rates, nullptr);
  SharedVolume volume("coherent");
  if (!volume.up()) {
    std::printf("SHARED-VOLUME where=volume skipped: %s\n", volume.reason().c_str());
    return volume.skipped() ? 0 : 1;
  }
  Print("volume", Measure(volume.Mount(1), records), &local_rates);
  return 0;
}
