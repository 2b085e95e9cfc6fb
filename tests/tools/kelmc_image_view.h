// Test helper: compiles Kelm source with the compiler library and splits the
// image into its records, so that tests compare the bytes of one construct.
#ifndef KELM_TESTS_TOOLS_KELMC_IMAGE_VIEW_H_
#define KELM_TESTS_TOOLS_KELMC_IMAGE_VIEW_H_

#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

#include "core/image_format.h"
#include "tools/kelmc/kelmc.h"

namespace kelm::kelmc::testing {

using Bytes = std::vector<uint8_t>;

struct LineView {
  uint16_t word = 0;
  uint16_t operand = 0;
  Bytes code;   // without the length word
};

struct RuleView {
  uint16_t number = 0, flags = 0;
  std::string name;   // as stored, with its zero byte
  std::vector<LineView> lines;
};

struct ImageView {
  bool ok = false;
  std::string errors;
  Bytes image;
  uint16_t main_rule = 0;
  std::vector<Bytes> variables;   // 11-byte records
  std::vector<RuleView> rules;
  std::vector<Bytes> screens;     // whole records, header included
};

// Bytes as upper-case hex pairs separated by blanks, from `from` on.
inline std::string Hex(const Bytes& bytes, size_t from = 0, size_t count = SIZE_MAX) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = from; i < bytes.size() && i - from < count; ++i) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

inline uint16_t WordAt(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Compiles and splits; the compiler's own output is trusted to be well formed.
inline ImageView CompileView(const std::string& source, uint32_t offset = 0) {
  ImageView view;
  view.ok = Compile("test.kelm", source, offset, &view.image, &view.errors);
  if (!view.ok) return view;
  const Bytes& b = view.image;
  size_t at = 6;
  view.main_rule = WordAt(b, at);
  const uint16_t vars = WordAt(b, at + 2);
  at += 4;
  constexpr size_t kVarSize = image::kVariableRecordSize;
  for (uint16_t i = 0; i < vars; ++i, at += kVarSize) view.variables.emplace_back(b.begin() + at, b.begin() + at + kVarSize);
  const uint16_t rules = WordAt(b, at);
  at += 2;
  for (uint16_t i = 0; i < rules; ++i) {
    RuleView rule;
    const uint16_t lines = WordAt(b, at);
    rule.number = WordAt(b, at + 2);
    rule.flags = WordAt(b, at + 4);
    const uint8_t n = b[at + 6];
    rule.name.assign(b.begin() + at + 7, b.begin() + at + 7 + n);
    at += 7 + n;
    for (uint16_t k = 0; k < lines; ++k) {
      LineView line;
      line.word = WordAt(b, at);
      at += 2;
      if (line.word != 0) {
        if (image::LineHasOperand(line.word)) {
          line.operand = WordAt(b, at);
          at += 2;
        } else {
          const uint16_t length = WordAt(b, at);
          line.code.assign(b.begin() + at + 2, b.begin() + at + 2 + length);
          at += 2 + length;
        }
      }
      rule.lines.push_back(line);
    }
    view.rules.push_back(rule);
  }
  const uint16_t screens = WordAt(b, at);
  at += 2;
  for (uint16_t i = 0; i < screens; ++i) {
    const uint16_t length = WordAt(b, at + image::kHeaderStoredLengthAt);
    view.screens.emplace_back(b.begin() + at, b.begin() + at + length);
    at += length;
  }
  return view;
}

}  // namespace kelm::kelmc::testing

#endif  // KELM_TESTS_TOOLS_KELMC_IMAGE_VIEW_H_
