// Screen records as the compiler writes them: header, body header, the
// run-length encoded picture and the field records with their code.
#include <gtest/gtest.h>

#include "core/image_format.h"
#include "kelmc_image_view.h"

namespace kelm::kelmc::testing {
namespace {

// Compiles small Kelm sources with CompileView and compares the bytes of the resulting screen
// records with hand-written hex. A record is read front to back: a header, a body header, the
// picture's character bytes, its attribute bytes, then the field records. The offsets come from
// the image format constants, while positions inside the picture and fields are counted by hand
// for each source. A changed picture therefore moves every field offset after it. CompileView must
// succeed first, so a failed compile ends the test before any record is indexed.
constexpr size_t kBodyAt = image::kScreenHeaderSize;
constexpr size_t kPictureAt = kBodyAt + image::kScreenBodyHeaderSize;
constexpr size_t kNameAt = image::kHeaderNameAt;

// Covers one complete record, so the sizes must add up: the header and body header, then 11
// picture bytes and 16 field bytes, make 130, which is 82h in the length word.
TEST(KelmcScreens, HeaderBodyPictureAndInputField) {
  // Ç is 80h (stored as itself), ─ is C4h (always a run), attribute 8Fh too.
  const std::string source =
      "number x\n"
      "screen Entry at 2, 3 attr 0x17\n"
      "  picture\n"
      "    |Ç──  ─|\n"
      "  end\n"
      "  region 0, 0 size 1, 1 attr 0x8F\n"
      "  input x at 1, 0 width 2 attr 0x70, 0x1E required right date\n"
      "end\n"
      "rule r\n  dialog entry\nend\n";
  const ImageView view = CompileView(source, 0x1000);
  ASSERT_TRUE(view.ok) << view.errors;
  ASSERT_EQ(view.screens.size(), 1u);
  const Bytes& record = view.screens[0];
  ASSERT_EQ(record.size(), 130u);
  // The screens close the image, so the only record starts its own size before the end. The offset
  // 0x1000 has a zero low byte, which is why the expected position takes its low byte from start
  // alone and adds the offset only in the second byte.
  const size_t start = view.image.size() - record.size();
  // Header: magic, byte 6, length at 7, absolute position at 9, length at 13, name.
  EXPECT_EQ(Hex(record, 0, 15), "4B 56 FF FF FF FF 00 82 00 " + Hex({static_cast<uint8_t>(start), static_cast<uint8_t>((start + 0x1000) >> 8), 0, 0}) + " 82 00");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()) + kNameAt), "Entry");
  for (size_t i = kNameAt + 5; i < kBodyAt; ++i) EXPECT_EQ(record[i], 0) << "header byte " << i;
  // The origin 02 03 is followed by 05 00, width and height less one for a picture of 6 by 1
  // characters, and then by the field count 01 00.
  EXPECT_EQ(Hex(record, kBodyAt, 16), "01 02 03 05 00 01 00 00 00 00 00 00 00 00 00 00");
  // A count byte is 80h plus the run length: 82 C4 is two line characters, 81 C4 a single one. The
  // attributes follow in the same coding, one cell of 8F from the region and five of 17.
  EXPECT_EQ(Hex(record, kPictureAt, 11), "80 82 C4 20 20 81 C4 81 8F 85 17");
  // Field positions are absolute: column 1 and row 0 are added to the screen's origin 2, 3 and
  // give 03 03. Width 2 is stored as 01. The word 04 00 is the length of the code after it, whose
  // last byte ends the expression.
  EXPECT_EQ(Hex(record, kPictureAt + 11), "03 03 01 00 00 02 70 1E 0B 00 04 00 17 00 00 00");
}

TEST(KelmcScreens, RunLengthRulesPerRow) {
  // Runs end at each row end; three or more equal bytes up to 80h make a run,
  // fewer stay literal; anything above 80h is a run even alone.
  const ImageView view = CompileView(
      "screen s\n  picture\n"
      "    |   ab░|\n"
      "    |░░cccc|\n"
      "  end\nend\nrule r\nend\n");
  ASSERT_TRUE(view.ok) << view.errors;
  // Row 0 ends and row 1 begins with the same character B0. Joined across the row end they would
  // be 83 B0; separate counts 81 and 82 show that each row is coded alone.
  EXPECT_EQ(Hex(view.screens[0], kPictureAt),
            "83 20 61 62 81 B0 "   // row 0 characters
            "82 B0 84 63 "         // row 1 characters
            "86 07 86 07");        // attributes, one run per row
}

TEST(KelmcScreens, ColourMapAndDefaultAttribute) {
  const ImageView view = CompileView(
      "screen s blink\n  picture\n    |abcd|\n    |efgh|\n  end\n"
      "  colours\n    key # 0x70\n    key . 0x1F\n    |#. |\n    |..##|\n  end\nend\nrule r\nend\n");
  ASSERT_TRUE(view.ok) << view.errors;
  const Bytes& record = view.screens[0];
  EXPECT_EQ(Hex(record, kBodyAt + image::kBodyBlinkAt, 2), "01 00");
  // The colour map's first row has three cells for a picture four wide. Both the blank cell and
  // the absent fourth one take the default 07, giving 70 1F 07 07. Pairs of equal attributes stay
  // literal because a run needs three.
  EXPECT_EQ(Hex(record, kPictureAt), "61 62 63 64 65 66 67 68 70 1F 07 07 1F 1F 70 70");
}

