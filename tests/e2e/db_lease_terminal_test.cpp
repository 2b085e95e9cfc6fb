// A lease holder that sits at a key wait in a real terminal holds nobody
// back: another program opening its file is let in, and finds the store the
// holder kept back.
#include <gtest/gtest.h>

#include <string>

#include "e2e/system_e2e.h"
#include "support/test_support.h"
#include "support/tmux_session.h"

namespace kelm::test {
namespace {

using DbLeaseTerminal = TmuxTest;

TEST_F(DbLeaseTerminal, AHolderWaitingForAKeyLetsAnotherProgramIn) {
  if (const std::string reason = NoLeaseReason(dir_.path()); !reason.empty()) GTEST_SKIP() << reason;
  ASSERT_EQ(CompileAndRun(dir_,
                          "main go\nnumber r, a, widths[1], decs[1]\nstring names[1], types[1]\n"
                          "rule go\n  let names[0] = \"K\"\n  and let types[0] = \"C\"\n  and let widths[0] = 1\n"
                          "  and let r = DBCREATE(\"KEYS\", 1, names, types, widths, decs)\n"
                          "  and let a = DBUSE(\"KEYS\")\n  and let r = DBAPPEND()\n  and let $K = \"A\"\n"
                          "  and let r = DBAPPEND()\n  and let $K = \"B\"\nend\n",
                          "", {})
                .status,
            0);
  std::string errors;
  const std::string holder = CompileKelm(
      dir_,
      "main go\nnumber r, a\nrule go\n  let a = DBUSE(\"KEYS\")\n  and let r = DBGOTO(2)\n  and let $K = \"X\"\n"
      "  and display ready\nend\n"
      "screen ready\n  picture\n    |HOLDING   |\n  end\nend\n",
      &errors, "holder");
  ASSERT_FALSE(holder.empty()) << errors;
  ASSERT_TRUE(tmux_.Start(KelmTerminalCommand(dir_, holder, "; sleep 30", "--log=" + dir_.File("holder.log")), 80, 25));
  ASSERT_TRUE(tmux_.WaitForText("HOLDING")) << tmux_.Capture();
  ASSERT_NE(ReadFile(dir_.File("holder.log")).find("lease: taken on " + dir_.File("KEYS.DBF")), std::string::npos);

  // Should the holder not answer at its key wait, the other program's wait
  // for the lease's guard is given up, and its run fails.
  TempDir other;
  const KelmRun run = CompileAndRun(other, "main go\nnumber a\nrule go\n  let a = DBUSE(\"D:\\\\KEYS\")\nend\n", "",
                                    {"--drive=D:" + dir_.path(), "--lock-wait=5"});
  EXPECT_EQ(run.status, 0) << run.err << run.screen;
  EXPECT_NE(ReadFile(dir_.File("holder.log")).find("lease: given back on " + dir_.File("KEYS.DBF")), std::string::npos);
  const std::string bytes = ReadFile(dir_.File("KEYS.DBF"));
  ASSERT_GT(bytes.size(), 65u);
  EXPECT_EQ(bytes.substr(65, 4), " A X") << "the store the holder kept back was not written when the other program came";
  tmux_.SendKeys({"Enter"});
}

}  // namespace
}  // namespace kelm::test
