// Pictures of the screen (--screenshot, --frames-html): the advisor's dialog
// rendered by a real browser and read back cell by cell against the screen
// dump with its attributes, and the pictures of a run's frames.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/test_support.h"

namespace kelm::test {
namespace {

std::string Example(const std::string& name) { return ReadFile(std::string(KELM_SOURCE_DIR) + "/examples/" + name); }

// The path of a program found on the PATH, empty when there is none.
std::string FindProgram(const std::string& names) {
  const ProcessResult found = RunProgram({"/bin/sh", "-c", "command -v " + names});
  std::string path = found.out.substr(0, found.out.find('\n'));
  return found.status == 0 ? path : std::string();
}

// The VGA palette as a browser reports computed colours.
std::string Rgb(int colour) {
  static constexpr int kVga[16] = {0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
                                   0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff};
  const int v = kVga[colour];
  return "rgb(" + std::to_string(v >> 16) + ", " + std::to_string((v >> 8) & 0xFF) + ", " + std::to_string(v & 0xFF) +
         ")";
}

// The code points of one UTF-8 line.
std::vector<uint32_t> CodePoints(const std::string& text) {
  std::vector<uint32_t> points;
  for (size_t i = 0; i < text.size();) {
    const auto c = uint8_t(text[i]);
    const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t point = length == 1 ? c : c & (0xFF >> (length + 1));
    for (int k = 1; k < length && i + k < text.size(); ++k) point = point << 6 | (uint8_t(text[i + k]) & 0x3F);
    points.push_back(point);
    i += size_t(length);
  }
  return points;
}

// Reads every cell back as the browser laid it out: its character, its
// computed colours, whether it blinks, with the animations held at their
// start. One line a cell: "ROW COLUMN CODEPOINT COLOR|BACKGROUND|ANIMATION".
constexpr const char* kReadBack = R"(<script>
document.getAnimations().forEach(a => { a.pause(); a.currentTime = 0; });
const lines = [];
document.querySelectorAll('.kelm-screen .r').forEach((row, r) => {
  let column = 0;
  for (const run of row.children) {
    const style = getComputedStyle(run);
    for (const ch of [...run.textContent]) {
      lines.push(r + ' ' + column + ' ' + ch.codePointAt(0) + ' ' + style.color + '|' + style.backgroundColor +
                 '|' + style.animationName);
      ++column;
    }
  }
});
const pre = document.createElement('pre');
pre.id = 'readback';
pre.textContent = lines.join('\n');
document.body.appendChild(pre);
</script>
)";

// The cells of an HTML picture as headless Chromium lays them out, one
// line a cell (see kReadBack); empty when the browser failed (the failure
// is recorded).
std::vector<std::string> BrowserReadBack(const TempDir& dir, const std::string& chromium, std::string page) {
  const size_t body_end = page.rfind("</body>");
  EXPECT_NE(body_end, std::string::npos);
  if (body_end == std::string::npos) return {};
  page.insert(body_end, kReadBack);
  WriteFile(dir.File("check.html"), page);

  // A browser that hangs is stopped; the test needs only seconds of it.
  std::vector<std::string> argv = {FindProgram("timeout"), "120", chromium, "--headless", "--disable-gpu",
                                   "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--no-first-run", "--user-data-dir=" + dir.File("profile"),
                                   "--dump-dom", "file://" + dir.File("check.html")};
  if (geteuid() == 0) argv.insert(argv.begin() + 4, "--no-sandbox");
  const ProcessResult browser = RunProgram(argv);
  EXPECT_EQ(browser.status, 0) << browser.err;
  const size_t start = browser.out.find("<pre id=\"readback\">");
  EXPECT_NE(start, std::string::npos) << browser.out.substr(0, 2000);
  if (browser.status != 0 || start == std::string::npos) return {};
  const std::string readback =
      browser.out.substr(start + 19, browser.out.find("</pre>", start) - start - 19);
  std::vector<std::string> cells;
  size_t at = 0;
  while (at < readback.size()) {
    size_t end = readback.find('\n', at);
    if (end == std::string::npos) end = readback.size();
    cells.push_back(readback.substr(at, end - at));
    at = end + 1;
  }
  return cells;
}

TEST(ScreenPicture, BrowserShowsTheAdvisorDialogAsTheDumpSays) {
  const std::string chromium = FindProgram("chromium || command -v chromium-browser");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
  TempDir dir;
  std::string errors;
  const std::string app = CompileKelm(dir, Example("advisor.kelm"), &errors);
  ASSERT_FALSE(app.empty()) << errors;
  // In the profile dialog, on the check box after name, age and risk.
  const KelmRun run = RunKelm(dir, app, "<F1>zx<Enter>Ann<Tab>42<Tab><Right><Right><Tab><Space>",
                              {"--attrs", "--screenshot=" + dir.File("shot.html")});
  ASSERT_EQ(run.status, 3) << run.err;   // the script ends inside the dialog
  const std::vector<std::string> cells = BrowserReadBack(dir, chromium, ReadFile(dir.File("shot.html")));
  ASSERT_EQ(cells.size(), 25u * 80u);
  int blinking = 0;
  for (int row = 0; row < 25; ++row) {
    std::vector<uint32_t> text = CodePoints(ScreenRow(run.screen, row));
    text.resize(80, ' ');
    for (int column = 0; column < 80; ++column) {
      const int attribute = std::stoi(DumpAttrs(run.screen, row, column, 1), nullptr, 16);
      // The advisor keeps blink on: bit 7 blinks over a dark background.
      const bool blinks = (attribute & 0x80) != 0;
      blinking += blinks;
      const std::string expected = std::to_string(row) + " " + std::to_string(column) + " " +
                                   std::to_string(text[size_t(column)]) + " " + Rgb(attribute & 15) + "|" +
                                   Rgb((attribute >> 4) & 7) + "|" + (blinks ? "kelm-blink" : "none");
      const std::string& got = cells[size_t(row * 80 + column)];
      // The cursor's cell carries its own animation.
      if (got.find("kelm-cursor") != std::string::npos) {
        EXPECT_EQ(got.substr(0, got.rfind('|')), expected.substr(0, expected.rfind('|')));
        continue;
      }
      EXPECT_EQ(got, expected);
    }
  }
  EXPECT_EQ(blinking, 0);   // the dialog has no blinking cell: the palette decides every colour
}

// A monochrome adapter (video mode 7) has no colours: pictures of its
// screen show each attribute as that adapter does (hidden, normal, bright,
// underlined, reversed), in the page as a browser lays it out and in SVG.
TEST(ScreenPicture, MonochromeScreenShowsTheAdaptersReadingOfEachAttribute) {
  constexpr const char* kGrey = "#aaaaaa";
  constexpr const char* kWhite = "#ffffff";
  constexpr const char* kBlack = "#000000";
  struct Case {
    int attribute;
    const char* classes;
    const char* ink;
    const char* paper;
    bool underline;
  } cases[] = {
      {0x07, "mn", kGrey, kBlack, false},        {0x0F, "mn mb", kWhite, kBlack, false},
      {0x1F, "mn mb", kWhite, kBlack, false},    // white on blue: no blue on this adapter
      {0x01, "mn mu", kGrey, kBlack, true},      {0x09, "mn mb mu", kWhite, kBlack, true},
      {0x70, "mr", kBlack, kGrey, false},        {0x78, "mr mb", kBlack, kWhite, false},
      {0x00, "mh", kBlack, kBlack, false},       {0x87, "mn k", kGrey, kBlack, false},   // blinks
      {0x4E, "mn mb", kWhite, kBlack, false},    // yellow on red
  };
  // The application switches to mode 7 and writes its cells into the
  // monochrome text page: cell i holds the letter A + i in case i's attribute.
  std::string source = "main go\nnumber a\nrule go\n  let a = POKE(0x40, 0x49, 7)\n";
  for (size_t i = 0; i < std::size(cases); ++i)
    source += "  and let a = POKE(0xB000, " + std::to_string(2 * i) + ", " + std::to_string(65 + i) +
              ")\n  and let a = POKE(0xB000, " + std::to_string(2 * i + 1) + ", " +
              std::to_string(cases[i].attribute) + ")\n";
  source += "  and let a = GETKEY()\nend\n";
  TempDir dir;
  ASSERT_EQ(CompileAndRun(dir, source, "x", {"--screenshot=" + dir.File("shot.html")}).status, 0);
  ASSERT_EQ(CompileAndRun(dir, source, "x", {"--screenshot=" + dir.File("shot.svg")}).status, 0);
  const std::string page = ReadFile(dir.File("shot.html"));
  const std::string svg = ReadFile(dir.File("shot.svg"));
  EXPECT_NE(page.find("<pre class=\"kelm-screen\" data-blink=\"1\" data-mono=\"1\""), std::string::npos) << page;
  const std::string chromium = FindProgram("chromium || command -v chromium-browser");
  const std::vector<std::string> cells =
      chromium.empty() ? std::vector<std::string>() : BrowserReadBack(dir, chromium, page);
  auto rgb = [](const char* hex) {
    const long v = std::strtol(hex + 1, nullptr, 16);
    return "rgb(" + std::to_string(v >> 16) + ", " + std::to_string((v >> 8) & 0xFF) + ", " +
           std::to_string(v & 0xFF) + ")";
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    char attribute[3];
    std::snprintf(attribute, sizeof attribute, "%02x", c.attribute);
    SCOPED_TRACE(attribute);
    const std::string letter(1, char(65 + i));
    EXPECT_NE(page.find(std::string("<span data-a=\"") + attribute + "\" class=\"" + c.classes + "\">" + letter +
                        "</span>"),
              std::string::npos);
    const std::string x = std::to_string(10 * i);
    EXPECT_NE(svg.find("<rect x=\"" + x + "\" y=\"0\" width=\"10\" height=\"20\" fill=\"" + c.paper +
                       "\"/><text x=\"" + x + "\" y=\"15\" textLength=\"10\" lengthAdjust=\"spacingAndGlyphs\" fill=\"" +
                       c.ink + "\"" + (c.underline ? " text-decoration=\"underline\"" : "") +
                       ((c.attribute & 0x80) != 0 ? " class=\"k\"" : "") + ">" + letter + "</text>"),
              std::string::npos)
        << svg.substr(0, 1500);
    if (cells.size() != 25u * 80u) continue;   // no browser: the page's classes are checked above
    EXPECT_EQ(cells[i], "0 " + std::to_string(i) + " " + std::to_string(65 + i) + " " + rgb(c.ink) + "|" +
                            rgb(c.paper) + "|" + ((c.attribute & 0x80) != 0 ? "kelm-blink" : "none"));
  }
  if (!chromium.empty()) {
    EXPECT_EQ(cells.size(), 25u * 80u);
  }
}

TEST(ScreenPicture, FramesPageHoldsEveryFrameAndBlinkOrBrightBackgrounds) {
  struct Case {
    const char* name;
    int blink;              // the screen's blink flag
    const char* run_class;  // how the cell of attribute 0xCE is drawn
  } cases[] = {
      {"blink on", 1, "data-a=\"ce\" class=\"f14 g4 k\""},
      {"blink off", 0, "data-a=\"ce\" class=\"f14 g12\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string source =
        std::string("main go\nrule go\n  display hello\n  and display hello\nend\n") +
        "screen hello at 1, 1 attr 0xCE" + (c.blink ? " blink" : "") + "\n  picture\n    |<a&b>|\n  end\nend\n";
    const KelmRun run = CompileAndRun(dir, source, "xy", {"--frames-html=" + dir.File("frames.html")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string page = ReadFile(dir.File("frames.html"));
    EXPECT_EQ(DumpFrames(run.frames).size(), 2u);
    size_t screens = 0;
    for (size_t at = page.find("<pre class=\"kelm-screen\""); at != std::string::npos;
         at = page.find("<pre class=\"kelm-screen\"", at + 1))
      ++screens;
    EXPECT_EQ(screens, 2u);
    EXPECT_NE(page.find(std::string("<span ") + c.run_class + ">&lt;a&amp;b&gt;</span>"), std::string::npos) << page;
    EXPECT_NE(page.find("data-blink=\"" + std::to_string(c.blink) + "\""), std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 15), "</body></html>\n");
  }
}

TEST(ScreenPicture, SvgScreenshotDrawsEachRunOnItsCells) {
  TempDir dir;
  const std::string source =
      "main go\nrule go\n  display hello\nend\n"
      "screen hello at 2, 3 attr 0x1E blink\n  picture\n    |<a&b>|\n  end\nend\n";
  const KelmRun run = CompileAndRun(dir, source, "", {"--screenshot=" + dir.File("shot.svg")});
  ASSERT_EQ(run.status, 3) << run.err;
  const std::string svg = ReadFile(dir.File("shot.svg"));
  ASSERT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 800 500\"", 0), 0u) << svg;
  // Row 3: blanks in light grey on black up to column 2, then the picture in
  // yellow on blue, five cells from x 20.
  EXPECT_NE(svg.find("<rect x=\"0\" y=\"60\" width=\"20\" height=\"20\" fill=\"#000000\"/>\n"), std::string::npos)
      << svg;
  EXPECT_NE(svg.find("<rect x=\"20\" y=\"60\" width=\"50\" height=\"20\" fill=\"#0000aa\"/>"
                     "<text x=\"20\" y=\"75\" textLength=\"50\" lengthAdjust=\"spacingAndGlyphs\" fill=\"#ffff55\">"
                     "&lt;a&amp;b&gt;</text>"),
            std::string::npos)
      << svg;
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

}  // namespace
}  // namespace kelm::test
