// Built-ins: measuring, cutting, joining, searching and converting strings,
// and the case sensitivity of the expression machine's comparisons. Every
// built-in works on a copy of at most 80 characters and builds a result of
// at most 80.
#include <algorithm>
#include <cstring>

#include "builtins/builtins.h"
#include "convert/ascii.h"
#include "convert/convert.h"
#include "core/core.h"
#include "ui/video.h"

namespace kelm::builtins {
namespace {

// A popped string copied into an 80-character work area.
struct WorkText {
  char text[core::kStringSize];
  int length;
};

void PopWorkText(WorkText* work) {
  core::StoreString(work->text, core::PopString());
  // Callers use this length for their bounds, so code that shortens or extends the text must not
  // rely on it afterwards.
  work->length = int(std::strlen(work->text));
}

// The count must not be negative, and text must hold at least that many characters; it needs no
// terminator at the cut, since one is added here.
void PushPiece(const char* text, int count) {
  char result[core::kStringSize];
  const int length = std::min(count, core::kStringMax);
  std::memcpy(result, text, size_t(length));
  result[length] = '\0';
  core::PushString(result);
}

void PushMapped(char (*map)(char)) {
  WorkText work;
  PopWorkText(&work);
  // Maps in place, one character for one, so the length and the terminator stay valid.
  std::transform(work.text, work.text + work.length, work.text, map);
  core::PushString(work.text);
}

}  // namespace

void Bi_LEN() {
  WorkText work;
  PopWorkText(&work);
  core::PushBool(uint16_t(work.length));
}

// The cast keeps codes 128 to 255 positive; an empty string gives 0, its terminator.
void Bi_CODE() { core::PushBool(static_cast<unsigned char>(core::PopString()[0])); }

void Bi_CHR() {
  // Code 0 gives an empty string, and 321 wraps to 65, the letter A.
  const char text[2] = {char(core::PopInt() & 0xFF), '\0'};
  core::PushString(text);
}

void Bi_LEFT() {
  const int n = core::PopInt();
  WorkText work;
  PopWorkText(&work);
  PushPiece(work.text, std::min(n, work.length));
}

void Bi_RIGHT() {
  const int n = core::PopInt();
  WorkText work;
  PopWorkText(&work);
  // Limited before the subtraction below, which would otherwise point ahead of the buffer.
  const int count = std::min(n, work.length);
  PushPiece(work.text + work.length - count, count);
}

void Bi_MID() {
  const int count = core::PopInt();
  const int start = core::PopInt();
  WorkText work;
  PopWorkText(&work);
  // Positions count from 0: abcdef with start 2 and count 3 gives cde. A start equal to the length
  // passes this test and gives an empty piece.
  if (start > work.length) {
    core::PushString("");
    return;
  }
  PushPiece(work.text + start, std::min(count, work.length - start));
}

void Bi_REPLICATE() {
  const int n = core::PopInt();
  WorkText work;
  PopWorkText(&work);
  char result[core::kStringSize] = "";
  int length = 0;
  // The length test ends the loop at once for an empty text instead of running it n times for
  // nothing.
  for (int times = 0; times < n && work.length > 0; ++times) {
    if (length + work.length >= core::kStringMax) break;
    std::memcpy(result + length, work.text, size_t(work.length));
    length += work.length;
  }
  result[length] = '\0';
  core::PushString(result);
}

void Bi_STUFF() {
  WorkText insert;
  PopWorkText(&insert);
  int count = core::PopInt();
  const int start = core::PopInt();
  WorkText work;
  PopWorkText(&work);
  // A start at or behind the end returns the text unchanged, so STUFF cannot append.
  if (work.length <= start) {
    core::PushString(work.text);
    return;
  }
  // Keeps the rest from going negative. With abcdef, start 2, count 3 and insert XY, the rest is 1
  // and the result abXYf.
  count = std::min(count, work.length - start);
  // The parts can add up to more than one string holds, nearly 160 characters; PushPiece cuts the
  // result afterwards.
  char result[3 * core::kStringSize];
  int length = 0;
  std::memcpy(result, work.text, size_t(start));
  length += start;
  std::memcpy(result + length, insert.text, size_t(insert.length));
  length += insert.length;
  const int rest = work.length - start - count;
  std::memcpy(result + length, work.text + start + count, size_t(rest));
  length += rest;
  PushPiece(result, length);
}

void Bi_TRIM() {
  const uint16_t mode = core::PopInt();
  WorkText work;
  PopWorkText(&work);
  if (mode == 0 || mode == 1) {
    convert::TrimText(work.text, mode == 0);
    core::PushString(work.text);
  } else if (mode == 2) {
    core::PushString(work.text + std::strspn(work.text, " "));
  } else {
    // Modes other than 0, 1 and 2 return the text untouched.
    core::PushString(work.text);
  }
}

void Bi_LOWER() { PushMapped(convert::LowerAscii); }
void Bi_UPPER() { PushMapped(convert::UpperAscii); }

void Bi_FIND() {
  WorkText hay, needle;
  PopWorkText(&hay);
  PopWorkText(&needle);
  // Without exact comparison both copies are upper-cased; the mapping keeps every position, so the
  // offset found also holds for the original text.
  if (!core::ExactStringCompare()) {
    for (int i = 0; i < hay.length; ++i) hay.text[i] = convert::UpperAscii(hay.text[i]);
    for (int i = 0; i < needle.length; ++i) needle.text[i] = convert::UpperAscii(needle.text[i]);
  }
  const char* found = std::strstr(hay.text, needle.text);
  // Offsets count from 0 and -1 means not found; an empty needle is found at 0.
  core::PushNumber(found != nullptr ? double(found - hay.text) : -1.0);
}

void Bi_SOUNDEX() {
  WorkText work;
  PopWorkText(&work);
  char code[5];
  convert::SoundexCode(work.text, code);
  core::PushString(code);
}

void Bi_IIFSTR() {
  WorkText b, a;
  PopWorkText(&b);
  PopWorkText(&a);
  // Both texts lie above the condition and are copied out before it is popped.
  core::PushString(core::PopBool() != 0 ? a.text : b.text);
}

void Bi_EXACT() {
  // Stays in force after the call; FIND consults it through ExactStringCompare.
  core::SetExactStringCompare(core::PopBool() != 0);
  core::PushNumber(1);
}

}  // namespace kelm::builtins
