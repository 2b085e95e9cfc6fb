// Damaged screen bodies decoded and drawn in memory, over a small variable
// table: pictures, colour runs, field records and the fields' code.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/image_format.h"
#include "core/core_internal.h"
#include "fuzz/fuzz_inputs.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/reader_drivers.h"
#include "kelmc/kelmc.h"
#include "platform/console_internal.h"
#include "ui/screens.h"
#include "ui/video.h"

namespace kelm::test {
namespace {

FuzzBytes FromHex(const char* hex) {
  FuzzBytes bytes;
  for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2)
    bytes.push_back(uint8_t(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return bytes;
}

class ScreenBodyFuzzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::MessageSinkForTests = [](const char*, uint8_t) {};
    core::InstallEngineHost();
    core::ErrorDisplayEnabled = true;
    platform::ResetMemory();
    ui::InitVideo();
    if (ui::FieldTable == nullptr) ui::InitScreens();
    EmptyValueStacks();
    // Variables 0-3 numbers, 4-7 strings, 8 a number array, 9 a string
    // array, as the compiled screens' code names them.
    for (int i = 0; i < 4; ++i) {
      table_[i] = core::VarDesc{core::kVarNumber, 0, 0, 0, 0, 0, &numbers_[i]};
      table_[4 + i] = core::VarDesc{core::kVarString, 0, 0, 0, 0, 0, strings_[i]};
    }
    table_[8] = core::VarDesc{core::kVarNumberArray, 5, 0, 0, 0, 0, number_cells_};
    table_[9] = core::VarDesc{core::kVarStringArray, 5, 0, 0, 0, 0, string_cells_};
    core::VariableTable = table_;
    core::VariableCount = 10;
  }
  void TearDown() override {
    ui::ClearFields();
    EmptyValueStacks();
    core::VariableTable = nullptr;
    core::VariableCount = 0;
    core::MessageSinkForTests = nullptr;
  }

  // The bodies of the screens of the rich application (behind each header,
  // up to the header's record length).
  static std::vector<FuzzBytes> Bodies() {
    std::vector<uint8_t> image;
    std::string messages;
    EXPECT_TRUE(kelmc::Compile("fuzz.kelm", kRichSource, 0, &image, &messages)) << messages;
    std::vector<FuzzBytes> bodies;
    for (const char* name : {"result", "form", "choices", "helpme"}) {
      const std::string key = std::string(name) + '\0';
      auto found = std::search(image.begin(), image.end(), key.begin(), key.end());
      if (found == image.end()) continue;
      const size_t header = size_t(found - image.begin()) - image::kHeaderNameAt;
      const size_t length =
          size_t(image[header + image::kHeaderReadLengthAt] | image[header + image::kHeaderReadLengthAt + 1] << 8);
      bodies.emplace_back(image.begin() + long(header + image::kScreenHeaderSize),
                          image.begin() + long(header + length));
    }
    EXPECT_EQ(bodies.size(), 4u);
    return bodies;
  }

  // Decodes body at its own place and moved to the corner, drawing the
  // fields each time; whether it was shown.
  static bool DecodeAndDraw(const FuzzBytes& body) {
    bool shown = false;
    for (int place = 0; place < 2; ++place) {
      ui::SetDrawTarget(ui::BackBuffer);
      ui::ClearFields();
      if (!ui::DecodeScreenBody(body.data(), uint32_t(body.size()), place ? 70 : -1, place ? 20 : -1))
        continue;
      shown = true;
      ui::DrawFields(nullptr, false);
    }
    ui::ClearFields();
    return shown;
  }

  core::VarDesc table_[10];
  double numbers_[4] = {};
  char strings_[4][core::kStringSize] = {};
  double number_cells_[5] = {};
  char* string_cells_[5] = {};
};

TEST_F(ScreenBodyFuzzTest, DamagedBodiesDecodeAndDrawOrAreRefused) {
  const std::vector<FuzzBytes> bodies = Bodies();
  ASSERT_EQ(bodies.size(), 4u);
  for (const FuzzBytes& body : bodies) EXPECT_TRUE(DecodeAndDraw(body));
  const int cases = FuzzIterations(20000);
  int shown = 0;
  for (int i = 0; i < cases; ++i) {
    std::mt19937 generator = CaseGenerator("screen-body", i);
    // The format byte is kept most of the time: a body without it is refused first.
    FuzzBytes bytes = Mutate(bodies[size_t(i) % bodies.size()], generator, {}, i % 8 == 0 ? 0 : 1);
    HangGuard guard("screen-body", i, &bytes);
    if (DecodeAndDraw(bytes)) ++shown;
    if (HasFailure()) {
      ADD_FAILURE() << "case " << i << ": " << KeepFailingInput("screen-body", i, bytes);
      break;
    }
  }
  EXPECT_GT(shown, cases / 10);
}

// Concatenation on empty stacks (an empty text after message 509), a number,
// then a text comparison: the comparison must not leave a text tag over no
// text, or whoever takes the values off by their tags (a field being drawn)
// never gets the stacks empty.
TEST_F(ScreenBodyFuzzTest, StringComparisonOfANumberKeepsTheTypeTagsInStep) {
  const uint8_t code[] = {0x12, 0x1D, 0xFF, 0xFF, 0x06, 0x00};
  ASSERT_EQ(core::CheckCode(code, sizeof code), nullptr);
  core::CodePointer = code;
  core::ExecuteCode();
  EXPECT_TRUE(TagsInStep());
}

// A choice field whose code holds the sequence above (among no-op bytes) is
// drawn and DrawFields returns; it once took a text tag off for ever, each
// time with message 509, which in a run waits for a key.
TEST_F(ScreenBodyFuzzTest, FieldWhoseCodeLeavesATextTagIsDrawn) {
  const FuzzBytes body = FromHex(
      "010100000007700711000400ff1701010600001f0b05000006700700292c01000400180600000d04070000"
      "03701700426e00d6d6d6d6d6d6d6d6d6d6ffffffff12ffffff1dffffffffffffffffffffffffff060000ff"
      "f88ff8ff2071010060600000000400170100001f0b05000006700700656cd6d6d6d6d6d6d6d6d6010a5b02"
      "0100000000000000bb81ba9e01000000001f00050000701700000400170200800c06fffb0017ca05000006"
      "7000c7c7c7c7c7c7c7c7000000bb810700292c01000400180600000d04070000037017000000170200800c"
      "06fffb0017ca05000006700700292c01000400180600000d04070000037017000023001807d0d0d0d0d0d0"
      "d0080470000001");
  HangGuard guard("screen-body-tags", 0, &body, 10);
  ui::SetDrawTarget(ui::BackBuffer);
  ASSERT_TRUE(ui::DecodeScreenBody(body.data(), uint32_t(body.size()), -1, -1));
  ui::DrawFields(nullptr, false);
}

}  // namespace
}  // namespace kelm::test
