// Start-up, command line and shutdown of the run-time (being filled in: the
// definitions below keep every declaration of core.h linkable).
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "platform/console.h"

namespace kelm::core {

VarDesc* VariableTable = nullptr;
uint16_t VariableCount = 0;
double ScratchNumber = 0;
char ScratchString[kStringSize] = {};
const uint8_t* CodePointer = nullptr;
void* ElementAddress = nullptr;
bool OutOfMemoryFlag = false;
bool ErrorDisplayEnabled = true;
bool EscapePromptEnabled = true;
uint16_t SavedCursor = 0;
uint8_t DateFormat = 1;
char DateSeparator = '-';
char TimeSeparator = ':';
bool CriticalErrorFlag = false;
bool PrinterFaultFlag = false;
ScreenIndexEntry* ScreenIndex = nullptr;
uint16_t ScreenCount = 0;
uint16_t MainRule = 0;

uint32_t ElementCount(const VarDesc&) { return 0; }
bool ElementNumber(const VarDesc&, uint16_t, uint16_t, uint16_t, uint32_t*) { return false; }
double* NumberElement(VarDesc&, uint32_t) { return &ScratchNumber; }
char* StringElement(VarDesc&, uint32_t) { return ScratchString; }
void StoreString(char* cell, const char* src) {
  size_t n = strnlen(src, kStringMax);
  memmove(cell, src, n);
  cell[n] = 0;
}
void PushNumber(double) {}
double PopNumber() { return 0; }
void PushString(const char*) {}
const char* PopString() { return ""; }
void PushBool(uint16_t) {}
void PushLong(uint32_t) {}
uint16_t PopBool() { return 0; }
uint16_t PopInt() { return 0; }
uint32_t PopLong() { return 0; }
uint16_t PeekType() { return 0; }
void PushRef(VarDesc*) {}
VarDesc* PopRef() { return nullptr; }
void ClearValueStacks() {}
StackDepths GetStackDepths() { return {0, 0, 0, 0, 0}; }
void ExecuteCode() {}
int StringCompare(const char* a, const char* b) { return strcmp(a, b); }
void SetExactStringCompare(bool) {}
bool ExactStringCompare() { return false; }
int16_t SelectAreaByVariable(uint16_t) { return -1; }
bool VerifyCode(const uint8_t*, uint32_t) { return false; }
void* CheckedAlloc(uint32_t size) { return calloc(size ? size : 1, 1); }
void* PoolAlloc(uint32_t size) { return calloc(size ? size : 1, 1); }
void PoolReset() {}
void FreeAndForget(void** block) {
  free(*block);
  *block = nullptr;
}
void CheckedFree(void* block) { free(block); }
void RaiseError(uint16_t) {}
void ReportMessage(uint16_t) {}
void ShowMessageBar(const char*, uint8_t) {}
void PushStatusLine(const char*, bool) {}
void PopStatusLine() {}
void AskEscape() {}
void ReportNoMemory() {}
void FatalError(const char* text) {
  platform::WriteStderr(text);
  platform::Exit(1);
}
double MathError(int, const char*, double proposed) { return proposed; }
void OnCriticalError(uint16_t, bool) {}
void ExitProgram(int status) { platform::Exit(status); }
bool ReadApplicationFile(uint32_t, void*, uint32_t) { return false; }
uint32_t ApplicationFileSize() { return 0; }

int KelmMain(int, char**) { return 0; }

}  // namespace kelm::core
