// Trimming keeps inner blanks and every character that is not a blank.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/convert.h"

namespace kelm::convert {
namespace {

TEST(TrimTextTest, TrailingBlanksAlwaysLeadingOnesOnRequest) {
  struct Case {
    const char* text;
    bool both;
    const char* trimmed;
  };
  const Case cases[] = {
      {"  ab  ", true, "ab"}, {"  ab  ", false, "  ab"}, {"    ", true, ""}, {"    ", false, ""},
      {"", true, ""},         {"a b ", true, "a b"},      {" x", false, " x"}, {"x", true, "x"},
      {"\ta\t", true, "\ta\t"},   // only blanks are trimmed
  };
  for (const Case& c : cases) {
    char text[16];
    std::strcpy(text, c.text);
    TrimText(text, c.both);
    EXPECT_STREQ(text, c.trimmed) << '"' << c.text << '"' << c.both;
  }
}

}  // namespace
}  // namespace kelm::convert