TEST(KelmcScreens, FieldRecordsAndCodeOfEveryKind) {
  const ImageView view = CompileView(
      "number n\nstring s\n"
      "screen f at 10, 4\n  picture\n    |          |\n  end\n"
      "  choice s at 0, 0 width 5 choices (\"Red\",\n      \"Blue\")\n"
      "  check n at 0, 1\n"
      "  radio n at 0, 2 buttons 3\n"
      "  item at 0, 5 width 4 attr 0x1F, 0x07\n"
      "  passive n\n"
      "  output n * 2 at 5, 0 width 4 decimals 2 norefresh time flags 0x100\n"
      "end\nrule r\n  menu f\nend\n");
  ASSERT_TRUE(view.ok) << view.errors;
  const Bytes& record = view.screens[0];
  EXPECT_EQ(Hex(record, kBodyAt + image::kBodyFieldCountAt, 2), "06 00");
  EXPECT_EQ(Hex(record, kPictureAt, 4), "8A 20 8A 07");
  // The fields stand in source order. Choice texts follow the code, each with a zero byte, and one
  // more zero ends the list. The item has no code and no length word. Three buttons are stored as
  // 02, and the passive field without a position falls on the origin 0A 04. The output's flag word
  // 0114h combines its two keywords with the given 0x100, and its 7 code bytes push n, push 2,
  // multiply and end.
  EXPECT_EQ(Hex(record, kPictureAt + 4),
            "0A 04 04 00 00 03 70 07 00 00 04 00 18 01 00 00 52 65 64 00 42 6C 75 65 00 00 "
            "0A 05 02 00 00 04 70 07 00 00 04 00 17 00 00 00 "
            "0A 06 02 02 00 05 70 07 00 00 04 00 17 00 00 00 "
            "0A 09 03 00 00 06 1F 07 00 00 "
            "0A 04 00 00 00 07 70 07 00 00 04 00 17 00 00 00 "
            "0F 04 03 00 02 01 70 07 14 01 07 00 17 00 00 1C 02 10 00");
}

TEST(KelmcScreens, ChoiceIsAsWideAsItsLongestText) {
  const ImageView view = CompileView(
      "string s\nscreen f\n  picture\n    |x|\n  end\n  choice s at 0, 0 choices \"No\", \"Maybe\", \"Yes\"\nend\nrule r\nend\n");
  ASSERT_TRUE(view.ok) << view.errors;
  // The one-cell picture takes two bytes, a character and an attribute; the width is the third
  // byte of the field record after them. "Maybe" has 5 letters, so 4 is stored.
  EXPECT_EQ(view.screens[0][kPictureAt + 2 + 2], 4);   // width - 1
}

TEST(KelmcScreens, ElementAndDatabaseFieldTargets) {
  const ImageView view = CompileView(
      "string names[4]\nnumber area\n"
      "screen f\n  picture\n    |x|\n  end\n"
      "  input names[2] at 0, 0 width 8\n"
      "  input #AGE@area at 0, 1 width 3\n"
      "end\nrule r\nend\n");
  ASSERT_TRUE(view.ok) << view.errors;
  // For an array element the index 2 is coded first (1C 02) and the array reference follows (1A 00
  // 00). The database field carries the number of its area variable, 1, and then its name as
  // zero-ended text.
  EXPECT_EQ(Hex(view.screens[0], kPictureAt + 2),
            "00 00 07 00 00 02 70 07 00 00 06 00 1C 02 1A 00 00 00 "
            "00 01 02 00 00 02 70 07 00 00 08 00 20 01 00 41 47 45 00 00");
}

TEST(KelmcScreens, AbsolutePositionsFollowEveryRecordAndTheImageOffset) {
  const std::string source =
      "screen a\n  picture\n    |aaaa|\n  end\nend\n"
      "screen b at 5, 5\n  picture\n    |b|\n  end\nend\nrule r\nend\n";
  // The last offset needs more than 16 bits, so the third byte of the stored position is checked
  // as well.
  for (uint32_t offset : {0u, 77u, 0x12345u}) {
    const ImageView view = CompileView(source, offset);
    ASSERT_TRUE(view.ok) << view.errors;
    // Both screens lie at the end of the image, so subtracting their sizes gives the start of the
    // first; the loop then steps from record to record.
    size_t at = view.image.size() - view.screens[0].size() - view.screens[1].size();
    for (const Bytes& record : view.screens) {
      const uint32_t position = record[9] | record[10] << 8 | record[11] << 16 | static_cast<uint32_t>(record[12]) << 24;
      EXPECT_EQ(position, offset + at);
      EXPECT_EQ(WordAt(record, 7), record.size());
      at += record.size();
    }
  }
}

}  // namespace
}  // namespace kelm::kelmc::testing
