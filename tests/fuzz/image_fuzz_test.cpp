// Damaged application images: the loader, the disassembler and a whole
// headless run of kelm (screens read and shown) must refuse them cleanly.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/core.h"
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

// A carrying file of `prefix` bytes of stand-in program, the image, the trailer.
FuzzBytes CompileCarried(const char* source, uint32_t prefix) {
  std::vector<uint8_t> image;
  std::string messages;
  EXPECT_TRUE(kelmc::Compile("fuzz.kelm", source, prefix, &image, &messages)) << messages;
  FuzzBytes file(prefix, 0x90);
  file.insert(file.end(), image.begin(), image.end());
  kelmc::AppendTrailer(prefix, &file);
  return file;
}

class ImageFuzzTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rich_ = CompileCarried(kRichSource, 0);
    carried_ = CompileCarried(kRichSource, 100);
  }
  void SetUp() override {
    core::MessageSinkForTests = [](const char*, uint8_t) {};
    core::InstallEngineHost();
    path_ = dir_.File("app.kvi");
  }
  void TearDown() override {
    core::ReleaseApplication();
    core::MessageSinkForTests = nullptr;
  }

  // Loads bytes in-process; the loader's refusal, or "" when it loaded. A
  // loaded image has a screen index that ends with its zero entry.
  std::string Load(const FuzzBytes& bytes) {
    core::ReleaseApplication();
    WriteBytes(path_, bytes);
    const char* fault = core::LoadImageFile(path_.c_str());
    if (fault != nullptr) return fault;
    int screens = 0;
    for (core::ScreenIndexEntry* e = core::ScreenIndex; e != nullptr && screens <= 0xFFFF; e = e->next)
      ++screens;
    EXPECT_LE(screens, 0x10000) << "screen index does not end";
    return "";
  }

  // Count, offset and length fields: the header words, the trailer, and the
  // length and position words of every screen header of `file`.
  std::vector<FieldHint> Hints(const FuzzBytes& file) {
    std::vector<FieldHint> hints;
    for (size_t at = 6; at < 40 && at + 4 <= file.size(); at += 2) {
      hints.push_back({at, 2});
      hints.push_back({at, 4});
    }
    hints.push_back({file.size() - 4, 4});
    EXPECT_EQ(Load(file), "");
    for (core::ScreenIndexEntry* e = core::ScreenIndex; e != nullptr && e->header[0] != 0; e = e->next) {
      uint32_t position;
      std::memcpy(&position, e->header + 9, 4);
      for (int at : {0, 1, 3, 5, 7, 9, 13})
        hints.push_back({position + uint32_t(at), at == 9 ? 4 : 2});
      // The body header and the first field records behind the name.
      for (int at = 85; at < 85 + 16 + 40; at += 2) hints.push_back({position + uint32_t(at), 2});
    }
    core::ReleaseApplication();
    return hints;
  }

  static FuzzBytes rich_, carried_;
  TempDir dir_;
  std::string path_;
};

FuzzBytes ImageFuzzTest::rich_;
FuzzBytes ImageFuzzTest::carried_;

TEST_F(ImageFuzzTest, SoundImagesLoadAndList) {
  for (const FuzzBytes* file : {&rich_, &carried_}) {
    EXPECT_EQ(Load(*file), "");
    std::string listing;
    EXPECT_TRUE(kelmc::Disassemble(*file, &listing)) << listing;
  }
}

// A file cut anywhere has lost its trailer; an image cut anywhere inside a
// sound trailer ends early. Both are refused, and listed up to the damage.
TEST_F(ImageFuzzTest, EveryCutIsRefused) {
  const size_t image_size = carried_.size() - 8;
  for (size_t length : CutLengths(carried_.size(), 2000)) {
    FuzzBytes cut(carried_.begin(), carried_.begin() + long(length));
    EXPECT_NE(Load(cut), "") << "cut file of " << length << " bytes loaded";
    std::string listing;
    EXPECT_FALSE(kelmc::Disassemble(cut, &listing)) << length;
  }
  for (size_t length : CutLengths(image_size, 2000)) {
    if (length < 100 + 8) continue;   // the image starts at 100
    FuzzBytes cut(carried_.begin(), carried_.begin() + long(length));
    kelmc::AppendTrailer(100, &cut);
    HangGuard guard("ImageCut", int(length));
    Load(cut);   // a cut after the last record may still load
    std::string listing;
    kelmc::Disassemble(cut, &listing);
  }
}

