// The disassembler: a compiled example lists its rules, code and screens;
// damaged and crafted files are reported with the offset of the damage and
// never read past the data.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "kelmc_image_view.h"
#include "support/test_support.h"

namespace kelm::kelmc::testing {
namespace {

// Compiles Kelm sources and hands the resulting bytes to the disassembler, first intact and then
// with bytes cut off or overwritten. CompileFile gives the same offset to the compiler, to the
// filler in front of the image and to the trailer, so the absolute positions inside the image
// agree with the file around it. Intact files are checked by searching the listing for text;
// damaged ones must make Disassemble return false and leave the message in that same string. A
// failed compile is recorded as a test failure, but a file is still returned.
Bytes CompileFile(const std::string& source, uint32_t offset = 0) {
  Bytes image;
  std::string errors;
  EXPECT_TRUE(Compile("test.kelm", source, offset, &image, &errors)) << errors;
  Bytes file(offset, 0xE9);   // stands for the run-time the image is appended to
  file.insert(file.end(), image.begin(), image.end());
  AppendTrailer(offset, &file);
  return file;
}

std::string ReadExample(const std::string& name) {
  return kelm::test::ReadFile(std::string(KELM_SOURCE_DIR) + "/examples/" + name);
}

TEST(KelmcDisasm, AdvisorListsRulesCodeAndScreens) {
  const Bytes file = CompileFile(ReadExample("advisor.kelm"), 4096);
  std::string listing;
  ASSERT_TRUE(Disassemble(file, &listing)) << listing;
  // The low five bits of a line word are the type and the next five the subtype: 4147h gives 07h
  // and 0Ah, hence type 7 subtype 10. An "or" line has bit 2000h set as well, as in 60C6h beside
  // the 40xxh and 41xxh words of the "and" lines.
  const char* expected[] = {
      "image at file offset 00001000",
      "rule 0 \"advise\"",
      "and word 4081h type 1 subtype 4: help 3",
      "and word 4147h type 7 subtype 10: restart 0 \"advise\"",
      "and word 40A1h type 1 subtype 5: display 0 \"welcome\"",
      "call 1 \"decide\"",
      "rule 2 \"Do you have savings for three months of expenses?\" cache (status 08h",
      "or  word 60C6h type 6 subtype 6: test str v1 ; string \"High\" ; str= ; num v5 ; byte 2 ; = ; and ; end",
      "let target str-field \"NAME\" @v7 = str v0 ; end",
      "let target num-element v10 at [byte 3 ; num-element v10 ; end] = byte 60 ; end",
      "call DBCREATE",
      "screen 2 \"profile\"",
      "═ Your profile ═",
      "field 0 input at 28, 6 size 20 x 1 decimals 0 attr 70h, 30h required: str v0 ; end",
      "field 2 choice at 28, 8 size 6 x 1",
      "      choice \"Medium\"",
      "field 4 radio at 28, 10 size 3 x 3",
      "field 1 item at 30, 11 size 20 x 1",
  };
  for (const char* line : expected) EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
  // Screen positions in the listing are the absolute ones of the carrying file.
  EXPECT_EQ(listing.find("(header says position"), std::string::npos);
}

// Every example lists whole, with each of its screens and of its rules
// that have no question text.
TEST(KelmcDisasm, EveryExampleListsWhole) {
  int examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KELM_SOURCE_DIR) + "/examples")) {
    if (entry.path().extension() != ".kelm") continue;
    ++examples;
    const std::string source = kelm::test::ReadFile(entry.path().string());
    std::string listing;
    EXPECT_TRUE(Disassemble(CompileFile(source), &listing)) << entry.path() << "\n" << listing;
    std::istringstream lines(source);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string keyword, name, rest;
      words >> keyword >> name >> rest;
      // The third word decides for a rule: if it opens a quoted question, the name is not looked
      // for, since such a rule is listed by its question. A rule followed by nothing or by an
      // option such as cache must show its name.
      if (keyword == "screen" || (keyword == "rule" && (rest.empty() || rest[0] != '"'))) {
        EXPECT_NE(listing.find("\"" + name + "\""), std::string::npos) << entry.path() << ": " << name;
      }
    }
  }
  // Without this count, an empty or wrong folder would let the loop run zero times and the test
  // pass.
  EXPECT_GE(examples, 2);
}

