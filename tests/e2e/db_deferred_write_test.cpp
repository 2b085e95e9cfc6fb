// One write per record with indexes open: under the leases a field store
// or DBAPPEND is kept back until the area leaves the record. Seen from
// outside: another program opening the files finds the record and its keys;
// a unique index still refuses a duplicate at the store; a full disk at the
// later write fails the operation that makes it and changes nothing; a
// lease break that finds the holder waiting for the opener ends neither in
// a deadlock nor in a lost record.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "db/ndx.h"
#include "e2e/system_e2e.h"
#include "platform/platform.h"

namespace kelm::test {
namespace {

// PEOPLE.DBF (NAME C 8, SEQ N 5: ANN 1, BOB 2, CAT 3) on drive `drive`,
// with the indexes BYNAME (NAME) and BYSEQ (SEQ).
std::string MakePeople(const std::string& drive) {
  const std::string d = drive + ":\\\\";
  std::string add;
  for (const char* name : {"ANN", "BOB", "CAT"}) {
    add += "  and let r = DBAPPEND()\n  and let $NAME = \"" + std::string(name) + "\"\n  and let #SEQ = DBRECNO()\n";
  }
  return "main go\nnumber r, a, x, widths[2], decs[2]\nstring names[2], types[2]\nrule go\n"
         "  let names[0] = \"NAME\"\n  and let types[0] = \"C\"\n  and let widths[0] = 8\n"
         "  and let names[1] = \"SEQ\"\n  and let types[1] = \"N\"\n  and let widths[1] = 5\n"
         "  and let r = DBCREATE(\"" + d + "PEOPLE\", 2, names, types, widths, decs)\n"
         "  and let a = DBUSE(\"" + d + "PEOPLE\")\n" + add +
         "  and let x = DBINDEX(\"" + d + "BYNAME\", \"NAME\")\n  and let x = DBINDEX(\"" + d + "BYSEQ\", \"SEQ\")\n"
         "end\n";
}

// Opens PEOPLE with both indexes (areas p, indexes x and y), from drive D.
constexpr const char* kOpenPeople =
    "  let p = DBUSE(\"D:\\\\PEOPLE\")\n  and let x = DBUSEINDEX(\"D:\\\\BYNAME\")\n"
    "  and let y = DBUSEINDEX(\"D:\\\\BYSEQ\")\n";

constexpr size_t kHeader = 32 * 3 + 1, kLength = 1 + 8 + 5;

// Keys for the runs: an error shown waits for one, the display at the end
// for another.
constexpr const char* kKeys = "<Enter><Enter><Enter><Enter><Enter><Enter>";

// Record n (from 1) of PEOPLE.DBF as stored, empty when the file has none.
std::string StoredRecord(const TempDir& shared, size_t n) {
  const std::string bytes = ReadFile(shared.File("PEOPLE.DBF"));
  const size_t at = kHeader + (n - 1) * kLength;
  return bytes.size() >= at + kLength ? bytes.substr(at, kLength) : "";
}

// Both indexes of PEOPLE in dir pass `kelmdb check`, each with `keys` keys.
void ExpectIndexesSound(const TempDir& dir, int keys) {
  for (const char* index : {"BYNAME.NDX", "BYSEQ.NDX"}) {
    ProcessResult check = RunProgram({KELMDB_BIN, "check", dir.File(index), dir.File("PEOPLE.DBF")});
    EXPECT_EQ(check.status, 0) << index << ": " << check.out << check.err;
    EXPECT_NE(check.out.find(" " + std::to_string(keys) + " keys"), std::string::npos) << index << ": " << check.out;
  }
}

// The eight bytes of the number key `value` as an index stores them.
std::string NumberKey(double value) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &value, 8);
  return bytes;
}

struct KeptBackCase {
  const char* name;
  const char* lines;     // run by the holder after the opening, each beginning "  and "
  const char* key;       // the record's NAME
  int seq;
  const char* recno;     // the holder's DBRECNO() and DBRECCOUNT() meanwhile
  const char* count;
};

class DbDeferredWrite : public ::testing::TestWithParam<KeptBackCase> {};

