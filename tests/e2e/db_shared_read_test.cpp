// A kelm reader walking a data file that other programs hold open, so that
// it reads through a mapping without a lease: beside a writer that updates
// records in place it sees only whole records and, at the end, the last
// update of each; a file cut or packed under its walk by a program that
// ignores the locks ends the walk where the records end, without a crash,
// also when the cut comes while the reader holds a lease and is stopped.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "convert/little_endian.h"
#include "e2e/system_e2e.h"
#include "platform/platform.h"

namespace kelm::test {
namespace {

// D:\<name>.DBF with A and B C width, `records` records, both fields of
// record i the expression `value` (of i).
std::string MakeFile(const std::string& name, int width, int records, const std::string& value) {
  const std::string w = std::to_string(width);
  return "main go\nnumber r, a, i, widths[2], decs[2]\nstring names[2], types[2]\n"
         "rule go\n"
         "  let names[0] = \"A\"\n  and let types[0] = \"C\"\n  and let widths[0] = " + w + "\n"
         "  and let names[1] = \"B\"\n  and let types[1] = \"C\"\n  and let widths[1] = " + w + "\n"
         "  and let r = DBCREATE(\"D:\\\\" + name + "\", 2, names, types, widths, decs)\n"
         "  and let a = DBUSE(\"D:\\\\" + name + "\")\n  and repeat add\nend\n"
         "rule add\n  test i < " + std::to_string(records) + "\n  and let i = i + 1\n  and let r = DBAPPEND()\n"
         "  and let $A = " + value + "\n  and let $B = " + value + "\nend\n";
}

// Walks D:\<name>.DBF from top to end again and again until D:\DONE
// exists, then once more. A record is whole when its two fields agree and
// hold a number above 0 (bytes cut away would read as zeros or blanks).
// Shows the records seen in the last walk, the records that were not
// whole in any walk, the walks, and the records of the last walk whose A
// was not `last_value`.
std::string Reader(const std::string& name, const std::string& last_value) {
  return "main go\nnumber r, a, seen, bad, passes, stale\n"
         "rule go\n  let a = DBUSE(\"D:\\\\" + name + "\")\n  and repeat pass\n"
         "  or let seen = 0\n  and call last_walk\n  and display show\nend\n"
         "rule pass\n  test not FILEEXISTS(\"D:\\\\DONE\")\n  and let passes = passes + 1\n  and call walk\nend\n"
         "rule walk\n  test DBTOP()\n  and repeat step\n  or test true\nend\n"
         "rule step\n  let seen = seen + 1\n  and call whole\n  and test DBNEXT()\nend\n"
         "rule whole\n  test $A = $B\n  and test VAL($A) > 0\n  or let bad = bad + 1\nend\n"
         "rule last_walk\n  test DBTOP()\n  and repeat last_step\n  or test true\nend\n"
         "rule last_step\n  let seen = seen + 1\n  and call whole\n  and call up_to_date\n  and test DBNEXT()\nend\n"
         "rule up_to_date\n  test $A = " + last_value + "\n  or let stale = stale + 1\nend\n"
         "screen show\n  picture\n    |          |\n    |          |\n    |          |\n    |          |\n  end\n"
         "  output seen at 0, 0 width 10\n  output bad at 0, 1 width 10\n  output passes at 0, 2 width 10\n"
         "  output stale at 0, 3 width 10\nend\n";
}

struct ReaderFigures {
  std::string last_walk, not_whole, passes, stale;
};

ReaderFigures FiguresOf(const KelmRun& run) {
  return {Cell(run.screen, 0), Cell(run.screen, 1), Cell(run.screen, 2), Cell(run.screen, 3)};
}

// Waits until the process has the file mapped (its first read is done).
bool Mapped(int pid, const std::string& path) { return WaitForText("/proc/" + std::to_string(pid) + "/maps", path); }

// The writer stores A and then B of each record, a write each, standing on
// the record all the while: a reader that read between the two writes would
// see the fields differ.
TEST(DbSharedRead, AReaderBesideAWriterUpdatingInPlaceSeesOnlyWholeRecords) {
  TempDir shared, home_w, home_r;
  const std::string drive = "--drive=D:" + shared.path();
  constexpr int kRecords = 50, kPasses = 400;
  ASSERT_EQ(CompileAndRun(home_w, MakeFile("WHOLE", 30, kRecords, "REPLICATE(\"9\", 30)"), "", {drive}).status, 0);
  std::string errors;
  const std::string writer = CompileKelm(
      home_w,
      "main go\nnumber r, a, i, p\nstring v\n"
      "rule go\n  let a = DBUSE(\"D:\\\\WHOLE\")\n  and repeat pass\n  or do COPYFILE(\"app.kvi\", \"D:\\\\DONE\")\nend\n"
      "rule pass\n  test p < " + std::to_string(kPasses) + "\n  and let p = p + 1\n"
      "  and let v = REPLICATE(STR(1 + MOD(p, 9), 1, 0), 30)\n  and let i = 0\n  and call stores\nend\n"
      "rule stores\n  repeat store\n  or test true\nend\n"
      "rule store\n  test i < " + std::to_string(kRecords) + "\n  and let i = i + 1\n  and let r = DBGOTO(i)\n"
      "  and let $A = v\n  and let $B = v\nend\n",
      &errors);
  ASSERT_FALSE(writer.empty()) << errors;
  const std::string last = "REPLICATE(\"" + std::to_string(1 + kPasses % 9) + "\", 30)";
  const std::string reader = CompileKelm(home_r, Reader("WHOLE", last), &errors);
  ASSERT_FALSE(reader.empty()) << errors;

  // Held open here too, so that neither program can have a lease.
  const std::string path = shared.File("WHOLE.DBF");
  const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  BackgroundKelm r(home_r, reader, "<Enter>", {drive});
  const bool mapped = Mapped(r.pid(), path);
  BackgroundKelm w(home_w, writer, "", {drive});
  const KelmRun run_w = w.Finish(), run_r = r.Finish();
  close(held);
  ASSERT_TRUE(mapped) << "the reader did not read through a mapping";
  ASSERT_EQ(run_w.status, 0) << run_w.err;
  ASSERT_EQ(run_r.status, 0) << run_r.err;
  const ReaderFigures figures = FiguresOf(run_r);
  EXPECT_EQ(figures.not_whole, "0") << "a record was read half old, half new";
  EXPECT_EQ(figures.last_walk, std::to_string(kRecords));
  EXPECT_EQ(figures.stale, "0") << "the last walk did not see the writer's last update";
  EXPECT_NE(figures.passes, "0");
}

// 1000 records of 17 bytes after a header of 97, then the end byte.
constexpr int kCutRecords = 1000;
constexpr off_t kHeader = 97, kRecordLength = 17;

struct CutCase {
  const char* name;
  bool packed;   // else cut shorter, step by step
  int records_left;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

// Makes D:\CUT.DBF in shared and compiles its reader in home: the image,
// empty (and the test failed) where either could not be made.
std::string CutFileAndReader(const TempDir& shared, const TempDir& home) {
  const std::string drive = "--drive=D:" + shared.path();
  const KelmRun made = CompileAndRun(home, MakeFile("CUT", 8, kCutRecords, "STR(i, 8, 0)"), "", {drive});
  if (made.status != 0) {
    ADD_FAILURE() << "CUT.DBF not made: " << made.err;
    return "";
  }
  std::string errors;
  const std::string image = CompileKelm(home, Reader("CUT", "$A"), &errors);
  if (image.empty()) ADD_FAILURE() << errors;
  return image;
}

class DbSharedReadCut : public ::testing::TestWithParam<CutCase> {};

// Cut: shortened in steps (within a page and at page ends) down to three
// records and a part of one. Packed: every other record kept in a new file
// put in the file's place, and the old one emptied, as a pack does, here
// without the locks.
TEST_P(DbSharedReadCut, AWalkOfAFileCutUnderItEndsWhereTheRecordsEnd) {
  const CutCase c = GetParam();
  TempDir shared, home;
  const std::string drive = "--drive=D:" + shared.path();
  const std::string reader = CutFileAndReader(shared, home);
  ASSERT_FALSE(reader.empty());
  const std::string path = shared.File("CUT.DBF");
  const std::string original = ReadFile(path);
  ASSERT_EQ(off_t(original.size()), kHeader + kCutRecords * kRecordLength + 1);

  const int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  BackgroundKelm r(home, reader, "<Enter>", {drive});
  const bool mapped = Mapped(r.pid(), path);
  if (c.packed) {
    std::string packed = original.substr(0, size_t(kHeader));
    convert::WriteLe32(reinterpret_cast<uint8_t*>(packed.data()) + 4, uint32_t(c.records_left));
    for (int i = 0; i < kCutRecords; i += 2) packed += original.substr(size_t(kHeader + i * kRecordLength), kRecordLength);
    packed += '\x1A';
    WriteFile(shared.File("CUT.NEW"), packed);
    EXPECT_EQ(std::rename(shared.File("CUT.NEW").c_str(), path.c_str()), 0);
    EXPECT_EQ(ftruncate(other, 0), 0);
  } else {
    const off_t sizes[] = {14000, 12288, 8192 + 100, 4096, kHeader + c.records_left * kRecordLength + 5};
    for (const off_t size : sizes) {
      EXPECT_EQ(ftruncate(other, size), 0);
      platform::WaitRealTime(100);   // spreads the cuts over the walks (the outcome may not depend on it)
    }
  }
  WriteFile(shared.File("DONE"), "");
  const KelmRun run = r.Finish();
  close(other);
  ASSERT_TRUE(mapped) << "the reader did not read through a mapping";
  ASSERT_EQ(run.status, 0) << run.err;
  const ReaderFigures figures = FiguresOf(run);
  EXPECT_EQ(figures.not_whole, "0") << "a record was read with bytes cut away";
  EXPECT_EQ(figures.last_walk, std::to_string(c.records_left));
}

// A reader alone on the file walks it through the mapping of its lease and
// is stopped past the lease-break time; a program that ignores the locks is
// then let in by the kernel and cuts the file. Run again, the reader learns
// of the break and ends its walks where the records now end.
TEST(DbSharedRead, ALeaseHolderStoppedWhileTheFileIsCutEndsItsWalksWhereTheRecordsEnd) {
  const LeaseBreakTime break_time(1);
  if (!break_time.set()) GTEST_SKIP() << "/proc/sys/fs/lease-break-time cannot be set here (not root?)";
  TempDir shared, home;
  if (const std::string reason = NoLeaseReason(shared.path()); !reason.empty()) GTEST_SKIP() << reason;
  const std::string drive = "--drive=D:" + shared.path();
  const std::string reader = CutFileAndReader(shared, home);
  ASSERT_FALSE(reader.empty());
  const std::string path = shared.File("CUT.DBF");

  BackgroundKelm r(home, reader, "<Enter>", {drive, "--log=" + home.File("run.log")});
  const bool leased = WaitForText(home.File("run.log"), "lease: taken on " + path);
  const bool mapped = Mapped(r.pid(), path);
  kill(r.pid(), SIGSTOP);
  for (int tries = 0; tries < 6000 && ProcessState(r.pid()) != 'T'; ++tries) platform::WaitRealTime(10);
  const bool stopped = ProcessState(r.pid()) == 'T';
  const int other = open(path.c_str(), O_RDWR | O_CLOEXEC);   // let in once the break time is past
  EXPECT_GE(other, 0);
  EXPECT_EQ(ftruncate(other, kHeader + 3 * kRecordLength + 5), 0);
  WriteFile(shared.File("DONE"), "");
  kill(r.pid(), SIGCONT);
  const KelmRun run = r.Finish();
  close(other);
  ASSERT_TRUE(leased && mapped && stopped) << "leased " << leased << ", mapped " << mapped << ", stopped " << stopped;
  ASSERT_EQ(run.status, 0) << run.err << run.screen << ReadFile(home.File("run.log"));
  const ReaderFigures figures = FiguresOf(run);
  EXPECT_EQ(figures.not_whole, "0") << "a record was read with bytes cut away";
  EXPECT_EQ(figures.last_walk, "3");
}

INSTANTIATE_TEST_SUITE_P(Changes, DbSharedReadCut,
                         ::testing::Values(CutCase{"Cut", false, 3}, CutCase{"Packed", true, kCutRecords / 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelm::test
