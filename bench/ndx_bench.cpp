// Index speed over the peer data set: building indexes on UPPER(NAME) and
// AMOUNT, random seeks, a full walk in index order and appends with two
// indexes open, per second, in process and end to end (compiled
// applications run by kelm headless), each beside the xbase64 library doing
// the same work in the same run, and the builds beside the floor (read the
// file, make the keys, sort them).
//
// ndx_bench [--n N] [--seeks C] [--appends A] [--no-peer]
// N also from KELM_BENCH_RECORDS (100,000 by default); C and A default to N.
//
// The engine's answers are dropped ((void)) where the work is timed: the
// tests check them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert/ascii.h"
#include "core/core_internal.h"
#include "db/db_internal.h"
#include "db/ndx.h"
#include "db_figures.h"
#include "platform/platform.h"
#include "support/peer_data.h"
#include "support/test_support.h"

namespace {

namespace db = kelm::db;
namespace bench = kelm::bench;
using kelm::test::Minstd;

uint32_t OptionValue(int argc, char** argv, const char* option, uint32_t otherwise) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], option) == 0) return uint32_t(std::atol(argv[i + 1]));
  }
  return otherwise;
}

// The floor of an index build: read the data file, make every key, sort.
double SortFloor(const std::string& path, bool by_name) {
  double t0 = bench::Seconds();
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  constexpr size_t kHeader = 193, kRecord = 57;
  const size_t count = bytes.size() > kHeader ? (bytes.size() - kHeader) / kRecord : 0;
  std::vector<std::string> names;
  std::vector<double> amounts;
  for (size_t k = 0; k < count; ++k) {
    const char* record = bytes.data() + kHeader + k * kRecord;
    if (by_name) {
      std::string name(record + 1, 20);
      for (char& c : name) c = kelm::convert::UpperAscii(c);
      names.push_back(std::move(name));
    } else {
      amounts.push_back(std::strtod(std::string(record + 36, 12).c_str(), nullptr));
    }
  }
  std::sort(names.begin(), names.end());
  std::sort(amounts.begin(), amounts.end());
  return bench::Seconds() - t0;
}

struct Timings {
  double build_name = bench::kNotRun, build_amount = bench::kNotRun, seek_name = bench::kNotRun,
         search_name = bench::kNotRun, seek_amount = bench::kNotRun, walk = bench::kNotRun,
         key_walk = bench::kNotRun, append = bench::kNotRun;
};

// One round on PEER.DBF: both builds, the seeks, the walks and the appends
// to a new KAPPEND.DBF with two indexes; the best times kept in *best.
bool RunOnce(const std::vector<std::string>& names, const std::vector<double>& amounts, uint32_t appends,
             Timings* best, uint32_t* found, uint32_t* walked) {
  int16_t area = db::DbfOpen("PEER");
  if (area < 0) return false;
  double t0 = bench::Seconds();
  int16_t by_name = db::NdxCreate("KNAME", "UPPER(NAME)", false, false);
  best->build_name = bench::Best(best->build_name, bench::Seconds() - t0);
  t0 = bench::Seconds();
  int16_t by_amount = db::NdxCreate("KAMT", "AMOUNT", false, false);
  best->build_amount = bench::Best(best->build_amount, bench::Seconds() - t0);
  if (by_name < 0 || by_amount < 0) return false;
  (void)db::DbfUnlock(-1);

  *found = 0;
  db::NdxSelect(by_name);
  t0 = bench::Seconds();
  for (const std::string& name : names) *found += db::DbfSeek(name.c_str()) == 0;
  best->seek_name = bench::Best(best->seek_name, bench::Seconds() - t0);
  // The tree alone, without reading (and locking) the record found.
  t0 = bench::Seconds();
  for (const std::string& name : names) *found += db::NdxSearch(by_name, name.c_str()) == 0;
  best->search_name = bench::Best(best->search_name, bench::Seconds() - t0);
  db::NdxSelect(by_amount);
  t0 = bench::Seconds();
  for (const double& amount : amounts) *found += db::DbfSeek(&amount) == 0;
  best->seek_amount = bench::Best(best->seek_amount, bench::Seconds() - t0);

  *walked = 0;
  t0 = bench::Seconds();
  for (int16_t r = db::DbfTop(); r == 0; r = db::DbfSkip(1)) ++*walked;
  best->walk = bench::Best(best->walk, bench::Seconds() - t0);
  // The keys alone, without reading (and locking) each record.
  t0 = bench::Seconds();
  if (db::NdxTop(by_amount) == 0) {
    do {
      *walked += db::NdxCurrentRecord(by_amount) > 0;
    } while (db::NdxSkip(by_amount, 1) == 1);
  }
  best->key_walk = bench::Best(best->key_walk, bench::Seconds() - t0);

  // Appends of the data set's records to a new file with both indexes open.
  db::WorkArea* source = db::Area(area);
  std::vector<db::FieldSpec> specs(source->field_count);
  for (uint16_t i = 0; i < source->field_count; ++i) std::memcpy(&specs[i], &source->fields[i], sizeof(db::FieldSpec));
  if (db::DbfCreate("KAPPEND", uint16_t(specs.size()), specs.data(), false) != 0) return false;
  int16_t target = db::DbfOpen("KAPPEND");
  if (target < 0 || db::NdxCreate("KANAME", "UPPER(NAME)", false, false) < 0 ||
      db::NdxCreate("KAAMT", "AMOUNT", false, false) < 0) {
    return false;
  }
  (void)db::DbfUnlock(-1);
  uint8_t* record = db::Area(target)->record;
  t0 = bench::Seconds();
  for (uint32_t i = 1; i <= appends; ++i) {
    (void)db::DbfReadRecord(*db::Area(area), int32_t(i), record);
    (void)db::DbfWrite(0);
  }
  best->append = bench::Best(best->append, bench::Seconds() - t0);
  return db::DbfCloseAll() == 0;
}

