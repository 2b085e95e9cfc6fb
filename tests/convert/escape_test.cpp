// Control bytes from files become visible escapes; everything else, UTF-8
// sequences included, passes unchanged.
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

}  // namespace
}  // namespace kelm::convert
