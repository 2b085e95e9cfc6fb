// Headless runs of applications that run commands and programs, end the
// run, write video memory and ask what the machine is.
#include <sys/stat.h>

#include <string>

#include "e2e/system_e2e.h"

namespace kelm::test {
namespace {

TEST(SystemProgramsE2e, ShellRunsACommandThatWritesAFile) {
  TempDir dir;
  mkdir(dir.File("work").c_str(), 0777);
  KelmRun run = CompileAndRun(dir,
                              App("number a, b, c",
                                  "  let a = CHDIR(\"WORK\")\n"
                                  "  and let b = SHELL(\"echo from the shell > shell.txt\")\n"
                                  "  and let c = SHELL(\"exit 3\")",
                                  {"a", "b", "c"}),
                              "<Enter>", {});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir.File("work/shell.txt")), "from the shell\n");
  EXPECT_EQ(Cell(run.screen, 1), "1");
  EXPECT_EQ(Cell(run.screen, 2), "0");
}

TEST(SystemProgramsE2e, RunReplacesTheRunTimeWithTheProgram) {
  TempDir dir, programs;
  // RUN looks for the ".exe" of whatever name it is given; the full stop of
  // a directory name is no extension.
  mkdir(programs.File("bin.v2").c_str(), 0777);
  WriteFile(programs.File("bin.v2/report.exe"), "#!/bin/sh\necho \"ran in $(pwd)\" > ran.txt\nexit 7\n");
  chmod(programs.File("bin.v2/report.exe").c_str(), 0755);
  KelmRun run = CompileAndRun(dir,
                              App("number a, b",
                                  "  let a = POKE(0xB800, 0, 0x52)\n"
                                  "  and let a = RUN(\"D:\\\\MISSING.EXE\")\n"
                                  "  and let b = RUN(\"D:\\\\BIN.V2\\\\REPORT.BAT\")",
                                  {"a", "b"}),
                              "", {"--drive=D:" + programs.path()});
  EXPECT_EQ(run.status, 7) << run.err;
  EXPECT_EQ(ReadFile(dir.File("ran.txt")), "ran in " + dir.path() + "\n");   // the DOS current directory
  // The run is over before the program starts: the dump holds its last screen.
  EXPECT_EQ(ScreenRow(run.screen, 0), "R");
}

TEST(SystemProgramsE2e, NoProgramsStartsNeitherCommandsNorPrograms) {
  TempDir dir;
  WriteFile(dir.File("prog.exe"), "#!/bin/sh\necho ran > ran.txt\n");
  chmod(dir.File("prog.exe").c_str(), 0755);
  KelmRun run = CompileAndRun(dir,
                              App("number a, b, c",
                                  "  let a = SHELL(\"echo from the shell > shell.txt\")\n"
                                  "  and let b = RUN(\"PROG\")\n"
                                  "  and let c = FILEEXISTS(\"PROG.EXE\")",
                                  {"a", "b", "c"}),
                              "<Enter>", {"--no-programs"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Cell(run.screen, 0), "0");
  EXPECT_EQ(Cell(run.screen, 1), "0");
  EXPECT_EQ(Cell(run.screen, 2), "1");
  EXPECT_FALSE(FileExists(dir.File("shell.txt")));
  EXPECT_FALSE(FileExists(dir.File("ran.txt")));
}

TEST(SystemProgramsE2e, RunOfAFileTheHostCannotStartEndsTheRunWithStatusOne) {
  TempDir dir;
  // Marked executable but neither a program nor a script: the start fails
  // after the run has been handed over, so there is no run to return to.
  WriteFile(dir.File("junk.exe"), "not a program\n");
  chmod(dir.File("junk.exe").c_str(), 0755);
  KelmRun run = CompileAndRun(dir,
                              App("number a", "  let a = POKE(0xB800, 0, 0x4A)\n  and let a = RUN(\"JUNK\")",
                                  {"a"}),
                              "", {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("kelm: cannot start ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("junk.exe"), std::string::npos) << run.err;
  EXPECT_EQ(ScreenRow(run.screen, 0), "J") << "the dump is written before the start";
}

TEST(SystemProgramsE2e, QuitEndsTheRunWithStatusOne) {
  TempDir dir;
  KelmRun run = CompileAndRun(dir,
                              "main go\nnumber a\nrule go\n"
                              "  let a = POKE(0xB800, 0, 0x51)\n"
                              "  and let a = QUIT()\n"
                              "  and let a = POKE(0xB800, 0, 0x58)\n"
                              "end\n",
                              "", {});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(ScreenRow(run.screen, 0).substr(0, 1), "Q");
}

TEST(SystemProgramsE2e, PokeIntoVideoMemoryAppearsOnTheScreen) {
  TempDir dir;
  // "Hi" in row 3 from column 10, and a word poke of "!" after it; PEEK reads
  // back what the screen holds.
  KelmRun run = CompileAndRun(dir,
                              "main go\nnumber a\nrule go\n"
                              "  let a = POKE(0xB800, 3 * 160 + 20, 72)\n"
                              "  and let a = POKE(0xB800, 3 * 160 + 22, 105)\n"
                              "  and let a = POKEW(0xB800, 3 * 160 + 24, 0x1F21)\n"
                              "  and let a = POKE(0xB800, 4 * 160, PEEK(0xB800, 3 * 160 + 20) + 1)\n"
                              "end\n",
                              "", {"--attrs"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ScreenRow(run.screen, 3), std::string(10, ' ') + "Hi!");
  EXPECT_EQ(ScreenRow(run.screen, 4), "I");
  // The attribute of "!" is the poked 1Fh.
  EXPECT_EQ(ScreenRow(run.screen, 25 + 3).substr(24, 2), "1f");
}

TEST(SystemProgramsE2e, SysInfoGivesEightFacts) {
  TempDir dir, other;
  KelmRun run = CompileAndRun(dir,
                              App("number info[8], ok, fits",
                                  "  let ok = SYSINFO(info)\n"
                                  "  and let fits = (info[0] <= info[1]) + (info[1] > 0) * 2",
                                  {"ok", "fits", "info[2]", "info[3] > 0", "info[4] * 100",
                                   "info[5]", "info[6]", "info[7]"}),
                              "<Enter>", {"--drive=D:" + other.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  const char* expected[] = {"1", "3", "2", "1", "622", "8", "3", "3"};
  for (int row = 0; row < 8; ++row) EXPECT_EQ(Cell(run.screen, row), expected[row]) << row;
}

TEST(SystemProgramsE2e, SysInfoIntoASmallArrayRaises500) {
  TempDir dir;
  KelmRun run = CompileAndRun(dir, App("number info[7], ok", "  let ok = SYSINFO(info) + 5", {"ok"}),
                              "<Enter><Enter>", {});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.frames.find("Array bounds overflow"), std::string::npos) << run.frames;
  EXPECT_EQ(Cell(run.screen, 0), "5");
}

}  // namespace
}  // namespace kelm::test