// The holder stores into a record (or appends one) and then stands on it,
// waiting; nothing of it is in the files yet. A second program opening the
// files makes the holder give its leases back, and finds the record and
// both its keys there: its seeks by either index reach the record (once
// the holder moves on and lets go of the record's lock).
TEST_P(DbDeferredWrite, AProgramOpeningTheFilesFindsTheRecordKeptBackAndItsKeys) {
  const KeptBackCase c = GetParam();
  TempDir shared, home_h, home_o;
  if (const std::string reason = NoLeaseReason(shared.path()); !reason.empty()) GTEST_SKIP() << reason;
  const std::string drive = "--drive=D:" + shared.path();
  ASSERT_EQ(CompileAndRun(home_h, MakePeople("D"), "", {drive}).status, 0);
  std::string errors;
  const std::string holder = CompileKelm(
      home_h,
      App("number r, p, x, y, rn, rc",
          std::string(kOpenPeople) + c.lines +
              "  and let rn = DBRECNO()\n  and let rc = DBRECCOUNT()\n"
              "  and do COPYFILE(\"app.kelm\", \"READY\")\n  and repeat hold\n  or let r = DBGOTO(1)",
          {"rn", "rc"}) +
          "rule hold\n  test not FILEEXISTS(\"GO\")\nend\n",
      &errors);
  ASSERT_FALSE(holder.empty()) << errors;
  const std::string opener = CompileKelm(
      home_o,
      App("number r, p, x, y, by_name, at_name, by_seq, at_seq",
          std::string(kOpenPeople) + "  and do DBSETINDEX(x)\n  and let by_name = DBSEEK(\"" + c.key +
              "\")\n  and let at_name = DBRECNO()\n  and do DBSETINDEX(y)\n  and let by_seq = DBSEEK(" +
              std::to_string(c.seq) + ")\n  and let at_seq = DBRECNO()",
          {"by_name", "at_name", "by_seq", "at_seq"}),
      &errors);
  ASSERT_FALSE(opener.empty()) << errors;

  const std::string log_h = home_h.File("run.log");
  BackgroundKelm h(home_h, holder, kKeys, {drive, "--log=" + log_h});
  ASSERT_TRUE(WaitForText(home_h.File("READY"), "main")) << "the holder did not get ready";
  ASSERT_NE(ReadFile(log_h).find("lease: taken on " + shared.File("BYSEQ.NDX")), std::string::npos)
      << "the holder took no lease on the index";
  // Only the size is looked at: opening the file would break the lease.
  struct stat data {};
  ASSERT_EQ(stat(shared.File("PEOPLE.DBF").c_str(), &data), 0);
  EXPECT_EQ(size_t(data.st_size), kHeader + 3 * kLength + 1) << "the file grew before the holder left the record";
  const std::string wanted = " " + (c.key + std::string(8 - std::strlen(c.key), ' ')) +
                             std::string(5 - std::to_string(c.seq).size(), ' ') + std::to_string(c.seq);
  const size_t recno = size_t(std::atoi(c.recno));

  BackgroundKelm o(home_o, opener, kKeys, {drive, "--log=" + home_o.File("run.log")});
  ASSERT_TRUE(WaitForText(log_h, "lease: given back on " + shared.File("PEOPLE.DBF")))
      << "the holder kept its lease";
  // The opener is in: the record and its keys must be in the files now,
  // while the holder still stands on the record.
  ASSERT_TRUE(WaitForText(home_o.File("run.log"), "Waiting for record " + std::string(c.recno) + " of PEOPLE.DBF"))
      << "the opener did not reach the record the holder stands on";
  EXPECT_EQ(StoredRecord(shared, recno), wanted);
  EXPECT_NE(ReadFile(shared.File("BYNAME.NDX")).find(wanted.substr(1, 8)), std::string::npos);
  EXPECT_NE(ReadFile(shared.File("BYSEQ.NDX")).find(NumberKey(c.seq)), std::string::npos);
  WriteFile(home_h.File("GO"), "");
  const KelmRun run_h = h.Finish(), run_o = o.Finish();
  ASSERT_EQ(run_h.status, 0) << run_h.err;
  ASSERT_EQ(run_o.status, 0) << run_o.err;
  EXPECT_EQ(Cell(run_h.screen, 0), c.recno);
  EXPECT_EQ(Cell(run_h.screen, 1), c.count);
  EXPECT_EQ(Cell(run_o.screen, 0), "1");
  EXPECT_EQ(Cell(run_o.screen, 1), c.recno);
  EXPECT_EQ(Cell(run_o.screen, 2), "1");
  EXPECT_EQ(Cell(run_o.screen, 3), c.recno);
  ExpectIndexesSound(shared, std::atoi(c.count));
}