// The worked example of docs/language.md compiles to the bytes it describes.
TEST(KelmcDisasm, WorkedExampleOfTheLanguageDocument) {
  const std::string doc = kelm::test::ReadFile(std::string(KELM_SOURCE_DIR) + "/docs/language.md");
  const size_t section = doc.find("## 12. Worked example");
  ASSERT_NE(section, std::string::npos);
  // Keeps the text from the heading up to the paragraph after the example. The loop below then
  // takes just the lines indented by four blanks and strips that indent, so the prose between them
  // never reaches the compiler.
  std::istringstream lines(doc.substr(section, doc.find("\nRules are numbered", section) - section));
  std::string line, source;
  while (std::getline(lines, line))
    if (line.starts_with("    ")) source += line.substr(4) + "\n";
  const ImageView view = CompileView(source);
  ASSERT_TRUE(view.ok) << view.errors << source;
  EXPECT_EQ(view.main_rule, 2);
  const RuleView& advise = view.rules.at(2);
  // 40E7h is type 7, which carries a two-byte operand and no code; 4106h below is type 6, which
  // carries code. That is why one line is checked by operand and the other by its bytes.
  EXPECT_EQ(advise.lines.at(1).word, 0x40E7);
  EXPECT_EQ(advise.lines.at(1).operand, 0);
  EXPECT_EQ(advise.lines.at(2).word, 0x4106);
  EXPECT_EQ(Hex(advise.lines.at(2).code), "17 00 00 17 00 00 1C 01 13 00");
}

TEST(KelmcDisasm, EveryTruncationIsReportedAsDamage) {
  const Bytes whole = CompileFile(ReadExample("advisor.kelm"));
  // The trailer takes the last 8 bytes. The loop stops before this size, because the full image
  // would be intact and list without damage.
  const size_t image_size = whole.size() - 8;
  for (size_t length = 0; length < image_size; ++length) {
    // Cut the image short but keep a trailer that points at it.
    Bytes file(whole.begin(), whole.begin() + length);
    // The cut removed the old trailer along with the tail. With a new one the reader gets as far
    // as the shortened image, instead of stopping at a missing trailer.
    AppendTrailer(0, &file);
    std::string listing;
    EXPECT_FALSE(Disassemble(file, &listing)) << length;
    EXPECT_NE(listing.find("damage at file offset"), std::string::npos) << length;
  }
}

TEST(KelmcDisasm, CraftedBytesNeverCrash) {
  const Bytes whole = CompileFile(ReadExample("advisor.kelm"));
  // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
  std::mt19937 random(99);
  for (int round = 0; round < 4000; ++round) {
    Bytes file = whole;
    const int flips = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < flips; ++i) {
      // The range covers the trailer too, so the image offset itself can be damaged.
      const size_t at = random() % file.size();
      file[at] = static_cast<uint8_t>(round % 3 == 0 ? 0xFF : round % 3 == 1 ? 0 : random());
    }
    std::string listing;
    // The result is ignored on purpose: a byte may be overwritten with the value it already had,
    // or with another valid one, and the file then still lists.
    Disassemble(file, &listing);
    EXPECT_FALSE(listing.empty());
  }
}

TEST(KelmcDisasm, DamageNamesItsPlace) {
  struct Case {
    Bytes file;
    const char* message;
  };
  Bytes bad_magic = CompileFile("rule r\nend\n");
  bad_magic[1] = 'X';
  Bytes bad_main = CompileFile("main b\nrule a\nend\nrule b\nend\n");
  // Byte 6 is the low half of the main rule number. With no variables, the rule count follows at
  // byte 10, which is the offset 0000000A in the expected message.
  bad_main[6] = 7;
  Bytes bad_run = CompileFile("screen s\n  picture\n    |ab|\n  end\nend\nrule r\nend\n");
  // The character pass "61 62": make the first byte a run of 3 in a row of 2.
  const size_t picture_at = bad_run.size() - 8 - 4;
  // The last 12 bytes are two characters, two attributes and the 8-byte trailer. 83h announces a
  // run of 3, one more than the row is wide.
  bad_run[picture_at] = 0x83;
  const Case cases[] = {
      {{1, 2, 3}, "damage at file offset 00000000: the file is shorter than a trailer"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}, "the trailer's image offset 00000010 lies beyond the data"},
      {bad_magic, "damage at file offset 00000000: the image does not begin with the magic"},
      {bad_main, "damage at file offset 0000000A: the main rule 7 is not below the rule count 2"},
      {bad_run, "a run crosses the end of picture row 0"},
  };
  for (const Case& c : cases) {
    std::string listing;
    EXPECT_FALSE(Disassemble(c.file, &listing));
    EXPECT_NE(listing.find(c.message), std::string::npos) << listing;
  }
}

}  // namespace
}  // namespace kelm::kelmc::testing
