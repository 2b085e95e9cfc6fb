// Code page 437 and its Unicode forms, for pictures and strings written in
// source and for listing pictures as text.
#ifndef KELM_TOOLS_KELMC_CP437_H_
#define KELM_TOOLS_KELMC_CP437_H_

#include <cstdint>
#include <string>

namespace kelm::kelmc {

// The Unicode form of a code page 437 byte (byte 0 as a blank).
char32_t Cp437ToUnicode(uint8_t byte);
// The code page 437 byte of a Unicode character, or -1 when it has none.
int UnicodeToCp437(char32_t code_point);
// Appends the UTF-8 form of a code point.
void AppendUtf8(char32_t code_point, std::string* out);

}  // namespace kelm::kelmc

#endif  // KELM_TOOLS_KELMC_CP437_H_
