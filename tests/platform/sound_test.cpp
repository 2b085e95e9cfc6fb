// The speaker in a terminal: its bell rings once for each tone started,
// timed or left sounding, and never for silencing the speaker.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/console_internal.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace kelm::platform {
namespace {

void Quiet() {}
void QuietWait(int) {}
const ConsoleOps kQuietTerminal = {Quiet, Quiet, QuietWait, Quiet, Quiet, Quiet};

// What Sound writes to standard output with a terminal console installed.
std::string TerminalOutputOfSound(uint16_t frequency, uint16_t ms) {
  test::TempDir dir;
  const std::string path = dir.File("out");
  std::fflush(stdout);
  const int saved = dup(1);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved < 0 || file < 0) return "cannot redirect standard output";
  dup2(file, 1);
  close(file);
  InstallConsole(ConsoleKind::kTerminal, &kQuietTerminal);
  Sound(frequency, ms);
  InstallConsole(ConsoleKind::kNone, nullptr);
  dup2(saved, 1);
  close(saved);
  return test::ReadFile(path);
}

TEST(TerminalSound, BellRingsOnceForATone) {
  struct Case {
    uint16_t frequency, ms;
    const char* written;
  };
  for (const Case& c : {Case{440, 0, "\a"}, Case{440, kSpeakerOff, ""}, Case{0, 0, ""}}) {
    EXPECT_EQ(TerminalOutputOfSound(c.frequency, c.ms), c.written) << c.frequency << " Hz, " << c.ms << " ms";
  }
}

}  // namespace
}  // namespace kelm::platform
