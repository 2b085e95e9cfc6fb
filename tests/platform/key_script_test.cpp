// Key scripts: characters and names in angle brackets to BIOS words, and the
// errors that stop a headless run before it starts.
#include <gtest/gtest.h>

#include "platform/console_internal.h"

namespace kelm::platform {
namespace {

// Feeds short scripts to ParseKeyScript and checks the entries or the error text it gives back.
// Two tables drive the parameterized suites: this one pairs a script with its single keystroke,
// the other pairs a faulty script with part of its message. The plain tests between them cover
// what one keystroke cannot show, namely toggles, line ends and order.
struct ScriptCase {
  const char* script;
  // The scan code is in the high byte and the character in the low one. 'a' and 'A' share scan
  // code 1E and differ below it, as 0x1E61 and 0x1E41; keys without a character, such as F1 at
  // 0x3B00, have zero there.
  uint16_t word;
  // Compared only as zero or not zero, so a row does not fix which shift bits the parser sets.
  uint8_t shift;
};

class KeyScriptWords : public testing::TestWithParam<ScriptCase> {};

// Exactly one entry is required, which is how the last row proves that line ends around <Enter>
// add no keys.
TEST_P(KeyScriptWords, GivesThePcKeyboardWord) {
  std::vector<ScriptEntry> entries;
  std::string error;
  ASSERT_TRUE(ParseKeyScript(GetParam().script, &entries, &error)) << error;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].toggles_scroll_lock);
  EXPECT_EQ(entries[0].key.word, GetParam().word) << std::hex << entries[0].key.word;
  EXPECT_EQ(entries[0].key.shift != 0, GetParam().shift != 0);
}

// Key names ignore case. Ctrl with a letter puts the letter's place in the alphabet in the low
// byte: U is the 21st, so <C-U> ends in 15h. Alt leaves that byte zero. Since "<" opens a name,
// the character itself is written <lt>, and <0x1234> gives a word directly. A tab byte is a
// keystroke, unlike CR and LF.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyScriptWords,
    testing::Values(
        ScriptCase{"a", 0x1E61, 0}, ScriptCase{"A", 0x1E41, 1}, ScriptCase{"7", 0x0837, 0},
        ScriptCase{"!", 0x0221, 1}, ScriptCase{" ", 0x3920, 0}, ScriptCase{"/", 0x352F, 0},
        ScriptCase{"\xC3\xA9", 0x0082, 0},         // e acute: code page 437 82h
        ScriptCase{"\xE2\x96\x91", 0x00B0, 0},     // light shade
        ScriptCase{"\t", 0x0F09, 0},
        ScriptCase{"<Enter>", 0x1C0D, 0}, ScriptCase{"<eNtEr>", 0x1C0D, 0}, ScriptCase{"<Esc>", 0x011B, 0},
        ScriptCase{"<Tab>", 0x0F09, 0}, ScriptCase{"<S-Tab>", 0x0F00, 1}, ScriptCase{"<BS>", 0x0E08, 0},
        ScriptCase{"<Del>", 0x5300, 0}, ScriptCase{"<Ins>", 0x5200, 0}, ScriptCase{"<Home>", 0x4700, 0},
        ScriptCase{"<End>", 0x4F00, 0}, ScriptCase{"<PgUp>", 0x4900, 0}, ScriptCase{"<PgDn>", 0x5100, 0},
        ScriptCase{"<Up>", 0x4800, 0}, ScriptCase{"<Down>", 0x5000, 0}, ScriptCase{"<Left>", 0x4B00, 0},
        ScriptCase{"<Right>", 0x4D00, 0}, ScriptCase{"<F1>", 0x3B00, 0}, ScriptCase{"<F10>", 0x4400, 0},
        ScriptCase{"<F11>", 0x8500, 0}, ScriptCase{"<F12>", 0x8600, 0}, ScriptCase{"<C-Left>", 0x7300, 0},
        ScriptCase{"<C-Right>", 0x7400, 0}, ScriptCase{"<C-Home>", 0x7700, 0}, ScriptCase{"<C-End>", 0x7500, 0},
        ScriptCase{"<C-Enter>", 0x1C0A, 0}, ScriptCase{"<S-Enter>", 0x1C0D, 1}, ScriptCase{"<S-Del>", 0x5300, 1},
        ScriptCase{"<S-Ins>", 0x5200, 1}, ScriptCase{"<S-Home>", 0x4700, 1}, ScriptCase{"<S-PgDn>", 0x5100, 1},
        ScriptCase{"<S-Up>", 0x4800, 1}, ScriptCase{"<C-A>", 0x1E01, 0}, ScriptCase{"<C-U>", 0x1615, 0},
        ScriptCase{"<c-z>", 0x2C1A, 0}, ScriptCase{"<A-A>", 0x1E00, 0}, ScriptCase{"<A-X>", 0x2D00, 0},
        ScriptCase{"<A-D>", 0x2000, 0}, ScriptCase{"<A-1>", 0x7800, 0}, ScriptCase{"<S-F1>", 0x5400, 1},
        ScriptCase{"<A-F4>", 0x6B00, 0}, ScriptCase{"<Space>", 0x3920, 0}, ScriptCase{"<lt>", 0x333C, 1},
        ScriptCase{"<C-Break>", 0x0000, 0}, ScriptCase{"<0x1234>", 0x1234, 0}, ScriptCase{"<0xbeef>", 0xBEEF, 0},
        ScriptCase{"\r\n<Enter>\n", 0x1C0D, 0}));

