// Code page 437 and Unicode: every byte has one Unicode form that maps back
// to it, so pictures written as text store the bytes they show.
#include <gtest/gtest.h>

#include "tools/kelmc/cp437.h"

namespace kelm::kelmc {
namespace {

TEST(KelmcCp437, EveryByteRoundTrips) {
  for (int byte = 1; byte < 256; ++byte)
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(byte))), byte) << byte;
}

TEST(KelmcCp437, KnownFormsAndCharactersWithout) {
  EXPECT_EQ(UnicodeToCp437(U'─'), 0xC4);
  EXPECT_EQ(UnicodeToCp437(U'Ç'), 0x80);
  EXPECT_EQ(UnicodeToCp437(U'√'), 0xFB);
  EXPECT_EQ(UnicodeToCp437(U'\u00A0'), 0xFF);
  EXPECT_EQ(UnicodeToCp437(U'β'), 0xE1);   // look-alike of sharp s
  EXPECT_EQ(UnicodeToCp437(U'€'), -1);
  EXPECT_EQ(UnicodeToCp437(U'\t'), -1);
  EXPECT_EQ(Cp437ToUnicode(0), U' ');
}

}  // namespace
}  // namespace kelm::kelmc
