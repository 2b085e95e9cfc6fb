// The kelmc program: standalone images, executables that carry the image
// behind the run-time, listings, and its exit statuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace {

using kelm::test::ReadFile;
using kelm::test::RunProgram;
using kelm::test::TempDir;
using kelm::test::WriteFile;

// Runs kelmc as a separate process on small sources in a temporary directory and checks its exit
// status, its messages and the files it leaves. The image tests rely on LongAt, which reads four
// bytes with the lowest first, to get at the offset in the last four bytes of a file: 0 for a
// standalone image, the length of the run-time for an executable. Written files are also passed
// back through --disasm, so that writer and reader are checked against each other.
uint32_t LongAt(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

constexpr const char* kApp =
    "screen hello\n  picture\n    |Hello|\n  end\nend\n"
    "rule r\n  display hello\nend\n";

TEST(KelmcCli, StandaloneImageEndsWithTrailerAtOffsetZero) {
  TempDir dir;
  WriteFile(dir.File("app.kelm"), kApp);
  const auto run = RunProgram({KELMC_BIN, dir.File("app.kelm")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string image = ReadFile(dir.File("app.kvi"));   // default name beside the source
  // Stops the test here on a short file, since size() - 4 below would wrap around.
  ASSERT_GT(image.size(), 8u);
  EXPECT_EQ(image.substr(0, 6), "KV\xFF\xFF\xFF\xFF");
  EXPECT_EQ(LongAt(image, image.size() - 4), 0u);
}

TEST(KelmcCli, ExecutableCarriesTheImageBehindTheRuntime) {
  TempDir dir;
  WriteFile(dir.File("app.kelm"), kApp);
  // Filler is enough, as the run-time is only copied; its length of 1000 is the image offset
  // expected below.
  const std::string runtime(1000, 'R');
  WriteFile(dir.File("runtime"), runtime);
  const auto run = RunProgram({KELMC_BIN, dir.File("app.kelm"), "--exe", "--runtime=" + dir.File("runtime"), "-o",
                               dir.File("app")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string exe = ReadFile(dir.File("app"));
  EXPECT_EQ(exe.substr(0, 1000), runtime);
  EXPECT_EQ(LongAt(exe, exe.size() - 4), 1000u);
  EXPECT_EQ(exe.substr(1000, 6), "KV\xFF\xFF\xFF\xFF");
  // The screen header holds its absolute position in the executable.
  const size_t header = exe.find("KV\xFF\xFF\xFF\xFF", 1006);
  ASSERT_NE(header, std::string::npos);
  // The search began at 1006, past the image's own six signature bytes at 1000, so this is a later
  // signature. The position nine bytes into it counts from the start of the file, not of the
  // image.
  EXPECT_EQ(LongAt(exe, header + 9), header);
  const auto perms = std::filesystem::status(dir.File("app")).permissions();
  EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
  // The listing reads the same file through its trailer.
  const auto listing = RunProgram({KELMC_BIN, "--disasm", dir.File("app")});
  EXPECT_EQ(listing.status, 0);
  // 3E8 is 1000 in hexadecimal, the length of the run-time.
  EXPECT_NE(listing.out.find("image at file offset 000003E8"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("|Hello|"), std::string::npos);
}

TEST(KelmcCli, IncludedFilesAreReadBesideTheIncludingFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("parts"));
  WriteFile(dir.File("parts/screens.kelm"), "screen hello\n  picture\n    |Hello|\n  end\nend\n");
  WriteFile(dir.File("app.kelm"), "include \"parts/screens.kelm\"\nrule r\n  display hello\nend\n");
  const auto run = RunProgram({KELMC_BIN, dir.File("app.kelm"), "-o", dir.File("app.kvi")});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto listing = RunProgram({KELMC_BIN, "--disasm", dir.File("app.kvi")});
  // The text stands only in the included file, so finding it shows that the file was read and
  // compiled.
  EXPECT_NE(listing.out.find("|Hello|"), std::string::npos);
}

// Status 1 means that the input was read but is faulty, 2 that the command line or a file
// operation failed.
TEST(KelmcCli, ExitStatuses) {
  TempDir dir;
  WriteFile(dir.File("bad.kelm"), "rule r\n  test nothing\nend\n");
  WriteFile(dir.File("junk"), "not an image at all");
  const auto bad = RunProgram({KELMC_BIN, dir.File("bad.kelm"), "-o", dir.File("bad.kvi")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("bad.kelm:2:8: error: unknown variable 'nothing'"), std::string::npos) << bad.err;
  // A failed compilation leaves no output file behind.
  EXPECT_FALSE(kelm::test::FileExists(dir.File("bad.kvi")));
  EXPECT_EQ(RunProgram({KELMC_BIN, dir.File("missing.kelm")}).status, 2);
  EXPECT_EQ(RunProgram({KELMC_BIN, dir.path()}).status, 2);
  EXPECT_EQ(RunProgram({KELMC_BIN, "--disasm", dir.path()}).status, 2);
  WriteFile(dir.File("good.kelm"), kApp);
  // Naming the source as the output is refused, and the next check makes sure that the source kept
  // its text.
  EXPECT_EQ(RunProgram({KELMC_BIN, dir.File("good.kelm"), "-o", dir.File("good.kelm")}).status, 2);
  EXPECT_EQ(ReadFile(dir.File("good.kelm")), kApp);
  EXPECT_EQ(RunProgram({KELMC_BIN, dir.File("good.kelm"), "-o", dir.File("no/such/dir/x.kvi")}).status, 2);
  EXPECT_EQ(RunProgram({KELMC_BIN, "--frobnicate"}).status, 2);
  EXPECT_EQ(RunProgram({KELMC_BIN}).status, 2);
  EXPECT_EQ(RunProgram({KELMC_BIN, "--help"}).status, 0);
  const auto junk = RunProgram({KELMC_BIN, "--disasm", dir.File("junk")});
  EXPECT_EQ(junk.status, 1);
  // The damage is reported in the listing itself, on standard output, although the status is 1.
  EXPECT_NE(junk.out.find("damage at file offset"), std::string::npos);
}

}  // namespace
