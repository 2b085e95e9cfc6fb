// kelmdb check: exit 0 for a sound index, 1 with every fault listed, 2 for
// arguments it cannot use.
#include <unistd.h>

#include <string>

#include "db/ndx_fixture.h"

namespace kelm::test {
namespace {

// Runs the kelmdb program as a child process on a table and index built by the engine, and judges
// it by exit status and printed text. SetUp writes PEOPLE.DBF and TEST.NDX and closes them; a test
// then either checks them as they are or patches bytes of the index on disk and checks again. The
// patches rely on the index layout: the first leaf's entries start at byte 516 and take 16 bytes
// each, with the record number 4 bytes in and the 8-byte key after it.
class KelmdbCheckTest : public NdxTest {
 protected:
  void SetUp() override {
    NdxTest::SetUp();
    // 37 and 100 share no factor, so a hundred successive values of i give a hundred different
    // keys in scattered order: 1 gives 37, 2 gives 74, 3 gives 11.
    MakePeople(100, [](int32_t i) { return Numbered("P", (i * 37) % 100); });
    int16_t n = db::NdxCreate("TEST", "NAME", false, false);
    ASSERT_GE(n, 0);
    // The checker opens the files from another process, so the index and then the table are closed
    // before it runs.
    ASSERT_EQ(db::NdxClose(n), 0);
    EXPECT_EQ(db::DbfCloseAll(), 0);
  }
  ProcessResult Check(const std::string& index, const std::string& data) {
    return RunProgram({KELMDB_BIN, "check", index, data});
  }
};

TEST_F(KelmdbCheckTest, SoundIndexExitsZero) {
  ProcessResult run = Check(Host("TEST.NDX"), Host("PEOPLE.DBF"));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(": 0 faults; 5 blocks, 100 keys, depth 2"), std::string::npos) << run.out;
  // Relative names from the folder of the files.
  run = RunProgram({KELMDB_BIN, "check", "test.ndx", "people.dbf"}, drive_c.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

TEST_F(KelmdbCheckTest, TheOperatorsLinksAreFollowedWhereverTheyLead) {
  // The paths are the operator's, not an application's: no drive to stay in.
  TempDir links;
  // The links sit in a temporary folder of their own, so their targets lie outside the folder
  // named on the command line.
  ASSERT_EQ(symlink(Host("TEST.NDX").c_str(), links.File("people-index.ndx").c_str()), 0);
  ASSERT_EQ(symlink(Host("PEOPLE.DBF").c_str(), links.File("people-data.dbf").c_str()), 0);
  ProcessResult run = Check(links.File("people-index.ndx"), links.File("people-data.dbf"));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(": 0 faults; 5 blocks, 100 keys, depth 2"), std::string::npos) << run.out;
}

TEST_F(KelmdbCheckTest, FaultsAreListedAndExitOne) {
  std::string file = Bytes("TEST.NDX");
  // Two keys of the first leaf swapped: out of order, and not their records' keys.
  std::string first = file.substr(516, 16), second = file.substr(532, 16);
  // Whole 16-byte entries are exchanged, so each key moves together with its record number and the
  // file keeps its length.
  file.replace(516, 16, second);
  file.replace(532, 16, first);
  WriteFile(Host("TEST.NDX"), file);
  ProcessResult run = Check(Host("TEST.NDX"), Host("PEOPLE.DBF"));
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("out of order"), std::string::npos) << run.out;

