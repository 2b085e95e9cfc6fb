// The checked mathematics library: the C library's functions with the
// failures the run-time reports (MathError) instead of silent infinities
// and NaNs.
#include "core/checked_math.h"

#include <cfloat>
#include <cmath>

#include "core/core.h"

namespace kelm::core {

namespace {

// Arguments from 2^53 up have no fraction of a turn left.
constexpr double kTrigLimit = 9007199254740992.0;

enum MathFailure { kDomain = 1, kSingularity = 2, kOverflow = 3, kUnderflow = 4, kTotalLoss = 5 };

// A finite result that became infinite overflowed.
double CheckOverflow(double result, const char* name) {
  // The sign is kept: pow(-10, 309) proposes minus infinity.
  return std::isinf(result) ? MathError(kOverflow, name, std::copysign(HUGE_VAL, result))
                            : result;
}

double CheckedTrig(double (*function)(double), double x, const char* name) {
  // An infinite x is caught here too, while a NaN fails the comparison and goes on to the library
  // function.
  if (std::fabs(x) >= kTrigLimit) return MathError(kTotalLoss, name, 0.0);
  return function(x);
}

double CheckedLogarithm(double (*function)(double), double x, const char* name) {
  // This also matches -0. A NaN passes both tests and reaches the library.
  if (x == 0) return MathError(kSingularity, name, -HUGE_VAL);
  if (x < 0) return MathError(kDomain, name, NAN);
  return function(x);
}

}  // namespace

double CheckedAcos(double x) {
  return std::fabs(x) > 1 ? MathError(kDomain, "acos", NAN) : std::acos(x);
}
double CheckedAsin(double x) {
  return std::fabs(x) > 1 ? MathError(kDomain, "asin", NAN) : std::asin(x);
}
double CheckedSin(double x) { return CheckedTrig(std::sin, x, "sin"); }
double CheckedCos(double x) { return CheckedTrig(std::cos, x, "cos"); }
double CheckedTan(double x) { return CheckedTrig(std::tan, x, "tan"); }

double CheckedExp(double x) {
  if (std::isnan(x)) return x;
  if (x > std::log(DBL_MAX)) return MathError(kOverflow, "exp", HUGE_VAL);
  // The limit is about -708.4, where results stop being normal numbers: exp(-720) would still be a
  // tiny nonzero value but is reported as underflow.
  if (x < std::log(DBL_MIN)) return MathError(kUnderflow, "exp", 0.0);
  return std::exp(x);
}

double CheckedLog(double x) { return CheckedLogarithm(std::log, x, "log"); }
double CheckedLog10(double x) { return CheckedLogarithm(std::log10, x, "log10"); }

double CheckedSqrt(double x) {
  return x < 0 ? MathError(kDomain, "sqrt", NAN) : std::sqrt(x);
}

double CheckedPow(double x, double y) {
  // A negative base needs a whole exponent: pow(-2, 3) is -8, pow(-2, 0.5) a domain error.
  if (x < 0 && std::isfinite(y) && y != std::trunc(y)) return MathError(kDomain, "pow", NAN);
  // Tested before the call, since the infinity that std::pow gives here would otherwise be
  // reported as an overflow.
  if (x == 0 && y < 0) return MathError(kDomain, "pow", HUGE_VAL);
  const double result = std::pow(x, y);
  // With an infinite operand an infinite result is exact, so only finite operands are checked for
  // overflow.
  return std::isfinite(x) && std::isfinite(y) ? CheckOverflow(result, "pow") : result;
}

}  // namespace kelm::core
