// Screen dumps: the text page as UTF-8 lines, as --screen and --frames
// write it, optionally followed by the attribute bytes in hexadecimal.
#include "platform/console_internal.h"

namespace kelm::platform {

void AppendScreenDump(const uint8_t* page, bool attrs, std::string* out) {
  for (int row = 0; row < 25; ++row) {
    const uint8_t* cells = page + row * 160;
    int length = 80;
    while (length > 0 && (cells[(length - 1) * 2] == ' ' || cells[(length - 1) * 2] == 0)) --length;
    for (int column = 0; column < length; ++column) AppendUtf8(kCp437ToUnicode[cells[column * 2]], out);
    out->push_back('\n');
  }
  if (!attrs) return;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      const uint8_t attribute = page[row * 160 + column * 2 + 1];
      out->push_back(kHex[attribute >> 4]);
      out->push_back(kHex[attribute & 15]);
    }
    out->push_back('\n');
  }
}

}  // namespace kelm::platform
