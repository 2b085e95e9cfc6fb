// The terminal's key bytes to BIOS words: legacy sequences, xterm modifiers,
// modifyOtherKeys and the kitty protocol, and the lone ESC after its wait.
#include <gtest/gtest.h>

#include "platform/terminal_internal.h"

namespace kelm::platform {
namespace {

struct DecodeCase {
  const char* bytes;
  uint16_t word;
  bool shift;
};

std::vector<KeyStroke> DecodeAll(const std::string& bytes, const char* term = "xterm-256color") {
  KeyDecoder* decoder = CreateKeyDecoder(term);
  EXPECT_NE(decoder, nullptr);
  std::vector<KeyStroke> keys;
  if (!decoder) return keys;
  FeedKeyBytes(decoder, bytes.data(), bytes.size());
  KeyStroke key;
  for (;;) {
    KeyDecodeResult result = NextKeyStroke(decoder, false, &key);
    if (result == KeyDecodeResult::kIncomplete) result = NextKeyStroke(decoder, true, &key);
    if (result != KeyDecodeResult::kKey) break;
    keys.push_back(key);
  }
  DestroyKeyDecoder(decoder);
  return keys;
}

class KeyDecoderTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoderTable, GivesTheBiosWord) {
  const std::vector<KeyStroke> keys = DecodeAll(GetParam().bytes);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].word, GetParam().word) << std::hex << keys[0].word;
  EXPECT_EQ(keys[0].shift != 0, GetParam().shift);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, KeyDecoderTable,
    testing::Values(
        // Ctrl-Enter and Shift-Enter: kitty, modifyOtherKeys, and LF.
        DecodeCase{"\x1b[13;5u", 0x1C0A, false}, DecodeCase{"\x1b[27;5;13~", 0x1C0A, false},
        DecodeCase{"\n", 0x1C0A, false}, DecodeCase{"\x1b[13;2u", 0x1C0D, true},
        DecodeCase{"\x1b[27;2;13~", 0x1C0D, true}, DecodeCase{"\r", 0x1C0D, false},
        // Cursor and editing keys, plain and modified.
        DecodeCase{"\x1b[A", 0x4800, false}, DecodeCase{"\x1bOB", 0x5000, false},
        DecodeCase{"\x1b[1;5D", 0x7300, false}, DecodeCase{"\x1b[1;5C", 0x7400, false},
        DecodeCase{"\x1b[1;5H", 0x7700, false}, DecodeCase{"\x1b[1;5F", 0x7500, false},
        DecodeCase{"\x1b[1;2H", 0x4700, true}, DecodeCase{"\x1b[3;2~", 0x5300, true},
        DecodeCase{"\x1b[2;2~", 0x5200, true}, DecodeCase{"\x1b[2~", 0x5200, false},
        DecodeCase{"\x1b[3~", 0x5300, false}, DecodeCase{"\x1b[5~", 0x4900, false},
        DecodeCase{"\x1b[6~", 0x5100, false}, DecodeCase{"\x1b[H", 0x4700, false},
        DecodeCase{"\x1b[F", 0x4F00, false}, DecodeCase{"\x1b[Z", 0x0F00, true},
        DecodeCase{"\t", 0x0F09, false}, DecodeCase{"\x7f", 0x0E08, false}, DecodeCase{"\x08", 0x0E08, false},
        // Function keys, with Shift as terminfo's F13 and as a modifier.
        DecodeCase{"\x1bOP", 0x3B00, false}, DecodeCase{"\x1b[21~", 0x4400, false},
        DecodeCase{"\x1b[23~", 0x8500, false}, DecodeCase{"\x1b[24~", 0x8600, false},
        DecodeCase{"\x1b[1;2P", 0x5400, true}, DecodeCase{"\x1b[21;5~", 0x6700, false},
        DecodeCase{"\x1b[1;3S", 0x6B00, false}, DecodeCase{"\x1b[1;5P", 0x5E00, false},
        // Ctrl and Alt with letters, both legacy and kitty.
        DecodeCase{"\x01", 0x1E01, false}, DecodeCase{"\x15", 0x1615, false}, DecodeCase{"\x03", 0x2E03, false},
        DecodeCase{"\x1b[97;5u", 0x1E01, false}, DecodeCase{"\x1b[27;5;97~", 0x1E01, false},
        DecodeCase{"\x1b[27;3;120~", 0x2D00, false}, DecodeCase{"\x1b[27;5;9~", 0x9400, false},
        DecodeCase{"\x1bx", 0x2D00, false}, DecodeCase{"\x1b[32;5u", 0x3920, false},
        DecodeCase{"\x1b[127;5u", 0x0E7F, false}, DecodeCase{"\x1b[13;3u", 0x1C00, false},
        DecodeCase{"\x1b[9;2u", 0x0F00, true},
        DecodeCase{"\x1b[120;3u", 0x2D00, false}, DecodeCase{"\x1b" "d", 0x2000, false},
        DecodeCase{"\x1b" "1", 0x7800, false},
        // Esc: kitty's form and the lone byte after the wait.
        DecodeCase{"\x1b[27u", 0x011B, false}, DecodeCase{"\x1b", 0x011B, false},
        // Characters, in and beyond ASCII.
        DecodeCase{"a", 0x1E61, false}, DecodeCase{"Z", 0x2C5A, true}, DecodeCase{" ", 0x3920, false},
        DecodeCase{"\xC3\xA9", 0x0082, false}, DecodeCase{"\xC2\xA3", 0x009C, false},
        // The keypad through the kitty protocol and the application keypad.
        DecodeCase{"\x1b[57414u", 0x1C0D, false}, DecodeCase{"\x1b[57406u", 0x4737, false},
        DecodeCase{"\x1b[57423;2u", 0x4700, true}, DecodeCase{"\x1bOw", 0x4737, false},
        // Ctrl-Pause is Break.
        DecodeCase{"\x1b[57362;5u", 0x0000, false}));

