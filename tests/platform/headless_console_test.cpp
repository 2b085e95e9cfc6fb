// The headless console: scripted keys enter the buffer only when the program
// waits, frames and screen dumps, and the end of a used-up script.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/console_internal.h"
#include "support/test_support.h"

namespace kelm::platform {
namespace {

// Runs scripted keys, the virtual clock, screen dumps and program exit through the headless
// console. Start clears the emulated memory and the type-ahead, parses a script and installs a
// console that writes its frames into a temporary folder; a test then plays the program by
// polling, reading, sleeping or idling. Those waits are what move script keys into the type-ahead.
// Cases that end the process run inside EXPECT_EXIT, in a child process. TearDown uninstalls the
// console, because the installed one is shared by the whole process.
class HeadlessConsole : public testing::Test {
 protected:
  // An ASSERT that fails in here returns from Start alone; the calling test goes on, with the
  // failure recorded.
  void Start(const std::string& script, bool attrs = false) {
    ResetMemory();
    ClearTypeAhead();
    std::vector<ScriptEntry> entries;
    std::string error;
    ASSERT_TRUE(ParseKeyScript(script, &entries, &error)) << error;
    const ConsoleOps* ops = nullptr;
    ASSERT_TRUE(OpenHeadlessConsole(std::move(entries), frames_, attrs, &ops, &error)) << error;
    InstallConsole(ConsoleKind::kHeadless, ops);
  }
  void TearDown() override { InstallConsole(ConsoleKind::kNone, nullptr); }
  // A cell is two bytes, the character and then its attribute, in rows of 80 cells. Column 3 of
  // row 24 is cell 1923, at byte 3846. Text is not clipped at the row's end, and a zero byte ends
  // it.
  void Write(int column, int row, const char* text, uint8_t attribute = 0x07) {
    for (int i = 0; text[i]; ++i) {
      TextPage()[(row * 80 + column + i) * 2] = uint8_t(text[i]);
      TextPage()[(row * 80 + column + i) * 2 + 1] = attribute;
    }
  }

