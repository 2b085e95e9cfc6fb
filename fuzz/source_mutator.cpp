// Grammar-aware mutations for the source_grammar target: whole lines and
// tokens of the language moved, copied, dropped and put in, and built-in
// calls with arguments of the right kinds, so that most mutants still pass
// the lexer and reach the parser's deeper checks and the code generator. A
// byte-level mutation of one line now and then keeps the lexer covered.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/builtin_catalog.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

// Lines of the language: declarations, rules and their lines, screens and
// their parts. %R, %S, %V, %A stand for a rule, screen, variable and array name.
constexpr const char* kLines[] = {
    "main %R", "rule %R", "rule %R \"Is it so?\" cache", "rule %R cached true flags 3", "end",
    "number %V, n2, %A[3]", "string %V, %A[2, 2] attr 1", "const C1 = 0x1F", "const T1 = \"text\"",
    "include \"other.kelm\"", "  and let %V = %V + 1", "  let %A[0] = 2 ^ 3 ^ 2", "  or test %V >= -1.5e3",
    "  and call %R", "  and call not %R", "  or repeat %R", "  and restart %R", "  and forget %R",
    "  and cache on %R", "  and cache off %R", "  and dialog %S", "  and menu %S", "  and print %S",
    "  and help %S", "  and display %S", "  noop", "  empty", "  line 6, 6, %V > 1", "  line 7, 7, 0",
    "  and let #AMOUNT = %V", "  and let $NAME@%V = \"x\"", "  and test keeparea(#AMOUNT@%V) > 0",
    "screen %S at 2, 3 attr 0x1F blink", "picture", "  |\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90 ab|",
    "  |          |", "colours", "  key . 0x1F", "  key # 0x70", "  |..##..|",
    "region 0, 0 size 4, 1 attr 0x70", "output %V at 1, 0 width 6 decimals 2 right",
    "input %V at 0, 1 width 10 required date", "choice %V at 0, 0 choices \"A\", \"B\", \"C\"",
    "check %V at 1, 1", "radio %V at 0, 0 buttons 3", "item at 0, 0 width 4 height 1",
    "passive %V at 0, 0", "output %A[1] at 0, 0 width 3 attr 0x70, 0x07 norefresh flags 8",
};

// Tokens that may stand in for another.
constexpr const char* kTokens[] = {
    "and", "or", "not", "true", "false", "(", ")", "[", "]", ",", "=", "<>", "<", "<=", ">", ">=",
    "+", "-", "*", "/", "^", "#NAME", "$NAME", "@", "0", "1", "255", "65535", "4294967296", "-1",
    "0.5", "1e308", "0x1F", "\"\"", "\"a\\\"b\\x41\"", "\"\xE2\x96\x91\"", "let", "test", "do",
    "call", "at", "width", "height", "attr", "end", "rule", "screen", "keeparea(", ";", "|"};

// Names the placeholders take: a few, so that definitions and uses meet.
constexpr const char* kRules[] = {"r1", "r2", "ask"};
constexpr const char* kScreens[] = {"s1", "form"};
constexpr const char* kVariables[] = {"x", "y", "name"};
constexpr const char* kArrays[] = {"a", "grid"};

using Lines = std::vector<std::string>;

Lines Split(std::string_view text) {
  Lines lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string Join(const Lines& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// The start offsets of the tokens of a line: words, numbers, strings, single
// other characters; blanks belong to no token.
std::vector<std::pair<size_t, size_t>> Tokens(const std::string& line) {
  std::vector<std::pair<size_t, size_t>> tokens;
  for (size_t at = 0; at < line.size();) {
    unsigned char c = static_cast<unsigned char>(line[at]);
    size_t end = at + 1;
    if (c == ' ' || c == '\t') {
      ++at;
      continue;
    }
    if (std::isalnum(c) || c == '_' || c == '.' || c >= 0x80) {
      while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_' ||
                                   line[end] == '.' || static_cast<unsigned char>(line[end]) >= 0x80))
        ++end;
    } else if (c == '"') {
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, line.size());
    }
    tokens.push_back({at, end - at});
    at = end;
  }
  return tokens;
}

