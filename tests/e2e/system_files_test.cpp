// Headless runs of applications that manage files through DOS names on
// mapped drives, and cannot reach past the drives.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/system_e2e.h"

namespace kelm::test {
namespace {

// Each test gets two fresh folders. Only D is mapped by an option, as drive C is the folder of the
// application without one.
class SystemFilesE2e : public ::testing::Test {
 protected:
  // The host name is in mixed case, so reaching it as D:\SUB in the tests depends on matching
  // names without regard to case.
  void SetUp() override { mkdir(data.File("Sub").c_str(), 0777); }
  // Runs with drive D mapped; the last key ends the display.
  KelmRun Run(const std::string& source, const std::string& keys = "") {
    return CompileAndRun(dir, source, keys + "<Enter>", {"--drive=D:" + data.path()});
  }
  TempDir dir;    // drive C: the application, the key script, the dumps
  TempDir data;   // drive D
};

// The pattern is in lower case, yet it matches both spellings of the extension, and the names come
// back in upper case with the drive in front. Only the two .dbf files match, so n is 2 and
// names[2] keeps its empty start value. The sizes are the byte counts written above: 5 for "12345"
// and 7 for "1234567".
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

// Three files meet arrays of two elements: the first two entries are stored, the error is shown,
// and n is 2 once a key answers it. The first Enter is for that message, the one added by Run for
// the display. The second listing finds a single directory and overwrites names[0] only, so
// names[1] still holds D:\B.DBF from the first.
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

// Each drive has its own current directory: CHDIR sets the one of D, and it shows in CURDIR only
// after DRIVE has made D current. DRIVE answers 68, the character code of D. The factor 2 tells
// the two lookups apart: 2 means that only the name with C: was found, while 1 would mean only the
// bare name and 3 both.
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
  // Each line tries another way out: a parent of the root, a name relative to the drive, a root
  // without a drive, a host path, an unmapped drive and a listing. Calls added together must all
  // give 0 for the row to show 0. The listing finds nothing because C:\..\*.TXT means C:\*.TXT,
  // and drive C has no such file.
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
  // The application is compiled in dir, but drive C is mapped to the folder c, so secret.txt and
  // victim.txt lie exactly one level above its root. Run of the fixture would leave C on dir,
  // which is why compiling and running are separate steps here.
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

// A data file of one character field NAME (width 8) and no records.
std::string EmptyDataFile() {
  // The layout is that of a dBASE file: a 32-byte header, one 32-byte field descriptor and the end
  // mark 0x0D make the header length of 65. A record takes 9 bytes, one for the deletion flag and
  // 8 for NAME. The zero bytes left over give a record count of 0 and pad the field name. 0x1A
  // ends the file.
  std::string bytes(32, '\0');
  bytes[0] = 3;
  bytes[8] = 65;    // header length
  bytes[10] = 9;    // record length
  std::string field(32, '\0');
  field.replace(0, 4, "NAME");
  field[11] = 'C';
  field[16] = 8;
  return bytes + field + "\x0D\x1A";
}

TEST(SystemDrivesE2e, LinksThatLeaveTheDriveAreMissingNames) {
  // Drive C is base/c, with links that lead out of it to base/outside.
  TempDir base, dir;
  // mkdir makes one level at a time, so each parent must come before its children.
  for (const char* folder : {"c", "c/sub", "outside", "outside/empty"}) mkdir(base.File(folder).c_str(), 0777);
  WriteFile(base.File("outside/secret.txt"), "keep out");
  WriteFile(base.File("outside/data.dbf"), EmptyDataFile());
  WriteFile(base.File("c/top.txt"), "top");
  WriteFile(base.File("c/sub/inside.txt"), "inside");
  // A relative target is resolved from the folder that holds the link, so "../outside" in c leads
  // to base/outside. The absolute targets cover the other way out. IN.TXT is the counter-check:
  // its target stays below c, so it must go on working.
  const std::pair<std::string, const char*> links[] = {
      {"../outside/secret.txt", "c/SECRET.TXT"}, {"../outside", "c/OUT"},
      {base.File("outside/data.dbf"), "c/DATA.DBF"}, {"/usr/bin/id", "c/ID.EXE"},
      {"sub/inside.txt", "c/IN.TXT"},
  };
  for (const auto& [target, name] : links) ASSERT_EQ(symlink(target.c_str(), base.File(name).c_str()), 0);
  // The links are tried as source, as target folder, as data file, as current directory and as
  // program, and every result up to k must be 0. Even deleting C:\SECRET.TXT, the link itself,
  // fails, since its name counts as missing. DBAPPEND follows the refused DBUSE so that a data
  // file opened by mistake would be changed, which the comparison of data.dbf below would show.
  std::string lines =
      "  let a = COPYFILE(\"C:\\\\SECRET.TXT\", \"C:\\\\GOT.TXT\")\n"
      "  and let b = COPYFILE(\"C:\\\\TOP.TXT\", \"C:\\\\OUT\\\\PLANTED.TXT\")\n"
      "  and let names[0] = \"name\"\n  and let types[0] = \"C\"\n  and let widths[0] = 8\n"
      "  and let c = DBCREATE(\"C:\\\\OUT\\\\NEWDB\", 1, names, types, widths, decs)\n"
      "  and let d = MKDIR(\"C:\\\\OUT\\\\MADE\")\n"
      "  and let e = DBUSE(\"C:\\\\DATA.DBF\")\n"
      "  and let r = DBAPPEND()\n"
      "  and let f = RENAME(\"C:\\\\TOP.TXT\", \"C:\\\\OUT\\\\MOVED.TXT\") + "
      "RENAME(\"C:\\\\OUT\\\\SECRET.TXT\", \"C:\\\\TAKEN.TXT\")\n"
      "  and let g = DIRLIST(\"C:\\\\OUT\\\\*.*\", 64, names, sizes, stamps, attrs)\n"
      "  and let h = CHDIR(\"C:\\\\OUT\")\n"
      "  and let i = DELETEFILE(\"C:\\\\OUT\\\\SECRET.TXT\") + DELETEFILE(\"C:\\\\SECRET.TXT\")\n"
      "  and let j = RMDIR(\"C:\\\\OUT\\\\EMPTY\")\n"
      "  and let k = RUN(\"ID\")\n"
      "  and let l = COPYFILE(\"C:\\\\IN.TXT\", \"C:\\\\COPY.TXT\")";
  std::string source = App("number a, b, c, d, e, f, g, h, i, j, k, l, r, sizes[9], stamps[9], attrs[9]\n"
                           "number widths[1], decs[1]\nstring names[9], types[1]",
                           lines, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"});
  std::string errors;
  std::string image = CompileKelm(dir, source, &errors);
  ASSERT_FALSE(image.empty()) << errors;
  // Enter for each engine message (creating, opening, no data file) and the display.
  KelmRun run = RunKelm(dir, image, "<Enter><Enter><Enter><Enter><Enter><Enter>", {"--drive=C:" + base.File("c")});
  EXPECT_EQ(run.status, 0) << run.err;
  // id prints a line with "uid=", so its absence from the output shows that RUN did not start the
  // program behind ID.EXE.
  EXPECT_EQ(run.out.find("uid="), std::string::npos) << run.out;
  for (int row = 0; row < 11; ++row) EXPECT_EQ(Cell(run.screen, row), "0") << row << "\n" << run.screen;
  EXPECT_EQ(Cell(run.screen, 11), "1");   // a link that stays inside the drive
  EXPECT_EQ(ReadFile(base.File("c/COPY.TXT")), "inside");
  EXPECT_EQ(ReadFile(base.File("outside/secret.txt")), "keep out");
  EXPECT_EQ(ReadFile(base.File("outside/data.dbf")), EmptyDataFile());
  EXPECT_TRUE(FileExists(base.File("outside/empty")));
  EXPECT_TRUE(FileExists(base.File("c/top.txt")));
  for (const char* made : {"c/GOT.TXT", "c/TAKEN.TXT", "outside/PLANTED.TXT", "outside/NEWDB.DBF", "outside/MADE",
                           "outside/MOVED.TXT"}) {
    EXPECT_FALSE(FileExists(base.File(made))) << made;
  }
}

TEST(SystemDrivesE2e, OnlyRegularFilesAreCopiedAndDeviceNamesAreDevices) {
  TempDir dir;
  WriteFile(dir.File("top.txt"), "top");
  WriteFile(dir.File("aux.txt"), "a host file named as a device");
  ASSERT_EQ(mkfifo(dir.File("PIPE.DAT").c_str(), 0666), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.File("ZERO.DAT").c_str()), 0);
  KelmRun run = CompileAndRun(dir,
                              App("number a, b, c, d, e, f",
                                  "  let a = COPYFILE(\"C:\\\\PIPE.DAT\", \"C:\\\\FROMPIPE.TXT\")\n"
                                  "  and let b = COPYFILE(\"C:\\\\ZERO.DAT\", \"C:\\\\ZEROS.TXT\")\n"
                                  "  and let c = COPYFILE(\"C:\\\\TOP.TXT\", \"NUL\") + "
                                  "COPYFILE(\"NUL\", \"C:\\\\EMPTY.TXT\")\n"
                                  "  and let d = COPYFILE(\"AUX.TXT\", \"C:\\\\GOT.TXT\") + "
                                  "COPYFILE(\"C:\\\\TOP.TXT\", \"CON\")\n"
                                  "  and let e = DELETEFILE(\"AUX.TXT\") + FILEEXISTS(\"C:\\\\NOWHERE\\\\NUL\")\n"
                                  "  and let f = FILEEXISTS(\"PIPE.DAT\") + FILEEXISTS(\"NUL\")",
                                  {"a", "b", "c", "d", "e", "f"}),
                              "<Enter>", {});
  EXPECT_EQ(run.status, 0) << run.err;
  const char* expected[] = {"0", "0", "2", "0", "0", "1"};
  for (int row = 0; row < 6; ++row) EXPECT_EQ(Cell(run.screen, row), expected[row]) << row;
  EXPECT_EQ(ReadFile(dir.File("EMPTY.TXT")), "");
  EXPECT_EQ(ReadFile(dir.File("aux.txt")), "a host file named as a device");
  for (const char* made : {"FROMPIPE.TXT", "ZEROS.TXT", "GOT.TXT", "NUL", "CON"}) {
    EXPECT_FALSE(FileExists(dir.File(made))) << made;
  }
}

// New names must fit eight characters, a dot and three more. Refused are a directory and a data
// file with long names, names of only dots and blanks, extensions of four letters, the control
// character 1 and the character 142. The limit is on names being made: LONGNAME.TEXT, already
// there on the host, can still be read as a source. "PLAIN." is accepted and loses its dot, so
// both copies of e succeed and it shows 2.
TEST(SystemDrivesE2e, NamesDosWouldNotMakeAreRefusedSoEveryFileMadeIsListed) {
  TempDir dir;
  WriteFile(dir.File("top.txt"), "top");
  WriteFile(dir.File("LongName.text"), "made by the host");
  KelmRun run = CompileAndRun(
      dir,
      App("number a, b, c, d, e, n, sizes[9], stamps[9], attrs[9], widths[1], decs[1]\nstring names[9], types[1]",
          "  let a = MKDIR(\"LONGDIRNAME\") + MKDIR(\"...\") + MKDIR(\" .  \")\n"
          "  and let b = COPYFILE(\"TOP.TXT\", \"TOP.TEXT\") + COPYFILE(\"TOP.TXT\", \"A\" + CHR(1)) + "
          "COPYFILE(\"TOP.TXT\", CHR(142) + \".TXT\")\n"
          "  and let c = RENAME(\"TOP.TXT\", \"TOPMOST.TXT1\")\n"
          "  and let names[0] = \"name\"\n  and let types[0] = \"C\"\n  and let widths[0] = 8\n"
          "  and let d = DBCREATE(\"LONGDATAFILE\", 1, names, types, widths, decs)\n"
          "  and let e = COPYFILE(\"LONGNAME.TEXT\", \"SHORT.TXT\") + COPYFILE(\"TOP.TXT\", \"PLAIN.\")\n"
          "  and let n = DIRLIST(\"*.*\", 64, names, sizes, stamps, attrs)",
          {"a", "b", "c", "d", "e", "n", "names[0]", "names[1]", "names[2]", "names[3]", "names[4]", "names[5]",
           "names[6]"}),
      "<Enter><Enter>", {});
  EXPECT_EQ(run.status, 0) << run.err;
  const char* expected[] = {"0", "0", "0", "0", "2"};
  for (int row = 0; row < 5; ++row) EXPECT_EQ(Cell(run.screen, row), expected[row]) << row << "\n" << run.screen;
  EXPECT_EQ(ReadFile(dir.File("SHORT.TXT")), "made by the host");
  EXPECT_EQ(ReadFile(dir.File("PLAIN")), "top");
  // Rows 0 to 4 hold the results and row 5 the count, so the listed names begin on row 6. The
  // folder also holds files of the run itself, so the names are searched for rather than expected
  // at fixed places. PLAIN has no extension and must still match *.*.
  std::vector<std::string> listed;
  for (int row = 6; row < 13; ++row) listed.push_back(Cell(run.screen, row));
  EXPECT_NE(std::find(listed.begin(), listed.end(), "PLAIN"), listed.end()) << run.screen;
  EXPECT_NE(std::find(listed.begin(), listed.end(), "SHORT.TXT"), listed.end()) << run.screen;
  EXPECT_NE(std::find(listed.begin(), listed.end(), "TOP.TXT"), listed.end()) << run.screen;
  for (const char* made : {"LONGDIRNAME", "...", " .  ", "TOP.TEXT", "A\x01", "\x8E.TXT", "TOPMOST.TXT1",
                           "LONGDATAFILE.DBF"}) {
    EXPECT_FALSE(FileExists(dir.File(made))) << made;
  }
}

// The folder given for E does not exist, so kelm stops with status 2 and names the drive in its
// message. The key script can stay empty because the run is refused and the application shows
// nothing.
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
