// Numbers as every file of the system stores them: little-endian, whatever
// the host's byte order, read and written a byte at a time from any
// address (the compiler makes one load or store of it where it can).
#ifndef KELM_CONVERT_LITTLE_ENDIAN_H_
#define KELM_CONVERT_LITTLE_ENDIAN_H_

#include <bit>
#include <cstdint>

namespace kelm::convert {

constexpr uint16_t ReadLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
constexpr uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
constexpr int32_t ReadLeSigned32(const uint8_t* p) { return int32_t(ReadLe32(p)); }
constexpr uint64_t ReadLe64(const uint8_t* p) { return ReadLe32(p) | uint64_t(ReadLe32(p + 4)) << 32; }
// An IEEE double stored in eight bytes.
constexpr double ReadLeDouble(const uint8_t* p) { return std::bit_cast<double>(ReadLe64(p)); }

constexpr void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
constexpr void WriteLe32(uint8_t* p, uint32_t v) {
  WriteLe16(p, uint16_t(v));
  WriteLe16(p + 2, uint16_t(v >> 16));
}
constexpr void WriteLe64(uint8_t* p, uint64_t v) {
  WriteLe32(p, uint32_t(v));
  WriteLe32(p + 4, uint32_t(v >> 32));
}
constexpr void WriteLeDouble(uint8_t* p, double v) { WriteLe64(p, std::bit_cast<uint64_t>(v)); }

}  // namespace kelm::convert

#endif  // KELM_CONVERT_LITTLE_ENDIAN_H_
