// Field code that re-enters the screens: SCREEN of the screen being shown,
// help and input from field code, and fields whose code leaves no value.
// Each run must end by itself (no crash, no endless loop without a key read).
#include "screens_e2e.h"

namespace kelm::test {
namespace {

struct ReentryCase {
  const char* name;
  const char* source;
  const char* keys;    // null: Enter as often as the nested dialogs ask
  const char* shown;   // text on the last screen
};

const ReentryCase kCases[] = {
    {"OutputFieldShowsItsOwnScreen", R"(
main go
number ok
rule go
    display self
    and let ok = DISPLAY("after")
end
screen self
    picture
        |Self   |
    end
    output SCREEN("self", 65535, 65535) at 5, 0 width 2
end
)",
     "<Enter><Enter>", "after"},
    {"DialogFieldShowsTheDialog", R"(
main go
number ok, n
rule go
    dialog form
    and let ok = DISPLAY("after")
end
screen form
    picture
        |N:      |
    end
    input n at 3, 0 width 3
    output SCREEN("form", 65535, 65535) at 7, 0 width 1
end
)",
     nullptr, "after"},
    {"HelpFieldShowsTheHelpScreen", R"(
main go
number ok, n
rule go
    help aid
    and dialog form
    and let ok = DISPLAY("after")
end
screen aid
    picture
        |Help  |
    end
    output SCREEN("aid", 65535, 65535) at 5, 0 width 1
end
screen form
    picture
        |N:      |
    end
    input n at 3, 0 width 3
end
)",
     "<F1><Enter><Enter><Enter><Enter>", "after"},
    {"HelpFieldAsksForInput", R"(
main go
number ok, n
string s
rule go
    help aid
    and dialog form
    and let ok = DISPLAY("after")
end
screen aid
    picture
        |Help        |
    end
    output INPUTSTR(5, 0, 5, s) at 5, 0 width 5
end
screen form
    picture
        |N:      |
    end
    input n at 3, 0 width 3
    output INPUTSTR(8, 0, 4, s) at 8, 0 width 4
end
)",
     "<F1><F1><Enter><Enter><Enter><Enter><Enter><Enter><Enter><Enter>", "after"},
};

class ScreenReentry : public ScreensE2e, public ::testing::WithParamInterface<ReentryCase> {};

TEST_P(ScreenReentry, EndsWithTheRun) {
  const ReentryCase& c = GetParam();
  std::string keys;
  if (c.keys != nullptr) keys = c.keys;
  else for (int i = 0; i < 400; ++i) keys += "<Enter>";
  const KelmRun run = Run(c.source, keys);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Shows(run.screen, c.shown)) << run.screen;
}

INSTANTIATE_TEST_SUITE_P(Cycles, ScreenReentry, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreensE2e, ScreensShownInsideOneAnotherStopWithStackOverflow) {
  const KelmRun run = Run(kCases[0].source, "<Enter><Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> frames = DumpFrames(run.frames);
  ASSERT_GE(frames.size(), 1u);
  EXPECT_TRUE(Shows(ScreenRow(frames[0], 24), "Stack overflow")) << ScreenRow(frames[0], 24);
  EXPECT_EQ(Text(run.screen, 0, 0, 7), "Self 1 ");
}

// A field visited by the dialog whose code is only the ending opcode still
// waits for a key: with no keys left the run ends as a script that ran out.
struct EmptyCodeCase {
  const char* name;
  const char* field;
};

const EmptyCodeCase kEmptyCodeCases[] = {
    {"Input", "input n at 3, 0 width 3"},
    {"CheckBox", "check n at 3, 0"},
    {"Radio", "radio n at 3, 0 buttons 2"},
    {"Choice", "choice n at 3, 0 width 4 choices \"A\", \"B\""},
};

class EmptyFieldCode : public ScreensE2e, public ::testing::WithParamInterface<EmptyCodeCase> {};

TEST_P(EmptyFieldCode, DialogWaitsForAKey) {
  const std::string source = std::string(R"(
main go
number n
rule go
    dialog form
    and do DISPLAY("after")
end
screen form
    picture
        |N:        |
    end
    )") + GetParam().field + "\nend\n";
  std::string errors;
  const std::string app = CompileKelm(dir_, source, &errors);
  ASSERT_NE(app, "") << errors;
  std::string image = ReadFile(app);
  const std::string code("\x04\x00\x17\x00\x00\x00", 6);   // length 4: 23 var 0, end
  const size_t at = image.find(code);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(image.find(code, at + 1), std::string::npos);
  image[at + 2] = 0;
  WriteFile(app, image);

  const KelmRun waiting = RunKelm(dir_, app, "");
  EXPECT_EQ(waiting.status, 3) << waiting.err;
  EXPECT_NE(waiting.err.find("key script exhausted"), std::string::npos) << waiting.err;
  const KelmRun ended = RunKelm(dir_, app, "<Enter>");
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_TRUE(Shows(ended.screen, "after")) << ended.screen;
}

INSTANTIATE_TEST_SUITE_P(Kinds, EmptyFieldCode, ::testing::ValuesIn(kEmptyCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelm::test