  test::TempDir dir_;
  // Initialized from dir_, so it must stay declared after it.
  std::string frames_ = dir_.File("frames.txt");
};

// A BIOS word holds the scan code in the high byte and the character in the low one: 0x1E61 is
// scan code 1E with 'a'. Peeking leaves the key in the buffer, so the read after it returns the
// same word.
TEST_F(HeadlessConsole, KeysAreTypedOnlyWhenTheProgramWaits) {
  Start("ab");
  uint16_t word = 0;
  EXPECT_FALSE(BiosPeekKey(&word)) << "a poll must not type the script's next key";
  EXPECT_EQ(BiosReadKey(), 0x1E61);
  EXPECT_FALSE(BiosPeekKey(&word));
  Sleep(100);   // a wait on the clock: the person types the next key
  ASSERT_TRUE(BiosPeekKey(&word));
  EXPECT_EQ(word, 0x3062);
  EXPECT_EQ(BiosReadKey(), 0x3062);
  EXPECT_EQ(HeadlessKeysLeft(), 0u);
}

// One and a half seconds after 23:59:59 on the last day of 1999 is 00:00:00.50 on 1 January 2000,
// which carries through every field at once.
TEST_F(HeadlessConsole, WaitsAdvanceTheVirtualClock) {
  HostOptions options;
  options.has_clock = true;
  options.clock_year = 1999, options.clock_month = 12, options.clock_day = 31;
  options.clock_hour = 23, options.clock_minute = 59, options.clock_second = 59;
  Start("");
  StartClock(options, true);
  const uint64_t start = MonotonicMs();
  Sleep(1500);
  EXPECT_EQ(MonotonicMs() - start, 1500u);
  const DateTime now = LocalNow();
  EXPECT_EQ(now.year, 2000);
  EXPECT_EQ(now.month, 1);
  EXPECT_EQ(now.day, 1);
  EXPECT_EQ(now.hour, 0);
  EXPECT_EQ(now.second, 0);
  EXPECT_EQ(now.hundredths, 50);
  EXPECT_EQ(now.weekday, 6);   // a Saturday
  SetClockTime(12, 30, 15, 20);
  SetClockDate(1992, 8, 4);
  const DateTime set = LocalNow();
  // Packs the fields into one decimal number, so 1992, 8 and 4 become 19920804 and a single
  // comparison covers them.
  EXPECT_EQ(set.year * 10000 + set.month * 100 + set.day, 19920804);
  EXPECT_EQ(set.hour * 10000 + set.minute * 100 + set.second, 123015);
  EXPECT_EQ(set.weekday, 2);   // a Tuesday
}

// Each Idle here consumes one script entry: the first flips the Scroll Lock bit, the second types
// x. The poll between them must find no key.
TEST_F(HeadlessConsole, ScrollLockTogglesTheStateBitAndTypesNothing) {
  Start("<ScrollLock>x");
  EXPECT_EQ(Memory()[kBdaKeyboardFlags] & kKeyFlagScrollLock, 0);
  Idle();
  EXPECT_NE(Memory()[kBdaKeyboardFlags] & kKeyFlagScrollLock, 0);
  uint16_t word = 0;
  EXPECT_FALSE(BiosPeekKey(&word));
  Idle();
  EXPECT_TRUE(BiosPeekKey(&word));
}

// Both keys give the same word, so a program can tell them apart only by the shift bits. The plain
// Home must clear what the shifted one set.
TEST_F(HeadlessConsole, ShiftedKeysSetTheShiftBitsWhenRead) {
  Start("<S-Home><Home>");
  EXPECT_EQ(BiosReadKey(), 0x4700);
  EXPECT_NE(Memory()[kBdaKeyboardFlags] & kKeyFlagShift, 0);
  EXPECT_EQ(BiosReadKey(), 0x4700);
  EXPECT_EQ(Memory()[kBdaKeyboardFlags] & kKeyFlagShift, 0);
}

// The frame is taken when a read has to type the next key, so it shows what the program wrote up
// to then. Blank rows stay as empty lines, keeping 25 lines a frame; 01h and B0h come out as
// UTF-8.
TEST_F(HeadlessConsole, FramesShowTheScreenBeforeEachKey) {
  Start("xy");
  Write(0, 0, "first");
  BiosReadKey();
  Write(0, 0, "second");
  Write(3, 24, "\x01\xB0");
  BiosReadKey();
  InstallConsole(ConsoleKind::kNone, nullptr);
  const ConsoleOps* ops = nullptr;
  std::string error;
  ASSERT_TRUE(OpenHeadlessConsole({}, "", false, &ops, &error));   // closes the frames file
  const std::string frames = test::ReadFile(frames_);
  std::string expected = "=== frame 1\nfirst\n" + std::string(24, '\n') + "=== frame 2\nsecond\n" +
                         std::string(23, '\n') + "   \xE2\x98\xBA\xE2\x96\x91\n";
  EXPECT_EQ(frames, expected);
}

TEST_F(HeadlessConsole, DumpKeepsBlanksInsideAndCutsThemAtTheEnd) {
  ResetMemory();
  uint8_t page[4000];
  for (int i = 0; i < 2000; ++i) page[i * 2] = ' ', page[i * 2 + 1] = 0x1F;
  page[0] = 'a';
  page[2] = 0;       // character 0 shows as a blank
  page[4] = 'b';
  // Byte 3998 is the character in the last column of the last row, so the 79 blanks before it must
  // survive.
  page[160 * 24 + 158] = 0xDB;
  page[1] = 0x4E;
  std::string dump;
  AppendScreenDump(page, true, &dump);
  std::vector<std::string> lines;
  for (size_t at = 0; at < dump.size();) {
    const size_t end = dump.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(dump.substr(at, end - at));
    at = end + 1;
  }
  // 25 rows of text are followed by 25 rows of attributes, two hex digits a cell, which makes 160
  // characters a row.
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[0], "a b");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[24], std::string(79, ' ') + "\xE2\x96\x88");
  EXPECT_EQ(lines[25].size(), 160u);
  EXPECT_EQ(lines[25].substr(0, 4), "4e1f");
  std::string last_attrs;
  for (int i = 0; i < 80; ++i) last_attrs += "1f";
  EXPECT_EQ(lines[49], last_attrs);
}