class Mutator {
 public:
  explicit Mutator(unsigned seed) : random_(seed) {}

  size_t Pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  template <typename T, size_t N>
  const char* PickFrom(const T (&table)[N]) {
    return table[Pick(N)];
  }

  // A line of kLines with its placeholders filled.
  std::string LanguageLine() {
    std::string line = PickFrom(kLines);
    for (size_t at; (at = line.find('%')) != std::string::npos && at + 1 < line.size();) {
      char kind = line[at + 1];
      const char* name = kind == 'R' ? PickFrom(kRules) : kind == 'S' ? PickFrom(kScreens)
                         : kind == 'A' ? PickFrom(kArrays) : PickFrom(kVariables);
      line.replace(at, 2, name);
    }
    return line;
  }

  // A `do` line calling a built-in with arguments of the kinds it takes.
  std::string BuiltinCall() {
    const auto& info = kelm::core::kBuiltinCatalog[Pick(kelm::core::kBuiltinCount)];
    std::string call = "  and do " + std::string(info.name) + "(";
    for (size_t i = 0; i < info.args.size(); ++i) {
      char kind = info.args[i];
      call += i ? ", " : "";
      call += kind == 's' ? "\"a\"" : kind == 'a' ? PickFrom(kArrays) : kind == 'v' ? PickFrom(kVariables)
                                                                                  : (Pick(2) ? "1" : "x");
    }
    return call + ")";
  }

  void Mutate(Lines& lines, size_t max_size) {
    const size_t n = lines.size();
    switch (Pick(8)) {
      case 0: lines.insert(lines.begin() + Pick(n + 1), LanguageLine()); break;
      case 1: lines.insert(lines.begin() + Pick(n + 1), BuiltinCall()); break;
      case 2: {
        std::string copy = lines[Pick(n)];
        lines.insert(lines.begin() + Pick(n + 1), copy);
        break;
      }
      case 3: if (n > 1) lines.erase(lines.begin() + Pick(n)); break;
      case 4: std::swap(lines[Pick(n)], lines[Pick(n)]); break;
      case 5:
      case 6: {
        std::string& line = lines[Pick(n)];
        auto tokens = Tokens(line);
        if (tokens.empty()) {
          line += PickFrom(kTokens);
          break;
        }
        auto [at, length] = tokens[Pick(tokens.size())];
        if (Pick(2)) {
          line.replace(at, length, PickFrom(kTokens));
        } else {
          auto [from, from_length] = tokens[Pick(tokens.size())];
          line.insert(at, line.substr(from, from_length) + " ");
        }
        break;
      }
      default: {
        std::string& line = lines[Pick(n)];
        const size_t length = line.size(), room = length + 16;
        line.resize(room);
        line.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(line.data()), length, room));
        break;
      }
    }
  }

 private:
  std::minstd_rand random_;
};

size_t Store(const std::string& text, uint8_t* data, size_t max_size) {
  size_t size = std::min(text.size(), max_size);
  std::memcpy(data, text.data(), size);
  return size;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
  Mutator mutator(seed);
  Lines lines = Split(std::string_view(reinterpret_cast<const char*>(data), size));
  for (size_t rounds = 1 + mutator.Pick(3); rounds > 0; --rounds) mutator.Mutate(lines, max_size);
  std::string text = Join(lines);
  if (text.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  return Store(text, data, max_size);
}

// Lines from the front of one input and the back of the other.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1, const uint8_t* data2,
                                            size_t size2, uint8_t* out, size_t max_out_size, unsigned seed) {
  Mutator mutator(seed);
  Lines first = Split(std::string_view(reinterpret_cast<const char*>(data1), size1));
  Lines second = Split(std::string_view(reinterpret_cast<const char*>(data2), size2));
  Lines mixed(first.begin(), first.begin() + mutator.Pick(first.size() + 1));
  mixed.insert(mixed.end(), second.begin() + mutator.Pick(second.size() + 1), second.end());
  return Store(Join(mixed), out, max_out_size);
}