// The toggle takes an entry of its own, so the x that follows is the second entry.
TEST(KeyScript, ScrollLockIsAToggleAndNotAKeystroke) {
  std::vector<ScriptEntry> entries;
  std::string error;
  ASSERT_TRUE(ParseKeyScript("<ScrollLock>x", &entries, &error)) << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].toggles_scroll_lock);
  EXPECT_EQ(entries[1].key.word, 0x2D78);
}

TEST(KeyScript, LineEndsAreIgnoredAndOrderKept) {
  std::vector<ScriptEntry> entries;
  std::string error;
  ASSERT_TRUE(ParseKeyScript("ab\r\n<F1>\nc", &entries, &error)) << error;
  std::vector<uint16_t> words;
  for (const ScriptEntry& e : entries) words.push_back(e.key.word);
  EXPECT_EQ(words, (std::vector<uint16_t>{0x1E61, 0x3062, 0x3B00, 0x2E63}));
}

struct BadScript {
  const char* script;
  // Matched anywhere in the error, so a row can pin the line number, the name or just the kind of
  // fault.
  const char* message_part;
};

class KeyScriptErrors : public testing::TestWithParam<BadScript> {};

TEST_P(KeyScriptErrors, AreReportedWithTheirLine) {
  std::vector<ScriptEntry> entries;
  std::string error;
  EXPECT_FALSE(ParseKeyScript(GetParam().script, &entries, &error));
  EXPECT_NE(error.find(GetParam().message_part), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, KeyScriptErrors,
    testing::Values(BadScript{"ab\n<Foo>", "line 2: unknown key name <Foo>"},
                    BadScript{"<S-a>", "unknown key name <S-a>"},
                    BadScript{"<C-C-a>", "unknown key name"},
                    BadScript{"<0x12345>", "unknown key name"},
                    BadScript{"<0xg1>", "unknown key name"},
                    BadScript{"<>", "unknown key name <>"},
                    BadScript{"x<Enter", "line 1: \"<\" without \">\""},
                    BadScript{"<Ent\ner>", "without"},
                    BadScript{"\n\n\xE2\x82\xAC", "line 3: character U+20AC has no code page 437 form"},
                    BadScript{"\xFF", "not UTF-8"},
                    BadScript{"\xC3", "not UTF-8"},
                    BadScript{"\xC0\x80", "not UTF-8"},    // overlong NUL
                    BadScript{"\x7F", "U+007F"}));

}  // namespace
}  // namespace kelm::platform
