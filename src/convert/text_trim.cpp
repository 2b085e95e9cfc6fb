// Texts without their surrounding blanks.
#include <cstring>

#include "convert/convert.h"

namespace kelm::convert {

void TrimText(char* text, bool both_ends) {
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') --length;
  text[length] = 0;
  if (!both_ends) return;
  size_t start = 0;
  while (start < length && text[start] == ' ') ++start;
  // The count includes the terminator, and the ranges may overlap, hence memmove: "  ab" has
  // length 4 and start 2, so 3 bytes move.
  std::memmove(text, text + start, length - start + 1);
}

}  // namespace kelm::convert