  // Reads back the file with the entries still exchanged; the next faults are added to that one.
  file = Bytes("TEST.NDX");
  // Only the record number changes, not the key beside it. That yields three reports: record 5 is
  // entered twice, the record named before has no entry, and the key does not match record 5. The
  // explicit length 4 is needed because the literal contains zero bytes.
  file.replace(516 + 4, 4, std::string("\x05\0\0\0", 4));   // a record twice, another none
  WriteFile(Host("TEST.NDX"), file);
  run = Check(Host("TEST.NDX"), Host("PEOPLE.DBF"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("record 5: 2 entries"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("no entry"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("differs from the record's key"), std::string::npos) << run.out;

  // The first four header bytes hold the root's block number, low byte first; 63h is 99.
  file.replace(0, 4, std::string("\x63\0\0\0", 4));   // root beyond the file
  WriteFile(Host("TEST.NDX"), file);
  run = Check(Host("TEST.NDX"), Host("PEOPLE.DBF"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("root 99 is not a tree block"), std::string::npos) << run.out;
}

TEST_F(KelmdbCheckTest, TextsFromTheIndexReachTheTerminalEscaped) {
  std::string file = Bytes("TEST.NDX");
  // The expression starts at byte 24 of the header. Nine bytes replace nine, so nothing behind
  // them moves.
  file.replace(24, 9, std::string("NAME\x1B[2J\x9B", 9));   // the key expression: clear the screen, C1 CSI
  WriteFile(Host("TEST.NDX"), file);
  const ProcessResult run = Check(Host("TEST.NDX"), Host("PEOPLE.DBF"));
  EXPECT_EQ(run.status, 1) << run.out;
  // Both streams are searched, since an index text may appear in a fault list or in an error
  // message.
  for (const std::string& shown : {run.out, run.err}) {
    EXPECT_EQ(shown.find('\x1B'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x9B'), std::string::npos) << shown;
  }
  EXPECT_NE(run.err.find("NAME\\x1B[2J\\x9B"), std::string::npos) << run.err;
}

TEST_F(KelmdbCheckTest, IndexBuiltWithoutCaseIsSound) {
  CreateAndOpen("MIXED", {Spec("NAME", 'C', 8)});
  for (const char* name : {"beta", "ALPHA", "Gamma", "alpha", "BETA"}) Append({name});
  // The comparison mode is a setting of this process and is put back after the index is built. The
  // checker is not told of it, so it has to accept the case-blind order from the files alone.
  db::SetKeyCompareExact(false);
  ASSERT_GE(db::NdxCreate("CI", "NAME", false, false), 0);
  db::SetKeyCompareExact(true);
  EXPECT_EQ(db::DbfCloseAll(), 0);
  ProcessResult run = Check(Host("CI.NDX"), Host("MIXED.DBF"));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The same file with two keys swapped is out of order under either comparison.
  std::string file = Bytes("CI.NDX");
  // Exchanges the first and fifth entries, which puts "Gamma" first. "BETA" then comes after it,
  // which is wrong with or without regard to case.
  std::string first = file.substr(516, 16), last = file.substr(516 + 4 * 16, 16);
  file.replace(516, 16, last);
  file.replace(516 + 4 * 16, 16, first);
  WriteFile(Host("CI.NDX"), file);
  run = Check(Host("CI.NDX"), Host("MIXED.DBF"));
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("out of order"), std::string::npos) << run.out;
}

TEST_F(KelmdbCheckTest, UnusableArgumentsExitTwo) {
  EXPECT_EQ(RunProgram({KELMDB_BIN}).status, 2);
  EXPECT_EQ(RunProgram({KELMDB_BIN, "check", Host("TEST.NDX")}).status, 2);
  EXPECT_EQ(RunProgram({KELMDB_BIN, "verify", Host("TEST.NDX"), Host("PEOPLE.DBF")}).status, 2);
  // A file that is missing, or a table given where the index belongs, counts as an unusable
  // argument and not as a fault found.
  EXPECT_EQ(Check(Host("MISSING.NDX"), Host("PEOPLE.DBF")).status, 2);
  EXPECT_EQ(Check(Host("TEST.NDX"), Host("MISSING.DBF")).status, 2);
  EXPECT_EQ(Check(Host("PEOPLE.DBF"), Host("TEST.NDX")).status, 2);
}

}  // namespace
}  // namespace kelm::test
