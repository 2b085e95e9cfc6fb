// The run-wide state of core, in one place with its one reset.
//
// Defined here: the message display switch, the last-error record, the
// date order and separators, and the critical-error flags. Kept beside the
// code that alone changes them, and put back by ResetCoreState too: the
// value stacks, the element last pushed, the running built-in and the
// comparison mode (machine.cpp), the rule depth (rules.cpp), the errors
// shown, the host notes and --strict (messages.cpp), the memory budget and
// the out-of-memory flag (memory.cpp). The image (loader.cpp) and the
// variables' storage (variables.cpp) are loaded and released as a whole;
// the trace (trace.cpp) lives from its opening to the run's end; the
// installed tables (front end, built-ins) are wiring, not state.
#include "core/core.h"
#include "core/core_internal.h"

namespace kelm::core {

bool ErrorDisplayEnabled = true;
char LastErrorText[kStringSize] = "";
uint16_t LastErrorNumber = 0;
uint8_t DateFormat = 1;
char DateSeparator = '-';
char TimeSeparator = ':';
bool CriticalErrorFlag = false;
bool PrinterFaultFlag = false;

void RecordLastError(uint16_t number, const char* text) {
  LastErrorNumber = number;
  StoreString(LastErrorText, text);
}

void ResetCoreState() {
  ErrorDisplayEnabled = true;
  LastErrorText[0] = 0;
  LastErrorNumber = 0;
  DateFormat = 1;
  DateSeparator = '-';
  TimeSeparator = ':';
  CriticalErrorFlag = PrinterFaultFlag = false;
  ClearValueStacks();
  RefTop = SelectTop = 0;
  CodePointer = nullptr;
  ElementAddress = nullptr;
  ElementAddressKind = ElementKind::kNone;
  RunningBuiltin = -1;
  SetExactStringCompare(false);
  RuleDepth = 0;
  ResetMessageRecords();
  MessageSinkForTests = nullptr;
  SetMemoryBudget(uint64_t(platform::kDefaultMemoryMb) << 20);
  OutOfMemoryFlag = false;
}

}  // namespace kelm::core
