// Data-file speed: append, update in place, sequential read, random reads
// by number and DBSUM over the five-field peer data set, in records per
// second, printed beside the xbase64 library doing the same work.
//
// db_bench [--n N] [--repeat R] [--dir DIR] [--peers DIR] [--no-peer]
// With --peers, the peer is built from DIR/xbase64/peer_xbase64.cpp with g++
// when its source and the library are there; it runs on the same data set
// in the same run. Without it kelm is measured alone.
#include <chrono>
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
#include "support/test_support.h"

namespace {

using kelm::db::FieldRef;
namespace db = kelm::db;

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

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Field references are looked up once after opening, which keeps the search by name out of the
// timed loops.
struct Field5 {
  FieldRef name, city, amount, born, active;
};

void Report(const char* what, uint32_t n, double secs, double peer_secs, const char* peer_op) {
  std::printf("%-22s %10.0f rec/s", what, n / secs);
  // A peer time of 0 means there is nothing to compare. The ratio is peer time over kelm time, so
  // 2.00 means kelm needed half as long.
  if (peer_secs > 0) {
    std::printf("   xbase64 %-6s %10.0f rec/s   ratio %.2f", peer_op, n / peer_secs, peer_secs / secs);
  }
  std::printf("\n");
}

// Seconds from a peer's RESULT line, 0 when it did not run.
double PeerSeconds(const kelm::test::ProcessResult& result) {
  size_t at = result.out.find("secs=");
  return (result.status != 0 || at == std::string::npos) ? 0 : std::atof(result.out.c_str() + at + 5);
}

struct Timings {
  // The huge start values lose to any real time, so the first pass always replaces them.
  double append = 1e30, update = 1e30, sequential = 1e30, random = 1e30, dbsum = 1e30;
};

double Best(double a, double b) { return a < b ? a : b; }

// One pass over a new BENCH.DBF: the five operations, each timed; keeps the
// best time of each in *best. False when the file cannot be made.
bool RunOnce(const std::vector<Person>& people, const std::vector<int32_t>& numbers, Timings* best,
             double* checksum) {
  // The widths add up to 56; with the flag byte that leads each record this makes the 57 bytes
  // printed in the summary.
  const struct { const char* name; char type; int16_t width, decimals; } layout[5] = {
      {"NAME", 'C', 20, 0}, {"CITY", 'C', 15, 0}, {"AMOUNT", 'N', 12, 2}, {"BORN", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0}};
  std::vector<db::FieldSpec> specs(5);
  for (int i = 0; i < 5; ++i) {
    std::strcpy(specs[size_t(i)].name, layout[i].name);
    specs[size_t(i)].type = layout[i].type;
    specs[size_t(i)].width = layout[i].width;
    specs[size_t(i)].decimals = layout[i].decimals;
  }
  // The file must exist before it can be opened, and the short circuit skips the open when
  // creation fails.
  if (db::DbfCreate("BENCH", 5, specs.data(), false) != 0 || db::DbfOpen("BENCH") < 0) return false;
  Field5 f{db::DbfFieldFind("NAME"), db::DbfFieldFind("CITY"), db::DbfFieldFind("AMOUNT"),
           db::DbfFieldFind("BORN"), db::DbfFieldFind("ACTIVE")};
  uint8_t* record = db::DbfRecordBuffer();
  const size_t record_length = size_t(db::DbfRecordLength());
  const uint32_t n = uint32_t(people.size());

  double t0 = Seconds();
  for (const Person& p : people) {
    // Blanking the whole buffer clears what the previous person left and also sets the flag byte
    // at offset 0 to a blank, which marks a record as not deleted.
    std::memset(record, ' ', record_length);
    db::DbfFieldPut(f.name, p.name.c_str());
    db::DbfFieldPut(f.city, p.city);
    // The numeric field is given the address of a double, the other four are given text.
    db::DbfFieldPut(f.amount, &p.amount);
    db::DbfFieldPut(f.born, p.born);
    db::DbfFieldPut(f.active, p.active);
    // Record number 0 appends, while the update loop below passes the number of the record to
    // overwrite.
    db::DbfWrite(0);
  }
  best->append = Best(best->append, Seconds() - t0);

  t0 = Seconds();
  for (uint32_t i = 1; i <= n; ++i) {
    db::DbfGo(int32_t(i));
    // Each amount is read, raised by 1 and written back to the same record, so the DBSUM below
    // totals the generated amounts plus n.
    double amount = db::DbfFieldNumber(f.amount) + 1;
    db::DbfFieldPut(f.amount, &amount);
    db::DbfWrite(int32_t(i));
  }
  best->update = Best(best->update, Seconds() - t0);

  t0 = Seconds();
  // DbfTop and DbfSkip return 0 while there is a record to use. Byte 1 is the first character of
  // NAME, and adding it to the checksum makes use of what was read.
  for (int16_t r = db::DbfTop(); r == 0; r = db::DbfSkip(1)) *checksum += record[1];
  best->sequential = Best(best->sequential, Seconds() - t0);

  t0 = Seconds();
  for (int32_t number : numbers) {
    db::DbfGo(number);
    *checksum += record[2];
  }
  best->random = Best(best->random, Seconds() - t0);

  t0 = Seconds();
  // The built-in takes its arguments from the stack in this order: field, first record, last
  // record. Its result is popped inside the timed part, which also leaves the stack as it was for
  // the next pass.
  kelm::core::PushString("AMOUNT");
  kelm::core::PushLong(1);
  kelm::core::PushLong(n);
  kelm::builtins::Bi_DBSUM();
  *checksum += kelm::core::PopNumber();
  best->dbsum = Best(best->dbsum, Seconds() - t0);
  // The file is closed outside the timings, before the next pass creates BENCH again.
  db::DbfCloseAll();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t n = 1000000;
  int repeat = 1;
  bool peer = true;
  std::string dir_arg, peers;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--n" && i + 1 < argc) n = uint32_t(std::atol(argv[++i]));
    else if (arg == "--repeat" && i + 1 < argc) repeat = std::atoi(argv[++i]);
    else if (arg == "--dir" && i + 1 < argc) dir_arg = argv[++i];
    else if (arg == "--peers" && i + 1 < argc) peers = argv[++i];
    else if (arg == "--no-peer") peer = false;
  }
  if (peers.empty()) peer = false;
  kelm::test::TempDir temp;
  const std::string dir = dir_arg.empty() ? temp.path() : dir_arg;
  kelm::platform::HostOptions options;
  options.drives.push_back({'C', dir});
  std::string error;
  if (!kelm::platform::ConfigureDos(options, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  kelm::core::ErrorDisplayEnabled = false;
  db::DbEngineInit(10, 10, 12, 1000);

  std::vector<Person> people = Generate(n);
  // A separate generator leaves the data set's sequence alone. Adding 1 turns 0 to n-1 into record
  // numbers 1 to n; numbers can repeat and others may not come up.
  Minstd draw(4242);
  std::vector<int32_t> numbers(n);
  for (int32_t& number : numbers) number = int32_t(draw.R(n) + 1);

  // The peer and this engine take turns, so that both meet the same disk.
  double peer_create = 1e30, peer_read = 1e30;
  std::string peer_binary;
  if (peer) {
    peer_binary = dir + "/peer_xbase64";
    // A peer that does not build only costs the comparison: the name is cleared, and an empty name
    // means no peer from here on.
    kelm::test::ProcessResult built = kelm::test::RunProgram(
        {"/usr/bin/g++", "-O2", "-std=c++17", "-o", peer_binary, peers + "/xbase64/peer_xbase64.cpp", "-lxbase64"});
    if (built.status != 0) {
      std::printf("xbase64 peer not built: %s\n", built.err.substr(0, 200).c_str());
      peer_binary.clear();
    }
  }
  Timings best;
  double checksum = 0;
  for (int pass = 0; pass < (repeat < 1 ? 1 : repeat); ++pass) {
    if (!peer_binary.empty()) {
      const std::string file = dir + "/PEER.DBF";
      double create = PeerSeconds(kelm::test::RunProgram({peer_binary, "create", "--dbf", file, "--n", std::to_string(n)}));
      double read = PeerSeconds(kelm::test::RunProgram({peer_binary, "read", "--dbf", file}));
      // PeerSeconds gives 0 for a failed run; taken into Best, that 0 would win over every real
      // time.
      if (create > 0) peer_create = Best(peer_create, create);
      if (read > 0) peer_read = Best(peer_read, read);
    }
    if (!RunOnce(people, numbers, &best, &checksum)) {
      std::fprintf(stderr, "cannot create BENCH.DBF in %s\n", dir.c_str());
      return 1;
    }
  }
  // When no peer run succeeded the start value is still there, and 0 makes Report leave the peer
  // columns out.
  if (peer_create >= 1e30) peer_create = 0;
  if (peer_read >= 1e30) peer_read = 0;

  std::printf("%u records of 57 bytes, best of %d (checksum %.2f)\n", n, repeat, checksum);
  Report("append", n, best.append, peer_create, "create");
  Report("update in place", n, best.update, 0, "");
  // The peer has one timed read, so the same figure stands beside the sequential, random and DBSUM
  // rows.
  Report("sequential read", n, best.sequential, peer_read, "read");
  Report("random DbfGo", n, best.random, peer_read, "read");
  Report("DBSUM", n, best.dbsum, peer_read, "read");
  return 0;
}
