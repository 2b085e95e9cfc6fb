// Text from files shown on a terminal: control bytes written as escapes.
#include <cstdio>

#include "convert/convert.h"

namespace kelm::convert {

std::string EscapeControlBytes(const char* bytes, size_t length) {
  std::string shown;
  shown.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 || c == 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof(escape), "\\x%02X", c);
      shown += escape;
    } else {
      shown.push_back(char(c));
    }
  }
  return shown;
}

}  // namespace kelm::convert
