// A drive holds: symbolic links that lead out of a drive are missing names
// for every DOS service, links that stay inside work; only regular files
// are data; DOS device names are devices; new names are names DOS could
// make. Every case runs with the kernel's walk beneath the root and with
// the walk by hand of hosts without it.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos_internal.h"
#include "platform/dos_test_util.h"

namespace kelm::test {
namespace {

using platform::DosError;
using platform::DosHandle;

// base/c is drive C, base/outside is beside it.
class DriveHoldTest : public ::testing::TestWithParam<bool> {
 protected:
  // The whole host tree is built before DOS is configured, so the drive points at a finished
  // folder. A fatal failure here, also one inside Link, makes the test framework skip the body but
  // still run TearDown.
  void SetUp() override {
    // The switch outlives the test that sets it, which is why TearDown sets it back to true. It is
    // set first so that the configuring below already runs under the chosen walk.
    platform::dos_internal::UseKernelBeneath(GetParam());
    // mkdir makes one level at a time, so a parent has to stand before its children in this list.
    for (const char* folder : {"c", "c/sub", "c/sub/deep", "outside", "outside/empty"}) {
      mkdir(base.File(folder).c_str(), 0777);
    }
    WriteFile(base.File("outside/secret.txt"), "keep out");
    WriteFile(base.File("outside/data.dbf"), "outside data");
    WriteFile(base.File("c/sub/inside.txt"), "inside");
    WriteFile(base.File("c/top.txt"), "top");
    // A relative target counts from the folder that holds the link, not from the drive root: from
    // c, "../outside/secret.txt" is base/outside/secret.txt, one step beyond the drive.
    Link("../outside/secret.txt", "c/SECRET.TXT");
    Link("../outside", "c/OUT");
    Link(base.File("outside/data.dbf"), "c/ABS.DBF");
    Link("/usr/bin/id", "c/ID.EXE");
    Link("sub/inside.txt", "c/IN.TXT");
    // Going up is not by itself leaving: from c/sub one ".." arrives at c, which is still the
    // drive root, so this link has to work.
    Link("../top.txt", "c/sub/UP.TXT");
    // From c/sub/deep the three steps up are c/sub, c and base, so the link leaves the drive at
    // the last step. A check that looked at only the first ".." would miss it.
    Link("../../../outside/secret.txt", "c/sub/deep/FAR.TXT");
    Link("sub", "c/INDIR");
    // This link names itself, so following it has no end. It checks that both walks give up with
    // an error instead of hanging.
    Link("LOOP", "c/LOOP");
    platform::HostOptions options;
    options.drives.push_back({'C', base.File("c")});
    std::string error;
    ASSERT_TRUE(platform::ConfigureDos(options, &error)) << error;
  }
  // Both the walk switch and the drive table are shared by the tests of the process, so each is
  // put back for whichever test runs next.
  void TearDown() override {
    platform::dos_internal::UseKernelBeneath(true);
    ResetDrives();
  }
  // The target is stored exactly as given, while the name is placed under base. symlink does not
  // look at the target, so a link may lead nowhere or to itself. The assertion ends this helper
  // alone, but the test still counts as failed.
  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), base.File(name).c_str()), 0) << name;
  }
  // The whole file read through DOS, or the error.
  DosError Read(const char* dos_name, std::string* contents) {
    DosHandle handle = -1;
    DosError error = platform::DosOpen(dos_name, platform::DosAccess::kRead, &handle);
    if (error != platform::kDosOk) return error;
    // One read of at most 64 bytes is made, which is more than any text these tests read back. A
    // longer file would come back cut. On a failed open the caller's string is left as it was.
    char buffer[64];
    uint32_t done = 0;
    platform::DosRead(handle, buffer, sizeof buffer, &done);
    platform::DosClose(handle);
    contents->assign(buffer, done);
    return platform::kDosOk;
  }
  // Attribute 16 adds folders to the files. The loop stops at whatever error comes first, so a
  // missing folder and a folder without matches both give an empty list; use DosFindFirst directly
  // where the difference matters.
  std::vector<std::string> List(const char* pattern) {
    std::vector<std::string> names;
    platform::DosFindData found;
    for (DosError e = platform::DosFindFirst(pattern, 16, &found); e == platform::kDosOk;
         e = platform::DosFindNext(&found)) {
      names.push_back(found.name);
    }
    return names;
  }
  TempDir base;
};

