// Source positions, error reports and the tokens of Kelm source text.
#ifndef KELM_TOOLS_KELMC_LEXER_H_
#define KELM_TOOLS_KELMC_LEXER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::kelmc {

struct Pos {
  int line = 0;     // from 1
  int column = 0;   // from 1, in characters
};

// Collects errors and warnings with their places; formats each with the
// source line and a caret under the column.
class Diagnostics {
 public:
  static constexpr int kMaxErrors = 20;
  Diagnostics(std::string_view file_name, std::string_view source);
  void Error(Pos pos, const std::string& message);
  // A warning is reported the same way but does not stop the compilation.
  void Warning(Pos pos, const std::string& message);
  bool HasErrors() const { return count_ > 0; }
  const std::string& Text() const { return text_; }

 private:
  std::string file_name_;
  std::vector<std::string_view> lines_;
  std::string text_;
  void Report(Pos pos, const char* kind, const std::string& message);

  int count_ = 0;
};

enum class Tok : uint8_t {
  kEnd,       // end of the source
  kNewline,   // end of a statement
  kName,
  kNumber,
  kString,    // text: code page 437 bytes
  kRow,       // a picture or colour-map row between '|' ... '|'
  kKeyChar,   // the key character after "key" in a colour map
  kSymbol,    // text: the symbol ("(", "<=", "#" ...)
};

struct Token {
  Tok kind = Tok::kEnd;
  Pos pos;
  std::string text;     // name as written, symbol, string bytes
  std::u32string row;   // kRow, kKeyChar: the characters
  double number = 0;
};

// Splits the whole source into tokens. Line breaks inside ( ) and [ ] are
// not statement ends. Bad characters and strings are reported and skipped.
std::vector<Token> Tokenize(std::string_view source, Diagnostics* diag);

// Lower-case copy of an ASCII name, for matching ignoring case.
std::string Folded(std::string_view name);

}  // namespace kelm::kelmc

#endif  // KELM_TOOLS_KELMC_LEXER_H_
