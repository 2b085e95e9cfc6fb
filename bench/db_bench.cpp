// Data-file speed: append, update in place, sequential read, go-to-record
// in a scattered order and DBSUM over the five-field peer data set, in
// records per second, in process and end to end (a compiled application run
// by kelm headless), each beside the xbase64 library doing the same work in
// the same run; then the reads again with another process holding the file.
//
// db_bench [--n N] [--no-peer]    (N: also KELM_BENCH_RECORDS; 100,000 by default)
//
// The engine's answers are dropped ((void)) where the work is timed: the
// tests check them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "convert/convert.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "db/db_internal.h"
#include "platform/platform.h"
#include "db_figures.h"
#include "support/test_support.h"

namespace {

using kelm::db::FieldRef;
namespace db = kelm::db;
namespace bench = kelm::bench;

// The peer data set: MINSTD over the syllables and cities, as the peers'
// generator description fixes it.
class Minstd {
 public:
  // The seed must not be 0 or a multiple of 2147483647: the state would then stay 0 and every draw
  // would return 0.
  explicit Minstd(uint32_t seed) : state_(seed) {}
  uint32_t R(uint32_t n) {
    // The product needs 64 bits: a state just under 2^31 times 48271 comes close to 2^47. The
    // remainder fits 32 bits again.
    state_ = uint32_t(uint64_t(state_) * 48271u % 2147483647u);
    return state_ % n;
  }

 private:
  uint32_t state_;
};

const char* const kSyllables[32] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "bar", "del", "fin",
                                    "gor", "han", "jes", "kil", "mor", "nat", "pel", "quin", "ros", "sten",
                                    "tor", "ul", "vik", "wen", "xa", "yor", "zed", "an", "ber", "cor", "dan"};
// Two names are split into adjacent literals because a hex escape takes every hex digit that
// follows it: without the split, the "a" after \x82 and after \xA4 would become part of the
// escape.
const char* const kCities[24] = {"Berlin", "M\x81nchen", "K\x94ln", "Z\x81rich", "Paris", "Orl\x82" "ans",
                                 "Malm\x94", "G\x94teborg", "\x8Frhus", "Bergen", "Madrid", "Le\xA2n",
                                 "A Coru\xA4" "a", "Lisboa", "Roma", "Milano", "Wien", "Gen\x8Ave", "Praha",
                                 "Krak\xA2w", "Oslo", "London", "Dublin", "Ystad"};

// The two pointers refer to string literals, so nothing here owns or frees them. born holds eight
// characters of date and a closing zero.
struct Person {
  std::string name;
  const char* city;
  double amount;
  char born[9];
  const char* active;
};

std::vector<Person> Generate(uint32_t n) {
  // Each field draws from this one generator in turn, so adding, dropping or reordering a draw
  // changes all the data after it, and the set would no longer match the peers' own.
  Minstd g(20261222);
  std::vector<Person> people(n);
  for (Person& p : people) {
    // Two to four syllables of at most four letters give 16 characters at most, which fits the 20
    // of NAME.
    uint32_t syllables = 2 + g.R(3);
    for (uint32_t i = 0; i < syllables; ++i) p.name += kSyllables[g.R(32)];
    // About one name in four is all capitals, the others only begin with one. The arithmetic
    // relies on the syllables being plain lower-case letters.
    if (g.R(4) == 0) {
      for (char& c : p.name) c = char(c - 'a' + 'A');
    } else {
      p.name[0] = char(p.name[0] - 'a' + 'A');
    }
    p.city = kCities[g.R(24)];
    // The signed cast comes before the subtraction because low draws go negative: a draw of 0
    // gives -200000.00 and the highest, 199999999, gives 1799999.99.
    p.amount = (int64_t(g.R(200000000)) - 20000000) / 100.0;
    // Day numbers count single days, so adding 0 to 32999 spreads the births over about 90 years
    // from the start of 1920.
    double day = kelm::convert::DmyToJulian(1, 1, 1920) + g.R(33000);
    kelm::convert::dbl2dat(p.born, &day);
    p.born[8] = 0;
    p.active = g.R(2) == 1 ? "T" : "F";
  }
  return people;
}