// Bool() yields false and true, so each TEST_P of this fixture runs twice, and a failure shows in
// its name whether the walk by hand or the kernel's walk was at work.
INSTANTIATE_TEST_SUITE_P(KernelAndWalk, DriveHoldTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Kernel" : "Walk");
                         });

TEST_P(DriveHoldTest, LinksInsideTheDriveAreFollowedAndLinksOutAreMissing) {
  struct Case {
    const char* dos_name;
    DosError error;
    const char* contents;
  };
  // The error depends on where the way leaves the drive. A last part that leads out is a missing
  // file, as SECRET.TXT; a folder on the way that leads out is a missing path, as OUT in
  // C:\OUT\SECRET.TXT. The endless LOOP is a missing path even as the last part.
  const Case cases[] = {
      {"C:\\IN.TXT", platform::kDosOk, "inside"},
      {"C:\\SUB\\UP.TXT", platform::kDosOk, "top"},
      {"C:\\INDIR\\INSIDE.TXT", platform::kDosOk, "inside"},
      {"C:\\SECRET.TXT", platform::kDosFileNotFound, nullptr},
      {"C:\\ABS.DBF", platform::kDosFileNotFound, nullptr},
      {"C:\\SUB\\DEEP\\FAR.TXT", platform::kDosFileNotFound, nullptr},
      {"C:\\OUT\\SECRET.TXT", platform::kDosPathNotFound, nullptr},
      {"C:\\LOOP", platform::kDosPathNotFound, nullptr},
  };
  for (const Case& c : cases) {
    std::string contents;
    EXPECT_EQ(Read(c.dos_name, &contents), c.error) << c.dos_name;
    if (c.contents != nullptr) {
      EXPECT_EQ(contents, c.contents) << c.dos_name;
    }
    uint16_t attributes = 0;
    // Only success or failure is compared with the table, so the attribute service may give
    // another error code than the open does.
    EXPECT_EQ(platform::DosGetAttributes(c.dos_name, &attributes) == platform::kDosOk,
              c.error == platform::kDosOk) << c.dos_name;
  }
  EXPECT_EQ(platform::DosChangeDirectory("C:\\OUT"), platform::kDosPathNotFound);
  // The current directory is now reached through a link, so the bare INSIDE.TXT below has to be
  // found in c/sub.
  EXPECT_EQ(platform::DosChangeDirectory("C:\\INDIR"), platform::kDosOk);
  std::string contents;
  EXPECT_EQ(Read("INSIDE.TXT", &contents), platform::kDosOk);
  // A name that leads out is not even the same file as itself, because there is no file to
  // compare. The next check shows that the files are compared and not the spellings: the link and
  // its target are one.
  EXPECT_FALSE(platform::DosSameFile("C:\\SECRET.TXT", "C:\\SECRET.TXT"));
  EXPECT_TRUE(platform::DosSameFile("C:\\IN.TXT", "C:\\SUB\\INSIDE.TXT"));
}

