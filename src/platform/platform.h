// The services of the PC and of DOS that the run-time needs, behind one
// interface. Nothing outside src/platform/ calls the host directly.
#ifndef KELM_PLATFORM_PLATFORM_H_
#define KELM_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/log.h"

namespace kelm::platform {

// The host's own options of `kelm` (the GNU long forms of the command line).
// The default of --memory, in MB.
inline constexpr uint32_t kDefaultMemoryMb = 256;

struct HostOptions {
  std::string keys_file;       // --keys: headless run from this key script
  std::string screen_file;     // --screen: dump of the visible screen at the end
  std::string frames_file;     // --frames: a dump each time a scripted key is typed
  bool attrs = false;          // --attrs: dumps carry the attribute bytes
  bool has_clock = false;      // --clock given
  int clock_year = 0, clock_month = 0, clock_day = 0;
  int clock_hour = 0, clock_minute = 0, clock_second = 0;
  std::vector<std::pair<char, std::string>> drives;  // --drive=L:DIR, upper-case letters
  std::string printer;         // --printer: a host file, or "|command"
  int date_format = 0;         // --date-format (1-3), 0 = from the locale
  char date_sep = 0;           // --date-sep, 0 = from the locale
  char time_sep = 0;           // --time-sep, 0 = from the locale
  std::string palette;         // --palette: "ansi", "vga", "mono"; empty: chosen for the terminal
  std::string charset;         // --charset: "utf-8", "vt100", "ascii"; empty: chosen for the terminal
  bool exit_cursor_saved = false;  // --exit-cursor=saved: at exit the cursor stays in the picture
  std::string log_file;        // --log: the run's events, one line each
  bool strict = false;         // --strict: a shown error makes the run end with status 4
  std::string trace_file;      // --trace: every step of the rule engine
  std::string trace_format;    // --trace-format: text (default) or jsonl
  std::string explain_file;    // --explain: the proof of the main rule, at the end
  std::string explain_format;  // --explain-format: text (default) or json
  std::string screenshot_file;   // --screenshot: the last screen as an HTML page
  std::string frames_html_file;  // --frames-html: headless, every frame on one HTML page
  uint32_t memory_mb = kDefaultMemoryMb;  // --memory: what the run-time's allocations may hold
  uint32_t lock_wait_seconds = 0;  // --lock-wait: give a lock wait up after this, 0 never
  bool no_programs = false;    // --no-programs: SHELL and RUN start nothing
  // The names are the operator's (the data tools), not an application's:
  // links are followed wherever they lead, new files may have any host
  // name, and device names are file names.
  bool operator_names = false;
  bool single_user = false;    // --single-user: take no locks
};

// The path of the running program, for reading the image appended to it:
// the host's own answer where it has one, else argv0 as given.
std::string OwnExecutablePath(const char* argv0);
// Why the host file at `path` cannot be read as a file, in the host's words
// ("No such file or directory", "Is a directory", ...); empty when it can.
std::string HostFileProblem(const char* path);

}  // namespace kelm::platform

#endif  // KELM_PLATFORM_PLATFORM_H_
