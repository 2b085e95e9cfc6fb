// Shared set-up of the coverage-guided targets: a private drive C in memory,
// the engine and the screens started once, message windows swallowed.
#ifndef KELM_FUZZ_TARGET_SUPPORT_H_
#define KELM_FUZZ_TARGET_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelm::fuzz {

// The host folder that drive C names; created on first use.
const std::string& DriveC();
// Host path of name on drive C.
std::string OnDriveC(const char* name);
// Writes size bytes to the host path, replacing what was there.
void WriteHostFile(const std::string& path, const uint8_t* data, size_t size);
// Maps drive C, fixes the clock date, installs the built-ins, starts the engine, the video buffer
// and the field table, and sends message windows nowhere. Once per process.
void StartRunTime();
// True when data holds a call of the built-in QUIT (opcode 22, number 160):
// QUIT ends the process by design, which libFuzzer would take for a fault,
// so the targets that run code skip such inputs.
bool MayCallQuit(const uint8_t* data, size_t size);
// Lays a headless console with a long run of Enter keys for one input: the
// code of fields may read keys (GETKEY, INPUTSTR, a dialog), and a key script
// that runs out ends the process by design, which libFuzzer would take for a
// fault. The targets that run code call it for every input.
void TypeKeysForInput();

}  // namespace kelm::fuzz

#endif  // KELM_FUZZ_TARGET_SUPPORT_H_