// Most refusals are checked with EXPECT_NE, since what matters is that the call fails, not with
// which code. The host files are examined afterwards, because a service could do the damage and
// still return an error.
TEST_P(DriveHoldTest, NothingIsMadeMovedOrRemovedOutside) {
  DosHandle handle = -1;
  EXPECT_NE(platform::DosCreate("C:\\OUT\\NEW.TXT", &handle), platform::kDosOk);
  EXPECT_NE(platform::DosCreate("C:\\SECRET.TXT", &handle), platform::kDosOk);
  EXPECT_NE(platform::DosOpen("C:\\ABS.DBF", platform::DosAccess::kReadWrite, &handle), platform::kDosOk);
  EXPECT_NE(platform::DosMakeDirectory("C:\\OUT\\MADE"), platform::kDosOk);
  // Renames are tried with the new name outside, then with the old name outside, once through a
  // linked folder and once through a link to the file itself.
  EXPECT_NE(platform::DosRename("C:\\TOP.TXT", "C:\\OUT\\MOVED.TXT"), platform::kDosOk);
  EXPECT_NE(platform::DosRename("C:\\OUT\\SECRET.TXT", "C:\\TAKEN.TXT"), platform::kDosOk);
  EXPECT_NE(platform::DosRename("C:\\SECRET.TXT", "C:\\TAKEN.TXT"), platform::kDosOk);
  EXPECT_NE(platform::DosDelete("C:\\OUT\\SECRET.TXT"), platform::kDosOk);
  EXPECT_NE(platform::DosDelete("C:\\SECRET.TXT"), platform::kDosOk);
  // The folder is empty on the host, so a refusal cannot come from the rule that only empty
  // folders are removed.
  EXPECT_NE(platform::DosRemoveDirectory("C:\\OUT\\EMPTY"), platform::kDosOk);
  EXPECT_NE(platform::DosRemoveDirectory("C:\\OUT"), platform::kDosOk);
  platform::DosFindData found;
  EXPECT_EQ(platform::DosFindFirst("C:\\OUT\\*.*", 16, &found), platform::kDosPathNotFound);
  EXPECT_FALSE(platform::DosCanStart("C:\\ID.EXE"));

  // These look past DOS at the host. The old contents show that no create emptied a file through a
  // link, and the missing names show that nothing was made or moved under the spelling that was
  // passed.
  EXPECT_EQ(ReadFile(base.File("outside/secret.txt")), "keep out");
  EXPECT_EQ(ReadFile(base.File("outside/data.dbf")), "outside data");
  EXPECT_TRUE(FileExists(base.File("outside/empty")));
  EXPECT_TRUE(FileExists(base.File("c/top.txt")));
  EXPECT_FALSE(FileExists(base.File("outside/NEW.TXT")));
  EXPECT_FALSE(FileExists(base.File("outside/MADE")));
  EXPECT_FALSE(FileExists(base.File("outside/MOVED.TXT")));
  EXPECT_FALSE(FileExists(base.File("c/TAKEN.TXT")));
}

TEST_P(DriveHoldTest, ListingsShowWhatTheDriveReaches) {
  // SECRET.TXT, ABS.DBF, ID.EXE, OUT and LOOP exist as links in c but are left out, so a program
  // does not see names it cannot open. IN.TXT and INDIR stay because their targets lie inside.
  EXPECT_EQ(List("C:\\*.*"), (std::vector<std::string>{"IN.TXT", "INDIR", "SUB", "TOP.TXT"}));
  // A linked folder lists like a real one: it has "." and "..", which the root above lacks, and
  // UP.TXT appears because its target is c/top.txt.
  EXPECT_EQ(List("C:\\INDIR\\*.*"), (std::vector<std::string>{".", "..", "DEEP", "INSIDE.TXT", "UP.TXT"}));
}

TEST_P(DriveHoldTest, InsideTheDriveFilesAreMadeAndMovedThroughLinks) {
  DosHandle handle = -1;
  ASSERT_EQ(platform::DosCreate("C:\\INDIR\\NEW.TXT", &handle), platform::kDosOk);
  platform::DosClose(handle);
  EXPECT_TRUE(FileExists(base.File("c/sub/NEW.TXT")));
  EXPECT_EQ(platform::DosMakeDirectory("C:\\INDIR\\MADE"), platform::kDosOk);
  // Both names go through the link INDIR, so old and new folder are each resolved before the move.
  // The file must leave MADE again before the folder is removed, as a folder with entries is
  // refused.
  EXPECT_EQ(platform::DosRename("C:\\INDIR\\NEW.TXT", "C:\\INDIR\\MADE\\MOVED.TXT"), platform::kDosOk);
  EXPECT_TRUE(FileExists(base.File("c/sub/MADE/MOVED.TXT")));
  EXPECT_EQ(platform::DosDelete("C:\\INDIR\\MADE\\MOVED.TXT"), platform::kDosOk);
  EXPECT_EQ(platform::DosRemoveDirectory("C:\\INDIR\\MADE"), platform::kDosOk);
  EXPECT_FALSE(FileExists(base.File("c/sub/MADE")));
}

