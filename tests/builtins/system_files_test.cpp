// The file and directory built-ins on a mapped drive: success results,
// COPYFILE, DIRLIST with its attribute rules and array checks, CURDIR, DRIVE.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "builtin_harness.h"
#include "convert/convert.h"
#include "platform/dos_test_util.h"

namespace kelm::builtins::test {
namespace {

using kelm::test::TempDir;

// Maps two temporary host directories as drives C and D, so that the built-ins work on DOS paths
// while the tests prepare and check the same files through host paths. TearDown drops the mapping
// while the directories still exist, since they are members of the fixture.
class SystemFilesTest : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    kelm::test::ConfigureDrives(drive_c, {{'D', drive_d.path()}});
  }
  void TearDown() override {
    kelm::test::ResetDrives();
    BuiltinTest::TearDown();
  }
  // Takes a host path, with forward slashes and the exact letter case; no DOS name lookup happens
  // here.
  std::string Host(const std::string& relative) const { return drive_c.File(relative); }
  void MakeFile(const std::string& relative, const std::string& contents = "x") const {
    kelm::test::WriteFile(Host(relative), contents);
  }
  void MakeDir(const std::string& relative) const { mkdir(Host(relative).c_str(), 0777); }

  TempDir drive_c, drive_d;
};

// The steps form one story and depend on their order. A.TXT moves into DATA, which keeps RMDIR
// from removing it; CHDIR then makes the bare name A.TXT mean the moved file. Only after that file
// is deleted and CHDIR ".." has left the directory does RMDIR succeed. A step put in between can
// change every later result.
TEST_F(SystemFilesTest, FileAndDirectoryBuiltinsGiveSuccess) {
  MakeFile("a.txt");
  MakeFile("b.txt");
  struct Step {
    const char* builtin;
    std::vector<Arg> args;
    double result;
  };
  const Step steps[] = {
      {"MKDIR", {S("C:\\DATA")}, 1},
      {"MKDIR", {S("c:\\data")}, 0},             // exists
      {"MKDIR", {S("Q:\\DATA")}, 0},             // unmapped drive
      {"FILEEXISTS", {S("C:\\DATA")}, 1},        // directories count
      {"FILEEXISTS", {S("c:\\A.TXT")}, 1},
      {"FILEEXISTS", {S("C:\\NONE.TXT")}, 0},
      {"FILEEXISTS", {S("")}, 0},
      {"CHDIR", {S("")}, 0},
      {"RENAME", {S("A.TXT"), S("B.TXT")}, 0},   // the new name exists
      {"RENAME", {S("A.TXT"), S("DATA\\A.TXT")}, 1},
      {"RENAME", {S("A.TXT"), S("C.TXT")}, 0},   // moved away already
      {"CHDIR", {S("DATA")}, 1},
      {"CHDIR", {S("NOWHERE")}, 0},
      {"RMDIR", {S("C:\\DATA")}, 0},             // not empty, and current
      {"DELETEFILE", {S("A.TXT")}, 1},
      {"DELETEFILE", {S("A.TXT")}, 0},
      {"CHDIR", {S("..")}, 1},
      {"RMDIR", {S("DATA")}, 1},
      {"RMDIR", {S("DATA")}, 0},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(Num(step.builtin, step.args), step.result)
        << step.builtin << " " << (step.args.empty() ? "" : step.args[0].text);
  }
  // Looks at the host as well, since a return value alone would not show that the refused RENAME
  // left its target in place.
  EXPECT_TRUE(kelm::test::FileExists(Host("b.txt")));
  EXPECT_FALSE(kelm::test::FileExists(Host("DATA")));
}

