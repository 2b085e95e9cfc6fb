// Built-ins: the mathematics functions over core's checked library, integer and
// bit operations, rounding and number texts, the random generator, loan,
// investment and depreciation formulas, and the logical connectives.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/builtins_state.h"
#include "convert/convert.h"
#include "core/checked_math.h"
#include "core/core.h"

namespace kelm::builtins {

namespace {

// Each built-in here takes its operands off core's stack, the one pushed last coming first,
// computes in C++ and pushes a single result. Operand checks come before the arithmetic; a failed
// check goes through PushFailure or Divide, which raise an error and still supply 0, so the
// expression has a value to go on with. The core::Checked functions stand in for the plain library
// calls where an argument can lie outside a function's domain or range. FV, PMT and PV share
// PushAnnuity and differ just in the formula they hand it. RandomState is the one value kept
// between calls: SEED sets it and RAND advances it.
constexpr uint16_t kDivideByZero = 506;
constexpr uint16_t kOutOfRange = 511;
constexpr double kPi = 3.141592653589793;
constexpr double kVersion = 2.11;
// Also the last index of kPowersOfTen, so the two must change together.
constexpr int kRoundPlacesMax = 10;
constexpr int kStrDecimalsMax = core::kStringMax;
constexpr double kPowersOfTen[kRoundPlacesMax + 1] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5,
                                                      1e6, 1e7, 1e8, 1e9, 1e10};

// a / b, or error 506 and 0 when b is 0: a formula whose divisor vanishes.
double Divide(double a, double b) {
  if (b == 0) {
    core::RaiseError(kDivideByZero);
    return 0;
  }
  return a / b;
}

// Raises run-time error `error` and pushes the fallback 0.
void PushFailure(uint16_t error) {
  core::RaiseError(error);
  // The push keeps the stack balanced; callers return straight after, without a push of their own.
  core::PushNumber(0);
}

// Reads the popped 16 bits as signed, so 65534 becomes -2; ROUND needs this for negative places.
int16_t PopSigned() { return static_cast<int16_t>(core::PopInt()); }

}  // namespace

// ---- Mathematics ----------------------------------------------------------

void Bi_ABS() { core::PushNumber(std::fabs(core::PopNumber())); }
void Bi_ACOS() { core::PushNumber(core::CheckedAcos(core::PopNumber())); }
void Bi_ASIN() { core::PushNumber(core::CheckedAsin(core::PopNumber())); }
// With 1.0 as the second argument atan2 equals the plain arc tangent, so 1 gives about 0.7854.
void Bi_ATAN() { core::PushNumber(std::atan2(core::PopNumber(), 1.0)); }
void Bi_SIN() { core::PushNumber(core::CheckedSin(core::PopNumber())); }
void Bi_COS() { core::PushNumber(core::CheckedCos(core::PopNumber())); }
void Bi_TAN() { core::PushNumber(core::CheckedTan(core::PopNumber())); }
void Bi_EXP() { core::PushNumber(core::CheckedExp(core::PopNumber())); }
void Bi_LN() { core::PushNumber(core::CheckedLog(core::PopNumber())); }
void Bi_LOG10() { core::PushNumber(core::CheckedLog10(core::PopNumber())); }
void Bi_SQRT() { core::PushNumber(core::CheckedSqrt(core::PopNumber())); }
// Rounds toward positive infinity, so -2.5 gives -2, where FLOOR gives -3.
void Bi_CEIL() { core::PushNumber(std::ceil(core::PopNumber())); }
void Bi_FLOOR() { core::PushNumber(std::floor(core::PopNumber())); }
void Bi_DEGREES() { core::PushNumber(core::PopNumber() * 180 / kPi); }
void Bi_RADIANS() { core::PushNumber(core::PopNumber() * kPi / 180); }
void Bi_PI() { core::PushNumber(kPi); }
void Bi_VERSION() { core::PushNumber(kVersion); }
void Bi_TRUE() { core::PushNumber(1); }
void Bi_FALSE() { core::PushNumber(0); }

void Bi_POW() {
  // The exponent was pushed last and must be popped first; swapping these two lines would turn 2
  // to the power 3 into 3 to the power 2.
  const double y = core::PopNumber();
  const double x = core::PopNumber();
  core::PushNumber(core::CheckedPow(x, y));
}

void Bi_MAX() {
  const double b = core::PopNumber();
  const double a = core::PopNumber();
  core::PushNumber(b <= a ? a : b);
}

void Bi_MIN() {
  const double b = core::PopNumber();
  const double a = core::PopNumber();
  core::PushNumber(b < a ? b : a);
}

// ---- Integers and bits ------------------------------------------------------

void Bi_DIV() {
  const uint32_t b = core::PopLong();
  const uint32_t a = core::PopLong();
  // Integer division by zero is undefined in C++, so the test has to come before the division.
  // Both operands are unsigned, and 7 by 2 gives 3.
  if (b == 0) {
    PushFailure(kDivideByZero);
    return;
  }
  core::PushLong(a / b);
}

