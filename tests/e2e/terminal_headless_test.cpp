// Headless runs through the host contract: frames before each scripted key,
// the end of a used-up script, key scripts refused before anything is drawn.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kelm::test {
namespace {

constexpr char kKeyEchoApp[] = R"(
main start
number k

rule raining "Is it raining?"
end

rule start
    call raining
    and let k = GETKEY()
    and display shown
    and let k = LASTKEY()
    and display shown
end

screen shown at 0, 0 attr 0x1E
    picture
        |Key:        |
    end
    output k at 5, 0 width 6
end
)";

std::vector<std::string> Frames(const std::string& text) {
  std::vector<std::string> frames;
  for (size_t at = text.find("=== frame "); at != std::string::npos;) {
    const size_t body = text.find('\n', at) + 1;
    const size_t next = text.find("=== frame ", body);
    frames.push_back(text.substr(body, next == std::string::npos ? std::string::npos : next - body));
    at = next;
  }
  return frames;
}

// The attribute byte at (column, row) of a dump written with --attrs.
std::string AttributeAt(const std::string& dump, int column, int row) {
  return ScreenRow(dump, 25 + row).substr(size_t(column) * 2, 2);
}

TEST(TerminalHeadless, FramesShowEachScreenBeforeItsKeyAndTheScriptEndsWithStatus3) {
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, kKeyEchoApp, &errors);
  ASSERT_FALSE(app.empty()) << errors;
  const KelmRun run = RunKelm(dir, app, "<Down>\nt<C-Enter><A-X>", {"--attrs"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "kelm: key script exhausted\n");

  const std::vector<std::string> frames = Frames(run.frames);
  ASSERT_EQ(frames.size(), 4u) << run.frames;
  EXPECT_NE(run.frames.find("=== frame 1\n"), std::string::npos);
  EXPECT_NE(run.frames.find("=== frame 4\n"), std::string::npos);
  for (const std::string& frame : frames) {
    ASSERT_EQ(std::count(frame.begin(), frame.end(), '\n'), 50) << "25 text lines, 25 attribute lines";
  }
  // Before <Down>: True chosen; before t: False chosen.
  EXPECT_EQ(AttributeAt(frames[0], 37, 13), "1f");
  EXPECT_EQ(AttributeAt(frames[0], 37, 14), "3f");
  EXPECT_EQ(AttributeAt(frames[1], 37, 13), "3f");
  EXPECT_EQ(AttributeAt(frames[1], 37, 14), "1f");
  EXPECT_NE(ScreenRow(frames[1], 10).find("Is it raining?"), std::string::npos);
  // t answers True; GETKEY reads Ctrl-Enter, which the display shows while
  // it waits for Alt-X.
  EXPECT_EQ(ScreenRow(frames[3], 0).substr(0, 4), "Key:");
  EXPECT_NE(ScreenRow(frames[3], 0).find("700"), std::string::npos) << frames[3];

  // The dump is the screen as the program left it when it waited in vain.
  EXPECT_EQ(ScreenRow(run.screen, 0).substr(0, 4), "Key:");
  EXPECT_NE(ScreenRow(run.screen, 0).find("301"), std::string::npos) << run.screen;
  EXPECT_EQ(AttributeAt(run.screen, 0, 0), "1e");
  EXPECT_EQ(ScreenRow(run.screen, 49).size(), 160u);
}

TEST(TerminalHeadless, BadKeyScriptsEndWithStatus2BeforeAnythingIsDrawn) {
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, kKeyEchoApp, &errors);
  ASSERT_FALSE(app.empty()) << errors;
  struct Case {
    const char* keys;
    const char* message;
  };
  for (const Case& c : {Case{"t\n<Nope>", "line 2: unknown key name <Nope>"},
                        Case{"\xE2\x82\xAC", "U+20AC has no code page 437 form"},
                        Case{"<Enter", "without \">\""}}) {
    const KelmRun run = RunKelm(dir, app, c.keys);
    EXPECT_EQ(run.status, 2) << c.keys;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.frames, "");
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace kelm::test
