// Built-ins: statistics over runs of array elements, counting, clearing and
// measuring arrays, resetting every variable; and the element routines that
// other built-ins use to fill and read arrays.
#include <cstring>

#include "builtins/array_access.h"
#include "builtins/builtins.h"
#include "core/checked_math.h"
#include "core/core.h"

namespace kelm::builtins {
namespace {

using core::VarDesc;

constexpr uint16_t kBoundsError = 500;
constexpr double kMaxStart = -1.797693E+308;
constexpr double kMinStart = 1.797693E+308;

bool IsKind(const VarDesc* var, uint8_t type) {
  return var != nullptr && var->type == type && var->storage != nullptr;
}
bool IsNumberArray(const VarDesc* var) { return IsKind(var, core::kVarNumberArray); }
bool IsStringArray(const VarDesc* var) { return IsKind(var, core::kVarStringArray); }

// The string of element e of a string array, or null when it was never used.
const char* ExistingString(const VarDesc& var, uint32_t e) {
  return static_cast<char* const*>(var.storage)[e];
}

// The consecutive elements first..last of a run from..to (other indices 0).
struct Run {
  VarDesc* var;
  uint32_t first, last;
  uint32_t size() const { return last - first + 1; }
};

// Pops to, from and the array. An invalid run raises 500 and pushes 0; the
// caller then does nothing more.
bool PopRun(Run* run) {
  const uint16_t to = core::PopInt();
  const uint16_t from = core::PopInt();
  run->var = core::PopRef();
  if (run->var == nullptr || (run->var->type & core::kVarArrayFlag) == 0 || to < from ||
      !core::ElementNumber(*run->var, from, 0, 0, &run->first) ||
      !core::ElementNumber(*run->var, to, 0, 0, &run->last)) {
    core::RaiseError(kBoundsError);
    core::PushNumber(0);
    return false;
  }
  return true;
}

// Element e as a number: the statistics read number arrays; any other
// array reads as zeros.
double RunElement(const Run& run, uint32_t e) {
  return IsNumberArray(run.var) ? *core::NumberElement(*run.var, e) : 0.0;
}

double RunMean(const Run& run) {
  double sum = 0;
  for (uint32_t e = run.first; e <= run.last; ++e) sum += RunElement(run, e);
  return sum / run.size();
}

double RunVariance(const Run& run) {
  const double mean = RunMean(run);
  double sum = 0;
  for (uint32_t e = run.first; e <= run.last; ++e) sum += core::CheckedPow(RunElement(run, e) - mean, 2);
  return sum / run.size();
}

void ClearArray(VarDesc& var) {
  if (var.storage == nullptr) return;
  const uint32_t count = core::ElementCount(var);
  if (var.type == core::kVarNumberArray) {
    std::memset(var.storage, 0, size_t(count) * sizeof(double));
  } else if (var.type == core::kVarStringArray) {
    char** slots = static_cast<char**>(var.storage);
    for (uint32_t e = 0; e < count; ++e)
      if (slots[e] != nullptr) slots[e][0] = '\0';
  }
}

// The element number of (i, j, k) in an array of the given kind; raises 500
// when the indices are out of bounds.
bool Locate(VarDesc* array, uint8_t type, uint16_t i, uint16_t j, uint16_t k, uint32_t* e) {
  if (!IsKind(array, type)) return false;
  if (core::ElementNumber(*array, i, j, k, e)) return true;
  core::RaiseError(kBoundsError);
  return false;
}

}  // namespace

bool ArrayStoreNumber(VarDesc* array, uint16_t i, uint16_t j, uint16_t k, double value) {
  uint32_t e = 0;
  if (!Locate(array, core::kVarNumberArray, i, j, k, &e)) return false;
  *core::NumberElement(*array, e) = value;
  return true;
}

bool ArrayStoreString(VarDesc* array, uint16_t i, uint16_t j, uint16_t k, const char* text) {
  uint32_t e = 0;
  if (!Locate(array, core::kVarStringArray, i, j, k, &e)) return false;
  char* cell = core::StringElement(*array, e);
  if (cell == core::ScratchString) return false;   // could not be created (188 shown)
  core::StoreString(cell, text);
  return true;
}

double ArrayReadNumber(VarDesc* array, uint16_t i, uint16_t j, uint16_t k) {
  uint32_t e = 0;
  return Locate(array, core::kVarNumberArray, i, j, k, &e) ? *core::NumberElement(*array, e) : 0.0;
}

const char* ArrayReadString(VarDesc* array, uint16_t i, uint16_t j, uint16_t k) {
  uint32_t e = 0;
  if (!Locate(array, core::kVarStringArray, i, j, k, &e)) return "";
  const char* text = ExistingString(*array, e);
  return text != nullptr ? text : "";
}

void Bi_ARAVERAGE() {
  Run run;
  if (PopRun(&run)) core::PushNumber(RunMean(run));
}

void Bi_ARSUM() {
  Run run;
  if (PopRun(&run)) core::PushNumber(RunMean(run) * run.size());
}

void Bi_ARVARIANCE() {
  Run run;
  if (PopRun(&run)) core::PushNumber(RunVariance(run));
}

void Bi_ARSTDDEV() {
  Run run;
  if (PopRun(&run)) core::PushNumber(core::CheckedSqrt(RunVariance(run)));
}

void Bi_ARMAX() {
  Run run;
  if (!PopRun(&run)) return;
  double best = kMaxStart;
  for (uint32_t e = run.first; e <= run.last; ++e)
    if (RunElement(run, e) > best) best = RunElement(run, e);
  core::PushNumber(best);
}

void Bi_ARMIN() {
  Run run;
  if (!PopRun(&run)) return;
  double best = kMinStart;
  for (uint32_t e = run.first; e <= run.last; ++e)
    if (RunElement(run, e) < best) best = RunElement(run, e);
  core::PushNumber(best);
}

void Bi_ARCOUNT() {
  Run run;
  if (!PopRun(&run)) return;
  uint16_t count = 0;
  for (uint32_t e = run.first; e <= run.last; ++e) {
    if (IsNumberArray(run.var)) {
      if (*core::NumberElement(*run.var, e) != 0) ++count;
    } else if (IsStringArray(run.var)) {
      const char* text = ExistingString(*run.var, e);
      if (text != nullptr && text[0] != '\0') ++count;
    }
  }
  core::PushBool(count);
}

void Bi_ARCLEAR() {
  VarDesc* var = core::PopRef();
  if (var != nullptr) ClearArray(*var);
  core::PushNumber(1);
}

void Bi_ARDIM() {
  const uint16_t dim = core::PopInt();
  const VarDesc* var = core::PopRef();
  if (var != nullptr) {
    const uint16_t sizes[3] = {var->dim1, var->dim2, var->dim3};
    const int dimensions = (sizes[0] != 0) + (sizes[1] != 0) + (sizes[2] != 0);
    if (dim >= 1 && dim <= dimensions) {
      core::PushNumber(sizes[dim - 1]);
      return;
    }
  }
  core::RaiseError(kBoundsError);
  core::PushNumber(0);
}

void Bi_INITVARS() {
  for (uint16_t n = 0; n < core::VariableCount; ++n) {
    VarDesc& var = core::VariableTable[n];
    if (var.storage == nullptr) continue;
    switch (var.type) {
      case core::kVarNumber: *static_cast<double*>(var.storage) = 0; break;
      case core::kVarString: static_cast<char*>(var.storage)[0] = '\0'; break;
      case core::kVarNumberArray:
      case core::kVarStringArray: ClearArray(var); break;
      default: break;
    }
  }
  core::PushNumber(1);
}

}  // namespace kelm::builtins
