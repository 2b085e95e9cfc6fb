// The run's log (--log=FILE): one line per event that a person debugging a
// run needs, stamped with the run's clock. Every floor may write to it;
// without an open log nothing is written and nothing is formatted.
//
// A line is "YYYY-MM-DD HH:MM:SS.hh KIND: TEXT": the run's clock (--clock,
// SETDATE and SETTIME move it; a headless run's clock is virtual), the kind
// of event (message, engine, critical, escape, open, close, program, ...)
// and the event's own text, with control bytes written as \xHH.
#ifndef KELM_PLATFORM_LOG_H_
#define KELM_PLATFORM_LOG_H_

#include <string>

namespace kelm::platform {

// Opens (truncates) the log at host path `path`; false with the host's
// reason in `error` ("PATH: reason").
bool OpenLog(const std::string& path, std::string* error);
// Flushes and closes the log; the run's end does this.
void CloseLog();
bool LogEnabled();
// One event, printf-style.
void LogEvent(const char* kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Application text (code page 437) as UTF-8, for the log's lines.
std::string Cp437ForLog(const char* text);

}  // namespace kelm::platform

#endif  // KELM_PLATFORM_LOG_H_