// SEEKS.DBF: the name seek targets, one a record, for the application that
// seeks them end to end.
bool WriteTargets(const std::vector<std::string>& names) {
  db::FieldSpec name{};
  std::strcpy(name.name, "NAME");
  name.type = 'C';
  name.width = 20;
  if (db::DbfCreate("SEEKS", 1, &name, false) != 0 || db::DbfOpen("SEEKS") < 0) return false;
  db::FieldRef field = db::DbfFieldFind("NAME");
  for (const std::string& target : names) {
    if (db::DbfFieldPut(field, target.c_str()) != 0 || db::DbfWrite(0) != 0) return false;
  }
  return db::DbfCloseAll() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t n = bench::RecordsOfRun(argc, argv);
  const uint32_t seeks = OptionValue(argc, argv, "--seeks", n);
  const uint32_t appends = std::min(OptionValue(argc, argv, "--appends", n), n);
  const std::string peer = bench::PeerProgram(argc, argv);
  kelm::test::TempDir dir;
  const std::string dbf = dir.File("PEER.DBF");
  kelm::test::WriteFile(dbf, kelm::test::PeerDataFile(int32_t(n)));

  kelm::platform::HostOptions options;
  options.drives.push_back({'C', dir.path()});
  std::string error;
  if (!kelm::platform::ConfigureDos(options, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  kelm::core::ErrorDisplayEnabled = false;
  (void)db::DbEngineInit(10, 10, 12, 1000);

  // The seek targets of the peer data set, from the seek seed.
  std::vector<std::string> names;
  std::vector<double> amounts;
  Minstd names_draw{kelm::test::kPeerSeekSeed}, amounts_draw{kelm::test::kPeerSeekSeed};
  for (uint32_t i = 0; i < seeks; ++i) {
    std::string name = kelm::test::DrawPeerName(names_draw);
    for (char& c : name) c = kelm::convert::UpperAscii(c);
    names.push_back(name);
    amounts.push_back(double(int64_t(amounts_draw.R(200000000)) - 20000000) / 100.0);
  }

  // The test helpers that wrote the data file switched leases off for this
  // process (they read and write files its engine may hold): the rounds
  // measure the engine as a program alone on its files runs, under leases.
  kelm::platform::DosAllowLeases(true);
  Timings best;
  uint32_t found = 0, walked = 0;
  double floor_name = bench::kNotRun, floor_amount = bench::kNotRun;
  for (int round = 0; round < bench::kRounds; ++round) {
    if (!RunOnce(names, amounts, appends, &best, &found, &walked)) {
      std::fprintf(stderr, "an index round failed in %s\n", dir.path().c_str());
      return 1;
    }
    floor_name = bench::Best(floor_name, SortFloor(dbf, true));
    floor_amount = bench::Best(floor_amount, SortFloor(dbf, false));
  }
  if (!WriteTargets(names)) {
    std::fprintf(stderr, "cannot write SEEKS.DBF in %s\n", dir.path().c_str());
    return 1;
  }

  // End to end, on the indexes the rounds left.
  const std::string open = "let p = DBUSE(\"PEER.DBF\") and let n = DBRECCOUNT()";
  const std::string open_seeks = open + " and let x = DBUSEINDEX(\"KNAME.NDX\") and let t = DBUSE(\"SEEKS.DBF\")"
                                        " and let c = DBRECCOUNT()";
  const double e2e_seek = bench::EndToEndSeconds(
      dir, seeks, open_seeks, "test DBGOTO(i) and let k = $NAME and do DBSEEKIN(p, k) and test i < c", open_seeks,
      "test DBGOTO(i) and let k = $NAME and do k and test i < c");
  const std::string open_walk = open + " and let x = DBUSEINDEX(\"KAMT.NDX\") and test DBTOP()";
  const double e2e_walk = bench::EndToEndSeconds(dir, n, open_walk, "test DBNEXT()", open_walk, "test i < n");
  const std::string open_copy = open + " and let c = " + std::to_string(appends) +
                                " and call make_copy and test DBSELECT(t) and let x = DBINDEX(\"CNAME.NDX\", "
                                "\"UPPER(NAME)\") and let x = DBINDEX(\"CAMT.NDX\", \"AMOUNT\") and test DBSELECT(p)";
  const double e2e_append = bench::EndToEndSeconds(dir, appends, open_copy, bench::kCopyStep, open_copy,
                                                   bench::kCopyStepWithout, {"COPY.DBF", "CNAME.NDX", "CAMT.NDX"});

  // The peer on the same file, with its own indexes: it cannot read blocks
  // filled as full as kelm fills them for most key lengths.
  const std::string by_name = dir.File("XNAME.NDX"), by_amount = dir.File("XAMT.NDX");
  bench::PeerFigure peer_name = bench::RunPeer(peer, "index", {"--dbf", dbf, "--ndx", by_name, "--expr", "UPPER(NAME)"});
  bench::PeerFigure peer_amount = bench::RunPeer(peer, "index", {"--dbf", dbf, "--ndx", by_amount, "--expr", "AMOUNT"});
  const std::string count = std::to_string(seeks);
  bench::PeerFigure peer_seek_name =
      bench::RunPeer(peer, "seek", {"--dbf", dbf, "--ndx", by_name, "--expr", "char", "--count", count});
  bench::PeerFigure peer_seek_amount =
      bench::RunPeer(peer, "seek", {"--dbf", dbf, "--ndx", by_amount, "--expr", "num", "--count", count});
  bench::PeerFigure peer_walk = bench::RunPeer(peer, "walk", {"--dbf", dbf, "--ndx", by_amount});
  bench::PeerFigure peer_append =
      bench::RunPeer(peer, "append-indexed", {"--dbf", dir.File("XAPPEND.DBF"), "--n", std::to_string(appends)});

  std::printf("%u records, %u seeks, %u appends; found %u of %u seeks, walked %u records and keys%s\n", n, seeks,
              appends, found, 3 * seeks, walked,
              peer.empty() ? "; xbase64 not measured (libxbase64-dev missing or --no-peer)" : "");
  bench::PrintHeading();
  bench::Report("build UPPER(NAME)", n, best.build_name, peer_name.work, bench::kNotRun, bench::kNotRun, 20);
  bench::Report("build AMOUNT", n, best.build_amount, peer_amount.work, bench::kNotRun, bench::kNotRun, 20);
  bench::Report("seek UPPER(NAME)", seeks, best.seek_name, peer_seek_name.work, e2e_seek, peer_seek_name.process);
  bench::Report("seek UPPER(NAME), tree only", seeks, best.search_name, peer_seek_name.work);
  bench::Report("seek AMOUNT", seeks, best.seek_amount, peer_seek_amount.work);
  bench::Report("walk AMOUNT", n, best.walk, peer_walk.work, e2e_walk, peer_walk.process);
  bench::Report("walk AMOUNT, keys only", n, best.key_walk, peer_walk.work);
  bench::Report("append, two indexes (e2e 5 stores)", appends, best.append, peer_append.work, e2e_append,
                peer_append.process);
  std::printf("index builds beside the floor (read, make the keys, sort; target within 3x):\n");
  std::printf("  UPPER(NAME) %.3f s, floor %.3f s: x%.2f;  AMOUNT %.3f s, floor %.3f s: x%.2f\n", best.build_name,
              floor_name, best.build_name / floor_name, best.build_amount, floor_amount,
              best.build_amount / floor_amount);
  bench::PrintLegend();
  return 0;
}