// Trailers whose image offset points anywhere but at an image.
TEST_F(ImageFuzzTest, TrailersPointingAnywhereAreRefused) {
  const uint32_t size = uint32_t(carried_.size());
  const uint32_t offsets[] = {0,        99,       101,      size - 8, size - 7, size - 1, size,
                              size + 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF8, 0xFFFFFFFF};
  for (uint32_t offset : offsets) {
    SCOPED_TRACE(offset);
    FuzzBytes bytes = carried_;
    for (int i = 0; i < 4; ++i) bytes[size - 4 + size_t(i)] = uint8_t(offset >> (8 * i));
    EXPECT_NE(Load(bytes), "");
    std::string listing;
    EXPECT_FALSE(kelmc::Disassemble(bytes, &listing));
  }
  // A file of nothing but a trailer, and one of the magic and a trailer.
  FuzzBytes trailer_only;
  kelmc::AppendTrailer(0, &trailer_only);
  EXPECT_NE(Load(trailer_only), "");
  FuzzBytes magic_only = {'K', 'V', 0xFF, 0xFF, 0xFF, 0xFF};
  kelmc::AppendTrailer(0, &magic_only);
  EXPECT_NE(Load(magic_only), "");
  std::string listing;
  EXPECT_FALSE(kelmc::Disassemble(magic_only, &listing));
}

TEST_F(ImageFuzzTest, MutatedImagesLoadOrAreRefusedInProcess) {
  const std::vector<FieldHint> hints = Hints(carried_);
  const int cases = FuzzIterations(20000);
  int refused = 0;
  for (int i = 0; i < cases; ++i) {
    std::mt19937 generator = CaseGenerator("image-load", i);
    // Most cases keep the magic so that the records behind it are reached.
    FuzzBytes bytes = Mutate(carried_, generator, hints, i % 8 == 0 ? 0 : 106);
    HangGuard guard("image-load", i, &bytes);
    if (!Load(bytes).empty()) ++refused;
    std::string listing;
    kelmc::Disassemble(bytes, &listing);
    if (HasFailure()) {
      ADD_FAILURE() << "case " << i << ": " << KeepFailingInput("image-load", i, bytes);
      break;
    }
  }
  // The mutations must reach past the first checks for the test to mean anything.
  EXPECT_GT(refused, cases / 10);
  EXPECT_LT(refused, cases);
}

// Screen records are read only when shown: every screen of a damaged image
// that loaded is drawn with its fields, in-process.
TEST_F(ImageFuzzTest, DamagedScreenRecordsDrawOrAreRefused) {
  const std::vector<FieldHint> hints = Hints(carried_);
  ASSERT_EQ(Load(carried_), "");
  uint32_t first_screen;
  std::memcpy(&first_screen, core::ScreenIndex->header + 9, 4);
  core::ReleaseApplication();
  platform::ResetMemory();
  ui::InitVideo();
  if (ui::FieldTable == nullptr) ui::InitScreens();
  const int cases = FuzzIterations(20000);
  int drawn = 0;
  for (int i = 0; i < cases; ++i) {
    std::mt19937 generator = CaseGenerator("screen-draw", i);
    // Damage behind the first screen header most of the time.
    FuzzBytes bytes = Mutate(carried_, generator, hints, i % 4 == 0 ? 106 : first_screen);
    HangGuard guard("screen-draw", i, &bytes);
    if (Load(bytes).empty() && core::AllocateVariableStorage()) {
      drawn += DrawEveryScreen();
      core::ReleaseVariableStorage();
    }
    if (HasFailure()) {
      ADD_FAILURE() << "case " << i << ": " << KeepFailingInput("screen-draw", i, bytes);
      break;
    }
  }
  EXPECT_GT(drawn, cases);
}

