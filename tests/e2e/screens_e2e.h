// Helpers of the end-to-end tests of screens: compiling and running an
// application headless, and reading text from the dumps.
#ifndef KELM_TESTS_E2E_SCREENS_E2E_H_
#define KELM_TESTS_E2E_SCREENS_E2E_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kelm::test {

class ScreensE2e : public ::testing::Test {
 public:
  KelmRun Run(const std::string& source, const std::string& keys, std::vector<std::string> options = {}) {
    options.push_back("--attrs");
    return CompileAndRun(dir_, source, keys, options);
  }

  // The characters of a row from `column` (ASCII rows only).
  static std::string Text(const std::string& screen, int row, int column, int count) {
    std::string line = ScreenRow(screen, row);
    line.resize(size_t(column + count), ' ');
    return line.substr(size_t(column), size_t(count));
  }
  static bool Shows(const std::string& screen, const std::string& text) {
    return screen.find(text) != std::string::npos;
  }

  TempDir dir_;
};

}  // namespace kelm::test

#endif  // KELM_TESTS_E2E_SCREENS_E2E_H_