void Bi_MOD() {
  const uint32_t b = core::PopLong();
  const uint32_t a = core::PopLong();
  if (b == 0) {
    PushFailure(kDivideByZero);
    return;
  }
  core::PushLong(a % b);
}

void Bi_BITAND() {
  const uint16_t b = core::PopInt();
  // PushBool carries the full 16-bit value here, not just 0 or 1: 12 and 10 give 8.
  core::PushBool(uint16_t(core::PopInt() & b));
}
void Bi_BITOR() {
  const uint16_t b = core::PopInt();
  core::PushBool(uint16_t(core::PopInt() | b));
}
void Bi_BITXOR() {
  const uint16_t b = core::PopInt();
  core::PushBool(uint16_t(core::PopInt() ^ b));
}
// The complement is computed as an int; the cast cuts it back to 16 bits, so 0 gives 65535.
void Bi_BITNOT() { core::PushBool(uint16_t(~core::PopInt())); }

void Bi_BITSHL() {
  // The low byte alone counts, so a count of 256 shifts by nothing.
  const unsigned count = core::PopInt() & 0xFF;
  const uint32_t a = core::PopInt();
  // Counts of 16 and up are answered with 0 without shifting, because a shift by 32 or more is
  // undefined for this type. Bits pushed past bit 15 are dropped by the cast: 0x8001 shifted by 1
  // gives 0x0002.
  core::PushBool(count >= 16 ? 0 : uint16_t(a << count));
}

void Bi_BITSHR() {
  const unsigned count = core::PopInt() & 0xFF;
  const uint32_t a = core::PopInt();
  // Zeros enter from the left because the operand is unsigned: 0x8000 shifted by 15 gives 1.
  core::PushBool(count >= 16 ? 0 : uint16_t(a >> count));
}

// ---- Logic ------------------------------------------------------------------

void Bi_AND() {
  // Both operands are popped before they are combined; popping inside the && would leave one on
  // the stack whenever the first decided the result.
  const bool q = core::PopBool() != 0;
  const bool p = core::PopBool() != 0;
  core::PushBool(p && q);
}
void Bi_OR() {
  const bool q = core::PopBool() != 0;
  const bool p = core::PopBool() != 0;
  core::PushBool(p || q);
}
void Bi_XOR() {
  const bool q = core::PopBool() != 0;
  const bool p = core::PopBool() != 0;
  core::PushBool(p != q);
}
void Bi_EQV() {
  const bool q = core::PopBool() != 0;
  const bool p = core::PopBool() != 0;
  core::PushBool(p == q);
}
void Bi_IMP() {
  const bool q = core::PopBool() != 0;
  const bool p = core::PopBool() != 0;
  // False for a true p with a false q, and true for the other three combinations.
  core::PushBool(!p || q);
}
void Bi_NOT() { core::PushBool(core::PopBool() == 0); }

void Bi_IIF() {
  // Both alternatives are already evaluated and lie above the condition, so both must come off
  // before it can be read.
  const double b = core::PopNumber();
  const double a = core::PopNumber();
  core::PushNumber(core::PopBool() != 0 ? a : b);
}

// ---- Number texts and random numbers ----------------------------------------

// Rounding goes through the decimal text of the value and back, so the
// result is the number nearest to the rounded text.
void Bi_ROUND() {
  const int places = PopSigned();
  const double x = core::PopNumber();
  if (places == 0) {
    core::PushNumber(x);
    return;
  }
  // Limits k to 1 through 10, which keeps the table index below in range.
  const int k = places > 0 ? std::min(places, kRoundPlacesMax) : std::min(-places, kRoundPlacesMax);
  char text[400];
  if (places > 0) {
    convert::FixedText(x, k, text, sizeof text);
    core::PushNumber(convert::LeadingNumber(text));
  } else {
    // Negative places round to the left of the decimal point: 1234 with -2 becomes 12.34, then the
    // text 12, then 1200.
    convert::FixedText(x / kPowersOfTen[k], 0, text, sizeof text);
    core::PushNumber(convert::LeadingNumber(text) * kPowersOfTen[k]);
  }
}

// The text is cut after 80 characters; decimals beyond what 80 characters
// can show are not written.
void Bi_STR() {
  const int decimals = std::min<int>(core::PopInt(), kStrDecimalsMax);
  const int width = core::PopInt();
  const double x = core::PopNumber();
  // The largest double has 309 digits before the point; with a sign, the point and 80 decimals
  // that makes 391 characters, which fit.
  char text[400];
  int length = width == 0 ? convert::ShortText(x, text, sizeof text)
                          : convert::FixedText(x, decimals, text, sizeof text);
  char result[core::kStringSize];
  if (length < 0) length = 0;
  // Pads on the left, so 3.14 in a width of 8 gets four spaces. A text longer than the width gets
  // none and is not cut to the width.
  const int padding = std::min(std::max(width - length, 0), core::kStringMax);
  std::memset(result, ' ', size_t(padding));
  const int shown = std::min(length, core::kStringMax - padding);
  std::memcpy(result + padding, text, size_t(shown));
  result[padding + shown] = '\0';
  core::PushString(result);
}

