// Calls built-ins in-process through the value stacks: pushes the arguments
// in list order, runs the table entry, checks that exactly one value was
// added, and captures the messages shown instead of waiting for a key.
#ifndef KELM_TESTS_BUILTINS_BUILTIN_HARNESS_H_
#define KELM_TESTS_BUILTINS_BUILTIN_HARNESS_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/core.h"

namespace kelm::builtins::test {

struct Arg {
  char kind;            // 'n' number, 's' string, 'a' variable reference
  double number = 0;
  std::string text;
  core::VarDesc* ref = nullptr;
};
inline Arg N(double value) { return Arg{'n', value, {}, nullptr}; }
inline Arg S(std::string text) { return Arg{'s', 0, std::move(text), nullptr}; }
inline Arg R(core::VarDesc* var) { return Arg{'a', 0, {}, var}; }

struct Outcome {
  bool is_string = false;
  double number = 0;
  std::string text;
  std::vector<std::string> messages;   // message windows shown during the call
};

// A number or string array, or a plain variable, with storage owned here.
class TestArray {
 public:
  TestArray(uint8_t type, uint16_t dim1, uint16_t dim2 = 0, uint16_t dim3 = 0);
  ~TestArray();
  TestArray(const TestArray&) = delete;
  TestArray& operator=(const TestArray&) = delete;
  core::VarDesc* var() { return &var_; }
  double& number(uint32_t e) { return static_cast<double*>(var_.storage)[e]; }
  char*& slot(uint32_t e) { return static_cast<char**>(var_.storage)[e]; }
  uint32_t count() const { return count_; }

 private:
  core::VarDesc var_{};
  uint32_t count_;
  std::vector<std::string> owned_;
};

class BuiltinTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Outcome Call(std::string_view name, const std::vector<Arg>& args);
  double Num(std::string_view name, const std::vector<Arg>& args = {}) { return Call(name, args).number; }
  std::string Str(std::string_view name, const std::vector<Arg>& args = {}) { return Call(name, args).text; }
  // The messages shown while `action` runs.
  std::vector<std::string> Messages(const std::function<void()>& action);
};

// The text that run-time error `number` shows.
std::string ErrorText(uint16_t number);

}  // namespace kelm::builtins::test

#endif  // KELM_TESTS_BUILTINS_BUILTIN_HARNESS_H_
