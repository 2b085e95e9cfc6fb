// The four-character sound code of a word: its first character and up to
// three digits for the consonant groups that follow.
#include "convert/ascii.h"
#include "convert/convert.h"

namespace kelm::convert {
namespace {

// Code of each letter A-Z.
constexpr char kLetterCodes[27] = "01230120022455012623010202";

// The letter's code, or 0 for a character that is not a letter.
char CodeOf(char c) {
  if (c >= 'a' && c <= 'z') return kLetterCodes[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kLetterCodes[c - 'A'];
  return 0;
}

}  // namespace

void SoundexCode(const char* word, char* code) {
  if (word[0] == '\0') {
    code[0] = '\0';
    return;
  }
  code[0] = UpperAscii(word[0]);
  code[1] = code[2] = code[3] = '0';
  code[4] = '\0';
  char previous = CodeOf(word[0]);
  int written = 1;
  for (const char* c = word + 1; *c != '\0' && written < 4; ++c) {
    const char current = CodeOf(*c);
    if (current == 0) break;
    if (current != '0' && current != previous) code[written++] = current;
    previous = current;
  }
}

}  // namespace kelm::convert