// Field references are looked up once after opening, which keeps the search by name out of the
// timed loops.
struct Field5 {
  FieldRef name, city, amount, born, active;
};

struct Timings {
  double append = bench::kNotRun, update = bench::kNotRun, sequential = bench::kNotRun, random = bench::kNotRun,
         dbsum = bench::kNotRun;
};

// Appends the people to a new BENCH.DBF, then adds 1 to every AMOUNT in
// place; keeps the best times in *best. False when the file cannot be made.
bool WriteFile(const std::vector<Person>& people, Timings* best) {
  const struct { const char* name; char type; int16_t width, decimals; } layout[5] = {
      {"NAME", 'C', 20, 0}, {"CITY", 'C', 15, 0}, {"AMOUNT", 'N', 12, 2}, {"BORN", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0}};
  std::vector<db::FieldSpec> specs(5);
  for (int i = 0; i < 5; ++i) {
    std::strcpy(specs[size_t(i)].name, layout[i].name);
    specs[size_t(i)].type = layout[i].type;
    specs[size_t(i)].width = layout[i].width;
    specs[size_t(i)].decimals = layout[i].decimals;
  }
  if (db::DbfCreate("BENCH", 5, specs.data(), false) != 0 || db::DbfOpen("BENCH") < 0) return false;
  Field5 f{db::DbfFieldFind("NAME"), db::DbfFieldFind("CITY"), db::DbfFieldFind("AMOUNT"),
           db::DbfFieldFind("BORN"), db::DbfFieldFind("ACTIVE")};
  uint8_t* record = db::DbfRecordBuffer();
  const size_t record_length = size_t(db::DbfRecordLength());
  const uint32_t n = uint32_t(people.size());

  double t0 = bench::Seconds();
  for (const Person& p : people) {
    std::memset(record, ' ', record_length);
    (void)db::DbfFieldPut(f.name, p.name.c_str());
    (void)db::DbfFieldPut(f.city, p.city);
    (void)db::DbfFieldPut(f.amount, &p.amount);
    (void)db::DbfFieldPut(f.born, p.born);
    (void)db::DbfFieldPut(f.active, p.active);
    (void)db::DbfWrite(0);
  }
  best->append = bench::Best(best->append, bench::Seconds() - t0);

  t0 = bench::Seconds();
  for (uint32_t i = 1; i <= n; ++i) {
    (void)db::DbfGo(int32_t(i));
    double amount = db::DbfFieldNumber(f.amount) + 1;
    (void)db::DbfFieldPut(f.amount, &amount);
    (void)db::DbfWrite(int32_t(i));
  }
  best->update = bench::Best(best->update, bench::Seconds() - t0);
  (void)db::DbfCloseAll();
  return true;
}