INSTANTIATE_TEST_SUITE_P(
    Records, DbDeferredWrite,
    ::testing::Values(KeptBackCase{"Store", "  and let r = DBGOTO(2)\n  and let $NAME = \"ZED\"\n  and let #SEQ = 77\n",
                                   "ZED", 77, "2", "3"},
                      KeptBackCase{"Append", "  and let r = DBAPPEND()\n  and let $NAME = \"NEW\"\n  and let #SEQ = 99\n",
                                   "NEW", 99, "4", "4"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UniqueCase {
  const char* name;
  const char* move;    // onto an existing record, or a new one
  const char* count;   // records after the refused store
};

class DbDeferredWriteUnique : public ::testing::TestWithParam<UniqueCase> {};

// A unique index (made elsewhere: the language's DBINDEX makes none) refuses
// a duplicate key at the store itself, leases or not: DBREPLACE says so and
// the message is shown there, and the record keeps what it had.
TEST_P(DbDeferredWriteUnique, AUniqueIndexRefusesADuplicateAtTheStore) {
  TempDir home;
  if (const std::string reason = NoLeaseReason(home.path()); !reason.empty()) GTEST_SKIP() << reason;
  ASSERT_EQ(CompileAndRun(home, MakePeople("C"), "", {}).status, 0);
  std::string index = ReadFile(home.File("BYNAME.NDX"));
  ASSERT_GT(index.size(), size_t(db::kHdrUnique + 2));
  index[db::kHdrUnique + 1] = 1;   // the unique flag, as such a program writes it
  WriteFile(home.File("BYNAME.NDX"), index);
  const KelmRun run = CompileAndRun(
      home,
      App("number r, p, x, y, stored",
          "  let p = DBUSE(\"PEOPLE\")\n  and let x = DBUSEINDEX(\"BYNAME\")\n  and let y = DBUSEINDEX(\"BYSEQ\")\n" +
              std::string(GetParam().move) + "  and let stored = DBREPLACE(\"NAME\", \"ANN\")\n  and let r = DBGOTO(1)",
          {"stored", "DBRECCOUNT()"}),
      kKeys, {"--log=" + home.File("run.log")});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_NE(ReadFile(home.File("run.log")).find("lease: taken on " + home.File("BYNAME.NDX")), std::string::npos);
  EXPECT_EQ(Cell(run.screen, 0), "0");
  EXPECT_EQ(Cell(run.screen, 1), GetParam().count);
  EXPECT_NE(run.frames.find("Key is not unique"), std::string::npos) << run.frames;
  EXPECT_EQ(StoredRecord(home, 2), " BOB         2");
  ExpectIndexesSound(home, std::atoi(GetParam().count));
}

INSTANTIATE_TEST_SUITE_P(Moves, DbDeferredWriteUnique,
                         ::testing::Values(UniqueCase{"ExistingRecord", "  and let r = DBGOTO(2)\n", "3"},
                                           UniqueCase{"Appended", "  and let r = DBAPPEND()\n", "4"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A store kept back is written when the area moves on; when the disk is
// full by then (no room for the index blocks the key's move may need), the
// move fails with the message of a failed write, the record stays as it
// was in the file with its keys, and the count is right.
TEST(DbDeferredWriteFullDisk, TheMoveThatWritesTheRecordFailsAndChangesNothing) {
  TempDir disk, home;
  if (mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "a small file system cannot be mounted here (" << std::strerror(errno)
                 << "): the full-disk case needs that";
  }
  struct Unmount {
    const TempDir& disk;
    ~Unmount() { umount(disk.path().c_str()); }
  } unmount{disk};
  if (const std::string reason = NoLeaseReason(disk.path()); !reason.empty()) GTEST_SKIP() << reason;
  const std::string drive = "--drive=D:" + disk.path();
  ASSERT_EQ(CompileAndRun(home, MakePeople("D"), "", {drive}).status, 0);
  {
    const int fd = open(disk.File("FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'x');
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    close(fd);
  }
  const KelmRun run = CompileAndRun(
      home,
      App("number r, p, x, y, moved",
          std::string(kOpenPeople) + "  and let r = DBGOTO(1)\n  and let $NAME = \"ZZZ\"\n  and let #SEQ = 50\n"
                                     "  and let moved = DBGOTO(2)\n  and let r = DBGOTO(1)",
          {"moved", "$NAME", "DBRECCOUNT()"}),
      kKeys, {drive, "--log=" + home.File("run.log")});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_NE(ReadFile(home.File("run.log")).find("lease: taken on " + disk.File("BYSEQ.NDX")), std::string::npos);
  EXPECT_NE(run.frames.find("Error writing to file"), std::string::npos) << run.frames;
  EXPECT_EQ(Cell(run.screen, 0), "0");
  EXPECT_EQ(Cell(run.screen, 1), "ANN");
  EXPECT_EQ(Cell(run.screen, 2), "3");
  EXPECT_EQ(StoredRecord(disk, 1), " ANN         1");
  ExpectIndexesSound(disk, 3);
}

// The lease break finds the holder waiting for a record of another file,
// whose lock the opener holds: the holder cannot wait for a point of rest,
// as the opener is held back at its open until the lease goes. So the
// record DBAPPEND kept back goes into the file at once (counted, its lock
// held, its keys to follow) and the lease back; the opener sees the record
// counted, lets the holder go on, and once the holder has left the record
// finds it by its key. Neither waits for ever.
TEST(DbDeferredWriteBreakInAWait, TheHolderGivesItsLeaseBackAndTheAppendIsKept) {
  TempDir shared, home_h, home_o;
  if (const std::string reason = NoLeaseReason(shared.path()); !reason.empty()) GTEST_SKIP() << reason;
  const std::string drive = "--drive=D:" + shared.path();
  ASSERT_EQ(CompileAndRun(home_h, MakePeople("D"), "", {drive}).status, 0);
  ASSERT_EQ(CompileAndRun(home_h,
                          "main go\nnumber r, a, x, widths[1], decs[1]\nstring names[1], types[1]\nrule go\n"
                          "  let names[0] = \"K\"\n  and let types[0] = \"C\"\n  and let widths[0] = 1\n"
                          "  and let r = DBCREATE(\"D:\\\\OTHER\", 1, names, types, widths, decs)\n"
                          "  and let a = DBUSE(\"D:\\\\OTHER\")\n  and let r = DBAPPEND()\n  and let $K = \"A\"\n"
                          "  and let r = DBAPPEND()\n  and let $K = \"B\"\n"
                          "  and let x = DBINDEX(\"D:\\\\BYK\", \"K\")\nend\n",
                          "", {drive})
                .status,
            0);
  std::string errors;
  // The opener stands on OTHER's record 2, opens PEOPLE when told (and
  // stands on its record 1), and lets OTHER go.
  const std::string opener = CompileKelm(
      home_o,
      App("number r, o, p, x, count, found, seq",
          "  let o = DBUSE(\"D:\\\\OTHER\")\n  and let r = DBGOTO(2)\n  and do COPYFILE(\"app.kelm\", \"READY\")\n"
          "  and repeat until_go\n  or let p = DBUSE(\"D:\\\\PEOPLE\")\n  and do DBSELECT(p)\n"
          "  and let count = DBRECCOUNT()\n  and do DBSELECT(o)\n  and let r = DBCLOSE()\n"
          "  and repeat until_done\n  or do DBSELECT(p)\n  and let x = DBUSEINDEX(\"D:\\\\BYNAME\")\n"
          "  and let found = DBSEEK(\"NEW\")\n  and let seq = #SEQ",
          {"count", "found", "seq"}) +
          "rule until_go\n  test not FILEEXISTS(\"GO\")\nend\n"
          "rule until_done\n  test not FILEEXISTS(\"D:\\\\DONE\")\nend\n",
      &errors);
  ASSERT_FALSE(opener.empty()) << errors;
  // The holder appends to PEOPLE under its leases, then seeks record 2 of
  // OTHER (staying in PEOPLE's area) and waits there for the opener; then
  // it leaves the record appended for record 2.
  const std::string holder = CompileKelm(
      home_h,
      App("number r, p, x, y, o, k, rn, f",
          std::string(kOpenPeople) +
              "  and let o = DBUSE(\"D:\\\\OTHER\")\n  and do DBSELECT(o)\n  and let k = DBUSEINDEX(\"D:\\\\BYK\")\n"
              "  and do DBSELECT(p)\n  and let r = DBAPPEND()\n  and let $NAME = \"NEW\"\n  and let #SEQ = 99\n"
              "  and let rn = DBRECNO()\n  and let f = DBSEEKIN(o, \"B\")\n  and let r = DBGOTO(2)\n"
              "  and do COPYFILE(\"app.kelm\", \"D:\\\\DONE\")",
          {"rn", "f"}),
      &errors);
  ASSERT_FALSE(holder.empty()) << errors;

  BackgroundKelm o(home_o, opener, kKeys, {drive, "--log=" + home_o.File("run.log")});
  ASSERT_TRUE(WaitForText(home_o.File("READY"), "main")) << "the opener did not get ready";
  const std::string log_h = home_h.File("run.log");
  BackgroundKelm h(home_h, holder, kKeys, {drive, "--log=" + log_h});
  ASSERT_TRUE(WaitForText(log_h, "Waiting for record 2 of OTHER.DBF")) << "the holder did not wait for the opener";
  ASSERT_NE(ReadFile(log_h).find("lease: taken on " + shared.File("PEOPLE.DBF")), std::string::npos);
  WriteFile(home_o.File("GO"), "");
  const KelmRun run_o = o.Finish(), run_h = h.Finish();
  ASSERT_EQ(run_o.status, 0) << run_o.err;
  ASSERT_EQ(run_h.status, 0) << run_h.err;
  EXPECT_EQ(Cell(run_h.screen, 0), "4");
  EXPECT_EQ(Cell(run_h.screen, 1), "1");
  EXPECT_EQ(Cell(run_o.screen, 0), "4") << "the opener did not find the record appended";
  EXPECT_EQ(Cell(run_o.screen, 1), "1");
  EXPECT_EQ(Cell(run_o.screen, 2), "99");
  EXPECT_EQ(StoredRecord(shared, 4), " NEW        99");
  ExpectIndexesSound(shared, 4);
}

}  // namespace
}  // namespace kelm::test