TEST_P(DriveHoldTest, OnlyRegularFilesAreData) {
  // Opening a pipe for reading normally blocks until somebody opens it for writing, and nobody
  // does here. A service that opened it plainly would hang the test rather than fail it.
  ASSERT_EQ(mkfifo(base.File("c/PIPE.DAT").c_str(), 0666), 0);
  Link("/dev/zero", "c/ZERO.DAT");
  for (const char* name : {"C:\\PIPE.DAT", "C:\\ZERO.DAT", "C:\\SUB"}) {
    std::string contents;
    EXPECT_NE(Read(name, &contents), platform::kDosOk) << name;   // and does not wait for a writer
    DosHandle handle = -1;
    EXPECT_NE(platform::DosCreate(name, &handle), platform::kDosOk) << name;
  }
  uint16_t attributes = 0;
  EXPECT_EQ(platform::DosGetAttributes("C:\\PIPE.DAT", &attributes), platform::kDosFileNotFound);
  EXPECT_EQ(List("C:\\*.DAT"), std::vector<std::string>{});
  // The pipe reads as missing, yet deleting it is denied rather than answered with "not found":
  // the entry stays on the host.
  EXPECT_EQ(platform::DosDelete("C:\\PIPE.DAT"), platform::kDosAccessDenied);
}

TEST_P(DriveHoldTest, StartsOnlyProgramsInsideTheDrive) {
  WriteFile(base.File("c/sub/tool.exe"), "#!/bin/sh\nexit 0\n");
  // The execute permission is what sets this file apart from TOP.TXT, which is refused below.
  // ID.EXE is refused for another reason, its target lying outside the drive.
  chmod(base.File("c/sub/tool.exe").c_str(), 0755);
  Link("sub/tool.exe", "c/TOOL.EXE");
  EXPECT_TRUE(platform::DosCanStart("C:\\TOOL.EXE"));
  EXPECT_TRUE(platform::DosCanStart("C:\\INDIR\\TOOL.EXE"));
  EXPECT_FALSE(platform::DosCanStart("C:\\ID.EXE"));
  EXPECT_FALSE(platform::DosCanStart("C:\\TOP.TXT"));   // not executable
}

class DosDeviceTest : public DosDrives {};
class DosNewNameTest : public DosDrives {};

TEST_F(DosNewNameTest, OnlyNamesThatDosListsAreMade) {
  MakeFile("old.txt", "old");
  MakeFile("LongName.text", "long");
  // In turn: nine characters, a four letter extension, blanks, dots alone, a control character, a
  // byte above 127, a blank inside, no name before the dot, and two dots. "A\x01" is closed before
  // the B because B is a hex digit and would become part of the escape.
  const char* refused[] = {"LONGNAME1.TXT", "A.TEXT", " .  ", "...", "A\x01" "B.TXT", "\x8E" "NDERN.TXT",
                           "A B.TXT", ".TXT", "A.B.C"};
  DosHandle handle = -1;
  for (const char* name : refused) {
    EXPECT_EQ(platform::DosCreate(name, &handle), platform::kDosPathNotFound) << name;
    EXPECT_EQ(platform::DosCreateNew(name, &handle), platform::kDosPathNotFound) << name;
    EXPECT_EQ(platform::DosMakeDirectory(name), platform::kDosPathNotFound) << name;
    // OLD.TXT exists, so the refusal can only come from the new name.
    EXPECT_EQ(platform::DosRename("OLD.TXT", name), platform::kDosPathNotFound) << name;
  }
  const char* made[] = {"NEW.TXT", "A", "12345678.123", "{A}~1.$$$", "lower.txt"};
  for (const char* name : made) {
    ASSERT_EQ(platform::DosCreate(name, &handle), platform::kDosOk) << name;
    platform::DosClose(handle);
    EXPECT_TRUE(FileExists(Host(name))) << name;
  }
  // "X." is X; an existing host name DOS could not make is still opened by it.
  ASSERT_EQ(platform::DosCreate("X.", &handle), platform::kDosOk);
  platform::DosClose(handle);
  EXPECT_TRUE(FileExists(Host("X")));
  // Opening is wider than making: the host's LongName.text is found without regard to case
  // although its extension has four letters. It stays out of the listing below.
  ASSERT_EQ(platform::DosOpen("longname.text", platform::DosAccess::kRead, &handle), platform::kDosOk);
  platform::DosClose(handle);
  std::vector<std::string> listed;
  platform::DosFindData found;
  for (DosError e = platform::DosFindFirst("*.*", 16, &found); e == platform::kDosOk;
       e = platform::DosFindNext(&found)) {
    listed.push_back(found.name);
  }
  // The order is by character code, so digits come first and "{" comes after the letters. The
  // exact list also proves that the refused names left nothing behind.
  EXPECT_EQ(listed, (std::vector<std::string>{"12345678.123", "A", "LOWER.TXT", "NEW.TXT", "OLD.TXT", "X",
                                              "{A}~1.$$$"}));
}

