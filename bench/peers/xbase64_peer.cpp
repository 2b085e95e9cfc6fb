// The database benchmarks' peer: the xbase64 library (Debian libxbase64-dev)
// doing the work the benchmarks time in kelm, on the same files.
//
//   xbase64_peer OP --dbf FILE [--ndx FILE] [--expr EXPR] [--n N] [--count C]
//
//   open            open the data file (and --ndx) and nothing else: what the
//                   other operations' process times include besides the work
//   data            make the records of the data set and nothing else: what
//                   create's and append-indexed's process times include
//   create          a new data file of the N records of the peer data set
//   read            every record by number in order
//   go              every record by number in scattered order: record
//                   (i * 1031) mod N + 1 for i = 1..N
//   sum             the sum of AMOUNT over every record
//   update          every record read, AMOUNT + 1 stored, the record written
//   index           a new index on --expr over the data file
//   seek            C seeks of the peer seek targets in --ndx (--expr says
//                   char or num)
//   walk            every key of --ndx in order, with its record
//   append-indexed  a new data file with indexes on UPPER(NAME) and AMOUNT
//                   open, then N appends
// The last line is `RESULT op=OP n=N secs=S check=X`: the seconds of the
// work alone, and a figure of what was read so runs can be compared.
#include <xbase64/xbase64.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peers/xbase64_fixes.h"
#include "support/peer_data.h"

