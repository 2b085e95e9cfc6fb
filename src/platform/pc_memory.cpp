// Emulated real-mode memory: what PEEK and POKE reach, the BIOS data area
// and the video adapter's text pages.
#include <cstring>

#include "convert/little_endian.h"
#include "platform/console_internal.h"

namespace kelm::platform {

namespace {

alignas(16) uint8_t memory[kMemorySize];
bool memory_ready = false;

void PutWord(uint32_t address, uint16_t value) { convert::WriteLe16(memory + address, value); }

// Blanks in light grey on black, as a cleared DOS screen holds them.
void ClearVideoMemory(uint32_t start, uint32_t end) {
  for (uint32_t address = start; address < end; address += 2) PutWord(address, 0x0720);
}

}  // namespace

void ResetMemory() {
  // The array starts zeroed; clearing it again would touch every page of a
  // megabyte at each start-up.
  if (memory_ready) std::memset(memory, 0, sizeof memory);
  PutWord(0x410, 0x0022);        // equipment: 80x25 colour, maths coprocessor
  PutWord(0x413, 640);           // conventional memory in KiB
  memory[kBdaKeyboardFlags] = 0;
  memory[kBdaVideoMode] = 3;
  PutWord(0x44A, 80);            // columns
  PutWord(0x44C, 0x1000);        // bytes per page
  PutWord(0x450, 0x1800);        // cursor of page 0 (column, row): the bottom row, where DOS left it
  PutWord(0x460, 0x0607);        // cursor shape: end line, start line
  memory[0x462] = 0;             // active page
  PutWord(kBdaCrtPort, 0x3D4);
  memory[kBdaModeSelect] = 0x29; // 80 columns, video on, blink
  memory[0x484] = 24;            // rows - 1
  memory[0x485] = 16;            // character height
  ClearVideoMemory(0xB0000, 0xB8000);
  ClearVideoMemory(0xB8000, 0xC0000);
  memory_ready = true;
}

uint8_t* Memory() {
  if (!memory_ready) ResetMemory();
  return memory;
}

uint8_t* TextPage() {
  uint8_t* base = Memory();
  return base + (base[kBdaVideoMode] == 7 ? 0xB0000 : 0xB8000);
}

}  // namespace kelm::platform
