// Run-time core: what the other subsystems may use of the variables, the
// expression machine, the rule engine, memory and the message window.
// The run-time is single-threaded; all of this is process-wide state.
#ifndef KELM_CORE_CORE_H_
#define KELM_CORE_CORE_H_

#include <cstddef>
#include <cstdint>

#include "core/image_format.h"

namespace kelm::core {

// ---- Variables -------------------------------------------------------------

inline constexpr int kStringMax = 80;       // characters a string variable holds
inline constexpr int kStringSize = kStringMax + 1;

enum VarType : uint8_t {
  kVarString = 1,
  kVarNumber = 2,
  kVarArrayFlag = 0x80,
  kVarStringArray = 0x81,
  kVarNumberArray = 0x82,
};

struct VarDesc {
  uint8_t type;          // VarType
  uint16_t dim1;         // 0 for a plain variable
  uint16_t dim2;         // 0 if none
  uint16_t dim3;         // 0 if none
  uint16_t attributes;   // carried from the image, not interpreted
  uint16_t slot;         // carried from the image
  void* storage;         // double, char[81], double[], or char*[] (null until used)
};

extern VarDesc* VariableTable;
extern uint16_t VariableCount;

// Scratch cells that stand in for an element out of reach.
extern double ScratchNumber;
extern char ScratchString[kStringSize];

// Number of elements of an array (32-bit; dimensions of 0 do not count).
uint32_t ElementCount(const VarDesc& var);
// Bounds test and element number for zero-based indices; false when out of bounds.
bool ElementNumber(const VarDesc& var, uint16_t i, uint16_t j, uint16_t k, uint32_t* element);
// Element e of a number array. REQUIRES: e < ElementCount(var).
double* NumberElement(VarDesc& var, uint32_t e);
// Element e of a string array, created on first use; the scratch string (after
// message 188) when it cannot be created. REQUIRES: e < ElementCount(var).
char* StringElement(VarDesc& var, uint32_t e);
// Copies src into an 81-byte string cell, keeping at most 80 characters.
void StoreString(char* cell, const char* src);

// ---- Expression machine ----------------------------------------------------

inline constexpr uint16_t kTagNumber = 35;
inline constexpr uint16_t kTagString = 27;

void PushNumber(double value);
double PopNumber();
void PushString(const char* text);
const char* PopString();   // valid until the next PushString
void PushBool(uint16_t value);
void PushLong(uint32_t value);
uint16_t PopBool();
uint16_t PopInt();
uint32_t PopLong();
uint16_t PeekType();       // 27, 35, or 0 (after error 509) when empty
void PushRef(VarDesc* var);
VarDesc* PopRef();

// Empties the number, string and type stacks (assignment lines do this).
void ClearValueStacks();
struct StackDepths { int numbers, strings, types, refs, selects; };
StackDepths GetStackDepths();

// Runs bytecode from CodePointer up to its zero opcode.
void ExecuteCode();
extern const uint8_t* CodePointer;
extern void* ElementAddress;   // element pushed last by opcode 25 or 26

// String comparison of the expression machine: case-insensitive (A-Z equal
// a-z) until EXACT switches it.
int StringCompare(const char* a, const char* b);
void SetExactStringCompare(bool exact);
bool ExactStringCompare();

// Selects the work area named by number variable `var` (0xFFFF keeps the
// current one; a closed area raises 513). Returns the area current before.
int16_t SelectAreaByVariable(uint16_t var);

// The functions behind the call opcode, by catalogue number: each takes its
// arguments from the value stacks, last argument first, and pushes exactly
// one result. The built-ins floor installs its table at start-up; until then
// (and past `count`) the verifier refuses every call, so the machine never
// reaches an entry that is not there.
using BuiltinFunction = void (*)();
void InstallBuiltinTable(const BuiltinFunction* table, uint16_t count);

// Verifies a code block taken from a file: every opcode and operand lies
// inside [code, code + length) and the block ends with its zero opcode;
// variable numbers, built-in numbers (of the installed table) and operand
// types are in range. Used by the loader and for screen field code.
bool VerifyCode(const uint8_t* code, uint32_t length);

// ---- Memory ------------------------------------------------------------------

// The bytes that checked allocations (variables, arrays, the pool, tables)
// may hold together (platform::kDefaultMemoryMb until set); a request beyond
// it fails as an exhausted heap does.
void SetMemoryBudget(uint64_t bytes);
void* CheckedAlloc(uint32_t size);  // zero-filled; 0 bytes ends the run with 181
void* PoolAlloc(uint32_t size);     // zero-filled piece, never freed alone
void PoolReset();
void FreeAndForget(void** block);
void CheckedFree(void* block);
extern bool OutOfMemoryFlag;

// ---- Front end -----------------------------------------------------------------
// What the run-time needs of the screens, installed by the program
// (ui::InstallFrontEnd) before the image is loaded. Until one is installed a
// message row goes to standard error, the question is answered False and a
// screen line shows nothing.

// Characters the message row holds.
inline constexpr int kMessageRowWidth = 80;
struct FrontEnd {
  // Shows `text` (at most kMessageRowWidth characters) centred on the
  // bottom row in `attribute` until a key is pressed, then puts the row
  // back; false, with nothing drawn, when there is no screen to show it on.
  bool (*show_message_row)(const char* text, uint8_t attribute);
  // The True/False question for a rule without lines, `name` its text (null
  // for none); 1 True, 0 False.
  uint16_t (*ask_true_false)(const char* name);
  // A screen line: screen `screen` run by handler `kind` (1 dialog, 2 menu,
  // 3 print, 4 help, 5 display) at (column, row), -1 for its own place.
  void (*run_screen_line)(uint16_t screen, uint16_t kind, int column, int row);
};
// `front_end` must outlive the run; null puts the one without a screen back.
void InstallFrontEnd(const FrontEnd* front_end);

// ---- Messages ----------------------------------------------------------------

void RaiseError(uint16_t number);       // 500-514
void ReportMessage(uint16_t number);    // 173-203
void ShowMessageBar(const char* text, uint8_t attribute);
// The message window for an error of the run (a run-time, engine, math or
// DOS error; not the dialog's checks of what the user typed): as
// ShowMessageBar, and also logged with its number (-1 for none) and
// `host_detail` (the host path and reason behind it, or null), and counted
// for --strict when it is shown.
void ShowErrorBar(const char* text, uint8_t attribute, int number, const char* host_detail = nullptr);
// The engine's memory is checked memory, its errors show in the message
// window and fill the last-error record, and its fatal errors end the run.
void InstallEngineHost();
// A notice with no screen to show it on: one line of standard error.
void WriteNoticeLine(const char* text);
[[noreturn]] void FatalError(const char* text);
// As FatalError, with the host's lines (each ended by a line end) after the
// system's own text.
[[noreturn]] void FatalError(const char* text, const char* host_note);
// The math library's failure report: shows the text and returns the value the
// failing function yields. type: 1 domain, 2 singularity, 3 overflow,
// 4 underflow, 5 total and 6 partial loss of precision.
double MathError(int type, const char* function, double proposed);

extern bool ErrorDisplayEnabled;

// Last-error record of ERRTEXT, ERRNUM, ERROK; emptied by ERRCLEAR. Every
// numbered run-time error, message and engine error fills it, whether or not
// ERRSHOW lets it be shown, so an application that switched the display off
// can still ask what went wrong.
extern char LastErrorText[kStringSize];
extern uint16_t LastErrorNumber;
void RecordLastError(uint16_t number, const char* text);

// ---- Run state ---------------------------------------------------------------

// Puts core's run-wide state (the switches, the records, the stacks; see
// core_state.cpp) back as a run starts with it. Start-up and the tests'
// fixtures call it; it releases no image.
void ResetCoreState();

// ---- Trace and explanation (--trace, --explain) -------------------------------

// True while either is on: the other floors test it before they report.
extern bool TraceActive;
// A screen line's handler starts: the fields drawn from now on are its.
void TraceScreenStarts();
// A screen field drawn with `text` (code page 437; the last drawing counts).
void TraceFieldShown(int field, const char* text);
// A screen line's handler is done: the screen, its kind (1 dialog, 2 menu,
// 3 print, 4 help, 5 display) and the fields drawn meanwhile.
void TraceScreenShown(uint16_t number, const char* name, int kind);

// ---- Start-up state ----------------------------------------------------------

extern uint8_t DateFormat;           // 1 M-D-Y, 2 D-M-Y, 3 Y-M-D
extern char DateSeparator;
extern char TimeSeparator;
extern bool CriticalErrorFlag;
extern bool PrinterFaultFlag;

// The critical-error handler of the run-time, installed at start-up: shows
// DOS's text for `code` (0-12) and sets the flags.
void OnCriticalError(uint16_t code, bool printer_write_fault);

// Ends the run with `status` through the exit handler.
[[noreturn]] void ExitProgram(int status);

// ---- Application image -------------------------------------------------------

// A screen's header as read, with the loaded flag and the screen's number
// written over its spare bytes (core/image_format.h).
struct ScreenIndexEntry {
  uint8_t header[image::kScreenHeaderSize + 1];
  ScreenIndexEntry* next;
  uint16_t number() const {
    return uint16_t(header[image::kHeaderNumberAt] | (header[image::kHeaderNumberAt + 1] << 8));
  }
};

extern ScreenIndexEntry* ScreenIndex;   // one zero entry past the last screen
extern uint16_t ScreenCount;
extern uint16_t MainRule;
// The file that carries the image, open for the whole run; screen bodies are
// read from it. Byte offsets are absolute in that file.
bool ReadApplicationFile(uint32_t offset, void* buffer, uint32_t length);
uint32_t ApplicationFileSize();

}  // namespace kelm::core

#endif  // KELM_CORE_CORE_H_
