// Helpers of the end-to-end tests of screens: compiling and running an
// application headless, and reading frames and attribute rows of the dumps.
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
    std::string errors;
    const std::string app = CompileKelm(dir_, source, &errors);
    EXPECT_NE(app, "") << errors;
    if (app.empty()) return KelmRun{};
    options.push_back("--attrs");
    return RunKelm(dir_, app, keys, options);
  }

  // The frames of a --frames dump, each a whole screen.
  static std::vector<std::string> Frames(const std::string& dump) {
    std::vector<std::string> frames;
    size_t at = 0;
    while ((at = dump.find("=== frame ", at)) != std::string::npos) {
      const size_t start = dump.find('\n', at) + 1;
      const size_t next = dump.find("=== frame ", start);
      frames.push_back(dump.substr(start, next == std::string::npos ? std::string::npos : next - start));
      at = start;
    }
    return frames;
  }
  // `count` attribute bytes (hexadecimal pairs) of a row from `column`.
  static std::string Attrs(const std::string& screen, int row, int column, int count) {
    return ScreenRow(screen, 25 + row).substr(size_t(column) * 2, size_t(count) * 2);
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
