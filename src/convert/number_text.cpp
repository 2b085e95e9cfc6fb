// Number texts of fixed-length fields: reading integers and decimals,
// writing right-aligned fixed-width texts, and a value's text by field type.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "convert/convert.h"

namespace kelm::convert {
namespace {

constexpr int kLongTextMax = 127;     // characters TextToLong looks at
constexpr int kNumberTextMax = 49;    // characters TextToNumber looks at
constexpr int kFormatWidthMax = 128;
constexpr int kFormatDecimalsMax = 15;
constexpr int kTextValueMax = 64;     // characters ValueToText copies of a text

char format_buffer[kFormatWidthMax + 1];

// The powers of ten that doubles hold exactly.
constexpr int kPowerMax = 22;
constexpr double kPowersOfTen[kPowerMax + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when value lies exactly half-way between two texts with `decimals`
// places (negative: rounded to tens, hundreds, ...). With value = odd * 2^e
// and k = decimals: for k >= 0, value * 10^k ends in exactly .5 when
// e == -(k + 1), 5^k being odd; for k < 0, value / 10^-k does when
// e == -k - 1 and 5^-k divides odd.
bool IsExactTie(double value, int decimals) {
  if (value == 0 || !std::isfinite(value)) return false;
  int exponent = 0;
  const double fraction = std::frexp(value, &exponent);
  auto odd = static_cast<uint64_t>(std::ldexp(std::fabs(fraction), 53));
  exponent -= 53;
  while ((odd & 1) == 0) {
    odd >>= 1;
    ++exponent;
  }
  if (decimals >= 0) return exponent == -(decimals + 1);
  const int k = -decimals;
  if (k > 22 || exponent != k - 1) return false;   // 5^23 exceeds any 53-bit odd part
  uint64_t power = 1;
  for (int n = 0; n < k; ++n) power *= 5;
  return odd % power == 0;
}

// Rounds up a tie: text[0, *length) is a fixed-point text whose last
// digit is the 5 of an exact half; drops it (and a point left last) and adds
// one to the last place kept. text[-1] must be writable, for a carry out of
// the first digit. Returns the start of the rounded text.
char* RoundUpTie(char* text, int* length) {
  int end = *length - 1;
  if (text[end - 1] == '.') --end;
  *length = end;
  for (int pos = end - 1; pos >= 0; --pos) {
    if (text[pos] == '.') continue;
    if (text[pos] != '9') {
      ++text[pos];
      return text;
    }
    text[pos] = '0';
  }
  *--text = '1';
  ++*length;
  return text;
}

void FillStars(char* text, int width) {
  std::memset(text, '*', static_cast<size_t>(width));
}

// The fixed-point text of magnitude >= 0 with `decimals` places, for values
// whose scaled form magnitude * 10^decimals stays below 2^52: the product is
// held exactly as scaled + error (error from a fused multiply-add), so the
// half-way test is exact. Same output as MagnitudeText, without its general
// conversion.
bool ScaledMagnitudeText(double magnitude, int decimals, char* text, int* length) {
  const double power = kPowersOfTen[decimals];
  const double scaled = magnitude * power;
  if (!(scaled < 4503599627370496.0)) return false;   // 2^52
  const double error = std::fma(magnitude, power, -scaled);
  const double whole = std::floor(scaled);
  // (scaled - whole) and the subtraction of 0.5 are exact; a tie goes up.
  auto units = static_cast<uint64_t>(whole);
  if ((scaled - whole) - 0.5 >= -error) ++units;
  char reversed[24];
  int count = 0;
  do {
    reversed[count++] = char('0' + units % 10);
    units /= 10;
  } while (units != 0 || count <= decimals);
  int pos = 0;
  while (count > decimals) text[pos++] = reversed[--count];
  if (decimals > 0) {
    text[pos++] = '.';
    while (count > 0) text[pos++] = reversed[--count];
  }
  *length = pos;
  return true;
}

}  // namespace

int32_t TextToLong(const char* text, int n) {
  if (text == nullptr) return 0;
  const int limit = std::min(n, kLongTextMax);
  int pos = 0;
  while (pos < limit && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < limit && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  uint32_t value = 0;   // wraps like the 32-bit register it stands for
  for (; pos < limit && IsDigit(text[pos]); ++pos) value = value * 10 + uint32_t(text[pos] - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

namespace {

// The number at the start of text[0, limit), read as TextToNumber says.
double ScanNumber(const char* text, int limit) {
  if (text == nullptr) return 0;
  int pos = 0;
  while (pos < limit && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < limit && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const int start = pos;
  // Decimal magnitude of the first significant digit, to tell an overflow
  // from an underflow when the value is out of range.
  int magnitude = 0;
  bool significant = false;
  int digits = 0;
  for (; pos < limit && IsDigit(text[pos]); ++pos, ++digits) {
    significant = significant || text[pos] != '0';
    if (significant) ++magnitude;
  }
  if (pos < limit && text[pos] == '.') {
    for (++pos; pos < limit && IsDigit(text[pos]); ++pos, ++digits) {
      if (!significant) --magnitude;
      significant = significant || text[pos] != '0';
    }
  }
  if (digits == 0) return 0;
  if (pos < limit && (text[pos] == 'e' || text[pos] == 'E')) {
    int look = pos + 1;
    bool exponent_negative = false;
    if (look < limit && (text[look] == '+' || text[look] == '-'))
      exponent_negative = text[look++] == '-';
    if (look < limit && IsDigit(text[look])) {
      int exponent = 0;
      for (; look < limit && IsDigit(text[look]); ++look)
        exponent = std::min(exponent * 10 + (text[look] - '0'), 100000);
      magnitude += exponent_negative ? -exponent : exponent;
      pos = look;
    }
  }
  double value = 0;
  const auto result = std::from_chars(text + start, text + pos, value);
  if (result.ec == std::errc::result_out_of_range) value = magnitude > 0 ? HUGE_VAL : 0.0;
  return negative ? -value : value;
}

// The fixed-point digits of magnitude >= 0 with `decimals` places, ties away
// from zero, written from digits (digits[-1] must be writable for a carry).
// Returns the start of the text and its length in *length, or null when
// [digits, end) is too small.
char* MagnitudeText(double magnitude, int decimals, char* digits, char* end, int* length) {
  const bool tie = IsExactTie(magnitude, decimals);
  const auto result =
      std::to_chars(digits, end, magnitude, std::chars_format::fixed, tie ? decimals + 1 : decimals);
  if (result.ec != std::errc()) return nullptr;
  *length = int(result.ptr - digits);
  return tie ? RoundUpTie(digits, length) : digits;
}

}  // namespace

double TextToNumber(const char* text, int n) { return ScanNumber(text, std::min(n, kNumberTextMax)); }

double LeadingNumber(const char* text) { return ScanNumber(text, INT32_MAX); }

int FixedText(double value, int decimals, char* buffer, int size) {
  if (size < 3) return -1;
  if (!std::isfinite(value)) {
    const auto result = std::to_chars(buffer, buffer + size - 1, value);
    if (result.ec != std::errc()) return -1;
    *result.ptr = '\0';
    return int(result.ptr - buffer);
  }
  // Two spare bytes in front: the sign and a carry out of the first digit.
  int length = 0;
  char* text = MagnitudeText(std::fabs(value), std::max(decimals, 0), buffer + 2,
                             buffer + size - 1, &length);
  if (text == nullptr) return -1;
  if (std::signbit(value)) {
    *--text = '-';
    ++length;
  }
  std::memmove(buffer, text, size_t(length));
  buffer[length] = '\0';
  return length;
}

int ShortText(double value, char* buffer, int size) {
  constexpr int kDigits = 6;
  if (!std::isfinite(value) || value == 0) return FixedText(value, 0, buffer, size);
  const double magnitude = std::fabs(value);
  // Scientific digits d.ddddd; a tie that carries into the next power of
  // ten rounds up under every rule, so the exponent is final.
  char mantissa[40];
  auto result = std::to_chars(mantissa + 1, mantissa + sizeof mantissa, magnitude,
                              std::chars_format::scientific, kDigits - 1);
  char* mark = static_cast<char*>(std::memchr(mantissa + 1, 'e', size_t(result.ptr - mantissa - 1)));
  int exponent = 0;
  std::from_chars(mark + 1 + (mark[1] == '+'), result.ptr, exponent);
  char text[400];
  char* digits = mantissa + 1;
  int length = 0;
  if (exponent >= -4 && exponent < kDigits) {
    length = FixedText(magnitude, kDigits - 1 - exponent, text, sizeof text);
    if (std::memchr(text, '.', size_t(length)) != nullptr) {
      while (text[length - 1] == '0') --length;
      if (text[length - 1] == '.') --length;
    }
  } else {
    length = int(mark - digits);
    if (IsExactTie(magnitude, kDigits - 1 - exponent)) {
      // The seven-digit text is exact and ends in the tie's 5.
      result = std::to_chars(digits, mantissa + sizeof mantissa, magnitude,
                             std::chars_format::scientific, kDigits);
      length = int(static_cast<char*>(std::memchr(digits, 'e', size_t(result.ptr - digits))) - digits);
      digits = RoundUpTie(digits, &length);
      if (digits[1] == '0') {   // 10.0000 becomes 1.00000 with the next exponent
        digits[1] = '.';
        digits[2] = '0';
        --length;
        ++exponent;
      }
    }
    while (digits[length - 1] == '0') --length;
    if (digits[length - 1] == '.') --length;
    std::memcpy(text, digits, size_t(length));
    text[length++] = 'e';
    text[length++] = exponent < 0 ? '-' : '+';
    const int e = exponent < 0 ? -exponent : exponent;
    if (e >= 100) text[length++] = char('0' + e / 100);
    text[length++] = char('0' + e / 10 % 10);
    text[length++] = char('0' + e % 10);
  }
  const int sign = value < 0 ? 1 : 0;
  if (length + sign + 1 > size) return -1;
  if (sign) buffer[0] = '-';
  std::memcpy(buffer + sign, text, size_t(length));
  buffer[length + sign] = '\0';
  return length + sign;
}

char* LongToText(int32_t value, char* buffer, int n) {
  const int64_t width = n < 0 ? -int64_t(n) : n;
  uint64_t magnitude = value < 0 ? uint64_t(-int64_t(value)) : uint64_t(value);
  for (int64_t pos = width - 1; pos >= 0; --pos) {
    buffer[pos] = char('0' + magnitude % 10);
    magnitude /= 10;
  }
  if (magnitude != 0) {
    std::memset(buffer, '*', size_t(width));
    return buffer;
  }
  if (n > 0) {
    for (int64_t pos = 0; pos < width - 1 && buffer[pos] == '0'; ++pos) buffer[pos] = ' ';
  }
  if (value < 0 && width > 0) {
    if (buffer[0] == ' ') {
      int64_t pos = 0;
      while (pos + 1 < width && buffer[pos + 1] == ' ') ++pos;
      buffer[pos] = '-';
    } else {
      std::memset(buffer, '*', size_t(width));
    }
  }
  return buffer;
}

// The digits are the correctly rounded decimal expansion of the binary value.
// A value exactly half-way between two texts (0.125 to two places, 2.5 to
// none) is rounded away from zero, as in commercial arithmetic.
const char* FormatNumber(double value, int width, int decimals) {
  const int w = std::min(width < 0 ? (width == INT32_MIN ? kFormatWidthMax : -width) : width,
                         kFormatWidthMax);
  char* const out = format_buffer;
  std::memset(out, '0', size_t(w));
  out[w] = '\0';
  if (w == 0) return out;
  const bool has_point = decimals > 0;
  const int d = has_point ? std::min({decimals, kFormatDecimalsMax, w - 1}) : 0;
  const int i = has_point ? w - d - 1 : w;
  // A value of 10^i or more has more integer digits than there is room for.
  if (!std::isfinite(value) || (i <= kPowerMax && std::fabs(value) >= kPowersOfTen[i])) {
    FillStars(out, w);
    return out;
  }
  // Room for the 309 integer digits of the largest double, the decimals and
  // a carry.
  char buffer[352];
  int length = 0;
  const double magnitude = std::fabs(value);
  const char* digits = ScaledMagnitudeText(magnitude, d, buffer + 1, &length)
                           ? buffer + 1
                           : MagnitudeText(magnitude, d, buffer + 1, buffer + sizeof buffer, &length);
  if (digits == nullptr) {
    FillStars(out, w);
    return out;
  }
  const char* point = static_cast<const char*>(std::memchr(digits, '.', size_t(length)));
  const int integer_length = point ? int(point - digits) : length;
  const int p = (integer_length == 1 && digits[0] == '0') ? 0 : integer_length;
  const bool negative = value < 0;
  const int sign_position = p > 0 ? i - p - 1 : (i == 1 ? 0 : i - 2);
  if (p > i || (negative && sign_position < 0)) {
    FillStars(out, w);
    return out;
  }
  std::memset(out, ' ', size_t(i));
  if (p > 0)
    std::memcpy(out + i - p, digits, size_t(p));
  else if (i > 0)
    out[i - 1] = '0';
  if (negative) out[sign_position] = '-';
  if (has_point) {
    out[i] = '.';
    std::memcpy(out + i + 1, digits + integer_length + 1, size_t(d));
  }
  return out;
}

void ValueToText(const void* value, char* buffer, char type) {
  if (value == nullptr || buffer == nullptr) return;
  switch (type) {
    case 'C': {
      // Always terminated, so the buffer holds kTextValueMax + 1 bytes.
      const char* text = static_cast<const char*>(value);
      size_t length = 0;
      while (length < kTextValueMax && text[length] != '\0') ++length;
      std::memcpy(buffer, text, length);
      buffer[length] = '\0';
      break;
    }
    case 'D':
      dbl2dat(buffer, static_cast<const double*>(value));
      buffer[8] = '\0';
      break;
    case 'N':
    case 'F': {
      const char* text = FormatNumber(*static_cast<const double*>(value), 34, 16);
      int end = 34;
      while (end > 0 && text[end - 1] == '0') --end;
      int begin = 0;
      while (begin < end && text[begin] == ' ') ++begin;
      std::memcpy(buffer, text + begin, size_t(end - begin));
      buffer[end - begin] = '\0';
      break;
    }
    default:
      break;
  }
}

}  // namespace kelm::convert
