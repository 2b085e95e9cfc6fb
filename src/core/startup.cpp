// Start-up, command line and shutdown: the switches and long options, the
// host opened, the image loaded, the run of the main rule and its end.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "convert/ascii.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "core/startup.h"
#include "core/trace.h"
#include "db/db.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/platform.h"

namespace kelm::core {

namespace {

constexpr uint16_t kRuleStackAllocation = 514;

// Every data and index file is written out and closed however the run
// ends (QUIT, the ESC prompt, a fatal error, a signal), before the terminal
// is given back.
void CloseDataFiles() { (void)db::DbfCloseAll(); }   // the run ends whatever a close showed

// Tests by opening for reading, so a file that exists but cannot be opened counts as absent. The
// handle is closed at once.
bool IsExistingHostFile(const char* path) {
  platform::DosHandle handle = -1;
  if (platform::HostOpenRead(path, &handle) != platform::kDosOk) return false;
  platform::DosClose(handle);
  return true;
}

// Leaves the options untouched unless the whole text is usable.
bool ParseClock(const std::string& text, platform::HostOptions* options) {
  int y, mo, d, h, mi, s, used = 0;
  // %n is not counted in sscanf's result, so six means every field was read; it stores how many
  // characters were used. "2024-05-06T07:08:09" uses 19 of 19 and passes, while the same text with
  // a "Z" behind it has 20 and is refused.
  if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 ||
      used != int(text.size()))
    return false;
  // %2d also accepts a sign, so a field such as "-1" can arrive here as a negative number; hence
  // the lower bounds on the time fields too.
  if (y < 1980 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 ||
      h < 0 || mi < 0 || s < 0)
    return false;
  options->has_clock = true;
  options->clock_year = y;
  options->clock_month = mo;
  options->clock_day = d;
  options->clock_hour = h;
  options->clock_minute = mi;
  options->clock_second = s;
  return true;
}

bool ParseDrive(const std::string& text, platform::HostOptions* options) {
  if (text.size() < 3 || text[1] != ':') return false;
  char letter = text[0];
  letter = convert::UpperAscii(letter);
  if (letter < 'A' || letter > 'Z') return false;
  options->drives.emplace_back(letter, text.substr(2));
  return true;
}

// Accepts exactly one ASCII character. The empty text is tested first, so text[1] is read only
// when it exists.
bool ParseCharacter(const char* text, char* out) {
  if (text[0] == 0 || text[1] != 0 || uint8_t(text[0]) >= 0x80) return false;
  *out = text[0];
  return true;
}

bool ParseMemory(const char* text, uint32_t* megabytes) {
  char* end = nullptr;
  const unsigned long value = strtoul(text, &end, 10);
  // strtoul alone would skip leading blanks and take a sign, so the first character must be a
  // digit; *end refuses a tail such as "64MB". A number too large for strtoul comes back as its
  // maximum and fails the upper limit.
  if (text[0] < '0' || text[0] > '9' || *end != 0 || value < 1 || value > 1048576) return false;
  *megabytes = uint32_t(value);
  return true;
}

bool ParseLockWait(const char* text, uint32_t* seconds) {
  const size_t length = std::strlen(text);
  // At most six digits gives 999999 at the highest, which fits 32 bits, so the conversion below
  // needs no overflow check. 0 is accepted.
  if (length == 0 || length > 6 || std::strspn(text, "0123456789") != length) return false;
  *seconds = uint32_t(std::strtoul(text, nullptr, 10));
  return true;
}

// A run of DOS switches: true when a "#" follows a switch character.
bool SwitchesAskForStamp(const char* arg) {
  // Takes switch character and letter in pairs: "-a/#" passes "-a", then finds "#" behind the "/".
  // In "-ab#" the "b" is no switch character, so the walk stops there and the answer is false.
  for (const char* p = arg; *p == '/' || *p == '-';) {
    ++p;
    if (*p == '#') return true;
    // A switch character at the very end has no letter to pass; stepping on would go beyond the
    // terminating zero.
    if (*p != 0) ++p;
  }
  return false;
}

// A "/" argument is a host path when it holds a second "/" or names a file.
bool IsHostPath(const char* arg) {
  // The file is probed only when there is no second "/". An argument that starts with "-" is never
  // a host path by this test.
  return arg[0] == '/' && (strchr(arg + 1, '/') != nullptr || IsExistingHostFile(arg));
}

// ---- Long options ------------------------------------------------------------------
// One entry per option: its name, the name of its value in the usage (null
// when it takes none), the usage line and what it does with the value (false:
// the value is unusable). The usage text and getopt_long's table are made
// from this one list.
struct LongOption {
  const char* name;
  const char* value;
  const char* help;
  // Receives an empty string when the option has no value. An entry may also set the status
  // itself, as ShowUsage and ShowVersion do, and so end the parse without an error.
  bool (*apply)(const char* value, CommandLine* line);
};

// An empty value is unusable, so "--log=" is a usage error and not a silent way to leave the
// option unset.
bool SetText(const char* value, std::string* out) {
  *out = value;
  return !out->empty();
}

// Declared ahead because the table below points to it while its body walks that same table.
bool ShowUsage(const char*, CommandLine* line);

bool ShowVersion(const char*, CommandLine* line) {
  line->status = 0;
  line->out = std::string(kBanner) + "\n";
  return true;
}

// An entry's position gives its getopt_long code, 1000 plus the index, so entries can be added or
// moved without touching the parser. The flag entries return the value of their assignment, which
// is true, so they are never refused.
const LongOption kOptions[] = {
    {"keys", "FILE", "headless run: keystrokes come from the key script FILE",
     [](const char* v, CommandLine* l) { return SetText(v, &l->options.keys_file); }},
    {"screen", "FILE", "write the visible screen to FILE when the run ends",
     [](const char* v, CommandLine* l) { return SetText(v, &l->options.screen_file); }},
    {"frames", "FILE", "headless: append the screen to FILE at every scripted key",
     [](const char* v, CommandLine* l) { return SetText(v, &l->options.frames_file); }},
    {"attrs", nullptr, "screen dumps also carry the attribute bytes",
     [](const char*, CommandLine* l) { return l->options.attrs = true; }},
    {"clock", "YYYY-MM-DDTHH:MM:SS", "start the clock at this local time",
     [](const char* v, CommandLine* l) { return ParseClock(v, &l->options); }},
    {"drive", "L:DIR", "drive L is the host directory DIR (repeatable)",
     [](const char* v, CommandLine* l) { return ParseDrive(v, &l->options); }},
    {"printer", "TARGET", "printer output to a host file (appended) or |command",
     [](const char* v, CommandLine* l) { return SetText(v, &l->options.printer); }},
    {"no-programs", nullptr, "SHELL and RUN start nothing and give 0",
     [](const char*, CommandLine* l) { return l->options.no_programs = true; }},
    {"date-format", "N", "date order: 1 month-day-year, 2 day-month-year, 3 year-month-day",
     [](const char* v, CommandLine* l) {
       // The range test on the first character also refuses an empty value before the second
       // character is read.
       if (v[0] < '1' || v[0] > '3' || v[1] != 0) return false;
       l->options.date_format = v[0] - '0';
       return true;
     }},
    {"date-sep", "C", "date separator character",
     [](const char* v, CommandLine* l) { return ParseCharacter(v, &l->options.date_sep); }},
    {"time-sep", "C", "time separator character",
     [](const char* v, CommandLine* l) { return ParseCharacter(v, &l->options.time_sep); }},
    {"single-user", nullptr, "take no locks: nobody else uses the files (also where files cannot be locked)",
     [](const char*, CommandLine* l) { return l->options.single_user = true; }},
    {"lock-wait", "SECONDS", "give up a wait for a lock held by another program after SECONDS",
     [](const char* v, CommandLine* l) { return ParseLockWait(v, &l->options.lock_wait_seconds); }},
    {"palette", "ansi|vga|mono", "colours: the terminal's 16, the exact VGA ones, or monochrome",
     [](const char* v, CommandLine* l) {
       // Stored before it is checked; that does no harm, as a refused value becomes a usage error
       // and KelmMain returns before using the options.
       l->options.palette = v;
       return l->options.palette == "ansi" || l->options.palette == "vga" || l->options.palette == "mono";
     }},
    {"charset", "utf-8|vt100|ascii", "characters: Unicode, VT100 line drawing, or plain ASCII",
     [](const char* v, CommandLine* l) {
       l->options.charset = v;
       return l->options.charset == "utf-8" || l->options.charset == "vt100" || l->options.charset == "ascii";
     }},
    {"exit-cursor", "below|saved", "at exit the cursor goes below the picture, or stays where it was",
     [](const char* v, CommandLine* l) {
       // Both words assign the flag, so when the option is repeated the last one counts.
       l->options.exit_cursor_saved = std::strcmp(v, "saved") == 0;
       return l->options.exit_cursor_saved || std::strcmp(v, "below") == 0;
     }},
    {"log", "FILE", "write the run's events (messages, errors, files) to FILE",
     [](const char* v, CommandLine* l) { return SetText(v, &l->options.log_file); }},
    {"strict", nullptr, "end with status 4 when a run-time or engine error was shown",
     [](const char*, CommandLine* l) { return l->options.strict = true; }},
    {"trace", "FILE", "write every step of the rule engine to FILE",
     [](const char* v, CommandLine* l) { return SetText(v, &l->options.trace_file); }},
    {"trace-format", "text|jsonl", "the trace as text (default) or JSON lines",
     [](const char* v, CommandLine* l) { return SetText(v, &l->options.trace_format); }},
    {"explain", "FILE", "at the end, write the proof of the main rule to FILE",
     [](const char* v, CommandLine* l) { return SetText(v, &l->options.explain_file); }},
    {"explain-format", "text|json", "the proof as text (default) or JSON",
     [](const char* v, CommandLine* l) { return SetText(v, &l->options.explain_format); }},
    {"screenshot", "FILE", "write the visible screen to FILE as an HTML page at the end",
     [](const char* v, CommandLine* l) { return SetText(v, &l->options.screenshot_file); }},
    {"frames-html", "FILE", "headless: every frame of --frames also on one HTML page",
     [](const char* v, CommandLine* l) { return SetText(v, &l->options.frames_html_file); }},
    {"memory", "MB", "memory the application may use (default 256); beyond it allocations fail",
     [](const char* v, CommandLine* l) { return ParseMemory(v, &l->options.memory_mb); }},
    {"help", nullptr, "show this text", ShowUsage},
    {"version", nullptr, "show the version", ShowVersion},
};
// getopt_long's codes for the entries, beyond every character.
constexpr int kFirstOptionCode = 1000;

bool ShowUsage(const char*, CommandLine* line) {
  std::string usage =
      "Usage: kelm [options] [APPFILE]\n"
      "Runs the Kelm application carried by APPFILE (default: this program).\n\n";
  auto add = [&usage](std::string left, const char* help) {
    // Pads to 24 characters but never cuts: "--drive=L:DIR" has 13 and gets 11 blanks, while the
    // 27 of "--clock=YYYY-MM-DDTHH:MM:SS" stay whole and push their help text to the right.
    left.resize(left.size() < 24 ? 24 : left.size(), ' ');
    usage += "  " + left + "  " + help + "\n";
  };
  for (const LongOption& spec : kOptions)
    add(std::string("--") + spec.name + (spec.value ? std::string("=") + spec.value : ""), spec.help);
  // Added by hand because it is no long option: TakeArgument handles it.
  add("-#, /#", "show the version and the build stamp");
  usage +=
      "\nExit status: 0 the main rule ended (or Esc at the ESC prompt), 1 a fatal error, '#' or\n"
      "QUIT, 2 a usage error, 3 the key script ran out, 4 with --strict an error was shown.\n";
  line->status = 0;
  line->out = usage;
  return true;
}

// Setting the status is what stops the parsing loop, so only the first usage error is reported.
void UsageError(const std::string& message, CommandLine* line) {
  line->status = 2;
  line->err = "kelm: " + message + "\nTry 'kelm --help'.\n";
}

// An argument that is not a long option: a run of DOS switches (unless it is
// a host path, or the options have ended) or the application file.
void TakeArgument(const char* arg, bool options_ended, CommandLine* line) {
  // Once "--" has been seen, a name that starts with "-" or "/" is taken as a file.
  if (!options_ended && (arg[0] == '/' || arg[0] == '-') && !IsHostPath(arg)) {
    if (SwitchesAskForStamp(arg)) {
      line->status = 1;
      line->out = std::string(kBanner) + "\n" + kCompiledStamp + "\n";
    }
    return;   // every other switch letter is ignored
  }
  // Only one application file is accepted. A second one ends with status 1, not the 2 of a usage
  // error, and its message goes to standard output.
  if (!line->application_file.empty()) {
    line->status = 1;
    line->out = std::string("Unknown argument ") + arg + "\n";
    line->err = "Try 'kelm --help'.\n";
    return;
  }
  line->application_file = arg;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine result;
  std::vector<option> table;
  for (size_t n = 0; n < std::size(kOptions); ++n)
    table.push_back({kOptions[n].name, kOptions[n].value ? required_argument : no_argument, nullptr,
                     kFirstOptionCode + int(n)});
  // getopt_long finds the end of the table by this entry of zeros.
  table.push_back({nullptr, 0, nullptr, 0});
  // getopt_long reads only the long options; the DOS switch runs and the
  // file arguments are taken here, in order, around it. A call on no
  // arguments clears what an earlier parse left.
  char* no_arguments[] = {argv[0], nullptr};
  // Keeps getopt_long from printing messages of its own; UsageError words them below.
  opterr = 0;
  optind = 0;
  getopt_long(1, no_arguments, "-:", table.data(), nullptr);
  bool options_ended = false;
  for (int n = 1; n < argc && result.status < 0;) {
    const char* arg = argv[n];
    // Only the first "--" ends the options; a later one is taken as a file name.
    if (!options_ended && std::strcmp(arg, "--") == 0) {
      options_ended = true;
      ++n;
      continue;
    }
    if (options_ended || arg[0] != '-' || arg[1] != '-') {
      TakeArgument(arg, options_ended, &result);
      ++n;
      continue;
    }
    // Points getopt_long at this one argument. In "-:" the "-" makes it take arguments in place
    // without reordering argv, and the ":" makes a missing value come back as ':' instead of '?'.
    optind = n;
    const int code = getopt_long(argc, argv, "-:", table.data(), nullptr);
    // "--log FILE" moves on by two arguments, "--log=FILE" by one. The n + 1 guarantees progress,
    // without which the loop could stay on the same argument.
    n = optind > n ? optind : n + 1;
    const std::string name(arg, std::strcspn(arg, "="));
    // An unwanted value comes back as '?' with the option's code in optopt: "--attrs=1" gives
    // 1003, the fourth entry. An unknown option also gives '?' but no such code, so this test must
    // come before the general one.
    if (code == ':') {
      UsageError("option '" + name + "' needs a value", &result);
    } else if (code == '?' && optopt >= kFirstOptionCode) {
      UsageError("option '" + name + "' takes no value", &result);
    } else if (code < kFirstOptionCode || code >= kFirstOptionCode + int(std::size(kOptions))) {
      UsageError("unknown option '" + name + "'", &result);
    } else {
      // getopt_long accepts unambiguous abbreviations, so the message for a bad value uses the
      // entry's full name: "--mem=0" is reported as --memory.
      const LongOption& spec = kOptions[code - kFirstOptionCode];
      const char* value = optarg ? optarg : "";
      if (!spec.apply(value, &result))
        UsageError(std::string("unusable value for --") + spec.name + ": '" + value + "'", &result);
    }
  }
  // Without a file argument the program's own executable carries the application. A status already
  // set means there will be no run, so nothing is looked up.
  if (result.status < 0 && result.application_file.empty() && argc > 0) {
    result.application_file = platform::OwnExecutablePath(argv[0]);
    result.own_program = true;
  }
  return result;
}

bool OpenHost(const CommandLine& line, std::string* error) {
  SetMemoryBudget(uint64_t(line.options.memory_mb) << 20);
  if ((!line.options.log_file.empty() && !platform::OpenLog(line.options.log_file, error)) ||
      !OpenTrace(line.options, error) || !platform::ConfigureDos(line.options, error) ||
      !platform::OpenConsole(line.options, error)) {
    if (error->rfind("kelm: ", 0) != 0) *error = "kelm: " + *error;
    return false;
  }
  SetStrictRun(line.options.strict);
  db::SetLockWaitLimit(line.options.lock_wait_seconds);
  db::SetSingleUser(line.options.single_user);
  platform::AtExit(WriteHostNotes);
  platform::AtExit(CloseTrace);
  platform::LogEvent("run", "starts %s", line.application_file.c_str());
  return true;
}

void LoadRun(const CommandLine& line) {
  const platform::CountryInfo country = platform::GetCountryInfo();
  DateFormat = uint8_t(country.date_format + 1);
  DateSeparator = country.date_separator;
  TimeSeparator = country.time_separator;
  LoadApplication(line.application_file.c_str(), line.own_program);
  RuleStack = static_cast<RuleLine**>(CheckedAlloc(kRuleStackSize * sizeof(RuleLine*)));
  if (RuleStack == nullptr) {
    RaiseError(kRuleStackAllocation);
    ExitProgram(1);
  }
}

// Exit statuses: 0 after the main rule (also when an unsupported line or a
// rule-stack overflow cut the run short: the run is over either way) and at
// the ESC prompt; 1 for the fatal cases and "#"; 2 for host usage errors;
// 4 instead of 0 or 1 with --strict when an error was shown.
int Run() {
  if (!AllocateVariableStorage()) ExitProgram(1);
  (void)db::DbEngineInit(10, 10, 12, 1000);   // refuses only a second start
  platform::AtExit(CloseDataFiles);
  RunRule(MainRule);
  CloseTrace();   // the explanation names rules: before they are released
  ReleaseApplication();
  return 0;
}

// The status is adjusted for --strict first, so the log names the one the process really ends
// with.
void ExitProgram(int status) {
  status = StrictStatus(status);
  platform::LogEvent("run", "ends with status %d", status);
  platform::Exit(status);
}

}  // namespace kelm::core
