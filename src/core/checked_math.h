// The mathematics library as the expression machine and the built-ins see
// it: each function checks its arguments and result, reports domain,
// singularity, range and precision failures through MathError under the C
// library's name, and yields the value the report supplies.
#ifndef KELM_CORE_CHECKED_MATH_H_
#define KELM_CORE_CHECKED_MATH_H_

namespace kelm::core {

double CheckedAcos(double x);
double CheckedAsin(double x);
double CheckedSin(double x);
double CheckedCos(double x);
double CheckedTan(double x);
double CheckedExp(double x);
double CheckedLog(double x);
double CheckedLog10(double x);
double CheckedSqrt(double x);
double CheckedPow(double x, double y);

}  // namespace kelm::core

#endif  // KELM_CORE_CHECKED_MATH_H_