TEST_F(SystemFilesTest, CurrentDirectoryAndDrive) {
  // The mixed case on the host shows that CHDIR finds names in any case and that CURDIR reports
  // them in capitals.
  MakeDir("Data");
  MakeDir("Data/Old");
  EXPECT_EQ(Str("CURDIR"), "C:\\");
  Num("CHDIR", {S("c:\\data\\old")});
  EXPECT_EQ(Str("CURDIR"), "C:\\DATA\\OLD");

  struct Case {
    const char* letter;
    double result;
    const char* curdir;
  };
  // DRIVE gives the character code of the drive current after the call, 67 for C and 68 for D, so
  // a refused letter repeats the last result. Each drive keeps its own directory: going to D and
  // back to C returns to C:\DATA\OLD. The cases build on each other and must stay in this order.
  const Case cases[] = {
      {"", 67, "C:\\DATA\\OLD"},
      {"d:", 68, "D:\\"},
      {"Q", 68, "D:\\"},      // DOS ignores a drive that does not exist
      {"c", 67, "C:\\DATA\\OLD"},
      {"1", 67, "C:\\DATA\\OLD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Num("DRIVE", {S(c.letter)}), c.result) << c.letter;
    EXPECT_EQ(Str("CURDIR"), c.curdir) << c.letter;
  }
}

TEST_F(SystemFilesTest, CopyFileReplacesTheDestination) {
  // 150000 bytes are more than a 16-bit size can count, and the pattern runs through all 256 byte
  // values, zero included, so a copy that stops early or treats the contents as text would differ.
  std::string big(150000, 0);
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  MakeFile("big.bin", big);
  MakeFile("old.bin", "old contents that are longer");
  MakeFile("empty.bin", "");
  EXPECT_EQ(Num("COPYFILE", {S("BIG.BIN"), S("OLD.BIN")}), 1);
  EXPECT_EQ(kelm::test::ReadFile(Host("old.bin")), big);
  // An empty source is a successful copy and must still create its destination, here on another
  // drive.
  EXPECT_EQ(Num("COPYFILE", {S("EMPTY.BIN"), S("D:\\COPY.BIN")}), 1);
  EXPECT_EQ(kelm::test::ReadFile(drive_d.File("COPY.BIN")), "");

  EXPECT_EQ(Num("COPYFILE", {S("NONE.BIN"), S("NEW.BIN")}), 0);
  // A missing source must be noticed before the destination is created, or an empty NEW.BIN would
  // be left behind.
  EXPECT_FALSE(kelm::test::FileExists(Host("NEW.BIN")));
  EXPECT_EQ(Num("COPYFILE", {S("BIG.BIN"), S("NODIR\\X.BIN")}), 0);
  // A destination that takes fewer bytes than were read (a full disk) is no copy.
  ASSERT_EQ(symlink("/dev/full", Host("full.bin").c_str()), 0);
  // Writes to the Linux device /dev/full fail with a "no space" error, so opening the destination
  // succeeds and only the writing can report the failure.
  EXPECT_EQ(Num("COPYFILE", {S("BIG.BIN"), S("FULL.BIN")}), 0);
  // Onto itself: refused, the file keeps its contents.
  EXPECT_EQ(Num("COPYFILE", {S("BIG.BIN"), S("c:\\big.bin")}), 0);
  EXPECT_EQ(kelm::test::ReadFile(Host("big.bin")), big);
}

// Adds a small directory to drive C and a helper that runs DIRLIST into four fresh arrays. The
// arrays and the outcome are members, so a test can inspect them after List has returned the
// count.
class DirListTest : public SystemFilesTest {
 protected:
  void SetUp() override {
    SystemFilesTest::SetUp();
    MakeDir("Data");
    MakeFile("Data/cust.dbf", "12345");
    MakeFile("Data/ORDERS.DBF", "1234567890");
    MakeFile("Data/orders.ndx");
    MakeDir("Data/Archive");
    MakeFile("Data/locked.dbf");
    // Without write permission the file shows the read-only bit, so its attribute is 33 (32 for
    // archive plus 1) where the others have 32.
    chmod(Host("Data/locked.dbf").c_str(), 0444);
  }
  // The four arrays run in parallel: index i in each describes the same entry. New ones are made
  // for each call, so nothing from an earlier listing can pass for a result. Their order in the
  // call is names, sizes, stamps, attrs.
  double List(const char* pattern, double attr, uint16_t size = 10) {
    names = std::make_unique<TestArray>(core::kVarStringArray, size);
    sizes = std::make_unique<TestArray>(core::kVarNumberArray, size);
    stamps = std::make_unique<TestArray>(core::kVarNumberArray, size);
    attrs = std::make_unique<TestArray>(core::kVarNumberArray, size);
    outcome = Call("DIRLIST", {S(pattern), N(attr), R(names->var()), R(sizes->var()),
                               R(stamps->var()), R(attrs->var())});
    return outcome.number;
  }
  // A slot that was not filled is null, which reads here as an empty name.
  std::string Name(uint32_t i) { return names->slot(i) ? names->slot(i) : ""; }

  std::unique_ptr<TestArray> names, sizes, stamps, attrs;
  Outcome outcome;
};

// 64 takes files whatever their bits, so both 32 and 33 appear. The names come sorted and in
// capitals, with the directory of the pattern in front.
TEST_F(DirListTest, AttributeSixtyFourListsTheFiles) {
  ASSERT_EQ(List("C:\\DATA\\*.DBF", 64), 3);
  EXPECT_EQ(Name(0), "C:\\DATA\\CUST.DBF");
  EXPECT_EQ(Name(1), "C:\\DATA\\LOCKED.DBF");
  EXPECT_EQ(Name(2), "C:\\DATA\\ORDERS.DBF");
  EXPECT_EQ(sizes->number(0), 5);
  EXPECT_EQ(sizes->number(2), 10);
  EXPECT_EQ(attrs->number(0), 32);
  EXPECT_EQ(attrs->number(1), 33);
  EXPECT_TRUE(outcome.messages.empty());
}

// Any other value must equal the entry's whole attribute: 33 finds the locked file but not those
// with 32, and 0 finds none. A missing directory or an unmapped drive gives a count of 0.
TEST_F(DirListTest, OtherAttributesMatchExactly) {
  ASSERT_EQ(List("c:\\data\\*.*", 16), 3);   // directories only, with "." and ".."
  EXPECT_EQ(Name(0), "C:\\DATA\\.");
  EXPECT_EQ(Name(1), "C:\\DATA\\..");
  EXPECT_EQ(Name(2), "C:\\DATA\\ARCHIVE");
  EXPECT_EQ(attrs->number(2), 16);
  EXPECT_EQ(List("C:\\DATA\\*.*", 33), 1);   // read-only and archive
  EXPECT_EQ(Name(0), "C:\\DATA\\LOCKED.DBF");
  EXPECT_EQ(List("C:\\DATA\\*.*", 0), 0);    // every file carries the archive bit
  EXPECT_EQ(List("C:\\NOWHERE\\*.*", 64), 0);
  EXPECT_EQ(List("Q:\\*.*", 64), 0);
}

// A name gets back just what stood before the file part of the pattern: nothing for "*.ndx", and
// "C:" without a directory for "c:o*.*".
TEST_F(DirListTest, RelativePatternsKeepTheirOwnPrefix) {
  Num("CHDIR", {S("DATA")});
  ASSERT_EQ(List("*.ndx", 64), 1);
  EXPECT_EQ(Name(0), "ORDERS.NDX");
  ASSERT_EQ(List("c:o*.*", 64), 2);
  EXPECT_EQ(Name(0), "C:ORDERS.DBF");
}

TEST_F(DirListTest, StampIsDayNumberPlusTime) {
  // The whole part is the day number, 2460254, and the fraction the time: 18:30:20 is 66620 of
  // 86400 seconds, about 0.7711. The even second matters because DOS file times count in steps of
  // two.
  kelm::test::SetLocalFileTime(Host("Data/cust.dbf"), 2023, 11, 5, 18, 30, 20);
  ASSERT_EQ(List("C:\\DATA\\CUST.DBF", 64), 1);
  EXPECT_DOUBLE_EQ(stamps->number(0), convert::DmyToJulian(5, 11, 2023) + convert::HmsToTime(18, 30, 20));
}

TEST_F(DirListTest, ArraysTooSmallRaise500AndGiveTheCount) {
  for (int i = 0; i < 4; ++i) MakeFile("Data/extra" + std::to_string(i) + ".dbf");
  // Sorted, the seven are CUST, EXTRA0 to EXTRA3, LOCKED and ORDERS, so five elements end with
  // EXTRA3.
  ASSERT_EQ(List("C:\\DATA\\*.DBF", 64, 5), 5);   // 7 match
  ASSERT_EQ(outcome.messages.size(), 1u);
  EXPECT_NE(outcome.messages[0].find(ErrorText(500)), std::string::npos) << outcome.messages[0];
  EXPECT_EQ(Name(4), "C:\\DATA\\EXTRA3.DBF");

  // The arrays are checked in the order attrs, sizes, names, stamps: those
  // before the short one keep the entry that did not fit.
  names = std::make_unique<TestArray>(core::kVarStringArray, 3);
  sizes = std::make_unique<TestArray>(core::kVarNumberArray, 4);
  stamps = std::make_unique<TestArray>(core::kVarNumberArray, 4);
  attrs = std::make_unique<TestArray>(core::kVarNumberArray, 4);
  outcome = Call("DIRLIST", {S("C:\\DATA\\*.DBF"), N(64), R(names->var()), R(sizes->var()),
                             R(stamps->var()), R(attrs->var())});
  // Only complete entries count. EXTRA2, at index 3, gets its attribute and size stored, then
  // fails on the names array of 3 elements, so its stamp is never written and stays 0.
  EXPECT_EQ(outcome.number, 3);
  EXPECT_EQ(attrs->number(3), 32);
  EXPECT_GT(sizes->number(3), 0);
  EXPECT_EQ(stamps->number(3), 0);
}

}  // namespace
}  // namespace kelm::builtins::test
