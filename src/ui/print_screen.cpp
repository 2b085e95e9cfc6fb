// Print-outs of screens: the composed picture with its field values goes to
// the printer device as plain text lines.
#include "core/core.h"
#include "platform/platform.h"
#include "ui/screens.h"
#include "ui/video.h"

namespace kelm::ui {

namespace {

// Prints by drawing the field values over the picture already in the back buffer, then writing its
// rows as text without attributes. Fault flags are cleared first and checked along with the result
// of the open, each write and the close. The caller's draw target is restored on success and
// failure alike.
constexpr uint16_t kCannotOpenPrinter = 502;
constexpr uint16_t kCannotWritePrinter = 503;
constexpr uint16_t kCannotClosePrinter = 504;

bool IsPrinted(uint8_t c) { return c != ' ' && c != 0; }

// Cells of the row up to its last printed character.
int PrintedLength(const uint8_t* buffer, int row) {
  int n = kColumns;
  while (n > 0 && !IsPrinted(buffer[CellOffset(n - 1, row)])) --n;
  // A row with "AB" in its first two cells gives 2, a blank row 0.
  return n;
}

bool DeviceFault() { return core::CriticalErrorFlag || core::PrinterFaultFlag; }

}  // namespace

void PrintScreen(const char* device) {
  uint8_t* saved_target = GetDrawTarget();
  SetDrawTarget(BackBuffer);
  core::CriticalErrorFlag = core::PrinterFaultFlag = false;
  platform::DosHandle handle;
  const bool opened = platform::PrinterOpen(device, &handle) == platform::kDosOk;
  if (!opened || DeviceFault()) {
    // The open can succeed and still raise a fault flag, so the handle is closed before the error
    // is raised.
    if (opened) platform::DosClose(handle);
    core::CriticalErrorFlag = false;
    core::RaiseError(kCannotOpenPrinter);
    SetDrawTarget(saved_target);
    return;
  }
  uint32_t position = 0;
  platform::DosSeek(handle, 0, platform::DosSeekFrom::kEnd, &position);   // a pipe has no end to seek
  DrawFields(nullptr, false);
  // Blank rows at the bottom are dropped, while those between text still print as empty lines; a
  // blank picture leaves -1 and writes nothing.
  int last_row = kRows - 1;
  while (last_row >= 0 && PrintedLength(BackBuffer, last_row) == 0) --last_row;
  for (int row = 0; row <= last_row; ++row) {
    // Room for a full row plus carriage return and line feed.
    char line[kColumns + 2];
    const int n = PrintedLength(BackBuffer, row);
    for (int x = 0; x < n; ++x) line[x] = char(BackBuffer[CellOffset(x, row)]);
    line[n] = '\r';
    line[n + 1] = '\n';
    uint32_t done = 0;
    const platform::DosError error = platform::DosWrite(handle, line, uint32_t(n + 2), &done);
    // A short write counts as a failure too.
    if (error != platform::kDosOk || done != uint32_t(n + 2) || DeviceFault()) {
      core::RaiseError(kCannotWritePrinter);
      break;
    }
  }
  // Cleared so that a write fault is not reported again as a failed close.
  core::CriticalErrorFlag = core::PrinterFaultFlag = false;
  if (platform::DosClose(handle) != platform::kDosOk || DeviceFault()) core::RaiseError(kCannotClosePrinter);
  SetDrawTarget(saved_target);
  core::CriticalErrorFlag = core::PrinterFaultFlag = false;
}

}  // namespace kelm::ui
