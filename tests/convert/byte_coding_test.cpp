// The case of the PC character set and the little-endian numbers of the files.
#include <gtest/gtest.h>

#include <cstdint>

#include "convert/ascii.h"
#include "convert/little_endian.h"

namespace kelm::test {
namespace {

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  struct Case {
    char c, upper, lower;
  };
  // The neighbours of the letter ranges mark the edges: '@' and '[' stand next to 'A' and 'Z', '`'
  // and '{' next to 'a' and 'z'. 0x84 and 0x8E are a lower and upper case pair in code page 437,
  // and still neither may change.
  const Case cases[] = {
      {'q', 'Q', 'q'}, {'a', 'A', 'a'}, {'z', 'Z', 'z'}, {'Q', 'Q', 'q'}, {'A', 'A', 'a'},
      {'Z', 'Z', 'z'}, {'7', '7', '7'}, {'{', '{', '{'}, {'@', '@', '@'}, {'[', '[', '['},
      {'`', '`', '`'}, {'\x84', '\x84', '\x84'}, {'\x8E', '\x8E', '\x8E'}, {'\0', '\0', '\0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convert::UpperAscii(c.c), c.upper) << int(c.c);
    EXPECT_EQ(convert::LowerAscii(c.c), c.lower) << int(c.c);
    // Where char is signed, 0x84 is -124 as a char but 132 as a uint8_t, so a result that came
    // back as a negative char would fail here.
    EXPECT_EQ(convert::UpperAscii(uint8_t(c.c)), uint8_t(c.upper)) << int(c.c);
    EXPECT_EQ(convert::LowerAscii(uint8_t(c.c)), uint8_t(c.lower)) << int(c.c);
  }
}

TEST(LittleEndian, ReadsAndWritesTheLowByteFirstAtAnyAddress) {
  uint8_t bytes[11] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88, 0xFF, 0xFF};
  EXPECT_EQ(convert::ReadLe16(bytes + 1), 0x0201);
  EXPECT_EQ(convert::ReadLe32(bytes + 1), 0x04030201u);
  EXPECT_EQ(convert::ReadLe64(bytes + 1), 0x8807060504030201u);
  // Offset 7 takes 07 88 FF FF, the last four bytes of the array; the set top bit makes the signed
  // reading negative.
  EXPECT_EQ(convert::ReadLe32(bytes + 7), 0xFFFF8807u);
  EXPECT_EQ(convert::ReadLeSigned32(bytes + 7), int32_t(0xFFFF8807u));
  EXPECT_LT(convert::ReadLeSigned32(bytes + 7), 0);

  uint8_t out[11] = {};
  convert::WriteLe16(out + 1, 0xBEEF);
  convert::WriteLe32(out + 3, 0x12345678);
  // The zeros at both ends show that the two writes stayed within bytes 1 to 6.
  const uint8_t expected[8] = {0x00, 0xEF, 0xBE, 0x78, 0x56, 0x34, 0x12, 0x00};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;

  // 1.5 is 3FF8000000000000 as an IEEE double.
  uint8_t number[9] = {};
  convert::WriteLeDouble(number + 1, 1.5);
  EXPECT_EQ(number[7], 0xF8);
  EXPECT_EQ(number[8], 0x3F);
  EXPECT_EQ(convert::ReadLeDouble(number + 1), 1.5);
  convert::WriteLe64(number, 0x0102030405060708u);
  EXPECT_EQ(number[0], 0x08);
  EXPECT_EQ(convert::ReadLe64(number), 0x0102030405060708u);
}

}  // namespace
}  // namespace kelm::test