// The first read takes the only key and the second finds none, which ends the child. The screen
// file carries its last screen back to the parent.
TEST_F(HeadlessConsole, AReadWithTheScriptUsedUpEndsWithStatus3) {
  Start("a");
  const std::string screen = dir_.File("screen.txt");
  EXPECT_EXIT(
      {
        HostOptions options;
        options.keys_file = dir_.File("keys.txt");
        options.screen_file = screen;
        test::WriteFile(options.keys_file, "a");
        std::string error;
        if (!OpenConsole(options, &error)) std::abort();
        Write(0, 0, "Done?");
        BiosReadKey();
        BiosReadKey();
      },
      testing::ExitedWithCode(3), "kelm: key script exhausted");
  EXPECT_EQ(test::ScreenRow(test::ReadFile(screen), 0), "Done?");
}

TEST_F(HeadlessConsole, APollLoopWithNothingLeftToTypeEnds) {
  Start("");
  EXPECT_EXIT(
      {
        uint16_t word = 0;
        for (;;) {
          // Leaving the loop would let the child's block finish without an exit, and EXPECT_EXIT
          // would report that as a failure.
          if (BiosPeekKey(&word)) break;
          Idle();
        }
      },
      testing::ExitedWithCode(3), "kelm: key script exhausted");
}

// A program that spins on the poll without idling must still get its key, after more than 100
// polls. The limit of a million keeps a failure from hanging the test. With the script used up,
// the same loop ends the run.
TEST_F(HeadlessConsole, ALoopOfPollsAloneCountsAsWaiting) {
  Start("x");
  uint16_t word = 0;
  int polls = 0;
  while (!BiosPeekKey(&word) && polls < 1000000) ++polls;
  EXPECT_EQ(word, 0x2D78);
  EXPECT_GT(polls, 100) << "single polls must not type the script's keys";
  BiosReadKey();
  EXPECT_EXIT(
      {
        for (;;) BiosPeekKey(&word);
      },
      testing::ExitedWithCode(3), "kelm: key script exhausted");
}

TEST_F(HeadlessConsole, ExitRunsHandlersLastFirst) {
  Start("");
  EXPECT_EXIT(
      {
        AtExit([] { WriteStderr("first "); });
        AtExit([] { WriteStderr("second "); });
        Exit(7);
      },
      testing::ExitedWithCode(7), "second first");
}

TEST_F(HeadlessConsole, OpenConsoleRejectsABadScript) {
  HostOptions options;
  options.keys_file = dir_.File("keys.txt");
  test::WriteFile(options.keys_file, "ok\n<Nonsense>");
  std::string error;
  EXPECT_FALSE(OpenConsole(options, &error));
  EXPECT_NE(error.find("line 2: unknown key name <Nonsense>"), std::string::npos) << error;
  options.keys_file = dir_.File("missing.txt");
  EXPECT_FALSE(OpenConsole(options, &error));
  EXPECT_NE(error.find("missing.txt"), std::string::npos) << error;
}

// The stroke that finds no room is refused, and the older ones read back in order. Adding i just
// makes the words distinct.
TEST_F(HeadlessConsole, TypeAheadDropsKeysBeyondItsRoom) {
  Start("");
  for (int i = 0; i < kTypeAheadSize; ++i) EXPECT_TRUE(PushTypedKey(KeyStroke{uint16_t(0x1E61 + i), 0}));
  EXPECT_FALSE(PushTypedKey(KeyStroke{0x2D78, 0}));
  for (int i = 0; i < kTypeAheadSize; ++i) EXPECT_EQ(BiosReadKey(), 0x1E61 + i);
}

}  // namespace
}  // namespace kelm::platform
