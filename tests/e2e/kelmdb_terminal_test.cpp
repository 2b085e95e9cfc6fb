// kelmdb on a terminal: values holding control bytes reach the screen as
// visible escapes, so a data file cannot steer the terminal; written to a
// file they stay as they are.
#include <string>

#include "support/test_support.h"
#include "support/tmux_session.h"

namespace kelm::test {
namespace {

TEST(KelmdbTerminalE2e, ExportToATerminalEscapesControlBytes) {
  const std::string tmux_program = TmuxSession::FindProgram();
  if (tmux_program.empty()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteFile(dir.File("in.csv"), "T\n\x1b[2J\x1b]0;title\x07gone\n");
  ProcessResult made = RunProgram({KELMDB_BIN, "import", "--encoding=cp437", "in.csv", "T.DBF", "--create=T:C:30"},
                                  dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  ProcessResult to_file = RunProgram({KELMDB_BIN, "export", "T.DBF"}, dir.path());
  EXPECT_EQ(to_file.out, "T\r\n\x1b[2J\x1b]0;title\x07gone\r\n");

  TmuxSession tmux(tmux_program);
  ASSERT_TRUE(tmux.Start("cd '" + dir.path() + "' && echo before && " + KELMDB_BIN + " export T.DBF; sleep 30", 80, 10));
  EXPECT_TRUE(tmux.WaitForText("\\x1B[2J\\x1B]0;title\\x07gone")) << tmux.Capture();
  EXPECT_NE(tmux.Capture().find("before"), std::string::npos) << "the screen was cleared";
}

}  // namespace
}  // namespace kelm::test
