// Print-outs of screens: plain text lines ended by CR LF up to the last
// printed character, trailing blank rows left out, field values as shown,
// appended to the printer target or to the file that PRINTER names.
#include "screens_e2e.h"

namespace kelm::test {
namespace {

// The total's field covers columns 17 to 24, past the 20 columns of the picture, and prints as "
// 12.50". Row 1 is blank between printed rows and must be kept; row 4 is blank at the end and must
// be dropped.
constexpr char kPrintApp[] = R"(
main go
number total, done

rule go
    let total = 12.5
    and print sheet
    and print sheet
end

screen sheet
    picture
        |Invoice             |
        |                    |
        |┌──────┐  Total:    |
        |└──────┘            |
        |                    |
    end
    output total at 17, 2 width 8 decimals 2 right
end

screen blank at 10, 10
    picture
        |        |
        |        |
    end
end
)";

// Each box character of the picture is expected as a single byte, for example ┌ as 0xDA, not as
// its UTF-8 sequence.
std::string SheetText() {
  return "Invoice\r\n"
         "\r\n"
         "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xBF  Total:    12.50\r\n"
         "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xD9\r\n";
}

// The rule prints twice, so two copies follow the text already in the file. Printing waits for no
// key, so the script is empty.
TEST_F(ScreensE2e, PrintOutsAreAppendedToThePrinterTarget) {
  const std::string target = dir_.File("printer.out");
  WriteFile(target, "earlier\r\n");
  const KelmRun run = Run(kPrintApp, "", {"--printer=" + target});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(target), "earlier\r\n" + SheetText() + SheetText());
  EXPECT_EQ(ScreenRow(run.screen, 0), "") << "printing leaves the screen alone";
}

TEST_F(ScreensE2e, PrinterBuiltinNamesAFile) {
  std::string source = kPrintApp;
  const std::string twice = "    and print sheet\n    and print sheet";
  // PRINTER runs ahead of both prints, so neither reaches the --printer target, which is not even
  // created.
  source.replace(source.find(twice), twice.size(),
                 "    and let done = PRINTER(\"C:\\\\OUT.TXT\")\n    and print sheet\n    and print blank");
  const std::string target = dir_.File("printer.out");
  const KelmRun run = Run(source, "", {"--printer=" + target});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir_.File("OUT.TXT")), SheetText()) << "a blank screen prints nothing";
  EXPECT_FALSE(FileExists(target));
}

TEST_F(ScreensE2e, PrinterThatCannotBeOpened) {
  std::string source = kPrintApp;
  source.replace(source.find("    and print sheet\n"), 20, "    and let done = PRINTER(\"Q:\\\\NONE.TXT\")\n");
  // The single Enter answers the message on the bottom row, after which the run still ends with
  // status 0.
  const KelmRun run = Run(source, "<Enter>");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> frames = DumpFrames(run.frames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(Shows(ScreenRow(frames[0], 24), "Cannot open printer for output")) << ScreenRow(frames[0], 24);
}


TEST_F(ScreensE2e, PrintOutsGoThroughAPipe) {
  const std::string target = dir_.File("piped.out");
  // A value that begins with | is a command that receives the print-out on its input.
  const KelmRun run = Run(kPrintApp, "", {"--printer=|cat >> '" + target + "'"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(target), SheetText() + SheetText());
}

}  // namespace
}  // namespace kelm::test
