// kelmdb export of the peer data set beside python3-dbf exporting the same
// file to CSV, in one run: the seconds each takes and the ratio. The record
// count is the first argument (default 1,000,000). python3-dbf's two usual
// ways are timed, its own export and a csv.writer loop, and the faster counts.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/peer_data.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Seconds the program takes, or a negative number when it fails.
double Seconds(const std::vector<std::string>& argv) {
  auto start = std::chrono::steady_clock::now();
  kelm::test::ProcessResult run = kelm::test::RunProgram(argv);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (run.status != 0) {
    std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), run.err.c_str());
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t count = argc > 1 ? std::atoi(argv[1]) : 1000000;
  kelm::test::TempDir dir;
  const std::string data = dir.File("PEERS.DBF");
  kelm::test::WriteFile(data, kelm::test::PeerDataFile(count));
  std::printf("export of %d records (%.1f MB)\n", int(count), 57.0 * count / 1e6);

  double kelmdb = Seconds({KELMDB_BIN, "export", data, "-o", dir.File("kelmdb.csv"), "--quiet"});
  std::printf("kelmdb export:               %8.3f s\n", kelmdb);

  if (access(kPython, X_OK) != 0 || kelm::test::RunProgram({kPython, "-c", "import dbf"}).status != 0) {
    std::printf("python3-dbf: skipped, /usr/bin/python3 with the dbf module (python3-dbf) is missing\n");
    return 0;
  }
  const std::string open_table = "import dbf, csv, sys\nt = dbf.Table(sys.argv[1], codepage='cp437'); t.open()\n";
  double own = Seconds({kPython, "-c", open_table + "dbf.export(t, sys.argv[2], encoding='utf-8')\n", data,
                        dir.File("dbf.csv")});
  std::printf("python3-dbf dbf.export:      %8.3f s\n", own);
  double loop = Seconds({kPython, "-c",
                         open_table +
                             "w = csv.writer(open(sys.argv[2], 'w', encoding='utf-8', newline=''))\n"
                             "w.writerow(t.field_names)\nfor r in t: w.writerow(tuple(r))\n",
                         data, dir.File("loop.csv")});
  std::printf("python3-dbf csv.writer loop: %8.3f s\n", loop);
  double fastest = own < 0 ? loop : loop < 0 ? own : std::min(own, loop);
  if (kelmdb > 0 && fastest > 0) std::printf("kelmdb is %.1f times as fast as python3-dbf's fastest\n", fastest / kelmdb);
  return 0;
}
