// Damaged screen records in an application image: the run goes on without
// reading outside the record, shows what the record allows and reports a
// wrong format.
#include <cstring>

#include "core/image_format.h"
#include "screens_e2e.h"

namespace kelm::test {
namespace {

constexpr char kApp[] = R"(
main go
number n

rule go
    let n = 7
    and display card
    and let n = DISPLAY("after")
end

screen card at 3, 2 attr 0x1F
    picture
        |Card   |
        |Value: |
    end
    output n at 8, 1 width 4
end
)";

// A screen's body follows its header.
constexpr size_t kBodyAt = image::kScreenHeaderSize;

class DamagedScreen : public ScreensE2e {
 protected:
  // Compiles the application and returns the offset of the screen's header.
  size_t Compile() {
    std::string errors;
    app_ = CompileKelm(dir_, kApp, &errors);
    EXPECT_NE(app_, "") << errors;
    image_ = ReadFile(app_);
    const std::string magic = "KV\xFF\xFF\xFF\xFF";
    const size_t header = image_.find(magic, 1);
    EXPECT_NE(header, std::string::npos);
    EXPECT_EQ(image_.compare(header + image::kHeaderNameAt, 5, std::string("card\0", 5)), 0);
    return header;
  }
  KelmRun RunPatched(const std::string& keys) {
    WriteFile(app_, image_);
    return RunKelm(dir_, app_, keys, {"--attrs"});
  }
  std::string app_, image_;
};

TEST_F(DamagedScreen, SoundRecordShows) {
  Compile();
  const KelmRun run = RunPatched("<Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Text(run.screen, 3, 3, 13), "Value:  7    ");
}

TEST_F(DamagedScreen, WrongFormatIsReported) {
  const size_t header = Compile();
  image_[header + kBodyAt + image::kBodyFormatAt] = 2;
  const KelmRun run = RunPatched("<Enter><Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> frames = DumpFrames(run.frames);
  ASSERT_GE(frames.size(), 1u);
  EXPECT_TRUE(Shows(ScreenRow(frames[0], 24), "Wrong screen file format")) << ScreenRow(frames[0], 24);
  EXPECT_FALSE(Shows(run.screen, "Card"));
}

TEST_F(DamagedScreen, RunsThatOverflowTheRowDrawWhatFitsAndNoField) {
  const size_t header = Compile();
  // The first picture byte becomes a run of 127 cells.
  image_[header + kBodyAt + image::kScreenBodyHeaderSize] = char(0xFF);
  const KelmRun run = RunPatched("<Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(Shows(run.screen, " 7")) << "the field is not loaded";
  EXPECT_TRUE(Shows(run.screen, "after"));
}

TEST_F(DamagedScreen, RecordLongerThanTheFileIsNotShown) {
  const size_t header = Compile();
  image_[header + image::kHeaderReadLengthAt] = char(0xFF);
  image_[header + image::kHeaderReadLengthAt + 1] = char(0x7F);
  const KelmRun run = RunPatched("<Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(Shows(run.screen, "Card"));
  EXPECT_TRUE(Shows(run.screen, "after"));
}

TEST_F(DamagedScreen, FieldCountBeyondTheBody) {
  const size_t header = Compile();
  image_[header + kBodyAt + image::kBodyFieldCountAt] = char(120);
  const KelmRun run = RunPatched("<Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Text(run.screen, 3, 3, 13), "Value:  7    ") << "the fields that are there still show";
}

TEST_F(DamagedScreen, FieldCodeThatFailsTheCheckIsIgnored) {
  const size_t header = Compile();
  // The output field's code names variable 0 (23 00 00 00); make it 99.
  const size_t code = image_.find(std::string("\x17\x00\x00\x00", 4), header + kBodyAt + image::kScreenBodyHeaderSize);
  ASSERT_NE(code, std::string::npos);
  image_[code + 1] = 99;
  const KelmRun run = RunPatched("<Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Text(run.screen, 3, 3, 13), "Value:       ");
}

// The index of screens ends with an all-zero entry: the empty name finds
// it and shows screen 0, or nothing (with 1) when there are no screens. A
// header found broken ends the index without lending its name to that entry.
constexpr char kEmptyNameApp[] = R"(
main go
number ok, bad
rule go
    let ok = SCREEN("", 65535, 65535)
    and let bad = SCREEN("spare", 65535, 65535)
    and do DISPLAY("ok=" + STR(ok, 1, 0) + " bad=" + STR(bad, 1, 0))
end
screen card at 3, 2
    picture
        |Card|
    end
end
screen spare at 3, 4
    picture
        |Spare|
    end
end
)";

TEST_F(DamagedScreen, EmptyNameFindsTheEntryThatEndsTheIndex) {
  std::string errors;
  app_ = CompileKelm(dir_, kEmptyNameApp, &errors);
  ASSERT_NE(app_, "") << errors;
  image_ = ReadFile(app_);
  KelmRun run = RunPatched("");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Text(run.screen, 2, 3, 4), "Card") << run.screen;
  EXPECT_TRUE(Shows(run.screen, "ok=1 bad=1")) << run.screen;

  // The second header broken: its name must not find screen 0.
  const size_t spare = image_.rfind(std::string("spare\0", 6));   // in the header, after the rule's code
  ASSERT_NE(spare, std::string::npos);
  ASSERT_EQ(image_.compare(spare - image::kHeaderNameAt, 6, "KV\xFF\xFF\xFF\xFF"), 0);
  image_[spare - image::kHeaderNameAt] = 'X';
  run = RunPatched("");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(Shows(run.screen, "Spare"));
  EXPECT_TRUE(Shows(run.screen, "ok=1 bad=0")) << run.screen;
  EXPECT_EQ(Text(run.screen, 2, 3, 4), "Card") << run.screen;
}

TEST_F(ScreensE2e, EmptyNameWithoutScreensShowsNothingAndGivesOne) {
  const KelmRun run = Run(R"(
main go
number ok
rule go
    let ok = SCREEN("", 65535, 65535)
    and do DISPLAY("ok=" + STR(ok, 1, 0))
end
)", "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Shows(run.screen, "ok=1")) << run.screen;
}

}  // namespace
}  // namespace kelm::test
