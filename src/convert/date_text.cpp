// Date and time texts as people type and read them: up to three runs of
// digits with one separator between, in the date order the run is set to.
#include <cstdio>

#include "convert/convert.h"

namespace kelm::convert {
namespace {

constexpr int kDigitRunMax = 69;
// DaysBeforeYear(9999) + 365 + kJulianBase = 3651694 + 365 + 1721425.
constexpr uint32_t kLastDate = 5373484;   // 31 December 9999

bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int32_t ReadNumberRun(const char* text, const char** end) {
  while (IsWhiteSpace(*text)) ++text;
  // With no digit the rest of the text is used up, so ReadThreeNumbers stops there: "5//7" gives
  // 5, -1, 0 and the 7 is never read.
  if (*text < '0' || *text > '9') {
    while (*text != '\0') ++text;
    *end = text;
    return -1;
  }
  // Wraps modulo 65536, so "65537" reads as 1; a run of digits never yields a negative, which
  // keeps -1 distinct.
  uint16_t value = 0;
  for (int digits = 0; digits < kDigitRunMax && *text >= '0' && *text <= '9'; ++digits, ++text)
    value = uint16_t(value * 10 + (*text - '0'));
  *end = text;
  return value;
}

void ReadThreeNumbers(const char* text, int32_t numbers[3]) {
  const char* position = text;
  numbers[0] = ReadNumberRun(position, &position);
  numbers[1] = numbers[2] = 0;
  // The test for the terminator keeps position + 1 inside the text. A trailing separator still
  // asks for a number: "12:" gives 12, -1, 0, but "12" gives 12, 0, 0.
  for (int n = 1; n < 3 && *position != '\0'; ++n) numbers[n] = ReadNumberRun(position + 1, &position);
}

// An empty text is not a zero date, as its first number is -1; "0" is one.
bool IsZeroDate(const char* text) {
  int32_t numbers[3];
  ReadThreeNumbers(text, numbers);
  return numbers[0] == 0 && numbers[1] == 0 && numbers[2] == 0;
}

// A two-digit year stays a year of the first century: no century is guessed.
int32_t DateTextValue(const char* text, uint8_t order) {
  int32_t n[3];
  ReadThreeNumbers(text, n);
  int32_t day = 0, month = 0, year = 0;
  switch (order) {
    case kMonthDayYear: month = n[0], day = n[1], year = n[2]; break;
    case kDayMonthYear: day = n[0], month = n[1], year = n[2]; break;
    case kYearMonthDay: year = n[0], month = n[1], day = n[2]; break;
    default: year = n[2]; break;
  }
  // IsValidDate refuses only year 0, so the -1 of an unreadable year must be stopped here.
  if (year < 1 || !IsValidDate(day, month, year)) return 0;
  return DmyToJulian(day, month, year);
}

double TimeTextValue(const char* text) {
  int32_t n[3];
  ReadThreeNumbers(text, n);
  // A -1 fails too, since IsValidTime compares as unsigned. "7:30" passes as 7, 30, 0 and gives
  // 27000 / 86400 = 0.3125.
  if (!IsValidTime(n[0], n[1], n[2])) return 0;
  return HmsToTime(unsigned(n[0]), unsigned(n[1]), unsigned(n[2]));
}

void DateText(uint32_t date, uint8_t order, char separator, char (&text)[kDateTextSize]) {
  // dbl2dmy turns 0 into zero parts; the cap also holds the year to four digits, so ten characters
  // and the NUL fit.
  if (date > kLastDate) date = 0;
  int day = 0, month = 0, year = 0;
  dbl2dmy(date, &day, &month, &year);
  switch (order) {
    case kDayMonthYear:
      std::snprintf(text, sizeof text, "%02d%c%02d%c%04d", day, separator, month, separator, year);
      break;
    case kYearMonthDay:
      std::snprintf(text, sizeof text, "%04d%c%02d%c%02d", year, separator, month, separator, day);
      break;
    // Any other order is written month first, though DateTextValue reads no date in it.
    default:
      std::snprintf(text, sizeof text, "%02d%c%02d%c%04d", month, separator, day, separator, year);
      break;
  }
}

}  // namespace kelm::convert
