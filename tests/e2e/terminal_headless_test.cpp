// Headless runs through the host contract: frames before each scripted key,
// the end of a used-up script, key scripts refused before anything is drawn.
#include <gtest/gtest.h>

#include "e2e/terminal_e2e.h"
#include "support/test_support.h"

namespace kelm::test {
namespace {

TEST(TerminalHeadless, FramesShowEachScreenBeforeItsKeyAndTheScriptEndsWithStatus3) {
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, kKeyEchoApp, &errors);
  ASSERT_FALSE(app.empty()) << errors;
  const KelmRun run = RunKelm(dir, app, "<Down>\nt<C-Enter><A-X>", {"--attrs"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "kelm: key script exhausted\n");

  const std::vector<std::string> frames = DumpFrames(run.frames);
  ASSERT_EQ(frames.size(), 4u) << run.frames;
  EXPECT_NE(run.frames.find("=== frame 1\n"), std::string::npos);
  EXPECT_NE(run.frames.find("=== frame 4\n"), std::string::npos);
  for (const std::string& frame : frames) {
    ASSERT_EQ(std::count(frame.begin(), frame.end(), '\n'), 50) << "25 text lines, 25 attribute lines";
  }
  // Before <Down>: True chosen; before t: False chosen.
  EXPECT_EQ(DumpAttrs(frames[0], 13, 37, 1), "1f");
  EXPECT_EQ(DumpAttrs(frames[0], 14, 37, 1), "3f");
  EXPECT_EQ(DumpAttrs(frames[1], 13, 37, 1), "3f");
  EXPECT_EQ(DumpAttrs(frames[1], 14, 37, 1), "1f");
  EXPECT_NE(ScreenRow(frames[1], 10).find("Is it raining?"), std::string::npos);
  // t answers True; GETKEY reads Ctrl-Enter, which the display shows while
  // it waits for Alt-X.
  EXPECT_EQ(ScreenRow(frames[3], 0).substr(0, 4), "Key:");
  EXPECT_NE(ScreenRow(frames[3], 0).find("700"), std::string::npos) << frames[3];

  // The dump is the screen as the program left it when it waited in vain.
  EXPECT_EQ(ScreenRow(run.screen, 0).substr(0, 4), "Key:");
  EXPECT_NE(ScreenRow(run.screen, 0).find("301"), std::string::npos) << run.screen;
  EXPECT_EQ(DumpAttrs(run.screen, 0, 0, 1), "1e");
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
