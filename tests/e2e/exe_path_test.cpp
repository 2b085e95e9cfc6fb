// A program made by `kelmc --exe` finds the image appended to itself also
// when it is started through PATH, where argv[0] is only its bare name.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kelm::test {
namespace {

TEST(ExeProgram, StartedThroughPathFindsItsOwnImage) {
  TempDir dir;
  WriteFile(dir.File("ask.kelm"), "rule ask \"Is it raining?\"\nend\n");
  ProcessResult compiled =
      RunProgram({KELMC_BIN, dir.File("ask.kelm"), "--exe", "-o", dir.File("askapp")});
  ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
  TempDir elsewhere;   // not the program's folder, so argv[0] alone names nothing
  WriteFile(elsewhere.File("keys"), "y");
  ProcessResult run = RunProgram(
      {"/bin/sh", "-c", "PATH=\"" + dir.path() + ":$PATH\" exec askapp --keys=keys --screen=screen"},
      elsewhere.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(ReadFile(elsewhere.File("screen")).find("Is it raining?"), std::string::npos);
}

}  // namespace
}  // namespace kelm::test