// Reads BENCH.DBF in order, in the scattered order, and sums AMOUNT with
// DBSUM; keeps the best times in *best and adds what was read to *checksum.
bool ReadFile(uint32_t n, Timings* best, double* checksum) {
  if (db::DbfOpen("BENCH") < 0) return false;
  uint8_t* record = db::DbfRecordBuffer();
  double t0 = bench::Seconds();
  for (int16_t r = db::DbfTop(); r == 0; r = db::DbfSkip(1)) *checksum += record[1];
  best->sequential = bench::Best(best->sequential, bench::Seconds() - t0);

  t0 = bench::Seconds();
  for (uint32_t i = 1; i <= n; ++i) {
    (void)db::DbfGo(int32_t(uint64_t(i) * 1031 % n + 1));
    *checksum += record[2];
  }
  best->random = bench::Best(best->random, bench::Seconds() - t0);

  t0 = bench::Seconds();
  kelm::core::PushString("AMOUNT");
  kelm::core::PushLong(1);
  kelm::core::PushLong(n);
  kelm::builtins::Bi_DBSUM();
  *checksum += kelm::core::PopNumber();
  best->dbsum = bench::Best(best->dbsum, bench::Seconds() - t0);
  (void)db::DbfCloseAll();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t n = bench::RecordsOfRun(argc, argv);
  const std::string peer = bench::PeerProgram(argc, argv);
  kelm::test::TempDir dir;
  kelm::platform::HostOptions options;
  options.drives.push_back({'C', dir.path()});
  std::string error;
  if (!kelm::platform::ConfigureDos(options, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  kelm::core::ErrorDisplayEnabled = false;
  (void)db::DbEngineInit(10, 10, 12, 1000);

  std::vector<Person> people = Generate(n);
  // As a program alone on its files runs: under leases (the test helpers
  // switch them off once they have touched a file themselves).
  kelm::platform::DosAllowLeases(true);
  Timings best, shared;
  double checksum = 0;
  for (int round = 0; round < bench::kRounds; ++round) {
    if (!WriteFile(people, &best) || !ReadFile(n, &best, &checksum)) {
      std::fprintf(stderr, "cannot write or read BENCH.DBF in %s\n", dir.path().c_str());
      return 1;
    }
  }
  {
    bench::FileHolder holder(dir.File("BENCH.DBF"));
    for (int round = 0; round < bench::kRounds && holder.held(); ++round) ReadFile(n, &shared, &checksum);
  }

  // The end-to-end figures, on the file the rounds left.
  const std::string open = "let p = DBUSE(\"BENCH.DBF\") and let n = DBRECCOUNT()";
  const double e2e_append =
      bench::EndToEndSeconds(dir, n, open + " and let c = n and call make_copy", bench::kCopyStep,
                             open + " and let c = n and call make_copy", bench::kCopyStepWithout, {"COPY.DBF"});
  const double e2e_sequential = bench::EndToEndSeconds(dir, n, open + " and test DBTOP()", "test DBNEXT()",
                                                       open + " and test DBTOP()", "test i < n");
  const double e2e_random =
      bench::EndToEndSeconds(dir, n, open, "test DBGOTO(MOD(i * 1031, n) + 1) and test i < n", open,
                             "test MOD(i * 1031, n) + 1 and test i < n");
  const double e2e_dbsum =
      bench::EndToEndSeconds(dir, n, open + " and let s = DBSUM(\"AMOUNT\", 1, n) and let i = n - 1", "test 0",
                             open + " and let s = n and let i = n - 1", "test 0");

  const std::string peer_file = dir.File("PEER.DBF"), count = std::to_string(n);
  bench::PeerFigure create = bench::RunPeer(peer, "create", {"--dbf", peer_file, "--n", count});
  bench::PeerFigure read = bench::RunPeer(peer, "read", {"--dbf", peer_file});
  bench::PeerFigure go = bench::RunPeer(peer, "go", {"--dbf", peer_file});
  bench::PeerFigure sum = bench::RunPeer(peer, "sum", {"--dbf", peer_file});
  bench::PeerFigure update = bench::RunPeer(peer, "update", {"--dbf", peer_file});

  std::printf("%u records of 57 bytes (checksum %.2f)%s\n", n, checksum,
              peer.empty() ? "; xbase64 not measured (libxbase64-dev missing or --no-peer)" : "");
  bench::PrintHeading();
  bench::Report("append (engine; e2e DBAPPEND+5 stores)", n, best.append, create.work, e2e_append, create.process);
  bench::Report("update in place", n, best.update, update.work);
  bench::Report("sequential read", n, best.sequential, read.work, e2e_sequential, read.process);
  bench::Report("random go-to-record", n, best.random, go.work, e2e_random, go.process);
  bench::Report("DBSUM", n, best.dbsum, sum.work, e2e_dbsum, sum.process);
  std::printf("with another process holding the file open (target: xbase64's rate, unshared):\n");
  bench::Report("sequential read, shared", n, shared.sequential, read.work, bench::kNotRun, bench::kNotRun, 1);
  bench::Report("random go-to-record, shared", n, shared.random, go.work, bench::kNotRun, bench::kNotRun, 1);
  bench::Report("DBSUM, shared", n, shared.dbsum, sum.work, bench::kNotRun, bench::kNotRun, 1);
  bench::PrintLegend();
  return 0;
}
