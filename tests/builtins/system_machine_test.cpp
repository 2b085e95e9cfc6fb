// The machine built-ins: memory by address, SYSINFO, DRIVESTATUS, DELAY,
// NOP, and SHELL and RUN where they return.
#include <sys/stat.h>

#include <string>

#include "builtin_harness.h"
#include "platform/dos_test_util.h"
#include "platform/platform.h"

namespace kelm::builtins::test {
namespace {

using kelm::test::TempDir;

class SystemMachineTest : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    kelm::test::ConfigureDrives(drive_c);
  }
  void TearDown() override {
    kelm::test::ResetDrives();
    BuiltinTest::TearDown();
  }
  TempDir drive_c;
};

TEST_F(SystemMachineTest, PokeAndPeekReachTheEmulatedMemory) {
  EXPECT_EQ(Num("POKE", {N(0x9000), N(0x10), N(0x1AB)}), 1);   // the low byte only
  EXPECT_EQ(Num("PEEK", {N(0x9000), N(0x10)}), 0xAB);
  EXPECT_EQ(Num("PEEK", {N(0x9001), N(0x00)}), 0xAB);          // the same linear address
  EXPECT_EQ(Num("POKEW", {N(0x9000), N(0x20), N(0xBEEF)}), 1);
  EXPECT_EQ(Num("PEEK", {N(0x9000), N(0x20)}), 0xEF);
  EXPECT_EQ(Num("PEEKW", {N(0x9000), N(0x20)}), 0xBEEF);

  // B800:0000 is the visible text page.
  Num("POKEW", {N(0xB800), N(0), N(0x1F41)});
  EXPECT_EQ(platform::TextPage()[0], 'A');
  EXPECT_EQ(platform::TextPage()[1], 0x1F);
  platform::TextPage()[2] = 'B';
  EXPECT_EQ(Num("PEEK", {N(0xB800), N(2)}), 'B');

  // The BIOS data area says what the emulated PC is.
  EXPECT_EQ(Num("PEEK", {N(0x40), N(0x49)}), 3);
  EXPECT_EQ(Num("PEEKW", {N(0x40), N(0x63)}), 0x3D4);

  // The top of the address space stays inside it: a word at offset FFFF
  // takes its high byte from offset 0 of the segment.
  Num("POKEW", {N(0xFFFF), N(0xFFFF), N(0x3456)});
  EXPECT_EQ(Num("PEEK", {N(0xFFFF), N(0xFFFF)}), 0x56);
  EXPECT_EQ(Num("PEEK", {N(0xFFFF), N(0)}), 0x34);
  EXPECT_EQ(Num("PEEKW", {N(0xFFFF), N(0xFFFF)}), 0x3456);
}

TEST_F(SystemMachineTest, SysInfoDescribesTheEmulatedPc) {
  TestArray info(core::kVarNumberArray, 8);
  ASSERT_EQ(Num("SYSINFO", {R(info.var())}), 1);
  uint64_t free_bytes = 0, total_bytes = 0;
  platform::DosDiskSpace(0, &free_bytes, &total_bytes);
  EXPECT_GT(info.number(1), 0);
  EXPECT_LE(info.number(0), info.number(1));
  EXPECT_LE(info.number(1), 4294967295.0);
  EXPECT_EQ(info.number(2), 1);   // only C is mapped
  EXPECT_GT(info.number(3), 0);
  EXPECT_DOUBLE_EQ(info.number(4), 6.22);
  EXPECT_EQ(info.number(5), 8);   // 80486
  EXPECT_EQ(info.number(6), 3);   // 80387
  EXPECT_EQ(info.number(7), 3);   // VGA

  // Monochrome by the CRT port.
  Num("POKEW", {N(0x40), N(0x63), N(0x3B4)});
  Num("SYSINFO", {R(info.var())});
  EXPECT_EQ(info.number(7), 0);
  Num("POKEW", {N(0x40), N(0x63), N(0x3D4)});
}

TEST_F(SystemMachineTest, SysInfoNeedsEightElements) {
  TestArray small(core::kVarNumberArray, 7);
  small.number(0) = 42;
  Outcome outcome = Call("SYSINFO", {R(small.var())});
  EXPECT_EQ(outcome.number, 0);
  ASSERT_EQ(outcome.messages.size(), 1u);
  EXPECT_NE(outcome.messages[0].find(ErrorText(500)), std::string::npos);
  EXPECT_EQ(small.number(0), 42);   // nothing stored
}

TEST_F(SystemMachineTest, DriveStatusFollowsTheFloppyDrives) {
  TempDir floppy_a, floppy_b;
  chmod(floppy_b.path().c_str(), 0555);
  struct Case {
    std::vector<std::pair<char, std::string>> drives;
    const char* letter;
    double status;
  };
  const Case cases[] = {
      {{}, "", 0},
      {{}, "A", 65535},          // no floppy drives
      {{}, "C", 65535},          // not a floppy drive
      {{{'A', floppy_a.path()}}, "a:", 0},
      {{{'A', floppy_a.path()}}, "B", 65535},
      {{{'B', floppy_b.path()}}, "B", 3},   // read-only: write-protected
      {{{'B', floppy_b.path()}}, "A", 1},   // a drive without a disk
  };
  for (const Case& c : cases) {
    kelm::test::ConfigureDrives(drive_c, c.drives);
    EXPECT_EQ(Num("DRIVESTATUS", {S(c.letter)}), c.status) << c.letter << " " << c.drives.size();
  }
  chmod(floppy_b.path().c_str(), 0755);
  EXPECT_EQ(int(Num("PEEKW", {N(0x40), N(0x10)})) & 0xC1, 0x41);   // two floppies in the equipment word
}

TEST_F(SystemMachineTest, ProceduresGiveOne) {
  EXPECT_EQ(Num("DELAY", {N(250)}), 1);
  EXPECT_EQ(Num("DELAY", {N(0)}), 1);
  EXPECT_EQ(Num("NOP"), 1);
}

TEST_F(SystemMachineTest, ShellRunsACommandInTheCurrentDirectory) {
  mkdir(drive_c.File("work").c_str(), 0777);
  Num("CHDIR", {S("WORK")});
  EXPECT_EQ(Num("SHELL", {S("echo shelled > made.txt")}), 1);
  EXPECT_EQ(kelm::test::ReadFile(drive_c.File("work/made.txt")), "shelled\n");
  EXPECT_EQ(Num("SHELL", {S("exit 4")}), 0);
}

TEST_F(SystemMachineTest, RunReturnsZeroWhenNothingCanStart) {
  kelm::test::WriteFile(drive_c.File("PROG.BAT"), "");
  kelm::test::WriteFile(drive_c.File("plain.exe"), "not a program");   // not executable
  EXPECT_EQ(Num("RUN", {S("PROG.BAT")}), 0);   // looks for PROG.EXE
  EXPECT_EQ(Num("RUN", {S("PLAIN")}), 0);
  EXPECT_EQ(Num("RUN", {S("Q:\\PROG")}), 0);
}

}  // namespace
}  // namespace kelm::builtins::test
