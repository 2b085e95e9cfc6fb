// Helpers of the end-to-end tests of the file, program and machine
// built-ins: an application that runs some lines and shows some values.
#ifndef KELM_TESTS_E2E_SYSTEM_E2E_H_
#define KELM_TESTS_E2E_SYSTEM_E2E_H_

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/test_support.h"

namespace kelm::test {

// An application whose main rule runs `lines` and then shows `outputs`
// (expressions, one per screen row from row 0) until a key is pressed.
inline std::string App(const std::string& declarations, const std::string& lines,
                const std::vector<std::string>& outputs) {
  std::string source = "main go\n" + declarations + "\nrule go\n" + lines + "\n  and display show\nend\n";
  source += "screen show\n  picture\n";
  for (size_t i = 0; i < outputs.size(); ++i) source += "    |" + std::string(60, ' ') + "|\n";
  source += "  end\n";
  for (size_t i = 0; i < outputs.size(); ++i) {
    source += "  output " + outputs[i] + " at 0, " + std::to_string(i) + " width 60\n";
  }
  return source + "end\n";
}

// Row `row` of the dump without the blanks before it (numbers may be shown
// right-aligned in their field).
inline std::string Cell(const std::string& screen, int row) {
  std::string line = ScreenRow(screen, row);
  return line.substr(std::min(line.size(), line.find_first_not_of(' ')));
}

}  // namespace kelm::test

#endif  // KELM_TESTS_E2E_SYSTEM_E2E_H_
