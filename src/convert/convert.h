// Number text in fixed widths, day numbers and the calendar, YYYYMMDD date
// texts, times of day as fractions of a day, and sound codes. Pure functions
// shared by the engine, the key expressions, the built-ins and the editors.
#ifndef KELM_CONVERT_CONVERT_H_
#define KELM_CONVERT_CONVERT_H_

#include <cstdint>

namespace kelm::convert {

inline constexpr int32_t kJulianBase = 1721425;
inline constexpr double kBlankDate = 1.0e100;

int32_t TextToLong(const char* text, int n);
double TextToNumber(const char* text, int n);
char* LongToText(int32_t value, char* buffer, int n);
// Exactly abs(width) characters and a NUL in a shared buffer, valid until
// the next call; asterisks when the value does not fit. Allocates nothing.
const char* FormatNumber(double value, int width, int decimals);
void ValueToText(const void* value, char* buffer, char type);
bool IsLeapYear(int year);
int32_t DaysBeforeYear(int year);
int DayOfYear(int year, int month, int day);
int MonthAndDay(int year, int day_of_year, int* month, int* day);
bool IsValidDate(int day, int month, int year);
bool IsValidTime(int hours, int minutes, int seconds);
int32_t DmyToJulian(int day, int month, int year);
int dbl2dmy(uint32_t day_number, int* day, int* month, int* year);
int DateTextToJulian(const char* text, double* day_number);
void dbl2dat(char* buffer, const double* day_number);
double HmsToTime(unsigned hours, unsigned minutes, unsigned seconds);
void TimeToHms(double time, int* hours, int* minutes, int* seconds);
void SoundexCode(const char* word, char* code);

}  // namespace kelm::convert

#endif  // KELM_CONVERT_CONVERT_H_
