// Index speed over the peer data set: building indexes on UPPER(NAME) and
// AMOUNT, random seeks, a full walk in index order and appends with two
// indexes open, per second, beside xbase64 doing the same work and the
// floor program (read the keys and sort them) in the same run.
//
// ndx_bench [--n N] [--seeks C] [--appends A] [--dir DIR] [--peers DIR] [--no-peer 1]
// The peers are built from the folder --peers names (xbase64/peer_xbase64.cpp,
// tools/sortfloor.cpp); without --peers, or with --no-peer, kelm is measured
// alone, on the PEER.DBF in DIR or on one it writes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/core_internal.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "platform/platform.h"
#include "support/peer_data.h"
#include "support/test_support.h"

namespace {

namespace db = kelm::db;
using kelm::test::ProcessResult;
using kelm::test::RunProgram;

double Seconds() {
  // The steady clock does not jump when the system time is set. Its start point is arbitrary, so
  // only differences between two calls mean anything.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// secs= of a peer's RESULT line, 0 when the peer failed.
double PeerSeconds(const ProcessResult& run) {
  // The search starts at the last RESULT, so earlier output cannot supply the number. The blank in
  // front of secs= keeps a longer word with the same ending from matching, and the 6 below skips
  // exactly those six characters.
  size_t line = run.out.rfind("RESULT");
  size_t at = run.out.find(" secs=", line);
  if (run.status != 0 || line == std::string::npos || at == std::string::npos) {
    std::printf("  peer failed: %s%s\n", run.out.substr(0, 200).c_str(), run.err.substr(0, 200).c_str());
    return 0;
  }
  return std::atof(run.out.c_str() + at + 6);
}

bool Build(const std::string& source, const std::string& binary, const std::vector<std::string>& libraries) {
  std::vector<std::string> argv = {"/usr/bin/g++", "-O2", "-std=c++17", "-o", binary, source};
  // Libraries follow the source file because the linker resolves symbols from left to right.
  argv.insert(argv.end(), libraries.begin(), libraries.end());
  ProcessResult built = RunProgram(argv);
  if (built.status != 0) std::printf("cannot build %s: %s\n", source.c_str(), built.err.substr(0, 200).c_str());
  return built.status == 0;
}

// The peers' seek targets (GENERATOR.md): MINSTD from the seek seed.
struct Minstd {
  // The state is kept in 64 bits so that a value below 2^31 times 48271 cannot overflow. It has to
  // start at something other than 0, or it stays 0.
  uint64_t s;
  uint32_t R(uint32_t n) {
    s = s * 48271 % 2147483647;
    return uint32_t(s % n);
  }
};
const char* const kSyllables[32] = {"ka",  "lo",  "mi",  "ne",  "ru",  "sa",   "te",   "vo",
                                    "bar", "del", "fin", "gor", "han", "jes",  "kil",  "mor",
                                    "nat", "pel", "quin", "ros", "sten", "tor", "ul",   "vik",
                                    "wen", "xa",  "yor", "zed", "an",  "ber",  "cor",  "dan"};

// The two ratios run in opposite directions: the peer's is its time over kelm's and must reach its
// target, the floor's is kelm's time over the floor and must stay within it. A build of 2 s
// against a peer's 50 s and a floor of 1 s shows x25 and x2, both ok for targets 20 and 3.
void Report(const char* what, double count, double secs, double peer_secs, double floor_secs,
            double target_peer, double target_floor) {
  std::printf("%-24s kelm %11.0f /s", what, count / secs);
  if (peer_secs > 0) {
    double ratio = peer_secs / secs;
    std::printf("   xbase64 %11.0f /s  x%-7.2f %s", count / peer_secs, ratio,
                ratio >= target_peer ? "ok" : "BELOW TARGET");
  }
  if (floor_secs > 0) {
    double ratio = secs / floor_secs;
    std::printf("   floor %7.3f s  x%-5.2f %s", floor_secs, ratio, ratio <= target_floor ? "ok" : "ABOVE TARGET");
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t n = 1000000, seeks = 100000, appends = 100000;
  bool with_peers = true;
  std::string dir_arg, peers;
  // Options are read in pairs, so each one needs a value after it, even --no-peer; a lone last
  // word is not looked at.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--n") n = uint32_t(std::atol(argv[i + 1]));
    else if (arg == "--seeks") seeks = uint32_t(std::atol(argv[i + 1]));
    else if (arg == "--appends") appends = uint32_t(std::atol(argv[i + 1]));
    else if (arg == "--dir") dir_arg = argv[i + 1];
    else if (arg == "--peers") peers = argv[i + 1];
    else if (arg == "--no-peer") with_peers = false;
  }
  if (peers.empty()) with_peers = false;
  kelm::test::TempDir temp;
  const std::string dir = dir_arg.empty() ? temp.path() : dir_arg;
  const std::string peer = dir + "/peer_xbase64", floor = dir + "/sortfloor";
  const std::string dbf = dir + "/PEER.DBF", count = std::to_string(seeks);
  double peer_name = 0, peer_amount = 0, floor_name = 0, floor_amount = 0, peer_seek_name = 0,
         peer_seek_amount = 0, peer_walk = 0, peer_append = 0;
  if (with_peers) {
    // Unlike in a run without peers, a failed build ends the program here, before anything is
    // measured.
    if (!Build(peers + "/xbase64/peer_xbase64.cpp", peer, {"-lxbase64"}) ||
        !Build(peers + "/tools/sortfloor.cpp", floor, {})) {
      return 1;
    }
    // This call also creates PEER.DBF, which everything below reads, so it has to stay ahead of
    // the index runs even though its time is only printed.
    std::printf("data set: %u records (xbase64 create %.2f s)\n", n,
                PeerSeconds(RunProgram({peer, "create", "--dbf", dbf, "--n", std::to_string(n)})));
    // The peers first, on the same file.
    peer_name = PeerSeconds(RunProgram({peer, "index", "--dbf", dbf, "--ndx", dir + "/XNAME.NDX", "--expr", "UPPER(NAME)"}));
    peer_amount = PeerSeconds(RunProgram({peer, "index", "--dbf", dbf, "--ndx", dir + "/XAMT.NDX", "--expr", "AMOUNT"}));
    floor_name = PeerSeconds(RunProgram({floor, dbf, "name"}));
    floor_amount = PeerSeconds(RunProgram({floor, dbf, "amount"}));
    // The seeks and the walk open the index files written by the two index runs above, so this
    // order matters.
    peer_seek_name = PeerSeconds(RunProgram({peer, "seek", "--dbf", dbf, "--ndx", dir + "/XNAME.NDX", "--kind", "char", "--count", count}));
    peer_seek_amount = PeerSeconds(RunProgram({peer, "seek", "--dbf", dbf, "--ndx", dir + "/XAMT.NDX", "--kind", "num", "--count", count}));
    peer_walk = PeerSeconds(RunProgram({peer, "walk", "--dbf", dbf, "--ndx", dir + "/XAMT.NDX"}));
    peer_append = PeerSeconds(RunProgram({peer, "append-indexed", "--dbf", dir + "/XAPPEND.DBF", "--n", std::to_string(appends)}));
  } else if (!kelm::test::FileExists(dbf)) {
    // A PEER.DBF already in the folder is used as it stands. The rates below still divide by n, so
    // --n has to agree with its record count.
    kelm::test::WriteFile(dbf, kelm::test::PeerDataFile(int32_t(n)));
  }

  kelm::platform::HostOptions options;
  options.drives.push_back({'C', dir});
  std::string error;
  if (!kelm::platform::ConfigureDos(options, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  kelm::core::ErrorDisplayEnabled = false;
  db::DbEngineInit(10, 10, 12, 1000);
  int16_t area = db::DbfOpen("PEER");
  if (area < 0) return 1;

  double t0 = Seconds();
  // These index names differ from the peer's XNAME and XAMT, so both sets can stand in one folder
  // over the same data file.
  int16_t by_name = db::NdxCreate("KNAME", "UPPER(NAME)", false, false);
  double build_name = Seconds() - t0;
  t0 = Seconds();
  int16_t by_amount = db::NdxCreate("KAMT", "AMOUNT", false, false);
  double build_amount = Seconds() - t0;
  // Both results are checked after the second timer has stopped, which keeps the checks out of the
  // build times.
  if (by_name < 0 || by_amount < 0) return 1;
  db::DbfUnlock(-1);

  std::vector<std::string> names;
  std::vector<double> amounts;
  // Names and amounts each have their own generator from the same seed, so the varying number of
  // draws per name does not shift the amounts.
  Minstd names_draw{4242}, amounts_draw{4242};
  for (uint32_t i = 0; i < seeks; ++i) {
    std::string name;
    // The syllable count is drawn once, before the syllables themselves, and gives 2 to 4 rounds.
    for (uint32_t k = 2 + names_draw.R(3); k > 0; --k) name += kSyllables[names_draw.R(32)];
    // The index holds UPPER(NAME), so the targets must be in capitals to match a key.
    for (char& c : name) c = char(c - 'a' + 'A');
    names.push_back(name);
    amounts.push_back(double(int64_t(amounts_draw.R(200000000)) - 20000000) / 100.0);
  }
  // The three seek loops below all add to this one count, which is why the summary sets it against
  // 3 * seeks. A result of 0 is a hit and adds 1.
  uint32_t found = 0;
  // DbfSeek works through the selected index, so the selection must come first; NdxSearch further
  // down is told its index directly.
  db::NdxSelect(by_name);
  t0 = Seconds();
  for (const std::string& name : names) found += db::DbfSeek(name.c_str()) == 0;
  double seek_name = Seconds() - t0;
  // The tree alone, without reading (and locking) the record found.
  t0 = Seconds();
  for (const std::string& name : names) found += db::NdxSearch(by_name, name.c_str()) == 0;
  double search_name = Seconds() - t0;
  // From here DbfSeek takes the address of a double, as the key is numeric. The selection also
  // puts the DbfTop and DbfSkip walk below into AMOUNT order.
  db::NdxSelect(by_amount);
  t0 = Seconds();
  for (const double& amount : amounts) found += db::DbfSeek(&amount) == 0;
  double seek_amount = Seconds() - t0;

  uint32_t walked = 0;
  t0 = Seconds();
  for (int16_t r = db::DbfTop(); r == 0; r = db::DbfSkip(1)) ++walked;
  double walk = Seconds() - t0;
  // The keys alone, without reading (and locking) each record.
  t0 = Seconds();
  uint32_t keys = 0;
  if (db::NdxTop(by_amount) == 0) {
    // The first key is counted before moving on. NdxSkip goes on while it returns 1, whereas
    // DbfSkip above goes on while it returns 0.
    do {
      keys += db::NdxCurrentRecord(by_amount) > 0;
    } while (db::NdxSkip(by_amount, 1) == 1);
  }
  double key_walk = Seconds() - t0;

  // Appends of the data set's records to a new file with both indexes open.
  db::WorkArea* source = db::Area(area);
  std::vector<db::FieldSpec> specs(source->field_count);
  for (uint16_t i = 0; i < source->field_count; ++i) {
    // The copy takes the leading bytes of each open field entry as a FieldSpec, so the entry has
    // to begin with that same layout.
    std::memcpy(&specs[i], &source->fields[i], sizeof(db::FieldSpec));
  }
  if (db::DbfCreate("KAPPEND", uint16_t(specs.size()), specs.data(), false) != 0) return 1;
  // The source stays open in its own area and is reached through its area number below. Both
  // indexes are made while the new file is empty, so each append has to add a key to both.
  int16_t target = db::DbfOpen("KAPPEND");
  if (target < 0 || db::NdxCreate("KANAME", "UPPER(NAME)", false, false) < 0 ||
      db::NdxCreate("KAAMT", "AMOUNT", false, false) < 0) {
    return 1;
  }
  db::DbfUnlock(-1);
  // Source records are read straight into the new file's record buffer. That works without any
  // conversion because both files were given the same fields in the same order.
  uint8_t* record = db::Area(target)->record;
  t0 = Seconds();
  for (uint32_t i = 1; i <= appends && i <= n; ++i) {
    // The time of reading the source record is part of the append figure. Record numbers start at
    // 1, and the loop bound on n keeps them within the data set.
    db::DbfReadRecord(*db::Area(area), int32_t(i), record);
    db::DbfWrite(0);
  }
  double append = Seconds() - t0;
  db::DbfCloseAll();

  std::printf("found %u of %u seeks, walked %u records and %u keys\n", found, 3 * seeks, walked, keys);
  // Only the two builds have a floor time and targets of 20 and 3. The rows below pass 0 as the
  // floor, which drops that column.
  Report("build UPPER(NAME)", n, build_name, peer_name, floor_name, 20, 3);
  Report("build AMOUNT", n, build_amount, peer_amount, floor_amount, 20, 3);
  Report("seek UPPER(NAME)", seeks, seek_name, peer_seek_name, 0, 2, 0);
  // The tree-only search is set beside the same peer seek time as the row above, and the keys-only
  // walk likewise shares the peer's walk time.
  Report("seek UPPER(NAME), tree", seeks, search_name, peer_seek_name, 0, 2, 0);
  Report("seek AMOUNT", seeks, seek_amount, peer_seek_amount, 0, 2, 0);
  Report("walk AMOUNT", n, walk, peer_walk, 0, 2, 0);
  Report("walk AMOUNT, keys only", n, key_walk, peer_walk, 0, 2, 0);
  Report("append, two indexes", appends, append, peer_append, 0, 2, 0);
  return 0;
}
