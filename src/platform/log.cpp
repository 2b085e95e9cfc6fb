// The run's log: a line-buffered host file, one line per event.
#include "platform/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/console_internal.h"

namespace kelm::platform {

namespace {

FILE* log_file = nullptr;

// Writes text with every control byte (and DEL) as \xHH, so that one event
// stays one line whatever a path or an application text holds.
void WriteEscaped(const char* text) {
  for (const char* p = text; *p != 0; ++p) {
    const auto c = uint8_t(*p);
    if (c < 0x20 || c == 0x7F)
      std::fprintf(log_file, "\\x%02X", c);
    else
      std::fputc(c, log_file);
  }
}

}  // namespace

bool OpenLog(const std::string& path, std::string* error) {
  CloseLog();
  log_file = std::fopen(path.c_str(), "we");
  if (log_file == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // Line by line, so that the log can be followed while the run goes on and
  // holds everything up to a crash.
  std::setvbuf(log_file, nullptr, _IOLBF, 1 << 14);
  return true;
}

void CloseLog() {
  if (log_file == nullptr) return;
  std::fclose(log_file);
  log_file = nullptr;
}

bool LogEnabled() { return log_file != nullptr; }

void LogEvent(const char* kind, const char* fmt, ...) {
  if (log_file == nullptr) return;
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  const DateTime now = LocalNow();
  std::fprintf(log_file, "%04d-%02d-%02d %02d:%02d:%02d.%02d ", now.year, now.month, now.day, now.hour,
               now.minute, now.second, now.hundredths);
  WriteEscaped(kind);
  std::fputs(": ", log_file);
  WriteEscaped(text);
  std::fputc('\n', log_file);
}

std::string Cp437ForLog(const char* text) {
  std::string out;
  for (const char* p = text; *p != 0; ++p) {
    const auto c = uint8_t(*p);
    if (c < 0x80)
      out.push_back(char(c));   // control bytes are escaped when the line is written
    else
      AppendUtf8(kCp437ToUnicode[c], &out);
  }
  return out;
}

}  // namespace kelm::platform
