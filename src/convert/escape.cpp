// Text from files shown on a terminal: control bytes written as escapes.
#include <cstdio>

#include "convert/convert.h"

namespace kelm::convert {

namespace {

// The code point of the well-formed UTF-8 sequence of 2 or 3 bytes at
// text[at] and its length; 0 when the bytes there are not one.
size_t Utf8Sequence(std::string_view text, size_t at, uint32_t* code_point) {
  const uint8_t lead = uint8_t(text[at]);
  const size_t extra = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : 0;
  if (extra == 0 || text.size() - at <= extra) return 0;
  uint32_t value = extra == 1 ? lead & 0x1Fu : lead & 0x0Fu;
  for (size_t i = 1; i <= extra; ++i) {
    const uint8_t next = uint8_t(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3Fu);
  }
  *code_point = value;
  return extra + 1;
}

// Code points a terminal may obey though they show nothing: the C1
// controls written in UTF-8, and the marks that reorder the text around them.
bool IsInvisibleControl(uint32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Single bytes that open a control sequence or string in terminals that take
// 8-bit controls: DCS, SOS, CSI, ST, OSC, PM, APC.
bool IsEightBitIntroducer(uint8_t c) {
  return c == 0x90 || c == 0x98 || (c >= 0x9B && c <= 0x9F);
}

void AppendEscape(uint8_t c, std::string* shown) {
  char escape[5];
  std::snprintf(escape, sizeof(escape), "\\x%02X", c);
  *shown += escape;
}

}  // namespace

std::string EscapeControlBytes(const char* bytes, size_t length) {
  const std::string_view text(bytes, length);
  std::string shown;
  shown.reserve(length);
  for (size_t i = 0; i < length;) {
    const uint8_t c = uint8_t(text[i]);
    uint32_t code_point = 0;
    const size_t sequence = c >= 0xC0 ? Utf8Sequence(text, i, &code_point) : 0;
    if (sequence > 0 && IsInvisibleControl(code_point)) {
      for (size_t k = 0; k < sequence; ++k) AppendEscape(uint8_t(text[i + k]), &shown);
      i += sequence;
    } else if (sequence > 0) {
      shown.append(text.substr(i, sequence));
      i += sequence;
    } else {
      if (c < 0x20 || c == 0x7F || IsEightBitIntroducer(c)) AppendEscape(c, &shown);
      else shown.push_back(char(c));
      ++i;
    }
  }
  return shown;
}

}  // namespace kelm::convert