namespace {

using kelm::test::Minstd;

struct Options {
  std::string op, dbf, ndx, expr;
  long n = 100000, count = 100000;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int Fail(const char* what, int rc) {
  std::fprintf(stderr, "xbase64_peer: %s: %d %s\n", what, rc, xbXBase::GetErrorMessage(rc));
  return 1;
}

xbSchema kSchema[] = {{"NAME", 'C', 20, 0}, {"CITY", 'C', 15, 0}, {"AMOUNT", 'N', 12, 2},
                      {"BORN", 'D', 8, 0},  {"ACTIVE", 'L', 1, 0}, {"", 0, 0, 0}};
constexpr int kRecordLength = 57, kHeaderLength = 193;

// The library writes zero widths into the descriptors of a file it creates
// (its records are laid out right): the header is mended once it is closed.
bool MendWidths(const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "r+b");
  if (f == nullptr) return false;
  for (int i = 0; kSchema[i].Type != 0; ++i) {
    unsigned char width[2] = {kSchema[i].FieldLen, kSchema[i].NoOfDecs};
    std::fseek(f, 32 + 32 * i + 16, SEEK_SET);
    std::fwrite(width, 1, 2, f);
  }
  return std::fclose(f) == 0;
}

// The field texts of the N records of the data set, as PutField takes them.
struct RecordTexts {
  std::string fields[5];
};
std::vector<RecordTexts> DataSet(long n) {
  const std::string bytes = kelm::test::PeerDataFile(int32_t(n));
  const int offsets[5] = {1, 21, 36, 48, 56}, widths[5] = {20, 15, 12, 8, 1};
  std::vector<RecordTexts> records(static_cast<size_t>(n));
  for (long k = 0; k < n; ++k) {
    const char* record = bytes.data() + kHeaderLength + k * kRecordLength;
    for (int f = 0; f < 5; ++f) {
      std::string text(record + offsets[f], size_t(widths[f]));
      size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
      records[size_t(k)].fields[f] = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    }
  }
  return records;
}

int PutRecord(xbDbf& data, const RecordTexts& record) {
  data.BlankRecord();
  for (int f = 0; f < 5; ++f) {
    if (int rc = data.PutField(xbShort(f), record.fields[f].c_str())) return rc;
  }
  return data.AppendRecord();
}

int Result(const Options& o, double secs, double check) {
  std::printf("RESULT op=%s n=%ld secs=%.6f check=%.2f\n", o.op.c_str(), o.n, secs, check);
  return 0;
}

int Create(const Options& o) {
  std::vector<RecordTexts> records = DataSet(o.n);
  std::remove(o.dbf.c_str());
  double t0 = Now();
  {
    xbXBase base;
    xbDbf data(&base);
    data.SetVersion(3);
    data.AutoLockOff();
    if (int rc = data.CreateDatabase(o.dbf.c_str(), kSchema, XB_OVERLAY)) return Fail("CreateDatabase", rc);
    for (const RecordTexts& record : records) {
      if (int rc = PutRecord(data, record)) return Fail("AppendRecord", rc);
    }
    data.CloseDatabase();
  }
  double secs = Now() - t0;
  if (!MendWidths(o.dbf)) return Fail("mending the widths", 0);
  return Result(o, secs, double(records.size()));
}

int AppendIndexed(const Options& o) {
  std::vector<RecordTexts> records = DataSet(o.n);
  const std::string by_name = o.dbf + ".NAME.NDX", by_amount = o.dbf + ".AMOUNT.NDX";
  std::remove(o.dbf.c_str());
  {
    xbXBase base;
    xbDbf data(&base);
    data.SetVersion(3);
    if (int rc = data.CreateDatabase(o.dbf.c_str(), kSchema, XB_OVERLAY)) return Fail("CreateDatabase", rc);
    data.CloseDatabase();
  }
  if (!MendWidths(o.dbf)) return Fail("mending the widths", 0);
  xbXBase base;
  xbDbf data(&base);
  data.AutoLockOff();
  if (int rc = data.OpenDatabase(o.dbf.c_str())) return Fail("OpenDatabase", rc);
  xbNdx names(&data), amounts(&data);
  data.BlankRecord();   // the key length is taken from the record buffer
  data.PutField(xbShort(0), "X");
  if (int rc = names.CreateIndex(by_name.c_str(), "UPPER(NAME)", XB_NOT_UNIQUE, XB_OVERLAY)) return Fail("CreateIndex", rc);
  if (int rc = amounts.CreateIndex(by_amount.c_str(), "AMOUNT", XB_NOT_UNIQUE, XB_OVERLAY)) return Fail("CreateIndex", rc);
  double t0 = Now();
  for (const RecordTexts& record : records) {
    if (int rc = PutRecord(data, record)) return Fail("AppendRecord", rc);
  }
  data.CloseDatabase();
  return Result(o, Now() - t0, double(records.size()));
}

// Seek targets drawn as the benchmarks draw them, from the seek seed.
std::vector<std::string> NameTargets(long count) {
  Minstd g{kelm::test::kPeerSeekSeed};
  std::vector<std::string> names;
  for (long i = 0; i < count; ++i) {
    std::string name = kelm::test::DrawPeerName(g);
    for (char& c : name) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    name.resize(20, ' ');
    names.push_back(name);
  }
  return names;
}
std::vector<double> AmountTargets(long count) {
  Minstd g{kelm::test::kPeerSeekSeed};
  std::vector<double> amounts;
  for (long i = 0; i < count; ++i) amounts.push_back(double(int64_t(g.R(200000000)) - 20000000) / 100.0);
  return amounts;
}

// The operations on an existing data file.
int OnFile(const Options& o) {
  xbXBase base;
  xbDbf data(&base);
  data.AutoLockOff();
  std::vector<std::string> names;
  std::vector<double> amounts;
  if (o.op == "seek") {
    if (o.expr == "num") amounts = AmountTargets(o.count);
    else names = NameTargets(o.count);
  }
  double t0 = Now();
  if (int rc = data.OpenDatabase(o.dbf.c_str())) return Fail("OpenDatabase", rc);
  xbNdx index(&data);
  const bool indexed = o.op == "index" || o.op == "seek" || o.op == "walk" || (o.op == "open" && !o.ndx.empty());
  if (indexed && o.op != "index") {
    if (int rc = index.OpenIndex(o.ndx.c_str())) return Fail("OpenIndex", rc);
  }
  const long n = data.NoOfRecords();
  const xbShort amount = data.GetFieldNo("AMOUNT");
  double check = 0;
  if (o.op == "open") {
    check = double(n);
  } else if (o.op == "read") {
    t0 = Now();
    for (long k = 1; k <= n; ++k) {
      if (int rc = data.GetRecord(xbULong(k))) return Fail("GetRecord", rc);
      check += uint8_t(data.GetRecordBuf()[1]);
    }
  } else if (o.op == "go") {
    t0 = Now();
    for (long i = 1; i <= n; ++i) {
      if (int rc = data.GetRecord(xbULong(i * 1031 % n + 1))) return Fail("GetRecord", rc);
      check += uint8_t(data.GetRecordBuf()[2]);
    }
  } else if (o.op == "sum") {
    t0 = Now();
    for (long k = 1; k <= n; ++k) {
      if (int rc = data.GetRecord(xbULong(k))) return Fail("GetRecord", rc);
      check += data.GetDoubleField(amount);
    }
  } else if (o.op == "update") {
    t0 = Now();
    for (long k = 1; k <= n; ++k) {
      if (int rc = data.GetRecord(xbULong(k))) return Fail("GetRecord", rc);
      if (int rc = data.PutDoubleField(amount, data.GetDoubleField(amount) + 1)) return Fail("PutDoubleField", rc);
      if (int rc = data.PutRecord(xbULong(k))) return Fail("PutRecord", rc);
    }
    check = double(n);
  } else if (o.op == "index") {
    t0 = Now();
    if (n > 0) data.GetRecord(1);   // the key length is taken from the record buffer
    if (int rc = index.CreateIndex(o.ndx.c_str(), o.expr.c_str(), XB_NOT_UNIQUE, XB_OVERLAY)) return Fail("CreateIndex", rc);
    if (int rc = index.ReIndex()) return Fail("ReIndex", rc);
    check = double(n);
  } else if (o.op == "seek") {
    t0 = Now();
    for (long i = 0; i < o.count; ++i) {
      int rc = amounts.empty() ? index.FindKey(names[size_t(i)].c_str()) : index.FindKey(amounts[size_t(i)]);
      if (rc == XB_FOUND) ++check;
      else if (rc != XB_NOT_FOUND && rc != XB_EOF) return Fail("FindKey", rc);
    }
  } else if (o.op == "walk") {
    t0 = Now();
    int rc = index.GetFirstKey();
    for (; rc == XB_NO_ERROR; rc = index.GetNextKey()) check += uint8_t(data.GetRecordBuf()[2]);
    if (rc != XB_EOF) return Fail("GetNextKey", rc);
  } else {
    std::fprintf(stderr, "xbase64_peer: unknown operation %s\n", o.op.c_str());
    return 2;
  }
  double secs = Now() - t0;
  data.CloseDatabase();
  Options done = o;
  done.n = n;
  return Result(done, secs, check);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (argc < 2) {
    std::fprintf(stderr, "usage: xbase64_peer OP --dbf FILE [--ndx FILE] [--expr EXPR] [--n N] [--count C]\n");
    return 2;
  }
  o.op = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--dbf") o.dbf = argv[i + 1];
    else if (option == "--ndx") o.ndx = argv[i + 1];
    else if (option == "--expr") o.expr = argv[i + 1];
    else if (option == "--n") o.n = std::atol(argv[i + 1]);
    else if (option == "--count") o.count = std::atol(argv[i + 1]);
  }
  if (o.op == "data") return Result(o, 0, double(DataSet(o.n).size()));
  if (o.op == "create") return Create(o);
  if (o.op == "append-indexed") return AppendIndexed(o);
  return OnFile(o);
}
