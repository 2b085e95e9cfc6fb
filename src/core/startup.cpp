// Start-up, command line and shutdown: the switches and long options, the
// console, the run of the main rule and the console state restored at exit.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/core.h"
#include "core/core_internal.h"
#include "db/db.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/platform.h"
#include "ui/keyboard.h"
#include "ui/screens.h"
#include "ui/video.h"

namespace kelm::core {

uint16_t SavedCursor = 0;
uint8_t DateFormat = 1;
char DateSeparator = '-';
char TimeSeparator = ':';
bool CriticalErrorFlag = false;
bool PrinterFaultFlag = false;

namespace {

constexpr uint16_t kRuleStackAllocation = 514;
constexpr char kUsage[] =
    "Usage: kelm [options] [APPFILE]\n"
    "Runs the Kelm application carried by APPFILE (default: this program).\n"
    "\n"
    "  --keys=FILE             headless run: keystrokes come from the key script FILE\n"
    "  --screen=FILE           write the visible screen to FILE when the run ends\n"
    "  --frames=FILE           headless: append the screen to FILE at every scripted key\n"
    "  --attrs                 screen dumps also carry the attribute bytes\n"
    "  --clock=YYYY-MM-DDTHH:MM:SS  start the clock at this local time\n"
    "  --drive=L:DIR           drive L is the host directory DIR (repeatable)\n"
    "  --printer=TARGET        printer output to a host file (appended) or |command\n"
    "  --date-format=N         date order: 1 month-day-year, 2 day-month-year, 3 year-month-day\n"
    "  --date-sep=C            date separator character\n"
    "  --time-sep=C            time separator character\n"
    "  --help                  show this text\n"
    "  --version               show the version\n"
    "  -#, /#                  show the version and the build stamp\n";

uint16_t saved_shape = 0;
bool saved_blink = false;

void RestoreConsoleState() {
  ui::RestoreCursorPos(SavedCursor);
  ui::SetCursorShape(saved_shape);
  ui::SetBlinkMode(saved_blink ? 1 : 0);
}

bool IsExistingHostFile(const char* path) {
  platform::DosHandle handle = -1;
  if (platform::HostOpenRead(path, &handle) != platform::kDosOk) return false;
  platform::DosClose(handle);
  return true;
}

bool ParseClock(const std::string& text, platform::HostOptions* options) {
  int y, mo, d, h, mi, s, used = 0;
  if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 ||
      used != int(text.size()))
    return false;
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
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return false;
  options->drives.emplace_back(letter, text.substr(2));
  return true;
}

bool ParseCharacter(const std::string& text, char* out) {
  if (text.size() != 1 || uint8_t(text[0]) >= 0x80) return false;
  *out = text[0];
  return true;
}

// One long option (text after "--", with its value); false when unusable.
bool ApplyLongOption(const std::string& name, const std::string& value, platform::HostOptions* o) {
  if (name == "keys") o->keys_file = value;
  else if (name == "screen") o->screen_file = value;
  else if (name == "frames") o->frames_file = value;
  else if (name == "printer") o->printer = value;
  else if (name == "clock") return ParseClock(value, o);
  else if (name == "drive") return ParseDrive(value, o);
  else if (name == "date-sep") return ParseCharacter(value, &o->date_sep);
  else if (name == "time-sep") return ParseCharacter(value, &o->time_sep);
  else if (name == "date-format") {
    if (value.size() != 1 || value[0] < '1' || value[0] > '3') return false;
    o->date_format = value[0] - '0';
  } else {
    return false;
  }
  return !value.empty();
}

bool TakesValue(const std::string& name) {
  return name == "keys" || name == "screen" || name == "frames" || name == "printer" ||
         name == "clock" || name == "drive" || name == "date-sep" || name == "time-sep" ||
         name == "date-format";
}

// A run of DOS switches: true when a "#" follows a switch character.
bool SwitchesAskForStamp(const char* arg) {
  for (const char* p = arg; *p == '/' || *p == '-';) {
    ++p;
    if (*p == '#') return true;
    if (*p != 0) ++p;
  }
  return false;
}

// A "/" argument is a host path when it holds a second "/" or names a file.
bool IsHostPath(const char* arg) {
  return arg[0] == '/' && (strchr(arg + 1, '/') != nullptr || IsExistingHostFile(arg));
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine result;
  bool options_ended = false;
  for (int n = 1; n < argc; ++n) {
    const char* arg = argv[n];
    const bool long_option = !options_ended && arg[0] == '-' && arg[1] == '-';
    if (long_option && arg[2] == 0) {
      options_ended = true;
      continue;
    }
    if (long_option) {
      std::string name = arg + 2, value;
      const size_t equals = name.find('=');
      const bool has_value = equals != std::string::npos;
      if (has_value) {
        value = name.substr(equals + 1);
        name.resize(equals);
      }
      if (name == "help" && !has_value) {
        result.status = 0;
        result.out = kUsage;
        return result;
      }
      if (name == "version" && !has_value) {
        result.status = 0;
        result.out = std::string(kBanner) + "\n";
        return result;
      }
      if (name == "attrs" && !has_value) {
        result.options.attrs = true;
        continue;
      }
      if (TakesValue(name) && !has_value && n + 1 < argc) {
        value = argv[++n];
      } else if (!TakesValue(name)) {
        result.status = 2;
        result.err = std::string("kelm: unknown option ") + arg + "\nTry 'kelm --help'.\n";
        return result;
      }
      if (!ApplyLongOption(name, value, &result.options)) {
        result.status = 2;
        result.err = std::string("kelm: unusable value for --") + name + ": '" + value + "'\n";
        return result;
      }
      continue;
    }
    if (!options_ended && (arg[0] == '/' || arg[0] == '-') && !IsHostPath(arg)) {
      if (SwitchesAskForStamp(arg)) {
        result.status = 1;
        result.out = std::string(kBanner) + "\n" + kCompiledStamp + "\n";
        return result;
      }
      continue;   // every other switch letter is ignored
    }
    if (!result.application_file.empty()) {
      result.status = 1;
      result.out = std::string("Unknown argument ") + arg;
      return result;
    }
    result.application_file = arg;
  }
  if (result.application_file.empty() && argc > 0)
    result.application_file = platform::OwnExecutablePath(argv[0]);
  return result;
}

// Exit statuses: 0 after the main rule (also when an unsupported line or a
// rule-stack overflow cut the run short: the run is over either way) and at
// the ESC prompt; 1 for the fatal cases and "#"; 2 for host usage errors.
int Run() {
  if (!AllocateVariableStorage()) ExitProgram(1);
  ui::PushCursorShape();
  ui::SetCursorShape(ui::kHiddenCursor);
  db::DbEngineInit(10, 10, 12, 1000);
  RunRule(MainRule);
  ReleaseApplication();
  ui::PopCursorShape();
  return 0;
}

int KelmMain(int argc, char** argv) {
  CommandLine line = ParseCommandLine(argc, argv);
  if (line.status >= 0) {
    platform::WriteStdout(line.out.c_str());
    platform::WriteStderr(line.err.c_str());
    return line.status;
  }
  std::string error;
  if (!platform::ConfigureDos(line.options, &error) || !platform::OpenConsole(line.options, &error)) {
    if (error.rfind("kelm: ", 0) != 0) error = "kelm: " + error;
    platform::WriteStderr((error + "\n").c_str());
    return 2;
  }

  SavedCursor = ui::GetCursorPos();
  saved_shape = ui::GetCursorShape();
  saved_blink = ui::BlinkEnabled();
  // Scroll Lock is a signal while keys are awaited: it starts off.
  platform::Memory()[platform::kBdaKeyboardFlags] &= uint8_t(~platform::kKeyFlagScrollLock);
  ui::InitVideo();
  ui::InitScreens();
  const platform::CountryInfo country = platform::GetCountryInfo();
  DateFormat = uint8_t(country.date_format + 1);
  DateSeparator = country.date_separator;
  TimeSeparator = country.time_separator;

  LoadApplication(line.application_file.c_str());
  ui::InsertMode = (platform::Memory()[platform::kBdaKeyboardFlags] & platform::kKeyFlagInsert) ? 1 : 0;
  RuleStack = static_cast<RuleLine**>(CheckedAlloc(kRuleStackSize * sizeof(RuleLine*)));
  if (RuleStack == nullptr) {
    RaiseError(kRuleStackAllocation);
    ExitProgram(1);
  }
  platform::AtExit(RestoreConsoleState);
  ExitProgram(Run());
}

void ExitProgram(int status) { platform::Exit(status); }

}  // namespace kelm::core
