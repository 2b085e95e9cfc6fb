// The command line read in process: which argument is the application file,
// what the switches and long options set, and when the program ends at once.
#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "platform/platform.h"

namespace kelm::test {
namespace {

// Puts a program path in front, because the parser expects it as argument 0. The pointers are
// taken after the insertion, which may move the strings, and they stay valid until the call
// returns since args is a local copy.
core::CommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/kelm/bin/kelm");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  return core::ParseCommandLine(int(argv.size()), argv.data());
}

TEST(CommandLineTest, ApplicationFileAndEarlyEnds) {
  struct Case {
    std::vector<std::string> args;
    int status;           // -1: the run goes on
    const char* file;     // for a run; null: the program's own file
    const char* out;      // for an early end
  };
  // The place of an argument matters. Before the file, "-x#" and "/q" are passed over; after it,
  // "-q-#" prints the version and ends with status 1. The first bad argument decides, so "b" is
  // reported even when "-#" follows. An option that needs a value takes the next argument whatever
  // it looks like, as "--keys" does with "-#", and after "--" even "--help" is a file name.
  const Case cases[] = {
      {{}, -1, nullptr, ""},
      {{"app.kvi"}, -1, "app.kvi", ""},
      {{"-x", "/q", "app.kvi"}, -1, "app.kvi", ""},
      {{"/home/ann/app"}, -1, "/home/ann/app", ""},
      {{"--", "-x#"}, -1, "-x#", ""},
      {{"-x#", "app"}, -1, "app", ""},
      {{"a", "b"}, 1, "", "Unknown argument b\n"},
      {{"a", "b", "-#"}, 1, "", "Unknown argument b\n"},
      {{"a", "/b/#"}, 1, "", "Unknown argument /b/#\n"},
      {{"--keys", "-#", "a"}, -1, "a", ""},
      {{"--", "--help"}, -1, "--help", ""},
      {{"a", "-q-#"}, 1, "", "Kelm run-time version 2.11\nLast compiled on 16:19:50, Aug 04 1992\n"},
      {{"--version", "a", "b"}, 0, "", "Kelm run-time version 2.11\n"},
  };
  for (const Case& c : cases) {
    const core::CommandLine line = Parse(c.args);
    const std::string name = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(line.status, c.status) << name;
    if (c.status < 0)
      EXPECT_EQ(line.application_file, c.file ? c.file : platform::OwnExecutablePath("")) << name;
    else
      EXPECT_EQ(line.out, c.out) << name;
  }
}

TEST(CommandLineTest, LongOptionsFillTheHostOptions) {
  const core::CommandLine line =
      Parse({"--keys=k.txt", "--screen", "s.txt", "--frames=f.txt", "--attrs", "--clock=2026-02-28T23:59:30",
             "--drive=d:/data", "--drive=E:/more", "--printer=|lpr", "--date-format=3", "--date-sep=.",
             "--time-sep=h", "--lock-wait=30", "app"});
  ASSERT_EQ(line.status, -1) << line.err;
  const platform::HostOptions& o = line.options;
  EXPECT_EQ(o.keys_file, "k.txt");
  EXPECT_EQ(o.screen_file, "s.txt");
  EXPECT_EQ(o.frames_file, "f.txt");
  EXPECT_TRUE(o.attrs);
  EXPECT_TRUE(o.has_clock);
  // Packs the date into one number so that a single comparison covers three fields: 2026, 2 and 28
  // give 20260228.
  EXPECT_EQ(o.clock_year * 10000 + o.clock_month * 100 + o.clock_day, 20260228);
  EXPECT_EQ(o.clock_hour * 10000 + o.clock_minute * 100 + o.clock_second, 235930);
  ASSERT_EQ(o.drives.size(), 2u);
  // The letter was given as a small d and is stored as a capital, without the colon.
  EXPECT_EQ(o.drives[0], (std::pair<char, std::string>{'D', "/data"}));
  EXPECT_EQ(o.drives[1], (std::pair<char, std::string>{'E', "/more"}));
  EXPECT_EQ(o.printer, "|lpr");
  EXPECT_EQ(o.date_format, 3);
  EXPECT_EQ(o.date_sep, '.');
  EXPECT_EQ(o.time_sep, 'h');
  EXPECT_EQ(o.lock_wait_seconds, 30u);
  EXPECT_EQ(line.application_file, "app");
}

TEST(CommandLineTest, UnusableLongOptionsAreUsageErrors) {
  // These cover unknown names, values given to options that take none, empty values, and values
  // out of range, such as hour 24, or not a number. Each ends with status 2, unlike the status 1
  // of a stray argument.
  const std::vector<std::vector<std::string>> runs = {
      {"--nope"}, {"--attrs=1"}, {"--help=me"}, {"--keys="}, {"--clock=2026-02-28"},
      {"--clock=2026-02-28T24:00:00"}, {"--date-format=0"}, {"--time-sep="}, {"--drive=CC:/x"},
      {"--lock-wait=soon"}, {"--lock-wait=-1"}, {"--lock-wait="},
  };
  for (const std::vector<std::string>& args : runs) {
    const core::CommandLine line = Parse(args);
    EXPECT_EQ(line.status, 2) << args[0];
    // A result of 0 from rfind with start 0 means that the text begins with the prefix.
    EXPECT_EQ(line.err.rfind("kelm: ", 0), 0u) << args[0];
  }
}

}  // namespace
}  // namespace kelm::test
