// Run-time errors and message windows: the numbered messages, the message
// row as the front end shows it, the last-error record, math errors and
// fatal errors.
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "convert/ascii.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "platform/console.h"
#include "platform/log.h"

namespace kelm::core {

// Turns numbered errors, math errors and critical errors into one coloured message row, and keeps
// the records that a run's end reads. Numbered messages are looked up in a table and noted as the
// last error, then join the other errors in ShowErrorBar, which logs, traces and counts them
// before drawing. Drawing goes to a test's sink if one is set, else to the front end, else to
// standard error. The counts and host notes gathered on the way feed StrictStatus and
// WriteHostNotes, so both belong after the run's errors and before ResetMessageRecords. Fatal
// errors bypass all this: they write straight to standard error and exit.
MessageSink MessageSinkForTests = nullptr;

namespace {

struct NumberedText {
  uint16_t number;
  const char* text;
};

// The null text ends the search, so new rows go before the last one; their order is free, since
// LookUp scans from the front.
constexpr NumberedText kRuntimeErrorTable[] = {
    {500, "Array bounds overflow"},
    {501, "Can't set a breakpoint here"},
    {502, "Cannot open printer for output"},
    {503, "Cannot write to print device"},
    {504, "Cannot close print device"},
    {505, "Cannot find editor"},
    {506, "Divide by zero"},
    {507, "String-numeric collision"},
    {508, "Can't have string for radio button parameter"},
    {509, "Stack underflow"},
    {510, "Stack overflow"},
    {511, "Numeric value out of range"},
    {512, "Rule stack overflow"},
    {513, "Invalid database file handle"},
    {514, "Unable to allocate rule stack"},
    {0, nullptr},
};

constexpr NumberedText kMessageTable[] = {
    {173, "Bad help file format"},
    {174, "Cannot locate system"},
    {175, "Cannot open print file"},
    {176, "Couldn't open file"},
    {177, "Macros nested too deep (20=max)"},
    {178, "Help file index is not loaded"},
    {179, "Macro recursion not allowed"},
    {180, "Error loading configuration file"},
    {181, "Zero memory allocation request!"},
    {182, "Not enough memory to perform selected operation"},
    {183, "This window is not movable"},
    {184, "No directories available"},
    {185, "No files in directory"},
    {186, "Unable to locate help file"},
    {187, "No macros defined"},
    {188, "--- Out of memory ---"},
    {189, "No screens defined"},
    {190, "Not enough memory to load system"},
    {191, "No unused rules available"},
    {192, "No unused screens available"},
    {193, "No variables defined"},
    {194, "Rule is not used in current listing"},
    {195, "Error saving configuration file"},
    {196, "Screen is not used in current listing"},
    {197, "Screen file is corrupt"},
    {198, "Too many files open"},
    {199, "Too many keys in macro (500=max)"},
    {200, "Variable is not used in current listing"},
    {201, "Wrong source file format"},
    {202, "Wrong screen file format"},
    {203, "Error opening screen file"},
    {0, nullptr},
};

constexpr uint8_t kErrorAttribute = 0x4F;      // white on red
constexpr uint8_t kCriticalAttribute = 0x1B;   // bright cyan on blue
const char* LookUp(const NumberedText* table, uint16_t number) {
  // The end row is recognised by its text before its number is compared, so number 0 finds nothing
  // rather than the end row.
  for (; table->text != nullptr; ++table)
    if (table->number == number) return table->text;
  return nullptr;
}

void ShowNumberedMessage(const NumberedText* table, uint16_t number) {
  const char* text = LookUp(table, number);
  // Large enough for any 16-bit number: 23 characters of text, at most 5 digits and the zero make
  // 29 bytes.
  char unknown[40];
  if (text == nullptr) {
    snprintf(unknown, sizeof(unknown), "Unknown error number : %d", number);
    text = unknown;
  }
  // Recorded before the bar is drawn, and also while ErrorDisplayEnabled is off, so a run that
  // hides errors still has its last error.
  RecordLastError(number, text);
  ShowErrorBar(text, kErrorAttribute, number);
}

// Copies at most `room` characters of text into out (81 bytes).
void CutText(const char* text, size_t room, char* out) {
  // Reads no more than `room` bytes of text; out needs one byte more for the zero.
  size_t n = strnlen(text, room);
  memcpy(out, text, n);
  out[n] = 0;
}

}  // namespace

void WriteNoticeLine(const char* text) {
  platform::WriteStderr(text);
  platform::WriteStderr("\n");
}

const char* RuntimeErrorText(uint16_t number) { return LookUp(kRuntimeErrorTable, number); }

void RaiseError(uint16_t number) { ShowNumberedMessage(kRuntimeErrorTable, number); }
// The two tables are searched apart: 181 has a text here, while RaiseError(181) would show it as
// an unknown number.
void ReportMessage(uint16_t number) { ShowNumberedMessage(kMessageTable, number); }

namespace {

// The errors shown in this run, and the first of those that carry a host
// path and reason: a headless run writes these to standard error at its end.
int errors_shown = 0;
constexpr int kHostNoteLimit = 16;
std::string host_notes[kHostNoteLimit];
int host_note_count = 0;
bool strict_run = false;

void LogBar(const char* kind, const char* text, uint8_t attribute, int number, const char* host_detail) {
  if (!platform::LogEnabled()) return;
  char number_text[16] = "";
  // A negative number means the message has none and is left out; 506 gives: 506 "Divide by zero"
  // attr 4F.
  if (number >= 0) snprintf(number_text, sizeof(number_text), "%d ", number);
  platform::LogEvent(kind, "%s\"%s\" attr %02X%s%s%s", number_text, platform::Cp437ForLog(text).c_str(),
                     attribute, ErrorDisplayEnabled ? "" : " (not shown: ERRSHOW is off)",
                     host_detail != nullptr ? "; host: " : "", host_detail != nullptr ? host_detail : "");
}

// Shows the window through the front end, a test's sink or, with no screen
// to show it on, standard error.
void DrawMessageBar(const char* text, uint8_t attribute) {
  // With the display off nothing is drawn anywhere, not even on standard error; the callers have
  // already logged the text.
  if (!ErrorDisplayEnabled) return;
  char shown[kMessageRowWidth + 1];
  CutText(text, kMessageRowWidth, shown);
  if (MessageSinkForTests != nullptr) {
    MessageSinkForTests(shown, attribute);
    return;
  }
  if (!InstalledFrontEnd->show_message_row(shown, attribute)) WriteNoticeLine(shown);
}

}  // namespace

void ShowMessageBar(const char* text, uint8_t attribute) {
  // Plain messages are neither traced nor counted, so they do not affect StrictStatus.
  LogBar("message", text, attribute, -1, nullptr);
  DrawMessageBar(text, attribute);
}

void ShowErrorBar(const char* text, uint8_t attribute, int number, const char* host_detail) {
  LogBar("error", text, attribute, number, host_detail);
  TraceError(number, text);
  // Only errors that may be displayed count towards a strict run; the host note below is kept
  // either way.
  if (ErrorDisplayEnabled) ++errors_shown;
  // The note is built as a string of its own because host_detail may point into a caller's local.
  // From the seventeenth on, notes are dropped.
  if (host_detail != nullptr && host_note_count < kHostNoteLimit)
    host_notes[host_note_count++] = std::string(text) + " (" + host_detail + ")";
  DrawMessageBar(text, attribute);
}

void SetStrictRun(bool strict) { strict_run = strict; }

void ResetMessageRecords() {
  errors_shown = 0;
  host_note_count = 0;
  strict_run = false;
}

int StrictStatus(int status) {
  // Only statuses 0 and 1 are replaced: after one shown error a strict run turns 1 into
  // kStrictErrorStatus, but 2 stays 2.
  return strict_run && errors_shown > 0 && (status == 0 || status == 1) ? kStrictErrorStatus : status;
}

void WriteHostNotes() {
  if (platform::CurrentConsole() != platform::ConsoleKind::kHeadless) return;
  for (int n = 0; n < host_note_count; ++n) {
    platform::WriteStderr("kelm: ");
    platform::WriteStderr(platform::Cp437ForLog(host_notes[n].c_str()).c_str());
    platform::WriteStderr("\n");
  }
  // Emptied once written, so a second call does not repeat the notes.
  host_note_count = 0;
}


void FatalError(const char* text) { FatalError(text, nullptr); }

void FatalError(const char* text, const char* host_note) {
  platform::WriteStderr("Fatal error: ");
  platform::WriteStderr(text);
  platform::WriteStderr("\n");
  platform::WriteStderr(kBanner);
  platform::WriteStderr("\n");
  // Written exactly as passed, with no line end added.
  if (host_note != nullptr) platform::WriteStderr(host_note);
  ExitProgram(1);
}

double MathError(int type, const char* function, double proposed) {
  char text[kMessageRowWidth + 1];
  char name[32];
  size_t n = 0;
  // Stops at 31 characters to leave room for the zero, so a longer function name is cut.
  for (; function[n] != 0 && n + 1 < sizeof(name); ++n)
    name[n] = convert::UpperAscii(function[n]);
  name[n] = 0;
  // Kept for precision loss and unknown types; the other cases replace it with 0 or DBL_MAX, which
  // the caller gets as the function's result.
  double result = proposed;
  switch (type) {
    case 1:
      snprintf(text, sizeof(text), "Math error : Parameter out of range in function %s", name);
      result = 0;
      break;
    case 2:
      snprintf(text, sizeof(text), "Math error : Parameter singularity in function %s", name);
      result = 0;
      break;
    case 3:
      snprintf(text, sizeof(text), "Math error : numeric overflow");
      result = DBL_MAX;
      break;
    case 4:
      snprintf(text, sizeof(text), "Math error : numeric underflow");
      result = 0;
      break;
    case 5:
    case 6:
      snprintf(text, sizeof(text), "Math error : precision loss");
      break;
    default:
      snprintf(text, sizeof(text), "Math error : ");
      break;
  }
  // Passes -1 because math errors have no number, and goes round RecordLastError, which only
  // numbered messages reach here.
  ShowErrorBar(text, kErrorAttribute, -1);
  return result;
}

void OnCriticalError(uint16_t code, bool printer_write_fault) {
  const platform::HostFailure& failure = platform::LastHostFailure();
  const std::string detail =
      failure.error != 0 ? failure.path + ": " + strerror(failure.error) : std::string();
  // Points into detail, which must therefore outlive every use below; null when the host reported
  // no failure, so that no note is kept.
  const char* host_detail = detail.empty() ? nullptr : detail.c_str();
  if (printer_write_fault) {
    // A printer fault draws no bar and is not counted as a shown error; it leaves only the flags
    // and a log entry.
    PrinterFaultFlag = true;
    platform::LogEvent("critical", "printer write fault%s%s", host_detail ? ": " : "", detail.c_str());
  } else if (const char* dos_text = platform::CriticalErrorText(code)) {
    ShowErrorBar(dos_text, kCriticalAttribute, code, host_detail);
  } else {
    // Codes past the DOS table are shown by number, like an unknown message.
    char text[40];
    snprintf(text, sizeof(text), "Unknown error number : %d", code);
    ShowErrorBar(text, kCriticalAttribute, code, host_detail);
  }
  // Set on every path, the printer fault included, where PrinterFaultFlag is then set as well.
  CriticalErrorFlag = true;
}

}  // namespace kelm::core
