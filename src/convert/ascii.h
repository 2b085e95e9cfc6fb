// Case of the PC character set: only A-Z and a-z have one. Every other
// byte, the accented letters of the upper half among them, is its own
// upper and lower case, whatever the host's locale says.
#ifndef KELM_CONVERT_ASCII_H_
#define KELM_CONVERT_ASCII_H_

#include <cstdint>

namespace kelm::convert {

constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr uint8_t UpperAscii(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }
constexpr uint8_t LowerAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c - 'A' + 'a') : c; }

}  // namespace kelm::convert

#endif  // KELM_CONVERT_ASCII_H_
