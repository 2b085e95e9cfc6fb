// Number text in fixed widths, day numbers and the calendar, YYYYMMDD date
// texts, typed date and time texts, times of day as fractions of a day,
// sound codes and trimmed texts. Pure functions shared by the engine, the
// key expressions, the built-ins and the editors.
#ifndef KELM_CONVERT_CONVERT_H_
#define KELM_CONVERT_CONVERT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelm::convert {

inline constexpr int32_t kJulianBase = 1721425;
inline constexpr double kBlankDate = 1.0e100;

// The first min(n, 127) characters: blanks, a sign, digits (0 when none).
int32_t TextToLong(const char* text, int n);
// The first min(n, 49) characters: blanks, a sign, digits with a point and
// an exponent; the longest such beginning (0 when none; +-HUGE_VAL or 0 out
// of range).
double TextToNumber(const char* text, int n);
// The number at the start of a whole text, read as TextToNumber reads.
double LeadingNumber(const char* text);
// The text of value with `decimals` places ("-12.50"), as "%.*f" writes it
// but with ties rounded as FormatNumber rounds them; "inf", "-inf", "nan"
// for those. Returns the length, or -1 when buffer[size] is too small.
int FixedText(double value, int decimals, char* buffer, int size);
// The short general form of "%g": six significant digits, trailing zeros and
// point dropped, exponent form ("1.23457e+06") below 1e-4 and from 1e6;
// ties as FixedText. Returns the length, or -1 when it does not fit.
int ShortText(double value, char* buffer, int size);
// Exactly abs(n) characters, no NUL: blank-padded for n > 0, zero-padded for
// n < 0; asterisks when the value does not fit.
char* LongToText(int32_t value, char* buffer, int n);
// Exactly abs(width) (at most 128) characters and a NUL in a shared buffer,
// valid until the next call; asterisks when the value does not fit. The
// digits are correctly rounded; a value exactly half-way between two texts
// is rounded away from zero. Allocates nothing.
const char* FormatNumber(double value, int width, int decimals);
// The text of a field value by field type 'C', 'D', 'N' or 'F' (others
// write nothing). The buffer holds 65 bytes: a text is cut at 64 characters
// and always terminated.
void ValueToText(const void* value, char* buffer, char type);
bool IsLeapYear(int year);
int32_t DaysBeforeYear(int year);
int DayOfYear(int year, int month, int day);
int MonthAndDay(int year, int day_of_year, int* month, int* day);
bool IsValidDate(int day, int month, int year);
bool IsValidTime(int hours, int minutes, int seconds);
int32_t DmyToJulian(int day, int month, int year);
int dbl2dmy(uint32_t day_number, int* day, int* month, int* year);
// 0 valid, -1 impossible date (day_number untouched), -2 eight blanks.
int DateTextToJulian(const char* text, double* day_number);
// Eight characters YYYYMMDD, no NUL; a blank date gives eight blanks and a NUL.
void dbl2dat(char* buffer, const double* day_number);
double HmsToTime(unsigned hours, unsigned minutes, unsigned seconds);
void TimeToHms(double time, int* hours, int* minutes, int* seconds);
// Date texts put day, month and year in the order the run is set to (the
// country's, or the application's choice).
inline constexpr uint8_t kMonthDayYear = 1;
inline constexpr uint8_t kDayMonthYear = 2;
inline constexpr uint8_t kYearMonthDay = 3;
inline constexpr int kDateTextSize = 16;
// One number of a typed text: white space, then up to 69 digits kept in 16
// bits; *end is the character after them. -1 (and *end at the text's end)
// when no digit comes first.
int32_t ReadNumberRun(const char* text, const char** end);
// Up to three numbers, exactly one character of any kind skipped between
// two; a missing number is 0 at the text's end, -1 where something else stands.
void ReadThreeNumbers(const char* text, int32_t numbers[3]);
// The three numbers are all 0: the text of no date.
bool IsZeroDate(const char* text);
// The day number of a date text read in `order`; 0 when it is no date. Any
// other order leaves day and month 0, so no text is a date.
int32_t DateTextValue(const char* text, uint8_t order);
// The time of a "h:m:s" text (minutes and seconds may be missing); 0 when
// it is no time, midnight included.
double TimeTextValue(const char* text);
// The text of a day number in `order` with `separator`; a day after 9999
// and no date give zeros in every part.
void DateText(uint32_t date, uint8_t order, char separator, char (&text)[kDateTextSize]);
// Drops the trailing blanks of `text`, and with both_ends the leading ones
// too, in place.
void TrimText(char* text, bool both_ends);
// Four characters and a NUL into code[5]; an empty word gives "".
void SoundexCode(const char* word, char* code);
// The bytes with every control byte (below 0x20, and 0x7F) written as \xNN,
// so that text from a file cannot steer a terminal; so are the C1 controls
// and the marks that reorder text when written in UTF-8, and the single bytes
// that open a control sequence in terminals that take 8-bit controls (9Bh
// CSI, 9Dh OSC, ...). Everything else, other bytes above 7Fh included, passes.
std::string EscapeControlBytes(const char* bytes, size_t length);

}  // namespace kelm::convert

#endif  // KELM_CONVERT_CONVERT_H_
