// Run-time errors and message windows: the numbered messages, the bottom-row
// bar, the status-line stack, the ESC prompt, math errors and fatal errors.
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "builtins/builtins_state.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "platform/console.h"
#include "ui/keyboard.h"
#include "ui/video.h"

namespace kelm::core {

bool ErrorDisplayEnabled = true;
bool EscapePromptEnabled = true;
MessageSink MessageSinkForTests = nullptr;

namespace {

struct NumberedText {
  uint16_t number;
  const char* text;
};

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

// Indexed by the DOS critical-error code.
constexpr const char* kCriticalErrorMessages[] = {
    "Write protect error", "Unknown unit", "Drive not ready", "Unknown command",
    "CRC error", "Bad request structure length", "Seek error", "Unknown media type",
    "Sector not found", "Printer out of paper", "Write fault", "Read fault",
    "General Failure",
};
constexpr uint16_t kCriticalErrorCount =
    sizeof(kCriticalErrorMessages) / sizeof(kCriticalErrorMessages[0]);

constexpr uint8_t kErrorAttribute = 0x4F;      // white on red
constexpr uint8_t kCriticalAttribute = 0x1B;   // bright cyan on blue
constexpr uint8_t kStatusAttribute = 0x1E;     // yellow on blue
constexpr int kBottomRow = 24;
constexpr int kRowBytes = ui::kColumns * 2;
constexpr int kStatusLineDepth = 5;

uint8_t* status_lines[kStatusLineDepth];
int status_line_count = 0;

const char* LookUp(const NumberedText* table, uint16_t number) {
  for (; table->text != nullptr; ++table)
    if (table->number == number) return table->text;
  return nullptr;
}

void ShowNumberedMessage(const NumberedText* table, uint16_t number) {
  const char* text = LookUp(table, number);
  char unknown[40];
  if (text == nullptr) {
    snprintf(unknown, sizeof(unknown), "Unknown error number : %d", number);
    text = unknown;
  }
  builtins::RecordLastError(number, text);
  ShowMessageBar(text, kErrorAttribute);
}

uint8_t* BottomRow(uint8_t* buffer) { return buffer + ui::CellOffset(0, kBottomRow); }

// A notice with no screen to show it on: one line of standard error.
void WriteNoticeLine(const char* text) {
  platform::WriteStderr(text);
  platform::WriteStderr("\n");
}

// Copies at most `room` characters of text into out (81 bytes).
void CutText(const char* text, size_t room, char* out) {
  size_t n = strnlen(text, room);
  memcpy(out, text, n);
  out[n] = 0;
}

}  // namespace

const char* RuntimeErrorText(uint16_t number) { return LookUp(kRuntimeErrorTable, number); }

void RaiseError(uint16_t number) { ShowNumberedMessage(kRuntimeErrorTable, number); }
void ReportMessage(uint16_t number) { ShowNumberedMessage(kMessageTable, number); }

void ShowMessageBar(const char* text, uint8_t attribute) {
  if (!ErrorDisplayEnabled) return;
  char shown[ui::kColumns + 1];
  CutText(text, ui::kColumns, shown);
  if (MessageSinkForTests != nullptr) {
    MessageSinkForTests(shown, attribute);
    return;
  }
  if (ui::ScreenBuffer == nullptr) {   // before the screen is set up: no window to show
    WriteNoticeLine(shown);
    return;
  }
  uint8_t* target = ui::GetDrawTarget();
  ui::SetDrawTarget(ui::ScreenBuffer);
  ui::PushCursorShape();
  ui::SetCursorShape(ui::kHiddenCursor);
  uint8_t saved_row[kRowBytes];   // on this frame: the window needs no memory
  memcpy(saved_row, BottomRow(ui::ScreenBuffer), kRowBytes);
  ui::WriteText(0, kBottomRow, attribute, ui::Blanks(ui::kColumns));
  ui::WriteText(ui::kColumns / 2 - int(strlen(shown)) / 2, kBottomRow, attribute, shown);
  ui::PlainKeyWait();
  memcpy(BottomRow(ui::ScreenBuffer), saved_row, kRowBytes);
  ui::PopCursorShape();
  ui::SetDrawTarget(target);
}

void PushStatusLine(const char* text, bool dots) {
  if (status_line_count == kStatusLineDepth) return;
  if (ui::ScreenBuffer == nullptr) {   // before the screen is set up
    WriteNoticeLine(text);
    return;
  }
  auto* saved = static_cast<uint8_t*>(CheckedAlloc(kRowBytes));
  if (OutOfMemoryFlag) {
    WriteNoticeLine(text);
    OutOfMemoryFlag = false;
    return;
  }
  // The text starts at column 1 and the dots follow it after a blank.
  constexpr char kDots[] = ". . .";
  char shown[ui::kColumns + 1];
  CutText(text, ui::kColumns - 1, shown);
  const int length = int(strlen(shown));
  uint8_t* row = BottomRow(ui::GetDrawTarget());
  memcpy(saved, row, kRowBytes);
  memset(row, 0, kRowBytes);
  ui::FillAttr(0, kBottomRow, kStatusAttribute, ui::kColumns);
  ui::WriteText(1, kBottomRow, kStatusAttribute, shown);
  if (dots && length + 2 + int(sizeof(kDots)) - 1 <= ui::kColumns)
    ui::WriteText(length + 2, kBottomRow, kStatusAttribute, kDots);
  status_lines[status_line_count++] = saved;
  // Nothing waits after a notice, so what is drawn must be sent now: a long
  // computation behind it would otherwise show no notice at all.
  platform::Present();
}

void PopStatusLine() {
  if (status_line_count == 0) return;
  uint8_t* saved = status_lines[--status_line_count];
  memcpy(BottomRow(ui::GetDrawTarget()), saved, kRowBytes);
  CheckedFree(saved);
  platform::Present();
}

void AskEscape() {
  if (!EscapePromptEnabled) return;
  PushStatusLine("Press <ESC> to terminate, any other key to continue", true);
  if (ui::PlainKeyWait() == ui::kKeyEsc) ExitProgram(0);
  PopStatusLine();
}

void ReportNoMemory() {
  ui::LastKey = ui::kKeyEnter;
  ReportMessage(182);
  OutOfMemoryFlag = false;
}

void FatalError(const char* text) { FatalError(text, nullptr); }

void FatalError(const char* text, const char* host_note) {
  platform::WriteStderr("Fatal error: ");
  platform::WriteStderr(text);
  platform::WriteStderr("\n");
  platform::WriteStderr(kBanner);
  platform::WriteStderr("\n");
  if (host_note != nullptr) platform::WriteStderr(host_note);
  ExitProgram(1);
}

double MathError(int type, const char* function, double proposed) {
  char text[ui::kColumns + 1];
  char name[32];
  size_t n = 0;
  for (; function[n] != 0 && n + 1 < sizeof(name); ++n)
    name[n] = (function[n] >= 'a' && function[n] <= 'z') ? char(function[n] - 'a' + 'A') : function[n];
  name[n] = 0;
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
  ShowMessageBar(text, kErrorAttribute);
  return result;
}

void OnCriticalError(uint16_t code, bool printer_write_fault) {
  if (printer_write_fault) {
    PrinterFaultFlag = true;
  } else if (code < kCriticalErrorCount) {
    ShowMessageBar(kCriticalErrorMessages[code], kCriticalAttribute);
  } else {
    // Codes past the DOS table are shown by number, like an unknown message.
    char text[40];
    snprintf(text, sizeof(text), "Unknown error number : %d", code);
    ShowMessageBar(text, kCriticalAttribute);
  }
  CriticalErrorFlag = true;
}

}  // namespace kelm::core