TEST(KeyDecoder, KeysWithoutAPcFormAreSkipped) {
  // A kitty reply to the flags query, a mouse report, a euro sign, then 'q'.
  const std::vector<KeyStroke> keys = DecodeAll("\x1b[?1u\x1b[M #!\xE2\x82\xACq");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].word, 0x1071);
}

// Control keys whatever the terminal's terminfo calls them (the Linux
// console's names Ctrl-Z its suspend key).
TEST(KeyDecoder, ControlKeysUnderEachTerminalType) {
  for (const char* term : {"linux", "xterm-256color", "tmux-256color", "vt100", "screen"}) {
    const std::vector<KeyStroke> keys = DecodeAll("\x1a\x03\x13", term);
    std::vector<uint16_t> words;
    for (const KeyStroke& key : keys) words.push_back(key.word);
    EXPECT_EQ(words, (std::vector<uint16_t>{0x2C1A, 0x2E03, 0x1F13})) << term;
  }
}

TEST(KeyDecoder, SeveralKeysInOneRead) {
  const std::vector<KeyStroke> keys = DecodeAll("ab\x1b[13;5u\x1b[D\r");
  std::vector<uint16_t> words;
  for (const KeyStroke& key : keys) words.push_back(key.word);
  EXPECT_EQ(words, (std::vector<uint16_t>{0x1E61, 0x3062, 0x1C0A, 0x4B00, 0x1C0D}));
}

// A bracketed paste: its marks are no keys, its keys say they were pasted
// (its line ends, LF or CR, are Enter), the key typed after it does not.
TEST(KeyDecoder, BracketedPasteMarksItsKeys) {
  KeyDecoder* decoder = CreateKeyDecoder("xterm-256color");
  ASSERT_NE(decoder, nullptr);
  const std::string bytes = "\x1b[200~Hi\n\r\x1b[201~\n";
  FeedKeyBytes(decoder, bytes.data(), bytes.size());
  std::vector<std::pair<uint16_t, bool>> keys;
  KeyStroke key;
  bool pasted = false;
  while (NextKeyStroke(decoder, false, &key, &pasted) == KeyDecodeResult::kKey) keys.emplace_back(key.word, pasted);
  const std::vector<std::pair<uint16_t, bool>> expected = {
      {0x2348, true}, {0x1769, true}, {0x1C0D, true}, {0x1C0D, true}, {0x1C0A, false}};
  EXPECT_EQ(keys, expected);
  DestroyKeyDecoder(decoder);
}

TEST(KeyDecoder, LoneEscWaitsForMore) {
  KeyDecoder* decoder = CreateKeyDecoder("xterm-256color");
  ASSERT_NE(decoder, nullptr);
  KeyStroke key;
  FeedKeyBytes(decoder, "\x1b", 1);
  EXPECT_EQ(NextKeyStroke(decoder, false, &key), KeyDecodeResult::kIncomplete);
  EXPECT_GT(KeyDecoderWaitMs(decoder), 0);
  FeedKeyBytes(decoder, "[B", 2);   // the rest arrived in time: Down, not Esc
  ASSERT_EQ(NextKeyStroke(decoder, false, &key), KeyDecodeResult::kKey);
  EXPECT_EQ(key.word, 0x5000);
  EXPECT_EQ(NextKeyStroke(decoder, false, &key), KeyDecodeResult::kNone);
  DestroyKeyDecoder(decoder);
}

}  // namespace
}  // namespace kelm::platform