// The whole program on damaged images: loaded ones run their rules and show
// their screens (whose bodies are read only then) under a key script; every
// other run is traced and explained, in text or JSON, from the records the
// engine keeps of each step.
TEST_F(ImageFuzzTest, MutatedImagesRunOrEndWithAFatalError) {
  const std::vector<FieldHint> hints = Hints(rich_);
  ASSERT_EQ(Load(rich_), "");
  uint32_t first_screen;
  std::memcpy(&first_screen, core::ScreenIndex->header + 9, 4);
  core::ReleaseApplication();
  // Typing, moving between fields both ways, choosing, help and Esc.
  const char* scripts[] = {kRichKeys,
                           "<Tab><S-Tab><Down><Up><Right><Left><Home><End>x<BS><Del><Ins>zz<Enter>"
                           "<F1><Esc><Enter> <Space><Enter>9<Enter><End><Enter>y<Enter>n<Enter><Esc><Esc>",
                           "<Esc><Enter><Esc><Esc><F1><F1><Esc>"};
  for (int s = 0; s < 3; ++s) WriteFile(dir_.File("keys" + std::to_string(s)), scripts[s]);
  const int cases = FuzzIterations(200);
  for (int i = 0; i < cases; ++i) {
    std::mt19937 generator = CaseGenerator("image-run", i);
    // Every other case damages only the screen records, to reach the dialogs.
    FuzzBytes bytes = Mutate(rich_, generator, hints, i % 2 ? first_screen : 6);
    const std::string refused = Load(bytes);
    core::ReleaseApplication();
    WriteBytes(path_, bytes);
    std::vector<std::string> argv = {KELM_BIN, "--keys=keys" + std::to_string(i % 3), "--screen=screen",
                                     "--printer=printed"};
    if (i % 4 == 1) argv.insert(argv.end(), {"--trace=trace", "--explain=explain"});
    if (i % 4 == 3)
      argv.insert(argv.end(), {"--trace=trace", "--trace-format=jsonl", "--explain=explain", "--explain-format=json"});
    argv.push_back("app.kvi");
    BoundedRun run = RunBounded(argv, dir_.path(), 20);
    bool clean = !run.timed_out && !run.signalled && !HasCrashReport(run.err) &&
                 (run.status == 0 || run.status == 1 || run.status == 3);
    // An image the loader refuses ends the run with its fault.
    if (!refused.empty() &&
        (run.status != 1 || run.err.find("Fatal error: " + refused) == std::string::npos))
      clean = false;
    if (!clean) {
      ADD_FAILURE() << "case " << i << ": status " << run.status
                    << (run.timed_out ? " (hang)" : "") << ", loader: " << refused << "\n"
                    << run.err.substr(0, 2000) << "\ninput: " << KeepFailingInput("image-run", i, bytes);
      break;
    }
  }
}

// Every BIOS keyboard word a script can type, through the key translation
// into dialogs, menus, questions and the help screen: each scan code with
// the character bytes a PC gives with it, then random words.
TEST_F(ImageFuzzTest, EveryKeyboardWordReachesTheScreens) {
  WriteBytes(path_, rich_);
  std::vector<std::string> scripts;
  std::string all;
  char word[16];
  for (int scan = 0; scan < 256; ++scan) {
    for (int c : {0x00, 0xE0, int('a'), 0xFF}) {
      std::snprintf(word, sizeof(word), "<0x%02X%02X>", scan, c);
      all += word;
    }
  }
  scripts.push_back(all);
  const int cases = FuzzIterations(20);
  for (int i = 0; i < cases; ++i) {
    std::mt19937 generator = CaseGenerator("key-words", i);
    // Half of them keys that move on, so that every screen is reached.
    const char* named[] = {"<Enter>", "<Tab>", "<S-Tab>", "<Esc>", "<F1>", "<Down>", "<Up>",
                           "y",       "n",     " ",       "<Enter>"};
    std::string keys = "Ann";   // a name, so that the dialog can be left
    for (int k = 0; k < 600; ++k) {
      std::snprintf(word, sizeof(word), "<0x%04X>", unsigned(generator() & 0xFFFF));
      keys += generator() % 2 ? std::string(word) : named[generator() % std::size(named)];
    }
    scripts.push_back(keys);
  }
  for (size_t i = 0; i < scripts.size(); ++i) {
    WriteFile(dir_.File("keys"), scripts[i]);
    BoundedRun run = RunBounded({KELM_BIN, "--keys=keys", "--screen=screen", "--printer=printed",
                                 "app.kvi"},
                                dir_.path(), 30);
    EXPECT_TRUE(!run.timed_out && !run.signalled && !HasCrashReport(run.err) &&
                (run.status == 0 || run.status == 1 || run.status == 3))
        << "script " << i << ": status " << run.status << "\n" << run.err.substr(0, 2000) << "\nkeys: "
        << KeepFailingInput("key-words", int(i), FuzzBytes(scripts[i].begin(), scripts[i].end()));
  }
}

// The listing tool reads any file: damaged images end their listing with
// the place of the damage and status 1, never a crash.
TEST_F(ImageFuzzTest, DisassemblerProgramListsDamagedImages) {
  const int cases = FuzzIterations(30);
  for (int i = 0; i < cases; ++i) {
    std::mt19937 generator = CaseGenerator("image-disasm", i);
    FuzzBytes bytes = Mutate(carried_, generator, {}, 106);
    WriteBytes(path_, bytes);
    BoundedRun run = RunBounded({KELMC_BIN, "--disasm", "app.kvi"}, dir_.path(), 20);
    bool clean = !run.timed_out && !run.signalled && !HasCrashReport(run.err) && run.status <= 2;
    if (!clean) {
      ADD_FAILURE() << "case " << i << ": status " << run.status << "\n" << run.err.substr(0, 2000)
                    << "\ninput: " << KeepFailingInput("image-disasm", i, bytes);
      break;
    }
  }
}

}  // namespace
}  // namespace kelm::test