// A value whose 32-bit form is negative is written signed and takes the
// suffix of its unsigned form, as the one rule for every value.
void Bi_ORDINAL() {
  const uint32_t n = core::PopLong();
  const char* suffix = "th";
  // Numbers ending in 11, 12 or 13 keep "th": 112 leaves 12 and gives 112th, while 22 gives 22nd.
  if (n % 100 < 11 || n % 100 > 13) {
    if (n % 10 == 1) suffix = "st";
    else if (n % 10 == 2) suffix = "nd";
    else if (n % 10 == 3) suffix = "rd";
  }
  char text[24];
  std::snprintf(text, sizeof text, "%ld%s", long(int32_t(n)), suffix);
  core::PushString(text);
}

void Bi_VAL() { core::PushNumber(convert::LeadingNumber(core::PopString())); }

void Bi_RAND() {
  RandomState = RandomState * 22695477u + 1u;
  // Takes 15 bits from the upper half of the state and scales them to 0 through 1, both ends
  // included. After SEED with 0 the first result is 0 and the second is 346 / 32767, about 0.0106.
  core::PushNumber(double((RandomState >> 16) & 0x7FFF) / 32767.0);
}

void Bi_SEED() {
  // The same seed repeats the same sequence of RAND results.
  RandomState = core::PopInt();
  core::PushNumber(1);
}

// ---- Loans, investments and depreciation -------------------------------------

void Bi_CTERM() {
  const double pv = core::PopNumber();
  const double fv = core::PopNumber();
  const double rate = core::PopNumber();
  // Written as a negated condition so that a NaN operand fails too.
  if (!(fv >= 0 && pv > 0 && rate > 0)) {
    PushFailure(kDivideByZero);
    return;
  }
  // Number of periods in which pv grows to fv: 100 to 200 at 0.1 takes about 7.27. A rate so small
  // that 1 + rate rounds to 1 makes the divisor 0, which Divide catches.
  core::PushNumber(Divide(core::CheckedLog(fv / pv), core::CheckedLog(1 + rate)));
}

namespace {

// FV, PMT and PV take an amount, a rate per period and a number of
// periods; with a zero rate there is no annuity factor.
template <typename Formula>
void PushAnnuity(Formula formula) {
  // Popped in the reverse of the order in which the formula receives them.
  const double periods = core::PopNumber();
  const double rate = core::PopNumber();
  const double amount = core::PopNumber();
  if (rate == 0) {
    PushFailure(kDivideByZero);
    return;
  }
  core::PushNumber(formula(amount, rate, periods));
}

}  // namespace

void Bi_FV() {
  PushAnnuity([](double pmt, double rate, double periods) {
    // Value of equal payments after the last one: 100 at 0.1 over 2 periods gives 100 * 0.21 / 0.1
    // = 210.
    return pmt * (core::CheckedPow(1 + rate, periods) - 1) / rate;
  });
}

void Bi_PMT() {
  PushAnnuity([](double principal, double rate, double periods) {
    // With 0 periods the power is 1 and the divisor vanishes, which is why this formula goes
    // through Divide. 1000 at 0.1 over 2 periods gives about 576.19.
    return Divide(principal * rate, 1 - core::CheckedPow(1 + rate, -periods));
  });
}

void Bi_PV() {
  PushAnnuity([](double pmt, double rate, double periods) {
    return pmt * (1 - core::CheckedPow(1 + rate, -periods)) / rate;
  });
}

void Bi_RATE() {
  const double periods = core::PopNumber();
  const double pv = core::PopNumber();
  const double fv = core::PopNumber();
  if (!(periods > 0 && pv > 0)) {
    // Unlike the neighbouring formulas, unusable operands give 0 here without raising an error.
    core::PushNumber(0);
    return;
  }
  core::PushNumber(core::CheckedPow(fv / pv, 1 / periods) - 1);
}

void Bi_TERM() {
  const double fv = core::PopNumber();
  const double rate = core::PopNumber();
  const double pmt = core::PopNumber();
  if (!(rate > 0 && pmt > 0)) {
    PushFailure(kOutOfRange);
    return;
  }
  // Solves the FV formula for the periods: a payment of 100 at 0.1 reaching 210 gives log(1.21) /
  // log(1.1) = 2.
  core::PushNumber(Divide(core::CheckedLog(fv * rate / pmt + 1), core::CheckedLog(1 + rate)));
}

void Bi_SLN() {
  const double life = core::PopNumber();
  const double salvage = core::PopNumber();
  const double cost = core::PopNumber();
  if (life == 0) {
    PushFailure(kOutOfRange);
    return;
  }
  core::PushNumber((cost - salvage) / life);
}

void Bi_SYD() {
  const double period = core::PopNumber();
  const double life = core::PopNumber();
  const double salvage = core::PopNumber();
  const double cost = core::PopNumber();
  if (!(life > 0)) {
    PushFailure(kOutOfRange);
    return;
  }
  // The divisor is the sum of the years 1 to life. Cost 1000, salvage 100 and life 5 give 900 * 5
  // / 15 = 300 in period 1 and 60 in period 5.
  core::PushNumber((cost - salvage) * (life - period + 1) / (life * (life + 1) / 2));
}

}  // namespace kelm::builtins
