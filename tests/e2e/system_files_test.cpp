// Headless runs of applications that manage files through DOS names on
// mapped drives, and cannot reach past the drives.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/system_e2e.h"

namespace kelm::test {
namespace {

class SystemFilesE2e : public ::testing::Test {
 protected:
  void SetUp() override { mkdir(data.File("Sub").c_str(), 0777); }
  // Runs with drive D mapped; the last key ends the display.
  KelmRun Run(const std::string& source, const std::string& keys = "") {
    return CompileAndRun(dir, source, keys + "<Enter>", {"--drive=D:" + data.path()});
  }
  TempDir dir;    // drive C: the application, the key script, the dumps
  TempDir data;   // drive D
};

TEST_F(SystemFilesE2e, DirectoryListingIntoArraysOnScreen) {
  WriteFile(data.File("cust.dbf"), "12345");
  WriteFile(data.File("ORDERS.DBF"), "1234567");
  WriteFile(data.File("items.ndx"), "1");
  KelmRun run = Run(App("number n, sizes[5], stamps[5], attrs[5]\nstring names[5]",
                        "  let n = DIRLIST(\"d:\\\\*.dbf\", 64, names, sizes, stamps, attrs)",
                        {"n", "names[0]", "sizes[0]", "attrs[0]", "names[1]", "sizes[1]",
                         "names[2]", "stamps[0] > 2444240"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Cell(run.screen, 0), "2");
  EXPECT_EQ(Cell(run.screen, 1), "D:\\CUST.DBF");
  EXPECT_EQ(Cell(run.screen, 2), "5");
  EXPECT_EQ(Cell(run.screen, 3), "32");
  EXPECT_EQ(Cell(run.screen, 4), "D:\\ORDERS.DBF");
  EXPECT_EQ(Cell(run.screen, 5), "7");
  EXPECT_EQ(Cell(run.screen, 6), "");
  EXPECT_EQ(Cell(run.screen, 7), "1");   // a stamp after 1 January 1980
}

TEST_F(SystemFilesE2e, DirectoryListingIntoShortArraysRaises500) {
  for (const char* name : {"A.DBF", "B.DBF", "C.DBF"}) WriteFile(data.File(name), "x");
  KelmRun run = Run(App("number n, sizes[2], stamps[2], attrs[2], dirs\nstring names[2]",
                        "  let n = DIRLIST(\"D:\\\\*.*\", 64, names, sizes, stamps, attrs)\n"
                        "  and let dirs = DIRLIST(\"D:\\\\*.*\", 16, names, sizes, stamps, attrs)",
                        {"n", "names[1]", "dirs", "names[0]"}),
                    "<Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.frames.find("Array bounds overflow"), std::string::npos) << run.frames;
  EXPECT_EQ(Cell(run.screen, 0), "2");
  EXPECT_EQ(Cell(run.screen, 1), "D:\\B.DBF");
  EXPECT_EQ(Cell(run.screen, 2), "1");   // only SUB: a root lists no "." or ".."
  EXPECT_EQ(Cell(run.screen, 3), "D:\\SUB");
}

TEST_F(SystemFilesE2e, CopyRenameDeleteAndDirectories) {
  WriteFile(data.File("Report.txt"), "quarterly figures");
  WriteFile(data.File("old.txt"), "old");
  KelmRun run = Run(App("number a, b, c, d, e, f, g, h",
                        "  let a = MKDIR(\"D:\\\\ARCHIVE\")\n"
                        "  and let b = COPYFILE(\"D:\\\\REPORT.TXT\", \"D:\\\\ARCHIVE\\\\REPORT.BAK\")\n"
                        "  and let c = COPYFILE(\"D:\\\\REPORT.TXT\", \"D:\\\\OLD.TXT\")\n"
                        "  and let d = RENAME(\"D:\\\\REPORT.TXT\", \"D:\\\\OLD.TXT\")\n"
                        "  and let e = RENAME(\"d:\\\\report.txt\", \"D:\\\\SUB\\\\MOVED.TXT\")\n"
                        "  and let f = DELETEFILE(\"D:\\\\OLD.TXT\")\n"
                        "  and let g = RMDIR(\"D:\\\\ARCHIVE\")\n"
                        "  and let h = FILEEXISTS(\"D:\\\\SUB\") + FILEEXISTS(\"D:\\\\OLD.TXT\")",
                        {"a", "b", "c", "d", "e", "f", "g", "h"}));
  EXPECT_EQ(run.status, 0) << run.err;
  const char* expected[] = {"1", "1", "1", "0", "1", "1", "0", "1"};
  for (int row = 0; row < 8; ++row) EXPECT_EQ(Cell(run.screen, row), expected[row]) << row;
  EXPECT_EQ(ReadFile(data.File("ARCHIVE/REPORT.BAK")), "quarterly figures");
  EXPECT_EQ(ReadFile(data.File("Sub/MOVED.TXT")), "quarterly figures");
  EXPECT_FALSE(FileExists(data.File("old.txt")));
  EXPECT_FALSE(FileExists(data.File("Report.txt")));
}

TEST_F(SystemFilesE2e, CurrentDirectoryAfterChdir) {
  KelmRun run = Run(App("number a, b, c\nstring s, t, u",
                        "  let s = CURDIR()\n"
                        "  and let a = CHDIR(\"D:\\\\SUB\")\n"
                        "  and let t = CURDIR()\n"
                        "  and let b = DRIVE(\"d\")\n"
                        "  and let u = CURDIR()\n"
                        "  and let c = FILEEXISTS(\"APP.KELM\") + 2 * FILEEXISTS(\"C:APP.KELM\")",
                        {"s", "a", "t", "b", "u", "c"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Cell(run.screen, 0), "C:\\");
  EXPECT_EQ(Cell(run.screen, 1), "1");
  EXPECT_EQ(Cell(run.screen, 2), "C:\\");        // CHDIR leaves the current drive alone
  EXPECT_EQ(Cell(run.screen, 3), "68");
  EXPECT_EQ(Cell(run.screen, 4), "D:\\SUB");
  EXPECT_EQ(Cell(run.screen, 5), "2");           // relative names now start on D:\SUB
}

TEST_F(SystemFilesE2e, NothingOutsideTheMappedDrivesIsReached) {
  // Drive C is a folder inside `outside`; D is `data`; E is not mapped.
  TempDir outside;
  mkdir(outside.File("c").c_str(), 0777);
  WriteFile(outside.File("secret.txt"), "keep out");
  WriteFile(outside.File("victim.txt"), "still here");
  std::string escape_lines =
      "  let a = FILEEXISTS(\"C:\\\\..\\\\SECRET.TXT\") + FILEEXISTS(\"..\\\\..\\\\secret.txt\")\n"
      "  and let b = COPYFILE(\"C:\\\\..\\\\SECRET.TXT\", \"C:\\\\GOT.TXT\")\n"
      "  and let c = DELETEFILE(\"C:..\\\\VICTIM.TXT\") + DELETEFILE(\"\\\\..\\\\..\\\\VICTIM.TXT\")\n"
      "  and let d = FILEEXISTS(\"" + outside.path() + "/secret.txt\")\n"
      "  and let e = FILEEXISTS(\"E:\\\\SECRET.TXT\") + MKDIR(\"E:\\\\X\") + CHDIR(\"E:\\\\\")\n"
      "  and let f = COPYFILE(\"D:\\\\..\\\\..\\\\..\\\\..\\\\etc\\\\passwd\", \"C:\\\\PASSWD\")\n"
      "  and let g = MKDIR(\"C:\\\\..\\\\..\\\\ESCAPED\")\n"
      "  and let h = DIRLIST(\"C:\\\\..\\\\*.TXT\", 64, names, sizes, stamps, attrs)";
  std::string source = App("number a, b, c, d, e, f, g, h, sizes[9], stamps[9], attrs[9]\nstring names[9]",
                           escape_lines, {"a", "b", "c", "d", "e", "f", "g", "h"});
  std::string errors;
  std::string image = CompileKelm(dir, source, &errors);
  ASSERT_FALSE(image.empty()) << errors;
  KelmRun run = RunKelm(dir, image, "<Enter>",
                        {"--drive=C:" + outside.File("c"), "--drive=D:" + data.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  for (int row = 0; row < 8; ++row) {
    // MKDIR of C:\..\..\ESCAPED makes C:\ESCAPED: the root does not move.
    EXPECT_EQ(Cell(run.screen, row), row == 6 ? "1" : "0") << row;
  }
  EXPECT_EQ(ReadFile(outside.File("victim.txt")), "still here");
  EXPECT_TRUE(FileExists(outside.File("c/ESCAPED")));
  EXPECT_FALSE(FileExists(outside.File("ESCAPED")));
  EXPECT_FALSE(FileExists(outside.File("c/GOT.TXT")));
  EXPECT_FALSE(FileExists(outside.File("c/PASSWD")));
}

TEST(SystemDrivesE2e, AnUnmappableDriveArgumentIsAUsageError) {
  TempDir dir;
  std::string image = CompileKelm(dir, "main go\nrule go\n  noop\nend\n");
  ASSERT_FALSE(image.empty());
  KelmRun run = RunKelm(dir, image, "", {"--drive=E:" + dir.File("no-such-folder")});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("E:"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kelm::test
