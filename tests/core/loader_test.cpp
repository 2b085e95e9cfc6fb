// The image loader: what it builds from a sound image, and the clean
// refusal of truncated, mutated and inconsistent ones.
#include <cstring>
#include <random>

#include "core/core_fixture.h"

namespace kelm::test {
namespace {

using LoaderTest = CoreTest;

constexpr size_t kHeaderSize = image::kScreenHeaderSize;

Bytes ScreenRecord(const std::string& name, uint16_t body_length) {
  Bytes record(kHeaderSize + body_length, 0);
  memcpy(record.data(), image::kMagic, sizeof image::kMagic);
  // The stored length covers header and body together, so a record with an empty body still states
  // kHeaderSize.
  const uint16_t total = uint16_t(kHeaderSize + body_length);
  record[image::kHeaderStoredLengthAt] = uint8_t(total);
  record[image::kHeaderStoredLengthAt + 1] = uint8_t(total >> 8);
  memcpy(record.data() + image::kHeaderNameAt, name.c_str(), name.size() + 1);
  // A filler that is not zero lets a test tell body bytes from the zeroed rest of the header.
  for (size_t i = kHeaderSize; i < record.size(); ++i) record[i] = 0xB1;
  return record;
}

// Two variables, a rule with every kind of line, a rule without lines, two screens.
Image SoundImage() {
  Image image;
  // With the image away from the start of the file, the loader has to follow the offset in the
  // trailer. Tests that patch bytes add these 37 to reach the image.
  image.prefix = Bytes(37, 0x90);
  image.main_rule = 1;
  // The slots cross the record order: the number, record 0, becomes variable 1, and the 3 by 4
  // string array, record 1, becomes variable 0. Code that names variable 1 therefore means the
  // number.
  image.variables = {{2, 0, 0, 0, 1}, {1, 3, 4, 0, 0x8000}};   // slots 1 and 0 (bit 15 set)
  ImageRule asked{"Is it so?", 0x0800, {}};
  ImageRule main{"main", 0x0012,
                 {TestLine(Code().Word(23, 1).Byte(1).Op(19).End()), EmptyLine(),
                  RuleLine(7, 0, 2), {LineWord(1, 5, 3), 1, {}},
                  AssignLine(Code().Word(23, 1).Byte(4).End(), 2), EmptyLine()}};
  image.rules = {asked, main};
  image.screens = {ScreenRecord("FIRST", 20), ScreenRecord("SECOND", 0)};
  return image;
}

TEST_F(LoaderTest, SoundImageBuildsTheTables) {
  ASSERT_EQ(Load(SoundImage()), "");
  EXPECT_EQ(core::MainRule, 1);
  ASSERT_EQ(core::VariableCount, 2);
  EXPECT_EQ(core::VariableTable[0].type, core::kVarStringArray);
  EXPECT_EQ(core::VariableTable[0].dim1, 3);
  EXPECT_EQ(core::VariableTable[0].dim2, 4);
  // The slot is kept with its bit 15, although the entry was placed at index 0.
  EXPECT_EQ(core::VariableTable[0].slot, 0x8000);
  EXPECT_EQ(core::VariableTable[1].type, core::kVarNumber);

  ASSERT_EQ(core::RuleCount, 2);
  const core::RuleEntry& asked = core::RuleTable[0];
  EXPECT_STREQ(asked.name, "Is it so?");
  EXPECT_EQ(asked.first_line, nullptr);
  EXPECT_EQ(asked.status(), 0x08);
  const core::RuleEntry& main = core::RuleTable[1];
  EXPECT_EQ(main.flags, 0x0012);
  EXPECT_EQ(main.entry_line, main.first_line);
  std::vector<const core::RuleLine*> lines;
  for (const core::RuleLine* l = main.first_line; l != nullptr; l = l->next) lines.push_back(l);
  ASSERT_EQ(lines.size(), 6u);
  for (const core::RuleLine* l : lines) EXPECT_EQ(l->owner, &main);
  uint16_t length = 0;
  // A line's code starts with its length word. Here it is 7: three bytes for Word, two for Byte,
  // one for Op(19) and one for End.
  memcpy(&length, lines[0]->code, 2);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(lines[0]->operand, 0);
  EXPECT_EQ(lines[1]->line_word, 0);
  EXPECT_EQ(lines[1]->operand, 0xFFFF);
  EXPECT_EQ(lines[1]->code, nullptr);
  EXPECT_EQ(lines[2]->operand, 0);
  EXPECT_EQ(lines[2]->code, nullptr);
  EXPECT_EQ(lines[3]->operand, 1);

  ASSERT_EQ(core::ScreenCount, 2);
  const core::ScreenIndexEntry* first = core::ScreenIndex;
  EXPECT_STREQ(reinterpret_cast<const char*>(first->header + image::kHeaderNameAt), "FIRST");
  EXPECT_EQ(first->header[image::kHeaderLoadedFlagAt], 1);
  EXPECT_EQ(first->number(), 0);
  EXPECT_EQ(first->next->number(), 1);
  // The index holds one entry more than ScreenCount: a zeroed one that closes the list.
  const core::ScreenIndexEntry* last = first->next->next;
  ASSERT_NE(last, nullptr);
  for (uint8_t byte : last->header) EXPECT_EQ(byte, 0);
  EXPECT_EQ(last->next, nullptr);

  uint8_t body[3];
  const Bytes bytes = SoundImage().Build();
  // The name lies kHeaderNameAt bytes into the record, so going back by that much finds the
  // record's start and adding the header size finds its body. The position counts from the start
  // of the file, prefix included.
  const uint32_t screen_body =
      uint32_t(std::string(bytes.begin(), bytes.end()).find("FIRST") - image::kHeaderNameAt + kHeaderSize);
  ASSERT_TRUE(core::ReadApplicationFile(screen_body, body, 3));
  EXPECT_EQ(body[0], 0xB1);
  // Two bytes are left at this position, so a read of three must fail as a whole.
  EXPECT_FALSE(core::ReadApplicationFile(core::ApplicationFileSize() - 2, body, 3));
}

TEST_F(LoaderTest, ImageWithoutScreensHasOneZeroEntry) {
  Image image = SoundImage();
  image.screens.clear();
  ASSERT_EQ(Load(image), "");
  EXPECT_EQ(core::ScreenCount, 0);
  // Even with no screens the index pointer is not null; the closing zero entry is there to be
  // read.
  ASSERT_NE(core::ScreenIndex, nullptr);
  EXPECT_EQ(core::ScreenIndex->next, nullptr);
  EXPECT_EQ(core::ScreenIndex->header[0], 0);
}

TEST_F(LoaderTest, BadScreenRecordEndsTheIndexSilently) {
  Image image = SoundImage();
  Bytes broken = ScreenRecord("BROKEN", 0);
  broken[13] = 40;   // shorter than its own header
  // "LOST" is sound in itself but comes after the bad record, where the index has already ended,
  // so the count stays at 1. The load still succeeds.
  image.screens = {ScreenRecord("FIRST", 5), broken, ScreenRecord("LOST", 0)};
  ASSERT_EQ(Load(image), "");
  EXPECT_EQ(core::ScreenCount, 1);
  ASSERT_NE(core::ScreenIndex->next, nullptr);   // the bad record left a zero entry behind
  for (uint8_t byte : core::ScreenIndex->next->header) EXPECT_EQ(byte, 0);
  EXPECT_EQ(core::ScreenIndex->next->next, nullptr);
  image.screens = {ScreenRecord("FIRST", 5), ScreenRecord("HUGE", 0)};
  image.screens[1][13] = 0xFF;   // a record running past the end of the file
  image.screens[1][14] = 0xFF;
  ASSERT_EQ(Load(image), "");
  EXPECT_EQ(core::ScreenCount, 1);
}

TEST_F(LoaderTest, MissingFileAndMissingImageHaveTheirTexts) {
  EXPECT_STREQ(core::LoadImageFile(dir_.File("none").c_str()), "Cannot open executable file");
  EXPECT_EQ(LoadBytes({1, 2, 3}), "Cannot find Kelm code in executable\n");
  Bytes no_magic = SoundImage().Build();
  // This hits the 'V', the second byte of the magic, which follows the 37 prefix bytes.
  no_magic[37 + 1] = 'X';
  EXPECT_EQ(LoadBytes(no_magic), "Cannot find Kelm code in executable\n");
  Bytes far_offset = SoundImage().Build();
  // The last byte of the file is the high byte of the offset, so the 37 becomes 0x7F000025, far
  // beyond the end of the file.
  far_offset[far_offset.size() - 1] = 0x7F;
  EXPECT_EQ(LoadBytes(far_offset), "Cannot find Kelm code in executable\n");
}

TEST_F(LoaderTest, InconsistentImagesAreRefusedWithWhatIsDamaged) {
  struct Case {
    const char* name;
    void (*damage)(Image&);
    const char* fault;
  };
  // The whole message is compared, numbers included. In the last case record 1 is damaged, yet the
  // text says variable 0, because it names the slot and not the record.
  const Case cases[] = {
      {"slot beyond the count", [](Image& i) { i.variables[0].slot = 2; },
       "Damaged application image: variable record 0 names slot 2 beyond the 2 variables"},
      {"main rule beyond the count", [](Image& i) { i.main_rule = 2; },
       "Damaged application image: main rule 2 is beyond the 2 rules"},
      {"no rules", [](Image& i) { i.rules.clear(); i.main_rule = 0; },
       "Damaged application image: the image has no rules"},
      {"rule number beyond the count", [](Image& i) { i.rules[0].number = 5; },
       "Damaged application image: rule record 0 has number 5 beyond the 2 rules"},
      {"call of a rule beyond the table", [](Image& i) { i.rules[1].lines[2].operand = 2; },
       "Damaged application image: rule 1, line 2 names rule 2 beyond the rule table"},
      {"test of a string variable", [](Image& i) { i.rules[1].lines[0] = TestLine(Code().Word(23, 0).End()); },
       "Damaged application image: rule 1, line 0: variable of the wrong type for its opcode"},
      {"assignment to a missing variable",
       [](Image& i) { i.rules[1].lines[4] = AssignLine(Code().Word(23, 7).Byte(1).End()); },
       "Damaged application image: rule 1, line 4: variable number beyond the variable table"},
      {"call of built-in 200",
       [](Image& i) { i.rules[1].lines[0] = TestLine(Code().Word(22, 200).End()); },
       "Damaged application image: rule 1, line 0: built-in number out of range"},
      {"code without its end", [](Image& i) { i.rules[1].lines[0] = TestLine(Code().Byte(1)); },
       "Damaged application image: rule 1, line 0: code does not end with its zero opcode"},
      {"array beyond 4 GB", [](Image& i) { i.variables[1] = {2, 65535, 65535, 65535, 0}; },
       "Damaged application image: variable 0 is an array too large to address"},
  };
  for (const Case& c : cases) {
    // A fresh image for each case keeps one damage from adding to the next.
    Image image = SoundImage();
    c.damage(image);
    EXPECT_EQ(Load(image), c.fault) << c.name;
  }
}

TEST_F(LoaderTest, UnrunLinesMayCarryAnyCode) {
  Image image = SoundImage();
  // The three codes are a built-in call cut inside its operand, a variable 99 that does not exist,
  // with no end opcode, and a number without its eight bytes. In a line that is run, such code is
  // refused, as the cases above show.
  image.rules[1].lines.insert(image.rules[1].lines.begin() + 1,
                              {{LineWord(0, 1), 0, {22, 0xFF}}, {LineWord(6, 7), 0, {23, 99, 0}},
                               {LineWord(4, 0), 0, {31}}});
  EXPECT_EQ(Load(image), "");
}

TEST_F(LoaderTest, NamesAlwaysEnd) {
  Image image = SoundImage();
  Bytes bytes = image.Build();
  // Replace the zero that ends "Is it so?" by a letter: the name must still end.
  const std::string text(bytes.begin(), bytes.end());
  const size_t at = text.find("Is it so?");
  ASSERT_NE(at, std::string::npos);
  // The stored length is 10, nine characters and the zero. With the zero overwritten, ten
  // characters remain, and the loader has to supply an ending of its own.
  bytes[at + 9] = '!';
  ASSERT_EQ(LoadBytes(bytes), "");
  EXPECT_STREQ(core::RuleTable[0].name, "Is it so?!");
}

// Cuts the image at every length and puts a trailer back, so each cut is
// read as an image that ends early.
TEST_F(LoaderTest, EveryTruncationIsRefusedCleanly) {
  Image image = SoundImage();
  // Without a prefix the image starts at offset 0, which is what the eight zero bytes added below
  // as a trailer point to.
  image.prefix.clear();
  image.screens.clear();
  const Bytes whole = image.Build();
  const size_t body = whole.size() - 8 - 2;   // without the screen count and the trailer
  for (size_t cut = 0; cut < body; ++cut) {
    Bytes bytes(whole.begin(), whole.begin() + cut);
    for (int i = 0; i < 8; ++i) bytes.push_back(0);
    const std::string fault = LoadBytes(bytes);
    // A cut below 6 leaves the magic incomplete, so no image is found; from 6 on the magic is
    // whole and the fault must lie in what follows it.
    if (cut < 6)
      EXPECT_EQ(fault, "Cannot find Kelm code in executable\n") << cut;
    else
      EXPECT_EQ(fault.rfind("Damaged application image: ", 0), 0u) << cut << ": " << fault;
  }
}

// Random byte changes: every result is a clean load or a clean refusal
// (the sanitizers watch the reads and writes).
TEST_F(LoaderTest, MutatedImagesLoadOrAreRefused) {
  const Bytes whole = SoundImage().Build();
  // The fixed seed gives the same changes in each run, so a failing round can be repeated.
  std::mt19937 random(20261222);
  int refused = 0;
  for (int round = 0; round < 1000; ++round) {
    Bytes bytes = whole;
    const int changes = 1 + int(random() % 4);
    for (int n = 0; n < changes; ++n) {
      // Keeps clear of the 37 prefix bytes and the 8 trailer bytes, so the offset still leads to
      // the image. The magic itself can be hit, hence the "Cannot find" text among the known
      // faults.
      const size_t at = 37 + random() % (bytes.size() - 37 - 8);
      // About a third of the changes are 0xFF, which makes oversized counts and lengths more
      // likely than evenly spread values would.
      bytes[at] = uint8_t(random() % 3 == 0 ? 0xFF : random());
    }
    const std::string fault = LoadBytes(bytes);
    if (fault.empty()) continue;
    ++refused;
    // Running out of memory counts as a clean refusal, since a changed size can ask for a very
    // large block.
    const bool known = fault.rfind("Damaged application image: ", 0) == 0 ||
                       fault == "Cannot find Kelm code in executable\n" ||
                       fault.rfind("Not enough memory", 0) == 0;
    EXPECT_TRUE(known) << fault;
  }
  // Images that load are skipped above, so without this the test would pass even if the loader
  // refused nothing.
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kelm::test