TEST_F(DosDeviceTest, NulIsAnEmptySinkAndOtherDevicesAreRefused) {
  MakeDir("Sub");
  // Real host files carry two of the device names, to show that the device wins and the file is
  // neither opened, emptied nor deleted.
  MakeFile("CON", "host file named CON");
  MakeFile("aux.txt", "host file named AUX");
  DosHandle handle = -1;
  // Starting at 99 shows that the services really set the count, above all the 0 of an empty read.
  uint32_t done = 99;
  char byte = 0;
  // A device is known by its name whatever folder, extension, case or colon goes with it. Writes
  // report all bytes as taken, and reads succeed with 0 bytes, which is the end of a file.
  for (const char* name : {"NUL", "c:\\sub\\nul.txt", "NUL:"}) {
    ASSERT_EQ(platform::DosCreate(name, &handle), platform::kDosOk) << name;
    EXPECT_EQ(platform::DosWrite(handle, "gone", 4, &done), platform::kDosOk);
    EXPECT_EQ(done, 4u);
    platform::DosClose(handle);
    ASSERT_EQ(platform::DosOpen(name, platform::DosAccess::kRead, &handle), platform::kDosOk) << name;
    EXPECT_EQ(platform::DosRead(handle, &byte, 1, &done), platform::kDosOk);
    EXPECT_EQ(done, 0u);
    platform::DosClose(handle);
  }
  EXPECT_FALSE(FileExists(Host("NUL")));
  EXPECT_FALSE(FileExists(Host("Sub/nul.txt")));
  for (const char* name : {"CON", "aux.txt", "PRN", "C:\\SUB\\LPT1.DBF", "COM4", "lpt3:", "Com1.X"}) {
    EXPECT_EQ(platform::DosOpen(name, platform::DosAccess::kRead, &handle), platform::kDosAccessDenied) << name;
    EXPECT_EQ(platform::DosCreate(name, &handle), platform::kDosAccessDenied) << name;
    EXPECT_EQ(platform::DosDelete(name), platform::kDosAccessDenied) << name;
    EXPECT_EQ(platform::DosMakeDirectory(name), platform::kDosAccessDenied) << name;
    EXPECT_EQ(platform::DosRename("C:\\SUB", name), platform::kDosAccessDenied) << name;
    // Asking for attributes is the one service here that succeeds on these devices. It has to
    // replace the 99 with 0.
    uint16_t attributes = 99;
    EXPECT_EQ(platform::DosGetAttributes(name, &attributes), platform::kDosOk) << name;
    EXPECT_EQ(attributes, 0) << name;
  }
  EXPECT_EQ(ReadFile(Host("CON")), "host file named CON");
  EXPECT_EQ(ReadFile(Host("aux.txt")), "host file named AUX");
  // The folder in front of a device name must still exist; NUL itself would open.
  EXPECT_EQ(platform::DosOpen("C:\\NOWHERE\\NUL", platform::DosAccess::kRead, &handle),
            platform::kDosPathNotFound);
  // COMMAND and NULL.TXT are ordinary names.
  ASSERT_EQ(platform::DosCreate("COMMAND", &handle), platform::kDosOk);
  platform::DosClose(handle);
  ASSERT_EQ(platform::DosCreate("NULL.TXT", &handle), platform::kDosOk);
  platform::DosClose(handle);
  platform::DosFindData found;
  std::vector<std::string> names;
  for (DosError e = platform::DosFindFirst("*.*", 16, &found); e == platform::kDosOk;
       e = platform::DosFindNext(&found)) {
    names.push_back(found.name);
  }
  // CON and aux.txt are on the host but not in the list, since their names mean devices.
  EXPECT_EQ(names, (std::vector<std::string>{"COMMAND", "NULL.TXT", "SUB"}));
}

}  // namespace
}  // namespace kelm::test
