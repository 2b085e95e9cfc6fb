// Control bytes from files become visible escapes, and so does whatever a
// terminal could take as a command; everything else, UTF-8 sequences
// included, passes unchanged.
#include <gtest/gtest.h>

#include <string>

#include "convert/convert.h"

namespace kelm::convert {
namespace {

TEST(EscapeControlBytesTest, OnlyControlBytesAreEscaped) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"PEOPLE.NDX", "PEOPLE.NDX"},
      {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"del\x7f", "del\\x7F"},
      {"line\r\n", "line\\x0D\\x0A"},
      {"K\xC3\xB6ln \x94", "K\xC3\xB6ln \x94"},
      {"C:\\DATA", "C:\\DATA"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlBytes(c.in.data(), c.in.size()), c.out) << c.out;
}

TEST(EscapeControlBytesTest, WhatATerminalCouldObeyIsEscaped) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\x1B[2J\x1B[H", "\\x1B[2J\\x1B[H"},                 // clear the screen
      {"\u250C\u2500\u2510 Gr\u00F6\u00DFe", "\u250C\u2500\u2510 Gr\u00F6\u00DFe"},
      {"\xC2\x9B" "31m", "\\xC2\\x9B31m"},                    // CSI written in UTF-8
      {"\x9B" "31m \x9D" "0;t\x9C", "\\x9B31m \\x9D0;t\\x9C"}, // 8-bit CSI, OSC, ST
      {"\xE2\x80\xAEtxt.exe", "\\xE2\\x80\\xAEtxt.exe"},      // right-to-left override
      {"\xB0\xB1\xB2\xDB", "\xB0\xB1\xB2\xDB"},               // code page 437 shades pass
      {"\xE2\x9B", "\xE2\\x9B"},                               // a cut sequence: its CSI byte
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlBytes(c.in.data(), c.in.size()), c.out) << c.out;
}

}  // namespace
}  // namespace kelm::convert
